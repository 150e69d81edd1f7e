/*
 * Carries plug-in discovery from request to result: the message thread leaves requests with
 * scanThread, and finished cycles come back through an async update. handleAsyncUpdate applies
 * them at once, or lets a timer wait until ALIGN is free. Applying a result picks the active ALIGN
 * integration, informs the listeners and the window, and rebuilds the Plug-ins page from
 * integrationDiscovery, araEditorSearch and scanThread. Choices made by the user go through the
 * same idle checks before they are stored. The chosen editor ids are guarded by editorChoiceLock,
 * while most other entry points assert the message thread.
 */
#include "discoveryflow/discovery-workflow.h"

#include "core/json-text.h"
#include "discoveryflow/record-helpers.h"
#include "discoveryflow/scan-report.h"
#include "storage/storage-layout.h"
#include "platform/process-control.h"
#include "platform/thread-check.h"

#include <algorithm>

namespace vexmora::discoveryflow
{
namespace
{
using namespace vexmora::discovery;
using namespace vexmora::discoveryflow;

const char* const vocalign7Id = "integration.synchroarts.vocalign-7.vst3";
const char* const vocalignProId = "integration.synchroarts.vocalign-pro.vst3";
const char* const vocalignStandardId = "integration.synchroarts.vocalign-standard.vst3";

// Discovery's state files that cannot be used are named in the activity log.
DiscoveryWorkflow::Options withStateFileLog (DiscoveryWorkflow::Options o, workflow::WorkflowHost& host)
{
    // A log supplied by the caller is kept. The default one captures host by reference, so host
    // must outlive everything that holds a copy of these options.
    if (! o.discovery.log)
        o.discovery.log = [&host] (const juce::String& line) { host.appendActivity ("\nPlug-ins: " + line); };
    return o;
}
} // namespace

// The initialisers read options first, then integrationDiscovery, and editBridgeInstallCandidates
// uses both. The class must therefore declare these members in that order and ahead of scanThread,
// because members are built in declaration order, whatever the order written here.
DiscoveryWorkflow::DiscoveryWorkflow (workflow::WorkflowHost& h, workflow::WorkflowState& state, Align& a, Window& w, Options o)
    : host (h), sharedState (state), align (a), window (w), options (withStateFileLog (std::move (o), h)),
      integrationDiscovery (options.discovery),
      scanThread (integrationDiscovery, araEditorSearch, editBridgeInstallCandidates(), *this)
{
    // Fills in the process-wide path only when it is still empty, so a program set earlier by
    // other code is kept.
    if (discovery::plugins::probeProgramFile() == juce::File())
        discovery::plugins::setProbeProgramFile (discovery::plugins::defaultProbeProgramFile());
    araEditorSearch.setStateDirectory (integrationDiscovery.cacheFile().getParentDirectory(), options.discovery.log);
    // An explicit probe program in the options goes to the editor search alone and leaves the
    // process-wide path as it is.
    if (options.discovery.probeProgram != juce::File())
        araEditorSearch.setProbeProgram (options.discovery.probeProgram);
    araEditorSearch.setProbeTimeLimit (options.discovery.probeTimeLimit);
}

DiscoveryWorkflow::~DiscoveryWorkflow()
{
    // The scan thread must have ended before any member is destroyed, because it was given
    // references to integrationDiscovery, araEditorSearch and this object.
    if (! shutdown())
    {
        // A module loaded in-process that never returns cannot be stopped; ending here is the
        // only way the program does not hang on its way out.
        host.appendActivity ("\nThe plug-in scan did not stop in time; Vexmora ends without waiting for it.");
        vexmora::platform::terminateSelf (1);
    }
    // Comes after the thread has stopped: a cycle that finished later could otherwise trigger a
    // new update behind the cancel.
    cancelPendingUpdate();
    stopTimer();
}

bool DiscoveryWorkflow::isScanThreadRunning() const
{
    return scanThread.isRunning();
}

void DiscoveryWorkflow::start()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    startThread();
}

// Waits at most shutdownLimitMs and returns false when the thread is still running then. The
// destructor relies on that answer to choose between normal teardown and ending the process.
bool DiscoveryWorkflow::shutdown()
{
    return scanThread.stop (options.shutdownLimitMs);
}

// Requests call this after they have stored their wish in scanThread, so that a newly started
// cycle finds it.
void DiscoveryWorkflow::startThread()
{
    scanThread.start();
}

void DiscoveryWorkflow::addListener (Listener& listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // tellListeners walks the list without a lock, so listeners have to be added before the thread
    // is started.
    jassert (! scanThread.isRunning());
    listeners.addIfNotAlreadyThere (&listener);
}

// Calls the listeners one after another in the order they were added, on whatever thread the
// caller is on.
template <typename Callback>
void DiscoveryWorkflow::tellListeners (Callback&& callback)
{
    for (auto* listener : listeners)
        callback (*listener);
}

void DiscoveryWorkflow::cycleStarting()
{
    tellListeners ([] (Listener& l) { l.scanCycleStarting(); });
}

void DiscoveryWorkflow::scanResultsWaiting()
{
    // Moves the work to the message thread. Several triggers before the update runs are merged
    // into one handleAsyncUpdate call, so that call must not count on one update per cycle.
    triggerAsyncUpdate();
}

bool DiscoveryWorkflow::isShuttingDown() const
{
    return host.isShuttingDown();
}

// A list given in the options replaces the search roots altogether. Otherwise each VST3 root
// yields one candidate path, which is not checked for existence here.
juce::Array<juce::File> DiscoveryWorkflow::editBridgeInstallCandidates() const
{
    if (! options.editBridgeInstallCandidates.isEmpty())
        return options.editBridgeInstallCandidates;
    juce::Array<juce::File> candidates;
    for (const auto& folder : integrationDiscovery.vst3SearchRoots())
        candidates.add (folder.getChildFile (editBridgeBundleName));
    return candidates;
}

//==============================================================================================
// Message thread: results of a cycle

bool DiscoveryWorkflow::alignBlocksResults() const
{
    // True while an ALIGN operation runs, a live replacement is active or the uncertainty latch is
    // set. Applying a result may select another integration, which must not happen under any of
    // these.
    return sharedState.alignOperationGate.isBusy() || sharedState.liveReplacement.isActive()
           || sharedState.alignUncertainty.isLatched();
}

void DiscoveryWorkflow::handleAsyncUpdate()
{
    // An update may already be queued when shutdown begins; its results are then dropped.
    if (host.isShuttingDown() || scanThread.isStopping())
        return;
    // Editor requests left pending need another cycle. This comes before the ALIGN check so that a
    // busy ALIGN delays only the applying of results, not the search itself.
    if (scanThread.editorRequestsPending())
        startThread();

    if (alignBlocksResults())
    {
        // Applied once ALIGN is idle again.
        resultsDeferred = true;
        // Nothing here signals that ALIGN has become free, so timerCallback asks again every
        // idleCheckMs.
        startTimer (options.idleCheckMs);
        // The page is rebuilt even though the results wait, because it reads the current discovery
        // state directly.
        refreshPluginsPage();
        return;
    }
    applyCycleResults();
}

void DiscoveryWorkflow::timerCallback()
{
    if (host.isShuttingDown() || scanThread.isStopping())
    {
        stopTimer();
        return;
    }
    // Leaves the timer running, so the question is asked again at the next tick.
    if (alignBlocksResults())
        return;
    // Stopped before applying, so that the waiting ends with this tick.
    stopTimer();
    applyCycleResults();
}

// Integration results are applied first and the texts from the cycle afterwards. Listeners get
// scanResultApplied last, when the window and the page already show the new state.
void DiscoveryWorkflow::applyCycleResults()
{
    resultsDeferred = false;
    applyIntegrationScanResult();
    refreshPluginsPage();

    // Taken as one set, so the location error, the search result and the progress text used below
    // belong together.
    const auto results = scanThread.takeResults();
    const auto& error = results.locationError;
    const auto& result = results.editorSearchResult;
    const auto& progress = results.editorSearchProgress;
    if (error.isNotEmpty())
        reportActionError ("PLUGIN-LOCATION", error, error);
    // A final search result wins over a progress text from the same set, and only the final one
    // tells listeners that the editors changed.
    if (result.isNotEmpty())
    {
        pluginPage.setEditorSearchMessage (result);
        tellListeners ([] (Listener& l) { l.editorsChanged(); });
        refreshPluginsPage();
    }
    else if (progress.isNotEmpty())
    {
        pluginPage.setEditorSearchMessage (progress);
        refreshPluginsPage();
    }
    tellListeners ([] (Listener& l) { l.scanResultApplied(); });
}

void DiscoveryWorkflow::reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    host.reportActionError (code, message, detail);
}

//==============================================================================================
// Requests

void DiscoveryWorkflow::requestPluginScan()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown())
        return;
    scanThread.requestRescan();
    // The same monotonic counter is passed to pluginPage.build later, so the page can compare the
    // two times even if the system clock is changed in between.
    pluginPage.pluginSearchRequested (juce::Time::getMillisecondCounterHiRes(), options.busyHoldMs);
    startThread();
    refreshPluginsPage();
}

// Shutdown refuses without a word, while a busy ALIGN refuses with a reported reason. The
// integration id plays no part in the answer.
bool DiscoveryWorkflow::mayChoosePluginLocation (const juce::String&)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown())
        return false;
    const auto code = align.alignWorkState();
    if (code != workflow::AlignWorkState::idle)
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
    // An empty file means nothing was chosen, so there is no error to report.
    if (chosen == juce::File())
        return;
    // exists() accepts folders as well as files, which matters because a VST3 plug-in can be a
    // bundle folder. The extension is compared without case, so "Tool.VST3" passes.
    if (! chosen.exists() || ! chosen.getFileExtension().equalsIgnoreCase (".vst3"))
    {
        reportActionError ("PLUGIN-LOCATION-TYPE", "Choose the exact VST3 plug-in for this integration.", chosen.getFullPathName());
        return;
    }
    scanThread.requestLocation (integrationId, chosen);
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
    // Stricter than the check for integration locations: an open EDIT session also refuses, even
    // when ALIGN is idle.
    if (align.alignWorkState() != workflow::AlignWorkState::idle || window.isEditSessionOpen())
    {
        reportActionError ("ARA-EDITOR-ADD-BUSY", "Close the EDIT session and finish the current work, then add the editor.",
                           "Adding an ARA editor is idle-only.");
        refreshPluginsPage();
        return;
    }
    scanThread.requestEditorAdd (chosen);
    refreshPluginsPage();
    startThread();
}

void DiscoveryWorkflow::requestAraEditorSearch()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown())
        return;
    // Same condition as for adding an editor. When it holds, the request is stored and the page
    // model told before the thread starts.
    if (align.alignWorkState() == workflow::AlignWorkState::idle && ! window.isEditSessionOpen())
    {
        scanThread.requestEditorSearch();
        pluginPage.editorSearchRequested (juce::Time::getMillisecondCounterHiRes(), options.busyHoldMs);
        startThread();
        return;
    }
    reportActionError ("ARA-EDITOR-SEARCH-BUSY", "Close the EDIT session and finish the current work, then search again.",
                       "The ARA editor search is idle-only.");
    refreshPluginsPage();
}

// Works directly on araEditorSearch without a scan cycle. Listeners and the page are updated
// whether or not the id was found; only the return value tells the two apart.
bool DiscoveryWorkflow::removeManualEditor (const juce::String& id)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const bool removed = araEditorSearch.removeManualEditor (id);
    tellListeners ([] (Listener& l) { l.editorsChanged(); });
    refreshPluginsPage();
    return removed;
}

//==============================================================================================
// Integration choice

juce::String DiscoveryWorkflow::integrationChangeRejection (workflow::AlignWorkState code)
{
    // Idle gives an empty text, so callers test the state themselves before they report a
    // rejection. The busy state shares the general sentence after the switch.
    switch (code)
    {
        case workflow::AlignWorkState::idle: return {};
        case workflow::AlignWorkState::preparing: return "Integration change rejected while Guide or Dub preparation is active.";
        case workflow::AlignWorkState::editorOpen: return "Integration change rejected while a third-party editor is open.";
        case workflow::AlignWorkState::aligning: return "Integration change rejected while Align is active.";
        case workflow::AlignWorkState::committing: return "Integration change rejected while Commit is active.";
        case workflow::AlignWorkState::reverting: return "Integration change rejected while Revert is active.";
        case workflow::AlignWorkState::replacementPending: return "Integration change rejected while ALIGN recovery is pending.";
        case workflow::AlignWorkState::recoveryUncertain: return "Integration change rejected while ALIGN state is uncertain.";
        case workflow::AlignWorkState::busy: break;
    }
    return "Integration change rejected while ALIGN is busy.";
}

// Picks the integration ALIGN should use: the saved default if it is present, ARA capable and
// selectable, otherwise VocAlign 7, then Pro, then Standard. With no default and both Standard and
// Pro installed, Pro is returned whatever their order in the records. A record with another id can
// only win as the default.
std::optional<DiscoveryRecord> DiscoveryWorkflow::activeAlignIntegration() const
{
    const auto defaultId = integrationDiscovery.defaultIntegration (records::ProductKind::align);
    std::optional<DiscoveryRecord> seven, pro, standard;
    for (const auto& r : integrationDiscovery.records())
    {
        if (r.product != records::ProductKind::align || ! r.araCapable || ! r.isSelectableVocAlign())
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
    // The fixed preference is applied after the loop, because a saved default may still turn up in
    // a later record. All three empty gives an empty result.
    return seven ? seven : pro ? pro
                               : standard;
}

// Joins two sources into one list: the EDIT records of integrationDiscovery come first, then
// editors that only araEditorSearch knows, rewritten as records. The order matters, since
// activeEditIntegration falls back to the first eligible row.
std::vector<DiscoveryRecord> DiscoveryWorkflow::editorRows() const
{
    std::vector<DiscoveryRecord> rows;
    juce::StringArray paths;
    for (const auto& r : integrationDiscovery.records())
    {
        if (r.product != records::ProductKind::edit)
            continue;
        rows.push_back (r);
        // Both sides of the later comparison go through juce::File, so they are compared as the
        // same kind of full path.
        paths.add (juce::File (r.path).getFullPathName());
    }
    for (const auto& e : araEditorSearch.editors())
    {
        const juce::File bundle (e.path);
        // Skips an editor that has since been removed from disk and one that already has a
        // catalogue row, which would otherwise be listed twice.
        if (! bundle.exists() || paths.contains (bundle.getFullPathName()))
            continue;
        const auto* any = findCatalogEntryByTokens (e.name, e.vendor, CatalogPlatform::windows, false);
        // A product the catalogue knows as an ALIGN tool must not be offered as an editor.
        if (any != nullptr && any->product == records::ProductKind::align)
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
        row.product = records::ProductKind::edit;
        // Every found editor is marked supported and compatible; the doubt about an unknown one is
        // carried by untested and the text in failure.
        row.state = records::IntegrationState::supported;
        row.compatibility = records::IntegrationCompatibility::compatible;
        row.source = e.manual ? records::IntegrationSource::custom : records::IntegrationSource::automatic;
        // Only a match with an EDIT entry in this second lookup counts as tested. No match, or a
        // match with another kind of product, leaves the row untested.
        row.untested = windowsRow == nullptr || windowsRow->product != records::ProductKind::edit;
        row.failure = row.untested ? "Not tested by Vexmora. It may not work as expected."
                                   : "A tested editor, found outside its usual location.";
        row.qualifiedVersion = e.version;
        rows.push_back (row);
    }
    return rows;
}

// version is both input and output: a text already in it is kept, an empty one is filled from the
// record. An unknown id comes back as its own name and leaves version alone.
juce::String DiscoveryWorkflow::integrationDisplayName (const juce::String& id, juce::String& version) const
{
    for (const auto& r : integrationDiscovery.snapshot())
    {
        if (idOf (r) != id)
            continue;
        // The qualified version is preferred unless the state is unsupportedVersion, where the
        // plug-in's own version says more. With "7.1" qualified and "7.1.3" described, the result
        // is "7.1" normally and "7.1.3" when unsupported.
        if (version.isEmpty())
            version = r.qualifiedVersion.isNotEmpty() && r.state != records::IntegrationState::unsupportedVersion ? r.qualifiedVersion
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

// Tries four sources in turn: the qualification choice, the editor choice, the saved default and
// the first eligible row. An id that no longer matches a usable record falls through to the next
// source instead of giving an empty result.
std::optional<DiscoveryRecord> DiscoveryWorkflow::activeEditIntegration() const
{
    const auto defaultId = integrationDiscovery.defaultIntegration (records::ProductKind::edit);
    juce::String qualification, choice;
    {
        // Both ids are copied under one lock so that they belong together, and the lock is
        // released before the records are searched.
        std::lock_guard<std::mutex> guard (editorChoiceLock);
        qualification = editQualificationChoice;
        choice = editorChoice;
    }
    if (qualification.isNotEmpty())
    {
        // Reads the discovery records rather than editorRows and asks for a qualification
        // candidate, so this choice does not have to pass isEligibleEditor.
        for (const auto& r : integrationDiscovery.records())
            if (r.product == records::ProductKind::edit && idOf (r) == qualification && r.isEditQualificationCandidate())
                return r;
    }
    std::vector<DiscoveryRecord> eligible;
    for (const auto& r : editorRows())
        if (isEligibleEditor (r))
            eligible.push_back (r);
    // The wanted ids form the outer loop, so the choice beats the default regardless of row order.
    // With rows A and B, choice B and default A, the result is B.
    for (const juce::String* wanted : { (const juce::String*) &choice, &defaultId })
        if (wanted->isNotEmpty())
            for (const auto& r : eligible)
                if (idOf (r) == *wanted)
                    return r;
    if (eligible.empty())
        return std::nullopt;
    return eligible.front();
}

// On every false return error holds the reason, either set here or left to align. The checks run
// before anything is changed: ALIGN idle, discovery complete, a selectable record, no active
// session.
bool DiscoveryWorkflow::selectAlignIntegration (const juce::String& id, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    if (const auto code = align.alignWorkState(); code != workflow::AlignWorkState::idle)
    {
        error = integrationChangeRejection (code);
        return false;
    }
    // While discovery is still running a missing record proves nothing, so the id is not looked up
    // yet.
    if (integrationDiscovery.status() != DiscoveryStatus::complete)
    {
        error = "Wait for plugin discovery to finish before selecting an integration.";
        return false;
    }
    std::optional<DiscoveryRecord> record;
    for (const auto& r : integrationDiscovery.records())
        if (idOf (r) == id && r.product == records::ProductKind::align && r.isSelectableVocAlign())
        {
            record = r;
            break;
        }
    if (! record)
    {
        error = "Choose an installed VocAlign integration; untested versions remain clearly marked.";
        return false;
    }
    // Asked separately from the work state, because a session can be active while no ALIGN work is
    // going on.
    if (align.alignSessionActive())
    {
        error = "Integration change rejected while the current ALIGN session is active.";
        return false;
    }
    // The engine has to accept before the window is told, so a refused integration is not shown as
    // selected.
    if (! align.selectAlignIntegration (*record, error))
        return false;
    const auto version = versionTextOf (*record);
    window.setAlignIntegrationStatus (id, version, record->state, record->compatibility, {});
    // Without a runtime that echoes the selection back, the change is not confirmed.
    const auto acknowledged = window.runtimeAlignIntegration();
    // Id and version must both match. Comparing the id alone would accept an answer that still
    // describes another version of the same integration.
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
    // Read before setDefault overwrites it, as it is needed to undo the change if the engine
    // refuses.
    const auto remembered = integrationDiscovery.defaultIntegration (records::ProductKind::align);
    juce::String error;
    if (! integrationDiscovery.setDefault (records::ProductKind::align, id, error))
    {
        reportActionError ("ALIGN-DEFAULT", error, error);
        refreshPluginsPage();
        return;
    }
    // During a session or an operation the new default is only saved and the engine keeps its
    // present integration. selectAlignIntegration would refuse in that situation, and the refusal
    // would undo the saved choice.
    const bool onlyStore = align.alignSessionActive() || sharedState.alignOperationGate.isBusy();
    if (onlyStore || selectAlignIntegration (id, error))
    {
        window.setModuleDetail (records::ProductKind::align, id);
        refreshPluginsPage();
        return;
    }
    // Refused by the engine: the previous default comes back whatever it was, also none.
    integrationDiscovery.restoreDefault (records::ProductKind::align, remembered);
    window.setModuleDetail (records::ProductKind::align, remembered);
    reportActionError ("ALIGN-DEFAULT-ACTIVATE", error, error);
    refreshPluginsPage();
}

// An id takes one of three routes: found editors, whose ids start with "ara.", are checked against
// editorRows; qualification candidates are stored as a separate selection; anything else becomes
// the ordinary default. Each route ends in done, so the page is rebuilt after a refusal too and
// shows the choice that still applies.
void DiscoveryWorkflow::setDefaultEditEditor (const juce::String& id)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto done = [this] { refreshPluginsPage(); };
    // Run only after the store has accepted the id. With true it clears both choices held in
    // memory, so that the new saved default decides in activeEditIntegration; with false it sets
    // the qualification choice, which comes before the others there. It captures id by reference
    // and so must not outlive this call.
    auto chosen = [this, &id] (bool clearBoth) {
        {
            // The block ends the lock before the listeners are told. A listener that asks for
            // activeEditIntegration takes the same mutex, which is not recursive, and would
            // otherwise deadlock.
            std::lock_guard<std::mutex> guard (editorChoiceLock);
            if (clearBoth)
            {
                editQualificationChoice.clear();
                editorChoice.clear();
            }
            else
                editQualificationChoice = id;
        }
        window.setModuleDetail (records::ProductKind::edit, id);
        tellListeners ([] (Listener& l) { l.editorsChanged(); });
    };

    if (const auto code = align.alignWorkState(); code != workflow::AlignWorkState::idle)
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
        // The page may be older than the disk, so the editor is looked up again: it has to be
        // listed and eligible now.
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
        if (idOf (r) == id && r.product == records::ProductKind::edit)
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
    // Also reached when no record matched, which leaves the refusal and its text to
    // integrationDiscovery.
    if (integrationDiscovery.setDefault (records::ProductKind::edit, id, error))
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
    if (const auto code = align.alignWorkState(); code != workflow::AlignWorkState::idle)
    {
        reportActionError ("PLUGIN-AUTOMATIC-BUSY", integrationChangeRejection (code), "Automatic-location reset is idle-only.");
        return;
    }
    juce::String error;
    // The reset alone finds no plug-in, so a scan follows at once; requestPluginScan also rebuilds
    // the page.
    if (integrationDiscovery.useAutomaticLocation (id, error))
        requestPluginScan();
    else
        reportActionError ("PLUGIN-AUTOMATIC", error, error);
}

void DiscoveryWorkflow::applyIntegrationScanResult()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Without a storage root nothing is written. Otherwise the path of the running executable is
    // stored anew with each applied result, so it follows a program that has been moved.
    if (options.storageRoot != juce::File())
    {
        // Failures here stop nothing: the import makes the folders again and refuses without them.
        storage::StorageLayout (options.storageRoot).ensureFolders();
        core::json::replaceFileAtomically (options.storageRoot.getChildFile ("helper-app.txt"),
                                           juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    }
    tellListeners ([] (Listener& l) { l.scanResultArriving(); });
    tellListeners ([] (Listener& l) { l.editorsChanged(); });

    const bool alignBusy = align.alignSessionActive() || sharedState.alignOperationGate.isBusy();
    // The shown status is reset unless ALIGN has an integration and is busy with it. A running
    // session therefore keeps its display, while an ALIGN without an integration is reset even
    // when busy.
    if (! align.alignHasIntegration() || ! alignBusy)
    {
        window.markConnectionStarting();
        window.setAlignIntegrationStatus ({}, {}, records::IntegrationState::none, records::IntegrationCompatibility::unknown,
                                          "ALIGN integration scan is starting.");
    }

    ScanReport report (window.storageInventory(), integrationDiscovery.records(), integrationDiscovery.usedCache(),
                       integrationDiscovery.generation());
    if (const auto active = activeAlignIntegration())
        applyActiveAlignIntegration (*active, alignBusy, report);
    else
        reportNoActiveAlignIntegration (report);
}

void DiscoveryWorkflow::applyActiveAlignIntegration (const DiscoveryRecord& active, bool alignBusy, ScanReport& report)
{
    const auto id = idOf (active);
    // A session on another plug-in file is left alone and only the report says so. If the file is
    // the same one, the code goes on and selects it again with the fresh record.
    if (alignBusy && align.alignPluginFileOrIdentifier() != active.description.fileOrIdentifier)
    {
        report.sessionPreserved();
        window.replaceActivityLog (report.text());
        return;
    }
    juce::String error;
    if (! align.selectAlignIntegration (active, error))
    {
        const auto problem = report.selectionRejected (error);
        window.replaceActivityLog (report.text());
        setAlignProblem (problem);
        logAlignNotReady (problem.problem, error);
        // The status is sent with an empty id, so the window does not name a refused integration
        // as the current one.
        window.setAlignIntegrationStatus ({}, {}, records::IntegrationState::loadFailed, records::IntegrationCompatibility::rejected, error);
        return;
    }
    report.trying (active);
    // Three cases follow: no saved default shows the active id without storing it, a matching
    // default changes nothing, and a different one is replaced. If Pro was saved but only VocAlign
    // 7 is usable, VocAlign 7 becomes the saved default.
    auto effective = integrationDiscovery.defaultIntegration (records::ProductKind::align);
    // Without a saved default the choice is only for now: a better VocAlign installed later wins.
    // A saved one that has gone is replaced, so new sessions keep to what is there.
    if (effective.isEmpty())
        effective = id;
    else if (effective != id)
    {
        report.fallbackDefault (id);
        effective = id;
        juce::String storeError;
        // A failed store is only noted in the report, since the integration itself has already
        // been selected and works for now.
        if (! integrationDiscovery.setDefault (records::ProductKind::align, id, storeError))
            report.fallbackNotStored (storeError);
    }
    window.replaceActivityLog (report.text());
    // Clears the problem left by an earlier scan, which would otherwise still be held beside a
    // working integration.
    setAlignProblem ({});
    window.setModuleDetail (records::ProductKind::align, effective);
    window.setAlignIntegrationStatus (id, versionTextOf (active), active.state, active.compatibility, active.failure);
}

void DiscoveryWorkflow::reportNoActiveAlignIntegration (ScanReport& report)
{
    std::optional<DiscoveryRecord> seen;
    // Takes the first ALIGN record whose state lies beyond notDetected, to explain why something
    // present cannot be used. The comparison depends on the order of the enum: a state placed
    // before notDetected would be passed over.
    for (const auto& r : integrationDiscovery.snapshot())
        if (r.product == records::ProductKind::align && r.state > records::IntegrationState::notDetected)
        {
            seen = r;
            break;
        }
    const auto state = seen ? seen->state : records::IntegrationState::notDetected;
    const auto version = ! seen ? juce::String()
                                : (seen->qualifiedVersion.isNotEmpty() && state != records::IntegrationState::unsupportedVersion ? seen->qualifiedVersion
                                                                                                                                 : seen->description.version);
    const auto failure = seen ? seen->failure : juce::String();
    const auto problem = report.noActiveIntegration (state, version, failure);
    setAlignProblem (problem);
    window.replaceActivityLog (report.text());
    logAlignNotReady (problem.problem, failure);
    const auto defaultId = integrationDiscovery.defaultIntegration (records::ProductKind::align);
    // The detail view needs some integration to describe, so VocAlign Pro stands in when no
    // default is saved.
    window.setModuleDetail (records::ProductKind::align, defaultId.isNotEmpty() ? defaultId : juce::String (vocalignProId));
    // Nothing detected is reported as unknown compatibility, while a plug-in that was seen but
    // cannot be used is reported as rejected.
    window.setAlignIntegrationStatus (seen ? idOf (*seen) : juce::String(), version, state,
                                      state == records::IntegrationState::notDetected ? records::IntegrationCompatibility::unknown
                                                                                      : records::IntegrationCompatibility::rejected,
                                      failure);
}

// The search's report replaces the window's activity text but never reaches the runtime log:
// why ALIGN is not ready goes there as one line.
void DiscoveryWorkflow::logAlignNotReady (const juce::String& problem, const juce::String& detail)
{
    // The detail is joined only when there is one: problem "A" with detail "B" ends in "A. B", and
    // without detail in "A".
    host.appendActivity ("\nALIGN is not ready after the plug-in search: " + problem + (detail.isNotEmpty() ? ". " + detail : juce::String()));
}

void DiscoveryWorkflow::setAlignProblem (const ScanReport::AlignProblem& p)
{
    // The three texts are replaced together, so an empty AlignProblem wipes all of them and no
    // advice remains from an older problem.
    alignIntegrationProblem = p.problem;
    alignIntegrationProblemPlugin = p.pluginName;
    alignIntegrationAdvice = p.advice;
}

//==============================================================================================
// The Plug-ins page

PluginPage::Sources DiscoveryWorkflow::pluginPageSources() const
{
    // Gathers everything the page needs into one value, so pluginPage works on its own copy and
    // does not call back into discovery.
    PluginPage::Sources in;
    in.snapshot = integrationDiscovery.snapshot();
    in.records = integrationDiscovery.records();
    in.editorRows = editorRows();
    in.alignDefault = integrationDiscovery.defaultIntegration (records::ProductKind::align);
    // Without a saved default the menu shows the VocAlign in use, not merely the first one.
    if (in.alignDefault.isEmpty())
        if (const auto active = activeAlignIntegration())
            in.alignDefault = idOf (*active);
    in.editDefault = integrationDiscovery.defaultIntegration (records::ProductKind::edit);
    in.status = integrationDiscovery.status();
    in.generation = integrationDiscovery.generation();
    in.interruptedLocation = integrationDiscovery.interruptedLocation();
    // Missing products are named only after a complete pass; during a scan, an integration not
    // found yet would wrongly be called missing.
    if (in.status == DiscoveryStatus::complete)
    {
        if (! activeAlignIntegration())
            in.missingIntegrations.push_back (vexmora::ui::Product::align);
        if (! activeEditIntegration())
            in.missingIntegrations.push_back (vexmora::ui::Product::edit);
    }
    in.editors = araEditorSearch.editors();
    in.alignmentTools = araEditorSearch.alignmentTools();
    in.searchSkipped = araEditorSearch.skippedPlugins();
    in.searchingEditors = scanThread.isSearchingEditors();
    in.addingEditor = scanThread.isAddingEditor();
    return in;
}

vexmora::ui::PluginPageModel DiscoveryWorkflow::buildPluginPageModel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Passes two clocks: the calendar time, and the monotonic counter that matches the times given
    // when a search was requested.
    return pluginPage.build (pluginPageSources(), juce::Time::currentTimeMillis(), juce::Time::getMillisecondCounterHiRes());
}

// Rebuilds the whole page model on each call instead of patching it, so callers need not know
// which part their change affects.
void DiscoveryWorkflow::refreshPluginsPage()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto model = buildPluginPageModel();
    window.showPluginPage (model);
}
} // namespace vexmora::discoveryflow
