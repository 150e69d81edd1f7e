#include "discoveryflow/discovery-workflow.h"

#include "core/json-text.h"
#include "platform/process-control.h"
#include "platform/thread-check.h"
#include "ui/models/status-builders.h"

#include <algorithm>

namespace
{
using namespace vexmora::discovery;
using vexmora::plugins::AraEditorSearch;

const char* const vocalign7Id = "integration.synchroarts.vocalign-7.vst3";
const char* const vocalignProId = "integration.synchroarts.vocalign-pro.vst3";
const char* const vocalignStandardId = "integration.synchroarts.vocalign-standard.vst3";

bool isSupportedOrReady (IntegrationState s)
{
    return s == IntegrationState::supported || s == IntegrationState::ready;
}

bool isEligibleEditor (const DiscoveryRecord& r)
{
    return r.product == ProductKind::edit && r.araCapable && isSupportedOrReady (r.state);
}

juce::String idOf (const DiscoveryRecord& r)
{
    return juce::String::fromUTF8 (r.integrationId.c_str(), (int) r.integrationId.size());
}

juce::String versionTextOf (const DiscoveryRecord& r)
{
    return r.qualifiedVersion.isNotEmpty() ? r.qualifiedVersion : r.description.version;
}

juce::String crlf (const juce::String& text)
{
    return text + "\r\n";
}

juce::String ellipsis()
{
    return juce::String::fromUTF8 ("\xe2\x80\xa6");
}
} // namespace

class DiscoveryWorkflow::ScanThread : public juce::Thread
{
public:
    explicit ScanThread (DiscoveryWorkflow& owner) : juce::Thread ("VST3 scan"), owner (owner) {}
    void run() override { owner.run(); }

private:
    DiscoveryWorkflow& owner;
};

DiscoveryWorkflow::DiscoveryWorkflow (WorkflowHost& h, WorkflowState& state, Options o, Links l)
    : host (h), sharedState (state), options (std::move (o)), links (std::move (l)),
      integrationDiscovery (options.discovery)
{
    if (vexmora::plugins::probeProgramFile() == juce::File())
        vexmora::plugins::setProbeProgramFile (vexmora::plugins::defaultProbeProgramFile());
    araEditorSearch.setStateDirectory (integrationDiscovery.cacheFile().getParentDirectory());
    if (options.discovery.probeProgram != juce::File())
        araEditorSearch.setProbeProgram (options.discovery.probeProgram);
    araEditorSearch.setProbeTimeLimit (options.discovery.probeTimeLimitMs);
    scanThread = std::make_unique<ScanThread> (*this);
}

DiscoveryWorkflow::~DiscoveryWorkflow()
{
    if (! shutdown())
    {
        // A module loaded in-process that never returns cannot be stopped; ending here is the
        // only way the program does not hang on its way out.
        host.appendActivity ("\nThe plug-in scan did not stop in time; Vexmora ends without waiting for it.");
        vexmora::platform::terminateSelf (1);
    }
    cancelPendingUpdate();
    stopTimer();
}

bool DiscoveryWorkflow::isScanThreadRunning() const
{
    return scanThread != nullptr && scanThread->isThreadRunning();
}

void DiscoveryWorkflow::start()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    startThread();
}

bool DiscoveryWorkflow::shutdown()
{
    stopping = true;
    integrationDiscovery.requestStop();
    araEditorSearch.requestStop();
    if (scanThread == nullptr)
        return true;
    scanThread->signalThreadShouldExit();
    return scanThread->waitForThreadToExit (options.shutdownLimitMs);
}

void DiscoveryWorkflow::startThread()
{
    if (stopping.load() || host.isShuttingDown())
        return;
    if (! scanThread->isThreadRunning())
        scanThread->startThread();
}

//==============================================================================================
// The scan thread

void DiscoveryWorkflow::run()
{
    // Requests that arrive while a cycle runs are served by another cycle before the thread ends.
    do
    {
        if (scanThread->threadShouldExit() || stopping.load())
            return;
        if (! runCycle())
            return;
    } while (requestsPending());
}

bool DiscoveryWorkflow::requestsPending()
{
    std::lock_guard<std::mutex> guard (pluginRequestLock);
    return rescanRequested.load() || locationRequestPending || editorSearchRequested.load() || pendingEditorFile != juce::File();
}

juce::Array<juce::File> DiscoveryWorkflow::editBridgeInstallCandidates() const
{
    if (! options.editBridgeInstallCandidates.isEmpty())
        return options.editBridgeInstallCandidates;
    juce::Array<juce::File> candidates;
    for (const auto& folder : integrationDiscovery.vst3SearchRoots())
        candidates.add (folder.getChildFile (editBridgeBundleName));
    return candidates;
}

bool DiscoveryWorkflow::runCycle()
{
    ++cycles;
    auto stopped = [this] { return scanThread->threadShouldExit() || stopping.load(); };

    const auto candidates = editBridgeInstallCandidates();
    editBridgeInstalled = std::any_of (candidates.begin(), candidates.end(), [] (const juce::File& f) { return f.isDirectory(); });
    if (links.recountEditHolds)
        links.recountEditHolds();

    juce::String locationId;
    juce::File locationFile;
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        if (locationRequestPending)
        {
            locationId = pendingLocationIntegration;
            locationFile = pendingLocationFile;
            pendingLocationIntegration.clear();
            pendingLocationFile = juce::File();
            locationRequestPending = false;
        }
    }
    if (locationId.isNotEmpty() && ! stopped())
    {
        juce::String error;
        if (! integrationDiscovery.setCustomLocation (locationId, locationFile, error))
        {
            std::lock_guard<std::mutex> guard (pluginRequestLock);
            locationError = error;
        }
    }

    const bool force = rescanRequested.exchange (false) || locationId.isNotEmpty();
    if (! stopped())
        integrationDiscovery.run (force);

    juce::File editorFile;
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        editorFile = pendingEditorFile;
        pendingEditorFile = juce::File();
    }
    juce::String result;
    if (editorFile != juce::File() && ! stopped())
    {
        juce::String error;
        vexmora::plugins::AraEditorRecord record;
        if (araEditorSearch.addManually (editorFile, error, &record))
            result = "Added " + record.name + ". Vexmora has not tested it; it may not work as expected.";
        else
            result = error;
    }

    if (editorSearchRequested.exchange (false) && ! stopped())
    {
        juce::StringArray excluded;
        for (const auto& r : integrationDiscovery.records())
            if (r.path.isNotEmpty())
                excluded.add (r.path);
        lastProgressReport = juce::Time::currentTimeMillis();
        const auto outcome = araEditorSearch.search (integrationDiscovery.vst3SearchRoots(), excluded,
                                                     [this] (int done, int total) { reportScanProgress (done, total); });
        if (outcome.stopped)
            return false;
        if (outcome.error.isNotEmpty())
            result = "The list of editors couldn't be saved. Try again.";
        else if (outcome.found > 0)
            result = "Found " + juce::String (outcome.found) + (outcome.found == 1 ? " more editor." : " more editors.");
        else
            result = "No other editors found.";
        const int skipped = outcome.skippedCrashed.size() + outcome.newlyCrashed.size();
        if (skipped > 0)
            result << " Skipped " << skipped << (skipped == 1 ? " plug-in" : " plug-ins")
                   << juce::String::fromUTF8 (" that couldn\xe2\x80\x99t be checked.");
    }

    if (result.isNotEmpty())
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        editorSearchResult = result;
    }
    if (! editorSearchRequested.load())
        searchingEditors = false;
    addingEditor = false;

    if (stopped() || host.isShuttingDown())
        return false;
    triggerAsyncUpdate();
    return true;
}

void DiscoveryWorkflow::reportScanProgress (int done, int total)
{
    const auto now = juce::Time::currentTimeMillis();
    auto last = lastProgressReport.load();
    // One report per 250 ms: the exchange lets only one of the threads through.
    if (done != total && (now - last < 250 || ! lastProgressReport.compare_exchange_strong (last, now)))
        return;
    lastProgressReport = now;
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        editorSearchProgress = "Checking plug-ins: " + juce::String (done) + " of " + juce::String (total) + ellipsis();
    }
    if (! stopping.load())
        triggerAsyncUpdate();
}

//==============================================================================================
// Message thread: results of a cycle

int DiscoveryWorkflow::alignWorkState() const
{
    if (links.alignWorkState)
        return links.alignWorkState();
    // Without the ALIGN workflow's own code, the shared state still tells busy from idle.
    if (sharedState.recoveryUncertain.load())
        return 7;
    if (sharedState.liveReplacement.isActive())
        return 6;
    return sharedState.alignOperationGate.isBusy() ? 8 : 0;
}

bool DiscoveryWorkflow::alignBlocksResults() const
{
    return sharedState.alignOperationGate.isBusy() || sharedState.liveReplacement.isActive()
           || sharedState.recoveryUncertain.load();
}

void DiscoveryWorkflow::handleAsyncUpdate()
{
    if (host.isShuttingDown() || stopping.load())
        return;
    bool restart;
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        restart = editorSearchRequested.load() || pendingEditorFile != juce::File();
    }
    if (restart)
        startThread();

    if (alignBlocksResults())
    {
        // Applied once ALIGN is idle again.
        resultsDeferred = true;
        startTimer (options.idleCheckMs);
        refreshPluginsPage();
        return;
    }
    applyCycleResults();
}

void DiscoveryWorkflow::timerCallback()
{
    if (host.isShuttingDown() || stopping.load())
    {
        stopTimer();
        return;
    }
    if (alignBlocksResults())
        return;
    stopTimer();
    applyCycleResults();
}

void DiscoveryWorkflow::applyCycleResults()
{
    resultsDeferred = false;
    applyIntegrationScanResult();
    refreshPluginsPage();

    juce::String error, result, progress;
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        std::swap (error, locationError);
        std::swap (result, editorSearchResult);
        std::swap (progress, editorSearchProgress);
    }
    if (error.isNotEmpty())
        reportActionError ("PLUGIN-LOCATION", error, error);
    if (result.isNotEmpty())
    {
        editorSearchMessage = result;
        if (links.publishEditAvailability)
            links.publishEditAvailability();
        refreshPluginsPage();
    }
    else if (progress.isNotEmpty())
    {
        editorSearchMessage = progress;
        refreshPluginsPage();
    }
    if (links.scanResultApplied)
        links.scanResultApplied();
}

void DiscoveryWorkflow::reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    host.reportActionError (code, message, detail);
}

//==============================================================================================
// Requests

void DiscoveryWorkflow::holdSearchBusy (double& busyUntil)
{
    busyUntil = juce::Time::getMillisecondCounterHiRes() + options.busyHoldMs;
}

void DiscoveryWorkflow::requestPluginScan()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown())
        return;
    rescanRequested = true;
    scanRequested = true;
    scanSummary.clear();
    holdSearchBusy (scanBusyUntil);
    startThread();
    refreshPluginsPage();
}

bool DiscoveryWorkflow::mayChoosePluginLocation (const juce::String&)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown())
        return false;
    const int code = alignWorkState();
    if (code != 0)
    {
        reportActionError ("PLUGIN-LOCATION-BUSY", integrationChangeRejection (code),
                           "Custom plugin location changes are settings mutations and are idle-only.");
        return false;
    }
    return true;
}

void DiscoveryWorkflow::onPluginLocationChosen (const juce::String& integrationId, const juce::File& chosen)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (chosen == juce::File())
        return;
    if (! chosen.exists() || ! chosen.getFileExtension().equalsIgnoreCase (".vst3"))
    {
        reportActionError ("PLUGIN-LOCATION-TYPE", "Choose the exact VST3 plug-in for this integration.", chosen.getFullPathName());
        return;
    }
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        pendingLocationIntegration = integrationId;
        pendingLocationFile = chosen;
        locationRequestPending = true;
    }
    rescanRequested = true;
    refreshPluginsPage();
    startThread();
}

void DiscoveryWorkflow::onAraEditorChosen (const juce::File& chosen)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (chosen == juce::File())
        return;
    if (! chosen.getFileExtension().equalsIgnoreCase (".vst3"))
    {
        reportActionError ("ARA-EDITOR-TYPE", "Choose a .vst3 plug-in.", chosen.getFullPathName());
        return;
    }
    if (host.isShuttingDown())
        return;
    if (alignWorkState() != 0 || (links.editSessionOpen && links.editSessionOpen()))
    {
        reportActionError ("ARA-EDITOR-ADD-BUSY", "Close the EDIT session and finish the current work, then add the editor.",
                           "Adding an ARA editor is idle-only.");
        refreshPluginsPage();
        return;
    }
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        pendingEditorFile = chosen;
    }
    addingEditor = true;
    refreshPluginsPage();
    startThread();
}

void DiscoveryWorkflow::requestAraEditorSearch()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown())
        return;
    if (alignWorkState() == 0 && ! (links.editSessionOpen && links.editSessionOpen()))
    {
        editorSearchRequested = true;
        searchingEditors = true;
        holdSearchBusy (editorSearchBusyUntil);
        startThread();
        return;
    }
    reportActionError ("ARA-EDITOR-SEARCH-BUSY", "Close the EDIT session and finish the current work, then search again.",
                       "The ARA editor search is idle-only.");
    refreshPluginsPage();
}

bool DiscoveryWorkflow::removeManualEditor (const juce::String& id)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const bool removed = araEditorSearch.removeManualEditor (id);
    if (links.publishEditAvailability)
        links.publishEditAvailability();
    refreshPluginsPage();
    return removed;
}

//==============================================================================================
// Integration choice

juce::String DiscoveryWorkflow::integrationChangeRejection (int code)
{
    switch (code)
    {
        case 0: return {};
        case 1: return "Integration change rejected while Guide or Dub preparation is active.";
        case 2: return "Integration change rejected while a third-party editor is open.";
        case 3: return "Integration change rejected while Align is active.";
        case 4: return "Integration change rejected while Commit is active.";
        case 5: return "Integration change rejected while Revert is active.";
        case 6: return "Integration change rejected while ALIGN recovery is pending.";
        case 7: return "Integration change rejected while ALIGN state is uncertain.";
        default: break;
    }
    return "Integration change rejected while ALIGN is busy.";
}

std::optional<DiscoveryRecord> DiscoveryWorkflow::activeAlignIntegration() const
{
    const auto defaultId = integrationDiscovery.defaultIntegration (ProductKind::align);
    std::optional<DiscoveryRecord> seven, pro, standard;
    for (const auto& r : integrationDiscovery.records())
    {
        if (r.product != ProductKind::align || ! r.araCapable || ! r.isSelectableVocAlign())
            continue;
        if (defaultId.isNotEmpty() && idOf (r) == defaultId)
            return r;
        if (r.integrationId == vocalign7Id)
            seven = r;
        else if (r.integrationId == vocalignProId)
            pro = r;
        else if (r.integrationId == vocalignStandardId)
            standard = r;
    }
    return seven ? seven : pro ? pro : standard;
}

std::vector<DiscoveryRecord> DiscoveryWorkflow::editorRows() const
{
    std::vector<DiscoveryRecord> rows;
    juce::StringArray paths;
    for (const auto& r : integrationDiscovery.records())
    {
        if (r.product != ProductKind::edit)
            continue;
        rows.push_back (r);
        paths.add (juce::File (r.path).getFullPathName());
    }
    for (const auto& e : araEditorSearch.editors())
    {
        const juce::File bundle (e.path);
        if (! bundle.exists() || paths.contains (bundle.getFullPathName()))
            continue;
        const auto* any = findCatalogEntryByTokens (e.name, e.vendor, CatalogPlatform::windows, false);
        if (any != nullptr && any->product == ProductKind::align)
            continue;
        const auto* windowsRow = findCatalogEntryByTokens (e.name, e.vendor, CatalogPlatform::windows, true);
        DiscoveryRecord row;
        row.description.name = e.name;
        row.description.manufacturerName = e.vendor;
        row.description.version = e.version;
        row.description.fileOrIdentifier = e.path;
        row.description.pluginFormatName = "VST3";
        row.description.hasARAExtension = true;
        row.displayName = e.name;
        row.manufacturer = e.vendor;
        row.path = e.path;
        row.araCapable = true;
        row.integrationId = e.id.toStdString();
        row.product = ProductKind::edit;
        row.state = IntegrationState::supported;
        row.compatibility = IntegrationCompatibility::compatible;
        row.source = e.manual ? IntegrationSource::custom : IntegrationSource::automatic;
        row.untested = windowsRow == nullptr || windowsRow->product != ProductKind::edit;
        row.failure = row.untested ? "Not tested by Vexmora. It may not work as expected."
                                   : "A tested editor, found outside its usual location.";
        row.qualifiedVersion = e.version;
        rows.push_back (row);
    }
    return rows;
}

juce::String DiscoveryWorkflow::integrationDisplayName (const juce::String& id, juce::String& version) const
{
    for (const auto& r : integrationDiscovery.snapshot())
    {
        if (idOf (r) != id)
            continue;
        if (version.isEmpty())
            version = r.qualifiedVersion.isNotEmpty() && r.state != IntegrationState::unsupportedVersion ? r.qualifiedVersion
                                                                                                        : r.description.version;
        return r.displayName.isNotEmpty() ? r.displayName : id;
    }
    return id;
}

void DiscoveryWorkflow::setEditorChoice (const juce::String& id)
{
    std::lock_guard<std::mutex> guard (editorChoiceLock);
    editorChoice = id;
}

std::optional<DiscoveryRecord> DiscoveryWorkflow::activeEditIntegration() const
{
    const auto defaultId = integrationDiscovery.defaultIntegration (ProductKind::edit);
    juce::String qualification, choice;
    {
        std::lock_guard<std::mutex> guard (editorChoiceLock);
        qualification = editQualificationChoice;
        choice = editorChoice;
    }
    if (qualification.isNotEmpty())
    {
        for (const auto& r : integrationDiscovery.records())
            if (r.product == ProductKind::edit && idOf (r) == qualification && r.isEditQualificationCandidate())
                return r;
    }
    std::vector<DiscoveryRecord> eligible;
    for (const auto& r : editorRows())
        if (isEligibleEditor (r))
            eligible.push_back (r);
    for (const juce::String* wanted : { (const juce::String*) &choice, &defaultId })
        if (wanted->isNotEmpty())
            for (const auto& r : eligible)
                if (idOf (r) == *wanted)
                    return r;
    if (eligible.empty())
        return std::nullopt;
    return eligible.front();
}

bool DiscoveryWorkflow::selectAlignIntegration (const juce::String& id, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    if (const int code = alignWorkState(); code != 0)
    {
        error = integrationChangeRejection (code);
        return false;
    }
    if (integrationDiscovery.status() != DiscoveryStatus::complete)
    {
        error = "Wait for plugin discovery to finish before selecting an integration.";
        return false;
    }
    std::optional<DiscoveryRecord> record;
    for (const auto& r : integrationDiscovery.records())
        if (idOf (r) == id && r.product == ProductKind::align && r.isSelectableVocAlign())
        {
            record = r;
            break;
        }
    if (! record)
    {
        error = "Choose an installed VocAlign integration; untested versions remain clearly marked.";
        return false;
    }
    if (links.alignSessionActive && links.alignSessionActive())
    {
        error = "Integration change rejected while the current ALIGN session is active.";
        return false;
    }
    if (! links.selectAlignIntegration)
    {
        error = "ALIGN engine adapter is unavailable.";
        return false;
    }
    if (! links.selectAlignIntegration (*record, error))
        return false;
    const auto version = versionTextOf (*record);
    if (links.setAlignIntegrationStatus)
        links.setAlignIntegrationStatus (id, version, record->state, record->compatibility, {});
    // Without a runtime that echoes the selection back, the change is not confirmed.
    const auto acknowledged = links.runtimeAlignIntegration ? links.runtimeAlignIntegration()
                                                            : std::pair<juce::String, juce::String>();
    if (acknowledged.first != id || acknowledged.second != version)
    {
        error = "The runtime did not acknowledge the integration change.";
        return false;
    }
    return true;
}

void DiscoveryWorkflow::setDefaultAlignIntegration (const juce::String& id)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto remembered = integrationDiscovery.defaultIntegration (ProductKind::align);
    juce::String error;
    if (! integrationDiscovery.setDefault (ProductKind::align, id, error))
    {
        reportActionError ("ALIGN-DEFAULT", error, error);
        refreshPluginsPage();
        return;
    }
    const bool onlyStore = ! links.selectAlignIntegration || (links.alignSessionActive && links.alignSessionActive())
                           || sharedState.alignOperationGate.isBusy();
    if (onlyStore || selectAlignIntegration (id, error))
    {
        if (links.setModuleDetail)
            links.setModuleDetail (ProductKind::align, id);
        refreshPluginsPage();
        return;
    }
    // Refused by the engine: the previous default comes back whatever it was, also none.
    integrationDiscovery.restoreDefault (ProductKind::align, remembered);
    if (links.setModuleDetail)
        links.setModuleDetail (ProductKind::align, remembered);
    reportActionError ("ALIGN-DEFAULT-ACTIVATE", error, error);
    refreshPluginsPage();
}

void DiscoveryWorkflow::setDefaultEditEditor (const juce::String& id)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto done = [this] { refreshPluginsPage(); };
    auto chosen = [this, &id] (bool clearBoth)
    {
        {
            std::lock_guard<std::mutex> guard (editorChoiceLock);
            if (clearBoth)
            {
                editQualificationChoice.clear();
                editorChoice.clear();
            }
            else
                editQualificationChoice = id;
        }
        if (links.setModuleDetail)
            links.setModuleDetail (ProductKind::edit, id);
        if (links.publishEditAvailability)
            links.publishEditAvailability();
    };

    if (const int code = alignWorkState(); code != 0)
    {
        reportActionError ("EDIT-DEFAULT-BUSY", integrationChangeRejection (code), "EDIT editor selection is idle-only.");
        return done();
    }
    if (integrationDiscovery.status() != DiscoveryStatus::complete)
    {
        reportActionError ("EDIT-DEFAULT-SCAN", "Wait for plugin discovery to finish before choosing an EDIT editor.",
                           "EDIT editor selection requires a ready discovery pass.");
        return done();
    }
    juce::String error;
    if (id.startsWith ("ara."))
    {
        const auto rows = editorRows();
        const bool found = std::any_of (rows.begin(), rows.end(), [&] (const DiscoveryRecord& r) { return idOf (r) == id && isEligibleEditor (r); });
        if (! found)
            reportActionError ("EDIT-DEFAULT", "That editor is no longer available.", "That editor is no longer available.");
        else if (integrationDiscovery.setEditDefaultToFoundEditor (id, error))
            chosen (true);
        else
            reportActionError ("EDIT-DEFAULT", error, error);
        return done();
    }
    std::optional<DiscoveryRecord> record;
    for (const auto& r : integrationDiscovery.snapshot())
        if (idOf (r) == id && r.product == ProductKind::edit)
        {
            record = r;
            break;
        }
    if (record && record->isEditQualificationCandidate())
    {
        if (integrationDiscovery.setEditQualificationSelection (id, error))
            chosen (false);
        else
            reportActionError ("EDIT-QUALIFICATION-SELECTION", error, error);
        return done();
    }
    if (integrationDiscovery.setDefault (ProductKind::edit, id, error))
        chosen (true);
    else
        reportActionError ("EDIT-DEFAULT", error, error);
    done();
}

void DiscoveryWorkflow::useAutomaticPluginLocation (const juce::String& id)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown())
        return;
    if (const int code = alignWorkState(); code != 0)
    {
        reportActionError ("PLUGIN-AUTOMATIC-BUSY", integrationChangeRejection (code), "Automatic-location reset is idle-only.");
        return;
    }
    juce::String error;
    if (integrationDiscovery.useAutomaticLocation (id, error))
        requestPluginScan();
    else
        reportActionError ("PLUGIN-AUTOMATIC", error, error);
}

void DiscoveryWorkflow::applyIntegrationScanResult()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (options.helperAppFile != juce::File())
    {
        options.helperAppFile.getParentDirectory().createDirectory();
        vexmora::json::replaceFileAtomically (options.helperAppFile,
                                              juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    }
    if (links.prepareEditForScanResult)
        links.prepareEditForScanResult();
    if (links.publishEditAvailability)
        links.publishEditAvailability();

    const bool sessionActive = links.alignSessionActive && links.alignSessionActive();
    const bool alignBusy = sessionActive || sharedState.alignOperationGate.isBusy();
    const bool engineHoldsIntegration = links.selectAlignIntegration && links.alignHasIntegration && links.alignHasIntegration();
    if (! engineHoldsIntegration || ! alignBusy)
    {
        if (links.markConnectionStarting)
            links.markConnectionStarting();
        if (links.setAlignIntegrationStatus)
            links.setAlignIntegrationStatus ({}, {}, IntegrationState::none, IntegrationCompatibility::unknown,
                                             "ALIGN integration scan is starting.");
    }

    const auto records = integrationDiscovery.records();
    juce::String report;
    if (links.storageInventory)
        report << links.storageInventory() << "\r\n";
    report << crlf ("Explicit integration observations: " + juce::String ((int) records.size()));
    report << crlf ("ARA-capable observations: "
                    + juce::String ((int) std::count_if (records.begin(), records.end(), [] (const DiscoveryRecord& r) { return r.araCapable; })));
    report << crlf ("Discovery: " + juce::String (integrationDiscovery.usedCache() ? "versioned cache hit" : "bounded scan")
                    + "  generation " + juce::String ((juce::int64) integrationDiscovery.generation()));
    for (const auto& r : records)
    {
        juce::String line = r.araCapable ? "[ARA] " : "      ";
        line << (r.displayName.isNotEmpty() ? r.displayName : juce::String ("Unknown candidate"));
        if (r.manufacturer.isNotEmpty())
            line << "  (" << r.manufacturer << ")";
        line << "  state=" << integrationStateName (r.state) << "  id=" << idOf (r);
        if (r.skipReason != SkipReason::none)
            line << "  skipped=" << skipReasonName (r.skipReason);
        report << crlf (line) << crlf ("       " + r.path);
    }
    report << "\r\n--- ARA factory ---\r\nDeferred until a complete Guide and Dub session requires the selected integration.\n";

    auto publish = [this, &report]
    {
        if (links.replaceActivityLog)
            links.replaceActivityLog (report);
    };

    const auto active = activeAlignIntegration();
    if (active)
    {
        const auto id = idOf (*active);
        if (alignBusy && links.alignPluginFileOrIdentifier && links.alignPluginFileOrIdentifier() != active->description.fileOrIdentifier)
        {
            report << "\nA scan found a different qualified default, but the active ALIGN session was preserved.";
            return publish();
        }
        if (! links.selectAlignIntegration)
        {
            report << "\nALIGN engine adapter is unavailable.";
            publish();
            alignIntegrationProblem = "ALIGN engine is unavailable";
            alignIntegrationAdvice = "Restart Vexmora, then try Align again.";
            return;
        }
        juce::String error;
        if (! links.selectAlignIntegration (*active, error))
        {
            report << "\nThe selected integration was rejected by the ALIGN adapter: " << error;
            publish();
            alignIntegrationProblem = "The selected ALIGN integration is not ready";
            alignIntegrationAdvice = error;
            if (links.setAlignIntegrationStatus)
                links.setAlignIntegrationStatus ({}, {}, IntegrationState::loadFailed, IntegrationCompatibility::rejected, error);
            return;
        }
        report << crlf ("Trying: " + active->displayName) << crlf ("Identity: " + id + "  version=" + versionTextOf (*active))
               << "Factory/document/instance: deferred until Guide + Dub.";
        auto effective = integrationDiscovery.defaultIntegration (ProductKind::align);
        if (effective != id)
        {
            if (effective.isNotEmpty())
                report << "\r\nSaved ALIGN default was unavailable; using the qualified fallback " << id << " for new sessions.";
            effective = id;
            juce::String storeError;
            if (! integrationDiscovery.setDefault (ProductKind::align, id, storeError))
                report << "\r\nCould not persist the fallback default: " << storeError;
        }
        publish();
        alignIntegrationProblem.clear();
        alignIntegrationAdvice.clear();
        if (links.setModuleDetail)
            links.setModuleDetail (ProductKind::align, effective);
        if (links.setAlignIntegrationStatus)
            links.setAlignIntegrationStatus (id, versionTextOf (*active), active->state, active->compatibility, active->failure);
        return;
    }

    std::optional<DiscoveryRecord> seen;
    for (const auto& r : integrationDiscovery.snapshot())
        if (r.product == ProductKind::align && r.state > IntegrationState::notDetected)
        {
            seen = r;
            break;
        }
    const auto state = seen ? seen->state : IntegrationState::notDetected;
    const auto version = ! seen ? juce::String()
                         : (seen->qualifiedVersion.isNotEmpty() && state != IntegrationState::unsupportedVersion ? seen->qualifiedVersion
                                                                                                             : seen->description.version);
    const auto failure = seen ? seen->failure : juce::String();
    // The sentences name the controls the Plug-Ins page has.
    switch (state)
    {
        case IntegrationState::unsupportedVersion:
            report << "A VocAlign installation was detected, but version " << version << " is not qualified for this build.\n"
                   << "Use a recorded qualified version or see the Plug-Ins page for recovery details.";
            alignIntegrationProblem = "VocAlign version is not supported";
            alignIntegrationAdvice = "This VocAlign version has not been tested with Vexmora. Install a qualified version, then press Search for Plug-Ins.";
            break;
        case IntegrationState::loadFailed:
            report << "The selected VocAlign candidate could not be loaded.\n"
                   << "Press Search for Plug-Ins after checking the installation.";
            alignIntegrationProblem = "VocAlign could not be loaded";
            alignIntegrationAdvice = "VocAlign was found but could not be started. Check the installation, then press Search for Plug-Ins.";
            break;
        case IntegrationState::detectedUnqualified:
            report << "An ARA candidate was detected but is not in the explicit V05 catalog.\n" << failure;
            alignIntegrationProblem = "The detected ARA integration is not qualified";
            alignIntegrationAdvice = "Install a qualified VocAlign edition, then press Search for Plug-Ins.";
            break;
        default:
            report << "No qualified VocAlign (ARA) VST3 was found.\n"
                   << "Install VocAlign under the standard VST3 location or use Change location on the Plug-Ins page.";
            alignIntegrationProblem = "VocAlign was not found";
            alignIntegrationAdvice = "Vexmora needs a qualified VocAlign VST3. Install it, then press Search for Plug-Ins.";
            break;
    }
    report << "\r\nUnrelated VST3 bundles are not scanned because arbitrary plugin loading is unsafe.";
    publish();
    const auto defaultId = integrationDiscovery.defaultIntegration (ProductKind::align);
    if (links.setModuleDetail)
        links.setModuleDetail (ProductKind::align, defaultId.isNotEmpty() ? defaultId : juce::String (vocalignProId));
    if (links.setAlignIntegrationStatus)
        links.setAlignIntegrationStatus (seen ? idOf (*seen) : juce::String(), version, state,
                                         state == IntegrationState::notDetected ? IntegrationCompatibility::unknown
                                                                                : IntegrationCompatibility::rejected,
                                         failure);
}

//==============================================================================================
// The Plug-ins page

ui::PluginPageModel DiscoveryWorkflow::buildPluginPageModel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ui::PluginPageModel model;
    const auto snapshot = integrationDiscovery.snapshot();
    const auto records = integrationDiscovery.records();
    const auto rows = editorRows();

    for (const auto& r : snapshot)
    {
        ui::IntegrationRowModel row;
        row.id = idOf (r);
        row.name = r.displayName;
        row.version = isSupportedOrReady (r.state) && r.qualifiedVersion.isNotEmpty() ? r.qualifiedVersion : r.description.version;
        row.state = integrationStateName (r.state);
        row.source = r.source == IntegrationSource::custom ? "custom" : "automatic";
        row.unqualifiedReason = ui::discoveryFailureText (r.failure);
        if (const auto* entry = findWindowsCatalogEntry (r.integrationId))
            row.testedVersions = toJuceString (entry->qualifiedVersions).replace ("|", ", ");
        row.chooseLocationWanted = r.launchVisible && r.state != IntegrationState::experimental;
        row.useStandardWanted = r.source == IntegrationSource::custom && row.chooseLocationWanted;
        row.product = r.product;
        model.integrations.push_back (row);
    }

    auto contains = [] (const std::vector<ui::DefaultChoice>& list, const juce::String& id)
    { return std::any_of (list.begin(), list.end(), [&] (const ui::DefaultChoice& c) { return c.id == id; }); };

    for (const auto& r : records)
        if (r.product == ProductKind::align && r.isSelectableVocAlign() && ! contains (model.alignChoices, idOf (r)))
            model.alignChoices.push_back ({ idOf (r), r.displayName + (r.state == IntegrationState::unsupportedVersion ? "  (not yet tested)" : "") });
    model.alignSelection = integrationDiscovery.defaultIntegration (ProductKind::align);
    if (model.alignSelection.isEmpty() && ! model.alignChoices.empty())
        model.alignSelection = model.alignChoices.front().id;

    auto editLabel = [] (const DiscoveryRecord& r)
    {
        juce::String label = r.displayName.isNotEmpty() ? r.displayName : juce::String ("EDIT candidate");
        if (versionTextOf (r).isNotEmpty())
            label << juce::String::fromUTF8 (" \xc2\xb7 ") << versionTextOf (r);
        if (r.isEditQualificationCandidate())
            label << "  (manual test)";
        if (r.untested)
            label << "  (untested)";
        return label;
    };
    for (const auto& r : snapshot)
        if (r.product == ProductKind::edit && ! r.integrationId.empty() && r.path.isNotEmpty() && isEligibleEditor (r)
            && ! contains (model.editChoices, idOf (r)))
            model.editChoices.push_back ({ idOf (r), editLabel (r) });
    for (const auto& r : rows)
        if (idOf (r).startsWith ("ara.") && isEligibleEditor (r) && ! contains (model.editChoices, idOf (r)))
            model.editChoices.push_back ({ idOf (r), editLabel (r) });

    // The in-memory qualification pick is kept: it must stay in force while the device is told
    // the active editor.
    model.editSelection = integrationDiscovery.defaultIntegration (ProductKind::edit);
    if (! contains (model.editChoices, model.editSelection))
        model.editSelection.clear();
    if (model.editSelection.isEmpty())
    {
        for (const auto& r : records)
            if (isEligibleEditor (r) && contains (model.editChoices, idOf (r)))
            {
                model.editSelection = idOf (r);
                break;
            }
        if (model.editSelection.isEmpty() && ! model.editChoices.empty())
            model.editSelection = model.editChoices.front().id;
    }
    for (const auto& r : snapshot)
        if (idOf (r) == model.editSelection)
        {
            model.editSingleChoiceText = r.displayName;
            if (versionTextOf (r).isNotEmpty())
                model.editSingleChoiceText << juce::String::fromUTF8 (" \xc2\xb7 ") << versionTextOf (r);
            break;
        }

    const auto status = integrationDiscovery.status();
    bool running = status == DiscoveryStatus::started || status == DiscoveryStatus::inspecting;
    if (status == DiscoveryStatus::complete)
    {
        running = false;
        if (integrationDiscovery.generation() != lastSeenGeneration)
        {
            lastSeenGeneration = integrationDiscovery.generation();
            lastSearchTime = juce::Time::currentTimeMillis();
            if (scanRequested)
            {
                scanRequested = false;
                const int n = (int) std::count_if (snapshot.begin(), snapshot.end(), [] (const DiscoveryRecord& r) { return isSupportedOrReady (r.state); });
                scanSummary = "Searched at " + juce::Time (lastSearchTime).formatted ("%H:%M") + ": " + juce::String (n)
                              + (n == 1 ? " supported plug-in found" : " supported plug-ins found");
            }
        }
    }
    const auto lastChecked = lastSearchTime == 0 ? juce::String() : juce::Time (lastSearchTime).formatted ("%H:%M");
    model.searchStatus = scanSummary.isNotEmpty() && ! running ? scanSummary : ui::pluginSearchStatusText (running, false, lastChecked);
    if (integrationDiscovery.interruptedLocation().isNotEmpty() || status == DiscoveryStatus::cancelled)
        model.secondNotice = ui::pluginSearchStatusText (false, true, {});
    if (model.alignChoices.size() == 1)
        model.alignSingleChoiceText = model.alignChoices.front().label;
    if (status == DiscoveryStatus::complete)
    {
        std::vector<ui::Product> missing;
        if (! activeAlignIntegration())
            missing.push_back (ui::Product::align);
        if (! activeEditIntegration())
            missing.push_back (ui::Product::edit);
        model.firstNotice = ui::noSupportedPluginText (missing);
    }
    for (const auto& r : rows)
    {
        if (! idOf (r).startsWith ("ara."))
            continue;
        const auto editor = araEditorSearch.findEditor (idOf (r));
        model.foundEditors.push_back ({ idOf (r), r.displayName, r.qualifiedVersion, r.untested, editor && editor->manual });
    }
    for (const auto& t : araEditorSearch.alignmentTools())
        model.unsupportedAlign.push_back ({ t.id, t.name, t.version });
    auto addSkipped = [&model] (const juce::String& path, SkipReason reason)
    {
        if (std::none_of (model.skippedPlugins.begin(), model.skippedPlugins.end(), [&] (const ui::SkippedPluginRowModel& s) { return s.path == path; }))
            model.skippedPlugins.push_back ({ juce::File (path).getFileNameWithoutExtension(), path, skipReasonText (reason) });
    };
    for (const auto& r : records)
        if (r.skipReason != SkipReason::none)
            addSkipped (r.path, r.skipReason);
    for (const auto& s : araEditorSearch.skippedPlugins())
        addSkipped (s.path, s.reason);
    model.searchStatusOverride = editorSearchMessage;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    model.scanning = running || now < scanBusyUntil;
    model.searchingEditors = searchingEditors.load() || now < editorSearchBusyUntil;
    model.addingEditor = addingEditor.load();
    return model;
}

void DiscoveryWorkflow::refreshPluginsPage()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto model = buildPluginPageModel();
    if (links.showPluginPage)
        links.showPluginPage (model);
}
