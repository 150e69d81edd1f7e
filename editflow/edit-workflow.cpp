/*
 * Answers the EDIT commands sent by the Live device and keeps the device and the EDIT page told of
 * the session's state. handleEditBridgeAction takes a command through its gates in a fixed order,
 * then hands it to the session start, the replacement, the warped preparation or a method here.
 * Work that changes the module goes to the message thread as jobs through hop, with a time limit
 * and a rule for finishing late. News from the module returns through onEditStatus as flags,
 * pushes and a new page model. bindEditModule must run before a session can open; shutdown
 * detaches the module again.
 */
#include "editflow/edit-workflow.h"

#include "core/plain-text.h"
#include "editflow/edit-bridge-location.h"
#include "platform/thread-check.h"
#include "storage/live-folders.h"

#include <cmath>

namespace vexmora::editflow
{
using Command = records::Command;
using edit::EditAraHost;
using edit::EditCommitController;
using edit::EditModule;

namespace
{
bool isEditResult (Command c) { return c == Command::editCommitResult || c == Command::editRevertResult; }

// Used both for listing the editors and for accepting a choice, so the device cannot choose an
// editor that the list would leave out.
bool qualifies (const vexmora::discovery::DiscoveryRecord& r)
{
    using namespace vexmora::discovery;
    return r.product == records::ProductKind::edit && r.araCapable
           && (r.state == records::IntegrationState::supported || r.state == records::IntegrationState::ready);
}
} // namespace

//==================================================================================================
EditWorkflow::EditWorkflow (workflow::WorkflowHost& h, workflow::WorkflowState& s, const storage::StorageLayout& l, bridge::LiveBridgeServer& b, EditorCatalog& e)
    : EditWorkflow (h, s, l, b, e, Options())
{
}

namespace
{
// Gathers what the warped preparation needs from its surroundings. The lambdas keep a reference to
// host, so the host must outlive the preparation; the two functions passed in are moved on and
// lead back into EditWorkflow.
vexmora::editflow::WarpedClipPreparation::Options warpedOptions (workflow::WorkflowHost& host, const storage::StorageLayout& storage,
                                                                 const EditWorkflow::Options& options,
                                                                 std::function<juce::File (const juce::String&)> importFolderForSet,
                                                                 std::function<juce::String (const records::CommandRequest&)> editRefusal)
{
    vexmora::editflow::WarpedClipPreparation::Options warped;
    warped.editFolder = storage.editFolder();
    warped.liveHost = options.liveHost;
    warped.alive = host.aliveFlag();
    warped.isShuttingDown = [&host] { return host.isShuttingDown(); };
    warped.logFile = storage.diagnosticsFolder().getChildFile ("warped-prep.log");
    warped.appendActivity = [&host] (const records::ActivityEntry& entry) { host.appendActivity (entry); };
    warped.importFolderForSet = std::move (importFolderForSet);
    warped.editRefusal = std::move (editRefusal);
    return warped;
}
} // namespace

// The context is built while module is still null and must refer to the pointer itself, so that
// sessionStart and replacement see the module bindEditModule makes later. The callbacks given to
// warped capture this, and one of them uses sessionStart, so they are for use only once
// construction is over.
EditWorkflow::EditWorkflow (workflow::WorkflowHost& h, workflow::WorkflowState& s, const storage::StorageLayout& l, bridge::LiveBridgeServer& b, EditorCatalog& e, Options o)
    : host (h), state (s), storage (l), bridgeServer (b), catalog (e), options (std::move (o)), hop (bridgeServer, host),
      holds (host, storage.editFolder(), [this] { listeners.call ([] (auto& listener) { listener.editHoldsChanged(); }); }),
      warped (warpedOptions (
          host, storage, options, [this] (const juce::String& setPath) { return importFolderForSet (setPath); },
          [this] (const records::CommandRequest& request) { return sessionStart.checkClip (request).refusal; })),
      context { host, state, storage, bridgeServer, holds, hop, module, catalog, listeners, options.limits },
      sessionStart (context),
      replacement (context, [this] { refreshEditStatus(); })
{
    // A preparation interrupted by a crash is uncertain from the first moment of this run.
    warped.preparation().restoreLock (true);
}

// The module's status and transport callbacks capture this, so they are taken off before the
// members go. After shutdown this merely repeats the detaching.
EditWorkflow::~EditWorkflow()
{
    stopTimer();
    if (module != nullptr)
    {
        module->onStatus = nullptr;
        module->setTransportHandler (nullptr);
    }
}

void EditWorkflow::addListener (Listener& l)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    listeners.add (&l);
}

void EditWorkflow::removeListener (Listener& l)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    listeners.remove (&l);
}

void EditWorkflow::bindEditModule (const juce::File& editorStateFile)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The old module is destroyed before the next is built, so there are never two at once; both
    // would use the same region stem.
    module.reset();
    module = std::make_unique<EditModule> (options.regionStem,
                                           options.makeBackend ? options.makeBackend() : platform::ara::createVst3Backend());
    module->host().setEditorStateFile (editorStateFile, [this] (const juce::String& line) { log ("\nEDIT: " + line); });
    // A region that cannot be mapped is logged and no more: binding goes on, and the callbacks
    // below are still set.
    if (! module->attachSharedRegion())
        log ("\nEDIT: could not map the EDIT Bridge shared region: " + module->region().lastError());
    module->host().setEditorWindowCallback ([this] (bool shown) {
        listeners.call ([shown] (auto& listener) { listener.editorWindowShown (shown); });
    });
    module->onStatus = [this] (const edit::EditStatus& status) { onEditStatus (status); };
    module->setTransportHandler ([this] (EditAraHost::TransportRequest r, double a, double b) { onEditTransportRequest (r, a, b); });
    holds.heldClipCount (true);
    startTimer (1000);
}

void EditWorkflow::shutdown()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stopTimer();
    if (module != nullptr)
    {
        // The callbacks come off before the module shuts down, so whatever it reports while
        // stopping no longer reaches the device or the page. The module object itself stays until
        // the workflow is destroyed or bound anew.
        module->onStatus = nullptr;
        module->setTransportHandler (nullptr);
        module->shutdown();
    }
}

//==================================================================================================
// Pure helpers

juce::String EditWorkflow::transportActionName (EditAraHost::TransportRequest request)
{
    using Request = EditAraHost::TransportRequest;
    switch (request)
    {
        case Request::startPlayback: return "play";
        case Request::stopPlayback: return "stop";
        case Request::setPosition: return "position";
        case Request::setCycleRange: return "cycleRange";
        case Request::enableCycle: return "enableCycle";
    }
    // A request without a name gives an empty string, which pushEditTransport takes as nothing to
    // send.
    return {};
}

//==================================================================================================
// Command handling

records::CommandResponse EditWorkflow::startReply (const records::CommandRequest& request) const
{
    records::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.helperVersion = options.helperVersion;
    reply.sessionId = request.sessionId;
    reply.lifecycleId = request.lifecycleId;
    return reply;
}

records::CommandResponse EditWorkflow::handleEditBridgeAction (const records::CommandRequest& request)
{
    auto reply = startReply (request);
    const auto c = request.command;

    // Answered ahead of the admission checks, so the editors can be listed while ALIGN is busy or
    // a clip is held. Whether the choice may change is decided in runEditorsJob.
    if (c == Command::editEditors || c == Command::editSelectEditor)
        return editors (request, std::move (reply));

    // The admission check is handed over as a callback, so the preflight itself decides when to
    // ask it. The lambda refers to the request and is meant for this call alone.
    if (c == Command::editWarpedRecoveryPreflight)
        return warped.preflight (request, std::move (reply), storage.editFolder(),
                                 [this, &request] { return sessionStart.admissionRefusal (request); });

    // The user may have put a locked clip back: that ends the uncertain preparation.
    warped.preparation().matchesWarpedPreparationLock (request);

    // Every step after the Consolidate is the admitted preparation's own, answered by it alone:
    // its clip was checked before Live was touched, and the steps are what takes the Consolidate
    // back, so another clip's hold (or the session open on it) must not strand Live consolidated.
    if (vexmora::editflow::WarpedClipPreparation::isPreparationCommand (c) && c != Command::editWarpedConsolidate)
        return warped.preparation().handleWarpedClipPreparation (request, std::move (reply));

    // Results report on a replacement already handed to Live. They skip admission, because a busy
    // ALIGN or a hold on the clip must not keep the outcome from being taken in.
    if (! isEditResult (c))
        if (const auto refusal = sessionStart.admissionRefusal (request))
        {
            reply.error = refusal->sentence();
            return reply;
        }

    // Only the Consolidate gets this far; the other preparation steps were answered above, before
    // admission.
    if (vexmora::editflow::WarpedClipPreparation::isPreparationCommand (c))
        return warped.preparation().handleWarpedClipPreparation (request, std::move (reply));

    // An unfinished warped preparation can block a command that admission let through. It is
    // judged against the request's clip for a selection, else the open session's, and the reply
    // carries the phase so the device can tell this refusal from others.
    if (const auto blocked = warped.refusal (request, sessionStart.commandClip (request)))
    {
        reply.ok = false;
        reply.warpedUncertain = blocked->uncertain;
        reply.warpedPhase = vexmora::editflow::warpedPreparationPhaseName (blocked->phase);
        reply.error = blocked->refusal.sentence();
        return reply;
    }

    if (c == Command::editSelectClip)
        return sessionStart.selectClip (request, std::move (reply));
    if (c == Command::editOpenEditor)
        return openEditor (request, std::move (reply));
    if (c == Command::editEngage)
        return engage (request, std::move (reply));
    if (c == Command::editCloseSession)
        return closeSession (request, std::move (reply));
    if (c == Command::editCommit || c == Command::editRevert)
        return replacement.replace (request, std::move (reply));
    if (c == Command::editCommitResult || c == Command::editRevertResult)
        return replacement.result (request, std::move (reply));
    reply.error = "Unknown EDIT command: " + request.cmd;
    return reply;
}

//-- Editors ---------------------------------------------------------------------------------------

records::CommandResponse EditWorkflow::editors (const records::CommandRequest& request, records::CommandResponse reply)
{
    // Settles the race between the waiting worker and the job. Under the lock, either the job sets
    // finished and the worker returns its reply, or the worker sets abandoned and the job leaves
    // without making the choice. The struct is shared because the job can outlive the worker's
    // wait.
    struct Shared
    {
        std::mutex lock;
        records::CommandResponse reply;
        bool finished = false, abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    shared->reply = reply;
    // The request is captured by value, since a late job runs after the caller's copy may be gone.
    const auto end = hop.run (
        [this, shared, request] {
            records::CommandResponse filled;
            {
                const std::lock_guard<std::mutex> g (shared->lock);
                filled = shared->reply;
            }
            const auto choose = runEditorsJob (request, filled);
            // Late (the worker answered "timed out" and gave up): the device was told nothing
            // changed, so the choice is not made. Made under the lock, so the worker either
            // answers with it or the choice never happens.
            const std::lock_guard<std::mutex> g (shared->lock);
            if (shared->abandoned)
                return;
            if (choose)
                choose (filled);
            shared->reply = std::move (filled);
            shared->finished = true;
        },
        options.limits.editorsMs);
    const std::lock_guard<std::mutex> g (shared->lock);
    // The hop may report a timeout just as the job completes. The choice has then been made, so
    // its reply is returned instead of the error.
    if (end != core::HopEnd::ran && ! shared->finished)
    {
        shared->abandoned = true;
        reply.ok = false;
        reply.error = "EDIT timed out reading the editors.";
        return reply;
    }
    return shared->reply;
}

// Fills the reply and returns the step that makes the choice, without making it. The caller runs
// that step only if the device is still waiting. An empty function means there is nothing to
// change: the device asked for the list, or the change was refused.
std::function<void (records::CommandResponse&)> EditWorkflow::runEditorsJob (const records::CommandRequest& request, records::CommandResponse& reply)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (request.command == Command::editEditors)
    {
        reply.ok = true;
        fillEditorList (reply);
        return {};
    }
    // The device names the editor "integrationId"; older devices sent "editorId".
    const auto id = core::text::trimmed (request.integrationId.isNotEmpty() ? request.integrationId : request.editorId);
    juce::String current;
    {
        const std::lock_guard<std::mutex> g (choiceLock);
        current = editorChoice;
    }
    // Naming the current editor again is let through even with a session open, so a device that
    // repeats its choice gets no error.
    if (id != current && ! editorChangeAllowed())
    {
        reply.ok = false;
        reply.error = "Close Session to change the editor.";
        fillEditorList (reply);
        return {};
    }
    // An empty id asks for the default and always counts as found.
    bool found = id.isEmpty();
    for (const auto& r : catalog.editorRows())
        found = found || (qualifies (r) && juce::String (r.integrationId) == id);
    // An editor that is not ready turns into an empty choice. The step below is still returned for
    // it, so the reply says ok = false while the choice does fall back to the default.
    const auto chosen = found ? id : juce::String();
    const bool makeDefault = found && request.makeDefault && id.isNotEmpty();
    // Makes the choice, then lists the editors as they are with it.
    auto choose = [this, chosen, makeDefault] (records::CommandResponse& filled) {
        {
            const std::lock_guard<std::mutex> g (choiceLock);
            editorChoice = chosen;
        }
        // The catalogue must have the choice before availability is published and the list filled,
        // since both ask it for the active editor.
        catalog.setEditorChoice (chosen);
        publishEditAvailability();
        // Permission is asked again here, and a default that is already set is not written a
        // second time.
        if (makeDefault && editorChangeAllowed() && chosen != catalog.defaultEditIntegration())
            catalog.setDefaultEditEditor (chosen);
        fillEditorList (filled);
    };
    reply.ok = found;
    if (! found)
        reply.error = "The editor this Set uses is not ready here. Using the default.";
    return choose;
}

void EditWorkflow::fillEditorList (records::CommandResponse& reply)
{
    juce::Array<juce::var> list;
    juce::StringArray seen;
    for (const auto& r : catalog.editorRows())
    {
        const juce::String id (r.integrationId);
        // The first qualifying row for an id is the one listed; later rows with the same id are
        // dropped, so the device gets each editor once.
        if (! qualifies (r) || seen.contains (id))
            continue;
        seen.add (id);
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("name", r.displayName);
        o->setProperty ("version", vexmora::editflow::editorVersionOf (r));
        o->setProperty ("tested", ! r.untested);
        list.add (juce::var (o));
    }
    reply.editors = juce::var (list);
    const auto active = catalog.activeEditIntegration();
    reply.selectedEditor = active ? juce::String (active->integrationId) : juce::String();
    reply.editorChangeAllowed = editorChangeAllowed();
}

// An open session or a replacement Live still owes an answer for belongs to the current editor, so
// either one locks the choice.
bool EditWorkflow::editorChangeAllowed() const
{
    return ! isSessionOpen() && ! state.liveReplacement.isPending();
}

void EditWorkflow::publishEditAvailability()
{
    using namespace vexmora::discovery;
    const auto active = catalog.activeEditIntegration();
    if (active)
    {
        bridgeServer.setModuleDetail (records::ProductKind::edit, juce::String (active->integrationId));
        bridgeServer.setEditIntegrationStatus (juce::String (active->integrationId), vexmora::editflow::editorVersionOf (*active), active->state,
                                               active->compatibility, active->failure);
        return;
    }
    // The empty id and version overwrite what an earlier editor left on the bridge, so the device
    // does not go on showing one that is gone.
    bridgeServer.setModuleDetail (records::ProductKind::edit, {});
    bridgeServer.setEditIntegrationStatus ({}, {}, records::IntegrationState::notDetected, records::IntegrationCompatibility::unknown,
                                           "No qualified EDIT editor is ready for new sessions.");
}

//-- Session start, editor, engage, close -------------------------------------------------------

records::CommandResponse EditWorkflow::openEditor (const records::CommandRequest&, records::CommandResponse reply)
{
    auto job = std::make_shared<Job>();
    // Late, the editor window still opens: it is the open session's own and changes nothing in
    // Live or the records; the device sees the session engaged in its next reply's flags.
    const auto end = hop.run ([this, job] { runShowEditorJob (job); }, options.limits.openEditorMs);
    // These two ends are answered at once. Any other goes on to wait for the job's own result: by
    // default up to 60 s in the hop and then up to 20 s more here.
    if (end == core::HopEnd::shuttingDown || end == core::HopEnd::notStartedInTime)
        return (reply.error = EditMessageHop::timedOutText), reply;
    job->wait (options.limits.openEditorWaitMs);
    const auto r = job->take();
    reply.ok = r && r->ok;
    reply.error = r ? r->error : juce::String (EditMessageHop::timedOutText);
    reply.message = reply.ok ? "Editor open. " + r->message : reply.error;
    if (reply.ok)
        reply.state = r->state;
    return reply;
}

// Showing the editor also engages the session; a failure leaves the engagement as it was. What
// finish returns is not needed, because a late opening is allowed to stand.
void EditWorkflow::runShowEditorJob (const std::shared_ptr<Job>& job)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    Job::Result r;
    r.ok = module->showEditor (r.error);
    if (r.ok)
    {
        module->setEngaged (true);
        r.message = vexmora::editflow::bridgeSentence (*module);
        r.state = vexmora::editflow::engagedWord (*module);
    }
    job->finish (r);
}

records::CommandResponse EditWorkflow::engage (const records::CommandRequest& request, records::CommandResponse reply)
{
    // A quick answer on the calling thread. The job asks again, because the session can close
    // before its turn comes.
    if (! isSessionOpen())
        return (reply.error = "Edit a clip before engaging the Bridge."), reply;
    // Without an explicit "on" the command is a toggle, worked out from the state at this moment
    // and not when the job runs.
    const bool on = request.hasOn ? request.on : ! module->isEngaged();
    // EditModule's engagement runs on the message thread (the Bridge watch shares it).
    auto job = std::make_shared<Job>();
    // Late, the engagement still changes: the device asked for it, and every reply's flags say
    // what it is.
    const auto end = hop.run ([this, on, job] {
        Job::Result r;
        r.ok = module->isSessionOpen();
        if (r.ok)
        {
            module->setEngaged (on);
            r.state = vexmora::editflow::engagedWord (*module);
            // The text follows the state after the call, not the wish: asking for "on" can still
            // leave the audio dry, and the message then says whether the Bridge is missing or
            // needs an update.
            r.message = module->isEngaged() ? "EDIT Bridge engaged."
                        : on                ? (module->bridgeWatch().needsUpdate() ? vexmora::editflow::bridgeNeedsUpdateText : "EDIT Bridge missing. Audio is dry.")
                                            : "EDIT Bridge dry.";
        }
        job->finish (r);
    },
                              options.limits.closeMs);
    const auto r = job->take();
    if (! r && end != core::HopEnd::ran)
        return (reply.error = EditMessageHop::timedOutText), reply;
    if (! r || ! r->ok)
        return (reply.error = "Edit a clip before engaging the Bridge."), reply;
    reply.ok = true;
    reply.state = r->state;
    reply.message = r->message;
    return reply;
}

records::CommandResponse EditWorkflow::closeSession (const records::CommandRequest&, records::CommandResponse reply)
{
    // Late, the session still closes: the device asked for that, and every reply's flags say
    // whether a session is open.
    if (hop.run ([this] { runCloseEditSessionJob(); }, options.limits.closeMs) != core::HopEnd::ran)
        return (reply.error = EditMessageHop::timedOutText), reply;
    reply.ok = true;
    reply.message = "EDIT session closed.";
    return reply;
}

void EditWorkflow::runCloseEditSessionJob()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    closeSessionAndCheckQuit();
}

// The shared end of a session, whether the device asked or Live quit. The order counts: the module
// closes first, so the flags, the page and the listeners all describe a closed session, and the
// quit check comes last because it may end the app.
void EditWorkflow::closeSessionAndCheckQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    module->closeSession();
    bridgeServer.setEditFlags (false, false, false);
    refreshEditStatus();
    listeners.call ([] (auto& l) { l.editSessionClosed(); });
    // The device may have gone while the session stayed open: this may be the last work.
    host.quitIfLiveGone();
}

// Returns true only if it closed a session. While ALIGN works or a replacement is active it leaves
// the session alone, so the caller must ask again later if it still wants it closed.
bool EditWorkflow::closeSessionAfterLiveQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (host.isShuttingDown() || ! isSessionOpen() || state.alignOperationGate.isBusy() || state.liveReplacement.isActive())
        return false;
    log ("\n[EDIT] Ableton Live quit with a clip open in EDIT; closing the session.");
    closeSessionAndCheckQuit();
    return true;
}

//==================================================================================================
// Records and holds

bool EditWorkflow::findEditHold (int trackIndex, double startBeats, double lengthBeats, juce::String& sentence)
{
    EditRecoveryEntry holder;
    if (! findEditHold (trackIndex, startBeats, lengthBeats, &holder))
        return false;
    sentence = editHoldMessage (holder);
    return true;
}

std::optional<workflow::EditWorkflowSide::OpenClip> EditWorkflow::openEditClip() const
{
    if (! isSessionOpen())
        return std::nullopt;
    const auto s = module->sessionSpecCopy();
    return OpenClip { s.trackIndex, s.startBeats, s.clipId };
}

bool EditWorkflow::hasUnfinishedEditChanges() const
{
    return holds.hasUnfinishedEditChanges();
}

void EditWorkflow::restoreWarpedPreparationLock()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    warped.preparation().restoreLock (false);
}

void EditWorkflow::deviceLeaseChanged (const bridge::DeviceLease::Snapshot& lease)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A silent device in its reconnect grace still holds its lease; a device that claims again
    // after expiry starts a new one, whose commands never carry on the old transaction.
    const bool held = lease.owner.isNotEmpty() && lease.stage != bridge::DeviceLease::Stage::expired;
    // Both owner and generation are compared: if owner A goes from generation 3 to 4, the old
    // transaction is ended although the name is the same. The old owner is passed on, as the steps
    // under way belong to it.
    if (leaseOwner.isNotEmpty() && (! held || lease.owner != leaseOwner || lease.generation != leaseGeneration))
    {
        warped.preparation().deviceGone (leaseOwner);
        replacement.deviceGone (leaseOwner);
    }
    // Forgetting an owner whose lease has expired makes the notice go out once: a second expired
    // snapshot finds leaseOwner empty and does nothing.
    leaseOwner = held ? lease.owner : juce::String();
    leaseGeneration = lease.generation;
}

juce::File EditWorkflow::importFolderForSet (const juce::String& setPath) const
{
    // Live's own folders come from the option when one is set, else from the system's real ones.
    return editflow::importFolderForSet (setPath, options.liveOwnFolders ? options.liveOwnFolders() : storage::liveOwnFolders(), storage.root());
}

storage::WaveformOverview EditWorkflow::sessionWaveform()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! isSessionOpen())
        return {};
    // The prepared original: the file the commit controller reverts to.
    return waveforms.get (module->sessionSpecCopy().preparedFile);
}

bool EditWorkflow::releaseEditHolds (juce::String& message)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A busy warped preparation blocks the clearing, except when it is uncertain: that state may
    // not end by itself, and clearing is a way for the user to end it.
    if (state.alignOperationGate.isBusy() || state.liveReplacement.isActive()
        || (isWarpedPreparationBusy() && ! isWarpedPreparationUncertain()))
        return (message = "An operation is running. Let it finish, then clear unfinished changes."), false;
    if (module != nullptr)
    {
        using Phase = EditCommitController::Phase;
        const auto phase = module->commitController().phase();
        // These are the phases in which a commit or revert is still under way. Dropping the holds
        // then would remove the record of a change whose outcome is not yet known.
        if (phase == Phase::started || phase == Phase::rendering || phase == Phase::validated || phase == Phase::awaitingLive
            || phase == Phase::checkingResult)
            return (message = "EDIT is committing or reverting. Let it finish, then clear unfinished changes."), false;
    }
    return holds.release (message, [this] { warped.preparation().releasedByUser(); });
}

bool EditWorkflow::onReleaseEditHoldsChoice (ReleaseChoice choice, juce::String& message)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Any other choice, or a shutdown begun while the question was on screen, leaves both the
    // holds and the message untouched.
    if (choice != ReleaseChoice::clear || host.isShuttingDown())
        return false;
    return releaseEditHolds (message);
}

//==================================================================================================
// Pushes and the EDIT page

void EditWorkflow::onEditStatus (const edit::EditStatus& status)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    using Kind = edit::EditStatus::Kind;
    if (status.kind == Kind::bridgeNeedsUpdate)
        pushEditBridgeNeedsUpdate();
    // The stored flags are brought up to date before the state push below, so a reply sent right
    // after the push does not contradict it.
    setFlagsFromState();
    if (status.kind == Kind::bridgeMissing || status.kind == Kind::bridgeRestored)
        pushEditBridgeState (status.kind == Kind::bridgeRestored);
    if (status.text.isNotEmpty())
        log ("\nEDIT: " + status.text);
    refreshEditStatus();
}

void EditWorkflow::onEditTransportRequest (EditAraHost::TransportRequest request, double a, double b)
{
    pushEditTransport (request, a, b);
}

namespace
{
// Wrapping the object in a var takes over its ownership, so an object from pushHeader must end up
// here to be freed. The JSON is written on one line with up to 15 decimal places.
juce::String pushText (juce::DynamicObject* o) { return juce::JSON::toString (juce::var (o), true, 15); }

juce::DynamicObject* pushHeader (const char* cmd)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("v", 1);
    o->setProperty ("ok", true);
    o->setProperty ("cmd", cmd);
    o->setProperty ("push", true);
    return o;
}
} // namespace

void EditWorkflow::pushEditBridgeNeedsUpdate()
{
    auto* o = pushHeader ("editBridgeState");
    o->setProperty ("editSessionActive", true);
    o->setProperty ("editBridgeConnected", false);
    // Not reported as missing: the Bridge is there but has the wrong version, and the device needs
    // to tell the two cases apart.
    o->setProperty ("editBridgeMissing", false);
    o->setProperty ("editBridgeNeedsUpdate", true);
    bridgeServer.sendToDevice (pushText (o));
}

void EditWorkflow::pushEditBridgeState (bool connected)
{
    auto* o = pushHeader ("editBridgeState");
    o->setProperty ("editSessionActive", true);
    o->setProperty ("editBridgeConnected", connected);
    o->setProperty ("editBridgeMissing", ! connected);
    bridgeServer.sendToDevice (pushText (o));
}

void EditWorkflow::pushEditTransport (EditAraHost::TransportRequest request, double a, double b)
{
    const auto action = transportActionName (request);
    if (action.isEmpty())
        return;
    // A jump to exactly 0 is taken as the start of the clip and turned into project seconds: a
    // clip at sample 384000 at 48000 Hz gives 8.0. Other positions are sent as they came.
    if (request == EditAraHost::TransportRequest::setPosition && a == 0.0 && isSessionOpen())
    {
        const auto s = module->sessionSpecCopy();
        if (s.sampleRate > 0.0)
            a = (double) s.clipStartSamples / s.sampleRate;
    }
    auto* o = pushHeader ("editTransport");
    o->setProperty ("action", action);
    o->setProperty ("a", a);
    o->setProperty ("b", b);
    bridgeServer.sendToDevice (pushText (o));
}

// Reads the module without a null check, so it may be called only once a module is bound;
// refreshEditStatus calls it with a session open.
juce::String EditWorkflow::statusTextBlock() const
{
    const auto s = module->sessionSpecCopy();
    juce::StringArray lines;
    lines.add ("Track: " + (s.trackName.isNotEmpty() ? s.trackName : juce::String ("Unknown")));
    lines.add ("Clip: " + (s.clipName.isNotEmpty() ? s.clipName : juce::String ("Unknown")));
    lines.add ("Integration: " + s.integrationId + " " + s.editorVersion);
    lines.add ("Session: " + s.sessionId);
    lines.add (juce::String ("Bridge: ") + (module->bridgeWatch().bridgeAlive() ? "connected" : "missing / dry"));
    lines.add ("State: " + vexmora::editflow::engagedWord (*module));
    return lines.joinIntoString ("\n");
}

void EditWorkflow::refreshEditStatus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (listeners.isEmpty() || module == nullptr)
        return;
    vexmora::ui::ActivityModel model;
    vexmora::ui::EditWorkflowState workflow;
    // With no session the default models are still sent, which clears the page of the last clip.
    if (isSessionOpen())
    {
        const auto s = module->sessionSpecCopy();
        // A local copy, because the catalogue may fill in an empty version while it looks up the
        // name.
        juce::String version = s.editorVersion;
        const auto name = catalog.integrationDisplayName (s.integrationId, version);
        model.panelMatches = module->bridgeWatch().bridgeAlive();
        model.integrationName = name;
        model.integrationVersion = version;
        model.technicalDetails = statusTextBlock();
        workflow.sessionOpen = true;
        workflow.clipName = s.clipName;
        workflow.editorName = name;
        workflow.bridgeConnected = module->bridgeWatch().bridgeAlive();
        workflow.bridgeVersionMismatch = module->bridgeWatch().needsUpdate();
        workflow.committed = module->commitController().phase() == EditCommitController::Phase::committed;
        workflow.reverted = module->commitController().phase() == EditCommitController::Phase::reverted;
        // Asks the holds' cache by track, start and length, so the page can show that this clip
        // still has an unfinished change.
        workflow.clipUnfinished = holds.cacheHoldsClip ({ s.trackIndex, s.startBeats, s.lengthBeats });
    }
    listeners.call ([&] (auto& listener) { listener.editPageChanged (model, workflow); });
}
} // namespace vexmora::editflow
