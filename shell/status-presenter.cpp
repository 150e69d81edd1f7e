// The status texts: error slots, progress line, the ALIGN and EDIT pages' status, the sidebar's
// Live line, the Overview and the tray's line. Message thread unless said.
#include "shell/status-presenter.h"

#include "align/alignment-engine-adapter.h"
#include "core/plain-text.h"
#include "editflow/edit-bridge-location.h"
#include "platform/thread-check.h"
#include "shell/program-runtime.h"
#include "ui/models/status-builders.h"
#include "ui/models/user-facing-message.h"

namespace vexmora::shell
{
namespace
{
constexpr int transientMenuStatusMs = 20000;
} // namespace

StatusPresenter::StatusPresenter (ProgramRuntime& r, vexmora::ui::HelperMainView& v, const vexmora::align::AlignmentEngineAdapter* e,
                                  workflow::WorkflowHost& h)
    : runtime (r), view (v), engine (e), host (h)
{
}

// Stops the timer before the members go, so no tick reaches a presenter that is being destroyed.
StatusPresenter::~StatusPresenter()
{
    transientStatusTimer.stopTimer();
}

// The new listener is told the present texts and connection at once, so it does not have to wait
// for the next change. Adding the same one twice keeps a single entry but repeats these two calls.
void StatusPresenter::addListener (Listener& listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    listeners.addIfNotAlreadyThere (&listener);
    listener.menuStatusChanged (menuStatus);
    listener.liveConnectionChanged (liveConnected);
}

void StatusPresenter::removeListener (Listener& listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    listeners.removeFirstMatchingValue (&listener);
}

// Shows an error for as long as the page around it stays the same. The first showing after fill
// records the page's signature; later ones compare with it, and the first difference empties the
// slot. The model's steps must therefore be built before this is called.
void StatusPresenter::showSlotOn (ErrorSlot& slot, vexmora::ui::ActivityModel& model)
{
    if (slot.text.isEmpty())
        return;
    const auto shown = statusSignature (model);
    if (slot.signature.isEmpty())
        slot.signature = shown;
    if (slot.signature != shown)
    {
        slot = {};
        return;
    }
    model.lastError = slot.text;
    model.lastErrorTime = slot.time;
}

void StatusPresenter::fill (ErrorSlot& slot, const juce::String& message)
{
    slot.text = vexmora::ui::userFacingMessage (message);
    slot.time = juce::Time::currentTimeMillis();
    // An empty signature ties the new error to the page as next shown; keeping the old one could
    // drop the error before it is ever seen.
    slot.signature.clear();
}

// A code that starts with "EDIT" puts the message in the EDIT slot, any other in the ALIGN slot.
// The slot is filled before the refreshes, which are what show it. The page gets message, while
// the activity log prefers detail and falls back to message.
void StatusPresenter::reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    fillErrorSlot (code.startsWith ("EDIT"), message);
    refreshEditPage();
    refreshMainView();
    pushMenuStatus();
    host.appendActivity ("\n[" + code + "] " + (detail.isNotEmpty() ? detail : message));
}

// A progress message replaces the progress line and a refresh leaves it as it is; the remaining
// kinds clear it. Of those, failure alone fills an error slot, so a blocked message ends the
// progress without leaving an error behind.
void StatusPresenter::noteRuntimeMessage (const workflow::RuntimeMessage& message)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    using Kind = workflow::RuntimeMessage::Kind;
    if (message.kind == Kind::progress)
        alignProgressText = message.text;
    else if (message.kind != Kind::refresh)
    {
        alignProgressText.clear();
        if (message.kind == Kind::failure)
            fillErrorSlot (message.product == workflow::RuntimeMessage::Product::edit, message.text);
    }
    refreshMainView();
    pushMenuStatus();
}

// Does its work in a call posted to the message thread, so it may be called from another thread.
// Product names must match exactly in lower case; other names and blank messages are dropped, and
// the text is cut to 2000 characters.
void StatusPresenter::recordDeviceReportedError (const juce::String& product, const juce::String& message)
{
    const auto text = core::text::trimmed (message).substring (0, 2000);
    if (text.isEmpty() || (product != "align" && product != "edit"))
        return;
    juce::MessageManager::callAsync ([this, alive = host.aliveFlag(), product, text] {
        // The flag is tested first because the presenter may be gone by the time this runs, and
        // host is reached through it.
        if (! alive->load() || host.isShuttingDown())
            return;
        fillErrorSlot (product == "edit", text);
        host.appendActivity ("\n[" + product.toUpperCase() + " device] " + text);
        refreshWindowStatus();
    });
}

// Joins what identifies the page's state into one string: a step "Guide" with text "Set" and state
// value 2 adds "Guide|Set|2;". The error fields are left out, so showing an error does not change
// the signature it is compared with.
juce::String StatusPresenter::statusSignature (const vexmora::ui::ActivityModel& model)
{
    juce::String signature;
    for (const auto& step : model.steps)
        signature << step.title << "|" << step.stateText << "|" << static_cast<int> (step.state) << ";";
    if (model.blocked)
        signature << "blocked";
    return signature + "|" + model.bridgeState;
}

// Works out the ALIGN page's texts from the session, the engine and discovery, stores them, and
// then redraws. A caller that already holds a session passes it in; with null the bridge's present
// one is used.
void StatusPresenter::refreshWindowStatus (const vexmora::records::LiveSession* given)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto session = given != nullptr ? *given : runtime.bridge().getSession();

    // The view's Live line takes the device-connected flag as its code: the mark is green only
    // while the device is connected, not merely while Live runs.
    liveLineText = liveConnected ? "Connected to Live" : liveRunning ? "Add the Vexmora device"
                                                                     : "Ableton Live is not open";

    // The first condition that holds wins. A blocking error hides everything else, and a committed
    // or reverted ALIGN comes before the clips: with Live connected, a guide set and no dub, the
    // stage is "Set Dub".
    juce::String stage;
    if (blockingError.isNotEmpty())
        stage = blockingError;
    else if (liveConnected)
        stage = runtime.align().isAlignCommitted()   ? "Committed"
                : runtime.align().isAlignReverted()  ? "Reverted"
                : session.hasGuide && session.hasDub ? "Ready to align"
                : session.hasGuide                   ? "Set Dub"
                                                     : "Set Guide";
    else
        stage = liveRunning ? "Waiting for the Vexmora device" : "Waiting for Ableton Live";

    // The engine's integration, else the discovery default; discovery's record names it.
    juce::String integrationId, version, integrationText;
    // The engine gives both id and version. With discovery's default the version stays empty here
    // and is filled from its record below.
    if (engine != nullptr && engine->hasIntegration())
    {
        const auto& selected = engine->selectedIntegration();
        integrationId = juce::String (selected.integrationId);
        version = juce::String (selected.version);
    }
    else if (runtime.discovery() != nullptr)
        integrationId = runtime.discovery()->discovery().defaultIntegration (records::ProductKind::align);
    if (integrationId.isNotEmpty() && runtime.discovery() != nullptr)
    {
        integrationText = integrationId;
        for (const auto& r : runtime.discovery()->discovery().snapshot())
            if (juce::String (r.integrationId) == integrationId)
            {
                if (r.displayName.isNotEmpty())
                    integrationText = r.displayName;
                // A version from the engine is kept. Otherwise the qualified version is taken,
                // unless it is empty or the record's state is unsupportedVersion; then the version
                // in the plug-in's description is shown.
                if (version.isEmpty())
                    version = r.qualifiedVersion.isNotEmpty() && r.state != records::IntegrationState::unsupportedVersion
                                  ? r.qualifiedVersion
                                  : r.description.version;
                break;
            }
    }

    // Having both clips is not enough: each must also be confirmed. The same flag decides the
    // panel status and the acknowledgement line in the technical details.
    const bool ready = liveConnected && session.hasGuide && session.hasDub && session.guide.confirmed && session.dub.confirmed;
    storedAlignModel.stageText = stage;
    storedAlignModel.panelStatus = vexmora::ui::panelStatusText (liveConnected, ready);
    storedAlignModel.panelMatches = ready;
    storedAlignModel.integrationName = integrationText.isNotEmpty() ? integrationText : integrationId;
    storedAlignModel.integrationVersion = version;
    storedAlignModel.technicalDetails = "Stage: " + stage + "\nIntegration: " + (integrationId.isNotEmpty() ? integrationId : "None")
                                        + (version.isNotEmpty() ? " " + version : juce::String()) + "\nState revision: "
                                        + juce::String ((juce::int64) runtime.bridge().getRuntimeSnapshot().revision)
                                        + "\nM4L acknowledgement: " + (ready ? "current" : "pending");
    // Kept because refreshMainView also runs from calls that have no session at hand.
    guideSet = session.hasGuide;
    dubSet = session.hasDub;
    // ALIGN writes its records inside an operation, whose end changes this answer: only then is
    // every session folder counted again (and by the storage inventory).
    const bool uncertainNow = runtime.align().isAlignRecoveryUncertain();
    if (alignUncertainAtCount != uncertainNow)
    {
        alignUncertainAtCount = uncertainNow;
        unfinishedAlignClips = runtime.align().unfinishedChanges().clips;
    }

    // Comes after all the fields above are stored, as both refreshes read them; the listeners are
    // told last and so find the pages up to date.
    refreshMainView();
    refreshEditPage();
    tellListeners ([] (Listener& l) { l.windowStatusRefreshed(); });
}

void StatusPresenter::refreshEditPage()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The EDIT workflow builds the page from its session and hands it back (showEditPage);
    // before it exists there is nothing to show.
    if (runtime.edit() != nullptr)
        runtime.edit()->refreshEditStatus();
}

void StatusPresenter::refreshMainView()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    vexmora::ui::AlignWorkflowState workflow;
    workflow.guideSet = guideSet;
    workflow.dubSet = dubSet;
    workflow.progressText = alignProgressText;
    workflow.committed = runtime.align().isAlignCommitted();
    workflow.reverted = runtime.align().isAlignReverted();
    // An unfinished record on disk counts as well, also before anything latched the flag.
    workflow.recoveryUncertain = runtime.align().isAlignRecoveryUncertain();

    // Works on a copy, so the workflow's steps and a shown error do not stay in the stored model.
    // Once a slot is emptied, the next refresh starts again without its text.
    auto model = storedAlignModel;
    vexmora::ui::makeAlignActivityModel (model, integrationOverview(), workflow);

    // Must follow the model's building, since the slot compares itself with the finished steps.
    showSlotOn (alignErrorSlot, model);
    shownAlignModel = model;
    view.setAlignActivity (model);
    view.setLiveConnection (sidebarLiveCode(), liveLineText);
    view.setOverview (vexmora::ui::makeOverviewModel (integrationOverview()));
}

// Leaves a running step's texts alone by returning while the gate is busy or a replacement is
// active. After that, uncertain recovery takes precedence over a blocking error, and with neither
// the progress line is cleared.
void StatusPresenter::refreshIdleStatus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (runtime.state().alignOperationGate.isBusy() || runtime.state().liveReplacement.isActive())
        return;
    if (runtime.align().isAlignRecoveryUncertain())
        noteRuntimeMessage (workflow::RuntimeMessage::blocked (workflow::alignUncertainSentence()));
    else if (blockingError.isNotEmpty())
        noteRuntimeMessage (workflow::RuntimeMessage::blocked (blockingError));
    else
    {
        alignProgressText.clear();
        refreshMainView();
        pushMenuStatus();
    }
}

namespace
{
// Maps one prepared clip to its row. The ready state sets name, detail and length first and then
// the waveform; busy and error carry just a text.
void showClipRow (vexmora::ui::ClipRow& row, const alignflow::PreparedClipRow& prepared)
{
    switch (prepared.state)
    {
        case alignflow::PreparedClipRow::State::empty: row.clear(); break;
        case alignflow::PreparedClipRow::State::busy: row.setBusy (prepared.text); break;
        case alignflow::PreparedClipRow::State::error: row.setError (prepared.text); break;
        case alignflow::PreparedClipRow::State::ready:
            row.setClip (prepared.name, prepared.detail, prepared.seconds);
            row.setWaveform (prepared.overview);
            break;
    }
}
} // namespace

void StatusPresenter::showClipRows (const alignflow::PreparedClipRows& rows)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& page = view.alignPage;
    showClipRow (page.firstRow(), rows.guide);
    showClipRow (page.secondRow(), rows.dub);
    page.setClipRowCount ((int) rows.extraDubs.size());
    // Stops at the shorter of the two: with five extra dubs and three rows on the page, three are
    // filled.
    for (int i = 0; i < (int) rows.extraDubs.size() && i < page.extraRowCount(); ++i)
        showClipRow (page.extraRow (i), rows.extraDubs[(size_t) i]);
}

// An unchanged value returns early, without redrawing. The flag is stored before the refreshes
// because they read it.
void StatusPresenter::setLiveConnected (bool connected)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (liveConnected == connected)
        return;
    liveConnected = connected;
    refreshMainView();
    refreshEditPage();
    tellListeners ([connected] (Listener& l) { l.liveConnectionChanged (connected); });
}

void StatusPresenter::setMenuStatus (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Stored so that addListener can hand the present text to a listener that joins later.
    menuStatus = text;
    tellListeners ([&text] (Listener& l) { l.menuStatusChanged (text); });
}

void StatusPresenter::setTransientMenuStatus (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    transientMenuStatus = text;
    transientMenuExpiry = juce::Time::currentTimeMillis() + transientMenuStatusMs;
    pushMenuStatus();
    // Fires at 20500 ms, half a second after the text expires at 20000, so the push made then
    // finds it expired. A newer text restarts the timer and gets its full time.
    transientStatusTimer.startTimer (transientMenuStatusMs + 500);
}

// Chooses between the transient text and the readiness summary. A push 5000 ms after a transient
// text was set repeats that text; one at 20000 ms or later drops it and shows the summary.
void StatusPresenter::pushMenuStatus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (transientMenuStatus.isEmpty() || juce::Time::currentTimeMillis() >= transientMenuExpiry)
    {
        transientMenuStatus.clear();
        setMenuStatus (vexmora::ui::readinessSummary (integrationOverview()));
    }
    else
    {
        setMenuStatus (transientMenuStatus);
    }
    // Sent with every push, changed or not, so a listener must cope with being told the same value
    // again.
    tellListeners ([this] (Listener& l) { l.liveConnectionChanged (liveConnected); });
}

// Gathers connection, installation and plug-in state into the one record that the pages, the
// Overview and the tray summary are built from. It is computed afresh on each call; without
// discovery the plug-in fields keep their defaults, apart from a blocking error.
vexmora::ui::ProductStatus StatusPresenter::integrationOverview() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    vexmora::ui::ProductStatus status;
    status.deviceConnected = liveConnected;
    status.liveOpen = liveRunning;
    status.unfinishedChanges = unfinishedEditRecords + unfinishedAlignClips;
    status.editBridgeFileFound = editflow::locateEditBridgePlugin() != juce::File();
    if (runtime.discovery() != nullptr)
    {
        // A Bridge heard in Live in this run is installed, wherever its bundle lies.
        const auto* module = runtime.edit() != nullptr ? runtime.edit()->editModule() : nullptr;
        status.editBridgeInstalled = runtime.discovery()->isEditBridgeInstalled() || editBridgeHeard
                                     || (module != nullptr && module->bridgeWatch().bridgeAlive());
        using records::IntegrationState;
        using records::ProductKind;
        for (const auto& r : runtime.discovery()->discovery().snapshot())
        {
            // An unsupported version still counts for ALIGN but not for EDIT.
            const bool counts = r.state == IntegrationState::supported || r.state == IntegrationState::ready
                                || (r.product == ProductKind::align && r.state == IntegrationState::unsupportedVersion);
            if (! counts)
                continue;
            auto& found = r.product == ProductKind::align ? status.alignReady : status.editReady;
            // The first record that counts gives the product its name; later ones do not replace
            // it.
            if (! found)
            {
                found = true;
                (r.product == ProductKind::align ? status.alignName : status.editName) = r.displayName;
            }
        }
    }
    // An editor the user added (not in the catalog) serves EDIT as well as a catalog one.
    if (runtime.discovery() != nullptr && ! status.editReady)
    {
        if (const auto active = runtime.discovery()->activeEditIntegration())
        {
            status.editReady = true;
            status.editName = active->displayName;
        }
    }
    // What blocks ALIGN now, else why discovery's choice cannot be used.
    const bool blocked = blockingError.isNotEmpty();
    // Text and plug-in name come from the same source, both from the blocking error or both from
    // discovery, so one problem is not shown with the other's plug-in.
    const auto problem = blocked ? blockingError : runtime.discovery() != nullptr ? runtime.discovery()->alignProblem()
                                                                                  : juce::String();
    const auto problemPlugin = blocked ? blockingPluginName : runtime.discovery() != nullptr ? runtime.discovery()->alignProblemPlugin()
                                                                                             : juce::String();
    if (problem.isNotEmpty())
    {
        // The problem is set beside alignReady, which stays as found. The name changes to the
        // plug-in at fault when one is known.
        status.alignProblem = vexmora::ui::pluginFailureReason (problem);
        if (problemPlugin.isNotEmpty())
            status.alignName = problemPlugin;
    }
    return status;
}

// Stores the pair without redrawing; it shows at the next refresh. An empty text lifts the block
// and lets discovery's own problem show again.
void StatusPresenter::setBlockingError (const juce::String& text, const juce::String& pluginName)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    blockingError = text;
    blockingPluginName = pluginName;
}

// Called by the EDIT workflow with a model it has begun; the integration's state and any error are
// added here before the view gets it. Without an open session and a module the clip is cleared.
void StatusPresenter::showEditPage (vexmora::ui::ActivityModel model, const vexmora::ui::EditWorkflowState& state)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto* edit = runtime.edit();
    auto* module = edit != nullptr ? edit->editModule() : nullptr;
    if (state.sessionOpen && module != nullptr)
    {
        const auto spec = module->sessionSpecCopy();
        // Length in seconds, so 96000 samples at 48000 give 2.0; a sample rate of zero or less
        // gives 0 instead of a division by it.
        view.setEditClip (spec.clipName, spec.trackName, spec.sampleRate > 0.0 ? (double) spec.clipLengthSamples / spec.sampleRate : 0.0);
        if (auto waveform = edit->sessionWaveform(); waveform.valid)
            view.setEditWaveform (std::move (waveform));
    }
    else
    {
        view.setEditClip ({}, {}, 0.0);
    }
    // Set before integrationOverview reads it, and not reset here, so the Bridge still counts as
    // installed after it falls silent.
    if (module != nullptr && module->bridgeWatch().bridgeAlive())
        editBridgeHeard = true;
    const auto status = integrationOverview();
    vexmora::ui::makeEditActivityModel (model, status, state);
    // The Overview names the same EDIT and Bridge states as this page.
    view.setOverview (vexmora::ui::makeOverviewModel (status));
    showSlotOn (editErrorSlot, model);
    view.setEditActivity (model);
}

// Stores the flag without redrawing; the Live line and stage change with the next
// refreshWindowStatus.
void StatusPresenter::setLiveRunning (bool running)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    liveRunning = running;
}

// Returns whether a count changed, which tells the caller if a redraw is worthwhile. The uncertain
// flag is stored either way, so refreshWindowStatus does not count the session folders again for
// an answer these counts already cover.
bool StatusPresenter::noteUnfinishedCounts (int editRecords, int alignClips, bool alignUncertain)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    alignUncertainAtCount = alignUncertain;
    if (editRecords == unfinishedEditRecords && alignClips == unfinishedAlignClips)
        return false;
    unfinishedEditRecords = editRecords;
    unfinishedAlignClips = alignClips;
    return true;
}

void StatusPresenter::TransientTimer::timerCallback()
{
    // Returns the tray to the readiness summary once a transient text has expired.
    stopTimer();
    if (! presenter.host.isShuttingDown())
        presenter.pushMenuStatus();
}
} // namespace vexmora::shell
