#include "alignflow/align-workflow.h"

#include "alignflow/session-helpers.h"
#include "alignflow/unfinished-records.h"
#include "platform/test-limits.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/group-record.h"
#include "storage/recovery-record.h"

#include <algorithm>

namespace vexmora::alignflow
{
namespace
{
const char* shuttingDownSentence = "ALIGN is shutting down. No Live change was made.";
const char* resultNotVerifiedSentence = "ALIGN is shutting down. Live may have changed; it was not verified. Your audio was kept.";
} // namespace

AlignWorkflow::AlignWorkflow (workflow::WorkflowHost& hostToUse, workflow::WorkflowState& sharedState, const storage::StorageLayout& storageLayout,
                              bridge::LiveBridgeServer& bridge, bridge::DeviceLease& deviceLease, AlignWindow& windowToUse)
    : AlignWorkflow (hostToUse, sharedState, storageLayout, bridge, deviceLease, windowToUse, Options())
{
}

AlignWorkflow::AlignWorkflow (workflow::WorkflowHost& hostToUse, workflow::WorkflowState& sharedState, const storage::StorageLayout& storageLayout,
                              bridge::LiveBridgeServer& bridge, bridge::DeviceLease& deviceLease, AlignWindow& windowToUse, Options optionsToUse)
    : host (hostToUse), state (sharedState), storage (storageLayout), bridgeServer (bridge),
      options (optionsToUse), window (windowToUse), dubTrackMemory (storageLayout.root().getChildFile ("dub-tracks.json"),
                                                                    [&hostToUse] (const juce::String& line) { hostToUse.appendActivity ("\nALIGN: " + line); }),
      clipImport (
          storageLayout, { options.importAttempts, options.importRetryPauseMs }, [this] (const records::ActivityEntry& entry) { log (entry); },
          [this] (const juce::String& line) { window.clipImportLog (line); }),
      capture (hostToUse, storageLayout, bridge, clipImport, window, *this, { options.settleCheckMs, options.keptWindowSelectionMs }),
      sessionChange (hostToUse, sharedState, bridge, deviceLease, storageLayout, clipImport, capture, window, *this)
{
}

//---------------------------------------------------------------------------------------------
bool AlignWorkflow::isShuttingDownOrQuitting() const
{
    return host.isShuttingDown() || state.liveReplacement.isQuitRequested();
}

//---------------------------------------------------------------------------------------------
// Work state

bool AlignWorkflow::isAlignRecoveryUncertain() const
{
    if (state.alignUncertainty.isLatched())
        return true;
    const auto session = bridgeServer.getSession();
    if (session.sessionId.isEmpty())
        return false;
    // The records change only inside an ALIGN operation (and the program writes them alone), so
    // the disk's answer holds for this session until the gate changes hands: the window asks on
    // every refresh, the disk is read when the answer can have changed.
    const auto key = session.sessionId + "|" + recoveryKey (session) + "|" + juce::String (session.dubCount()) + "|"
                     + juce::String ((juce::int64) state.alignOperationGate.changes());
    {
        const std::lock_guard<std::mutex> g (recordsAnswerLock);
        if (recordsAnswer.known && recordsAnswer.key == key)
            return recordsAnswer.unfinished;
    }
    const bool unfinished = recordsHoldAnUnfinishedChange (session);
    const std::lock_guard<std::mutex> g (recordsAnswerLock);
    recordsAnswer = { key, unfinished, true };
    return unfinished;
}

storage::SessionFiles AlignWorkflow::filesOf (const vexmora::records::LiveSession& session) const
{
    return sessionFiles (storage, session);
}

void AlignWorkflow::recordsWrittenElsewhere()
{
    const std::lock_guard<std::mutex> g (recordsAnswerLock);
    recordsAnswer = {};
}

bool AlignWorkflow::recordsHoldAnUnfinishedChange (const vexmora::records::LiveSession& session) const
{
    // The records of the replacement that is running right now are pending by design, not
    // unfinished: only its own operation may carry them.
    const auto unfinished = [&] (const juce::File& file) {
        storage::RecoveryRecord record;
        juce::String error;
        const auto read = storage::readRecoveryRecord (file, record, error);
        if (read == storage::RecordRead::invalid)
            return true;
        return read == storage::RecordRead::valid && storage::isUnfinishedRecoveryState (record.state)
               && ! (record.state != storage::RecoveryState::uncertain && isRunningOperation (record.operationId));
    };

    const auto files = sessionFiles (storage, session);
    const auto& recovery = files.dub (1).record;
    if (unfinished (recovery))
        return true;

    storage::GroupRecord group;
    juce::String error;
    const auto groupRead = storage::readGroupRecord (files.groupRecord(), group, error);
    if (groupRead == storage::RecordRead::invalid)
        return true;
    if (groupRead == storage::RecordRead::valid && group.isOpen() && ! (group.state == storage::GroupState::pending && isRunningOperation (group.operationId)))
        return true;

    int dubs = session.dubCount();
    if (groupRead == storage::RecordRead::valid)
        for (const int member : group.members)
            dubs = juce::jmax (dubs, member);
    for (int n = 2; n <= dubs; ++n)
        if (unfinished (files.dub (n).record))
            return true;
    return false;
}

bool AlignWorkflow::hasUnfinishedChanges() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return isAlignRecoveryUncertain() || (edit != nullptr && edit->hasUnfinishedEditChanges());
}

workflow::AlignWorkState AlignWorkflow::alignWorkState() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A replacement waiting for Live has its record pending on disk on purpose: it is pending,
    // not an unfinished change.
    if (state.liveReplacement.isPending())
        return workflow::AlignWorkState::replacementPending;
    if (isAlignRecoveryUncertain())
        return workflow::AlignWorkState::recoveryUncertain;
    if (engine != nullptr && engine->isEditorVisible())
        return workflow::AlignWorkState::editorOpen;
    switch (state.alignOperationGate.state())
    {
        case storage::AlignOperationGate::State::idle: return workflow::AlignWorkState::idle;
        case storage::AlignOperationGate::State::preparing: return workflow::AlignWorkState::preparing;
        case storage::AlignOperationGate::State::aligning: return workflow::AlignWorkState::aligning;
        case storage::AlignOperationGate::State::committing: return workflow::AlignWorkState::committing;
        case storage::AlignOperationGate::State::reverting: return workflow::AlignWorkState::reverting;
    }
    return workflow::AlignWorkState::recoveryUncertain;
}

//---------------------------------------------------------------------------------------------
// Commands

records::CommandResponse AlignWorkflow::handleAlignCommand (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                            records::CommandResponse reply)
{
    using records::Command;
    reply.ok = false;
    reply.sessionId = session.sessionId;
    reply.session = session;

    if (request.command == Command::dubOptions)
    {
        const auto active = engine != nullptr ? engine->activeAlignIntegration() : std::nullopt;
        reply.multiDubAvailable = active.has_value() && isMultiDubIntegration (active->integrationId);
        reply.maxDubs = reply.multiDubAvailable ? 8 : 1;
        if (reply.multiDubAvailable && request.clip.track.isNotEmpty())
            reply.rememberedTracks = dubTrackMemory.dubsFor (request.projectPath, request.clip.track);
        reply.ok = true;
        reply.state = "options";
        return reply;
    }

    if (request.command == Command::align || request.command == Command::commit || request.command == Command::revert)
        if (const auto refusal = commonCheckRefusal(); refusal.isNotEmpty())
        {
            reply.error = refusal;
            return reply;
        }
    // A change EDIT asked of Live is not followed by one of ALIGN's before Live has answered.
    if ((request.command == Command::commit || request.command == Command::revert) && state.liveReplacement.isActive()
        && state.liveReplacement.currentTicket().product == workflow::LiveReplacement::Product::edit)
    {
        reply.error = "Live is still replacing a clip. Wait for it to finish, then try again.";
        return reply;
    }

    if (request.command == Command::align)
        return handleAlign (request, session, std::move (reply));
    if (request.command == Command::commit)
        return handleCommit (request, session, std::move (reply));
    if (request.command == Command::revert)
        return handleRevert (request, session, std::move (reply));
    if (request.command == Command::commitResult || request.command == Command::revertResult)
        return handleResult (request, session, std::move (reply));
    reply.error = "Unknown action: " + request.cmd;
    return reply;
}

juce::String AlignWorkflow::warpedSentence() const
{
    return edit != nullptr && edit->isWarpedPreparationUncertain()
               ? "A Consolidate of this Dub didn't finish. Check it in Live, then clear it in Troubleshooting."
               : "A warped clip is still being prepared. Wait, then try again.";
}

juce::String AlignWorkflow::commonCheckRefusal()
{
    // The bridge's session as it is now, not the copy the request was checked against.
    const auto current = bridgeServer.getSession();
    if (edit != nullptr)
    {
        if (edit->isWarpedPreparationBusy())
        {
            // An unfinished Consolidate holds one clip: without a Dub it holds none of this
            // session's, and the command answers with the Dub's own state.
            const bool exempt = edit->isWarpedPreparationUncertain()
                                && (! current.hasDub
                                    || ! edit->isWarpedLockedClip (current.dub.trackIndex, current.dub.startBeats, current.dub.lengthBeats));
            if (! exempt)
                return warpedSentence();
        }
        juce::String sentence;
        if (current.hasDub && edit->findEditHold (current.dub.trackIndex, current.dub.startBeats, current.dub.lengthBeats, sentence))
            return sentence;
        for (const auto& clip : current.extraDubs)
        {
            if (edit->isWarpedPreparationBusy() && edit->isWarpedLockedClip (clip.trackIndex, clip.startBeats, clip.lengthBeats))
                return warpedSentence();
            if (edit->findEditHold (clip.trackIndex, clip.startBeats, clip.lengthBeats, sentence))
                return sentence;
        }
    }
    if (const auto waiting = waitingForLiveSentence(); waiting.isNotEmpty())
        return waiting;
    if (! state.alignOperationGate.isBusy() && isAlignRecoveryUncertain())
    {
        logWayOutOfUncertainty();
        return workflow::alignUncertainSentence();
    }
    return {};
}

juce::String AlignWorkflow::waitingForLiveSentence() const
{
    const auto waiting = state.liveReplacement.currentTicket();
    if (! state.liveReplacement.isActive() || ! waiting.isValid())
        return {};
    // EDIT's change: ALIGN's Align may go ahead, but no second change is asked of Live.
    if (waiting.product == workflow::LiveReplacement::Product::edit)
        return {};
    // ALIGN's own: Live may have carried it out already, so nothing else starts meanwhile, and
    // the three commands say the same.
    const bool reverting = state.alignOperationGate.state() == storage::AlignOperationGate::State::reverting;
    return juce::String ("ALIGN is waiting for Live to report the ") + (reverting ? "Revert" : "Commit")
           + ", and Live may have changed the Dub already. Nothing new was started. If no report comes, check the Dub in Live, then "
             "use Troubleshooting > Clear unfinished changes.";
}

records::CommandResponse AlignWorkflow::handleAlign (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                     records::CommandResponse reply)
{
    if (! session.hasGuide || ! session.hasDub)
    {
        reply.error = "Set Guide and Set Dub in Live, then press Align.";
        return reply;
    }
    const auto files = sessionFiles (storage, session);
    if (! files.guide().existsAsFile() || ! files.dub (1).working.existsAsFile())
    {
        reply.error = "Guide and Dub audio are still transferring. Wait for both clips, then press Align.";
        return reply;
    }
    juce::String rates;
    if (! ClipAudioImport::checkSampleRates (session, storage::readSessionAudio (files, session.dubCount()), rates))
    {
        reply.error = rates;
        return reply;
    }
    juce::String gateError;
    auto operation = state.alignOperationGate.beginScoped (storage::AlignOperationGate::State::aligning, request.id, gateError);
    if (! operation)
    {
        reply.error = "ALIGN is busy. Wait for the current operation to finish, then press Align again.";
        return reply;
    }
    // Shared with the message thread: a job still running at the limit ends the gate operation
    // itself, after this worker has answered.
    auto job = std::make_shared<AlignJob>();
    const auto operationId = operation.release();
    const auto end = messages.runAndWait (options.alignJobWaitMs, [this, job, session, operationId] { runAlignJob (*job, session, operationId); });
    if (end == core::HopEnd::shuttingDown || end == core::HopEnd::notStartedInTime)
        state.alignOperationGate.finish (operationId); // the job never runs
    if (end == core::HopEnd::notStartedInTime || end == core::HopEnd::stillRunning)
    {
        reply.error = "ALIGN could not open VocAlign in time. Restart Vexmora, then press Align again.";
        return reply;
    }
    if (job->ok)
    {
        reply.ok = true;
        reply.operationId = operationId;
        reply.message = "VocAlign opened with the Live Guide and Dub.";
    }
    else
        reply.error = job->error.isNotEmpty() ? job->error : juce::String ("VocAlign could not open. Restart Vexmora, then press Align again.");
    return reply;
}

records::CommandResponse AlignWorkflow::handleCommit (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                      records::CommandResponse reply)
{
    if (answerCompletedAlignRequest (request, reply, session))
        return reply;
    return commit.handle (request, session, std::move (reply));
}

records::CommandResponse AlignWorkflow::handleRevert (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                      records::CommandResponse reply)
{
    if (answerCompletedAlignRequest (request, reply, session))
        return reply;
    return revert.handle (request, session, std::move (reply));
}

records::CommandResponse AlignWorkflow::handleResult (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                      records::CommandResponse reply)
{
    // Live has applied (or not) what "applying" asked for; Vexmora has not looked at it yet.
    vexmora::platform::stopHereIfTestAsks (request.command == records::Command::revertResult ? "align-revert-after-applying"
                                                                                             : "align-commit-after-applying");
    if (! state.liveReplacement.beginVerifying (host.isShuttingDown()))
    {
        reply.error = resultNotVerifiedSentence;
        return reply;
    }
    liveResult.finishOnMessageThread (request, session, request.command == records::Command::revertResult, reply);
    state.liveReplacement.endVerifying();
    return reply;
}

bool AlignWorkflow::answerCompletedAlignRequest (const records::CommandRequest& request, records::CommandResponse& reply,
                                                 const vexmora::records::LiveSession& session)
{
    const juce::String completed ("This ALIGN request was already completed. No Live change was made.");
    if (request.id.isEmpty())
    {
        reply.error = "The ALIGN request is incomplete.";
        return true;
    }
    if (request.id == sessionChange.lastCompletedRequestId())
    {
        reply.error = completed;
        return true;
    }
    storage::RecoveryRecord record;
    juce::String error;
    // Only a replacement that Live finished counts as done; a record that is merely prepared
    // or recovered names a request that may still need to run.
    const auto file = sessionFiles (storage, session).dub (1).record;
    const auto read = storage::readRecoveryRecord (file, record, error);
    context.logDamagedRecord (file, read, error, "the request was not taken as already completed");
    if (read == storage::RecordRead::valid && record.requestId == request.id
        && (record.state == storage::RecoveryState::committed || record.state == storage::RecoveryState::reverted))
    {
        reply.error = completed;
        reply.backupPath = record.preparedPath;
        return true;
    }
    return false;
}

void AlignWorkflow::handOverNotDelivered (const records::CommandRequest& request, const records::CommandResponse& reply)
{
    if (request.command == records::Command::commit || request.command == records::Command::revert)
        liveResult.notHandedOver (request, request.command == records::Command::revert, reply.operationId);
}

bool AlignWorkflow::validateResultLease (const juce::String& lifecycleId, juce::String& message) const
{
    return state.liveReplacement.acceptsResultFrom (lifecycleId, message);
}

//---------------------------------------------------------------------------------------------
// Lease

void AlignWorkflow::latchUncertainty()
{
    // An ALIGN replacement still waiting for Live when its device goes cannot be proven any
    // more. EDIT's has its own record and hold, which its result settles.
    const bool alignPending = state.liveReplacement.isPendingFor (workflow::LiveReplacement::Product::align);
    if (! state.alignUncertainty.isLatched() && (alignPending || isAlignRecoveryUncertain()))
        state.alignUncertainty.deviceLeftWithChangeUnfinished();
}

bool AlignWorkflow::leaseMatchesPendingReplacement (const juce::String& leaseOwner) const
{
    const auto pendingOwner = state.liveReplacement.pendingOwner();
    return pendingOwner.isNotEmpty() && (leaseOwner.isEmpty() || leaseOwner == pendingOwner);
}

void AlignWorkflow::forgetVerifiedResult()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    outcome.forget();
}

void AlignWorkflow::showSession (const vexmora::records::LiveSession* session)
{
    context.showSession (session);
}

void AlignWorkflow::rejectReplacementFinalization (const records::CommandRequest& request, const juce::String& reason)
{
    liveResult.reject (request, reason);
}

//---------------------------------------------------------------------------------------------
// The Align press: the job a device's "align" (or the main view's Align) runs on the message
// thread. The engine steps and the Capture sequence that follows are AlignCaptureSequence's.

void AlignWorkflow::runAlignJob (AlignJob& job, const vexmora::records::LiveSession& sessionIn, const juce::String& operationId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ++alignJobsRun;
    auto session = sessionIn;
    const auto files = sessionFiles (storage, session);
    noteRuntimeMessage (workflow::RuntimeMessage::progress ("Opening VocAlign..."));
    bool ready = true;
    if (clipImport.isImportPending())
    {
        // The engine lets go of the working files the import writes anew (see the session change).
        if (engine != nullptr)
        {
            if (engine->isEditorVisible())
                engine->hideEditor();
            engine->releaseSources();
        }
        juce::String error;
        ready = clipImport.ensureAlignWorkingAudio (session, files, error) && clipImport.prepareClipWaveforms (session, files, error)
                && clipImport.padGuideAndDubOntoSharedWindow (session, files, error);
        if (! ready)
        {
            job.error = error.isNotEmpty() ? error : "ALIGN could not prepare the Dubs. Set Guide again, then add the Dubs.";
            host.reportActionError ("AUDIO-IMPORT", job.error, job.error);
        }
        else
            clipImport.setImportPending (false);
    }
    if (ready && ! capture.reloadAlignmentEngine (session, files))
    {
        job.error = "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.";
        host.reportActionError ("VOCALIGN-LOAD", job.error, adapter() != nullptr ? adapter()->lastMessage() : juce::String());
        ready = false;
    }
    if (ready)
    {
        job.ok = capture.openPluginEditor();
        if (! job.ok)
            job.error = "VocAlign could not open. Restart Vexmora, then press Align again.";
    }
    state.alignOperationGate.finish (operationId);
    host.quitIfLiveGone();
}

void AlignWorkflow::pressAlign()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The bridge's router refuses the device's commands once the program goes; the window's
    // button is ALIGN's own to refuse.
    if (isShuttingDownOrQuitting())
    {
        host.reportActionError ("ALIGN-PRESS", shuttingDownSentence, shuttingDownSentence);
        return;
    }
    // Not the editor alone: that would show whatever the engine holds and mark these clips as
    // aligned, so a Commit could replace them with audio of other clips.
    records::CommandRequest request;
    request.cmd = "align";
    request.command = records::Command::align;
    request.id = "window-align-" + juce::String (++windowAlignPresses);
    const int jobsBefore = alignJobsRun;
    const auto session = bridgeServer.getSession();
    const auto reply = handleAlignCommand (request, session, {});
    if (! reply.ok && alignJobsRun == jobsBefore && reply.error.isNotEmpty())
        host.reportActionError ("ALIGN-PRESS", reply.error, reply.error);
}

//---------------------------------------------------------------------------------------------
// Unfinished records: the list, and the user's way out of them

bool AlignWorkflow::isRunningOperation (const juce::String& operationId) const
{
    return operationId.isNotEmpty()
           && (state.alignOperationGate.isIn (storage::AlignOperationGate::State::committing, operationId)
               || state.alignOperationGate.isIn (storage::AlignOperationGate::State::reverting, operationId));
}

void AlignWorkflow::logWayOutOfUncertainty()
{
    // A restart does not end what the records on disk hold; the user's way out is Clear.
    log ("\nALIGN: an unfinished change blocks ALIGN. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes. "
         "Audio files are kept.");
}

std::vector<AlignRecoveryEntry> AlignWorkflow::unfinishedRecords() const
{
    auto entries = collectAlignRecoveryEntries (storage.sessionsFolder(), storage.editFolder());
    // The running replacement's pending records are pending by design, not unfinished.
    entries.erase (std::remove_if (entries.begin(), entries.end(), [this] (const AlignRecoveryEntry& e) {
                       return e.isPending() && isRunningOperation (e.operationId);
                   }),
                   entries.end());
    return entries;
}

AlignWorkflow::UnfinishedChanges AlignWorkflow::unfinishedChanges() const
{
    UnfinishedChanges changes;
    const auto entries = unfinishedRecords();
    for (const auto& e : entries)
        changes.lines.add (describeAlignRecoveryEntry (e));
    changes.clips = countAlignRecoveryClips (entries);
    // Uncertain without a record on disk (a Commit that outlasted its wait, a record that could
    // not be written): the run itself holds ALIGN.
    if (entries.empty() && state.alignUncertainty.isLatched())
    {
        changes.lines.add ("An ALIGN change in this run could not be verified");
        changes.clips = 1;
    }
    return changes;
}

bool AlignWorkflow::clearUnfinishedChanges (juce::String& message)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const juce::String running ("An operation is running. Let it finish, then clear unfinished changes.");
    if (isShuttingDownOrQuitting())
        return (message = "ALIGN is shutting down. Nothing was cleared."), false;
    // Holding the gate keeps every Align, Commit and Revert out while the records move.
    juce::String busy;
    auto claim = state.alignOperationGate.beginScoped (storage::AlignOperationGate::State::preparing, "clear-unfinished-changes", busy);
    if (! claim || state.liveReplacement.isActive())
        return (message = running), false;

    // The Dubs' records first: a group record goes only when none of its Dubs stays, since it
    // is what points ALIGN at Dub folders the session no longer names.
    auto entries = unfinishedRecords();
    std::stable_partition (entries.begin(), entries.end(), [] (const AlignRecoveryEntry& e) { return ! e.group; });
    const auto now = juce::Time::getCurrentTime();
    std::vector<juce::File> stuck;
    juce::StringArray kept, heldGroups;
    for (const auto& entry : entries)
    {
        const auto folder = entry.file.getParentDirectory();
        if (entry.group && std::any_of (stuck.begin(), stuck.end(), [&] (const juce::File& f) { return f.isAChildOf (folder); }))
        {
            heldGroups.add (entry.file.getFullPathName());
            continue;
        }
        const auto target = claimClearedRecordName (entry, now);
        const bool moved = target != juce::File()
                           && (options.moveRecord ? options.moveRecord (entry.file, target) : entry.file.moveFileTo (target))
                           && ! entry.file.exists();
        if (moved)
        {
            kept.add (target.getFullPathName());
            continue;
        }
        // The claimed name stays free for the next try; the record stays where ALIGN finds it.
        if (target.existsAsFile() && target.getSize() == 0)
            target.deleteFile();
        stuck.push_back (entry.file);
    }

    const auto keptText = pathListEntry (kept, "(none)");
    const bool cleared = stuck.empty() && unfinishedRecords().empty();
    if (cleared)
    {
        state.alignUncertainty.clearedByUser();
        log (records::ActivityEntry() << "\nALIGN: unfinished changes cleared by the owner. Records kept as " << keptText << ". No audio was deleted.");
        message = "Unfinished ALIGN changes cleared. Their records were kept in their session folders.";
    }
    else
    {
        juce::StringArray failed;
        for (const auto& f : stuck)
            failed.add (f.getFullPathName());
        log (records::ActivityEntry() << "\nALIGN: clearing unfinished changes stopped. Could not move " << pathListEntry (failed, "a new record")
                                      << (heldGroups.isEmpty() ? records::ActivityEntry() : records::ActivityEntry() << "; its group record " << pathListEntry (heldGroups, {}) << " stays with it")
                                      << "; ALIGN stays blocked. Records kept as " << keptText << ". No audio was deleted.");
        message = "Some ALIGN records could not be moved; nothing was deleted. ALIGN stays blocked until they are cleared.";
    }
    claim.finish();
    refreshWindowStatus();
    return cleared;
}
} // namespace vexmora::alignflow
