/*
 * Follows a replacement from the moment it is handed to Live until its record is settled. The
 * handover takes a ticket and arms a watchdog; Live's report then reaches finish on the message
 * thread, which judges it verified, left unchanged, recovered or uncertain. A time-out, a refused
 * report and a request that never reached Live are the other ways to end. Each of them first
 * checks that the gate still holds the same operation in the expected state, so a late arrival
 * does not settle it twice. The pending group is shared between threads under groupLock, and
 * records are written before the gate is released.
 */
#include "alignflow/align-workflow.h"

#include "platform/path-rules.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"

#include <algorithm>

// Live's result of a Commit or Revert, turned into a proven state: the record's new state, the
// group moved on or finished, the gate ended. A report that cannot be proven leaves the record
// "uncertain" with every file kept.

namespace
{
using GateState = AlignOperationGate::State;

// Shared by the waiting bridge worker and the message thread: exactly one of them decides.
struct ResultJob
{
    // Kept in the shared job rather than in the caller's reply, because the message thread may
    // still be writing it after the worker has given up waiting and returned.
    bridge::CommandResponse response;
    juce::WaitableEvent finished;
    // Both sides try to swap 0 for their own value, 1 on the message thread and 2 on the worker,
    // and one of them succeeds. After a run, 3 is stored once the response is complete, so a
    // worker that reads 3 may copy it.
    std::atomic<int> state { 0 }; // 0 queued, 1 running, 2 abandoned, 3 finished
};

// A Commit report is admitted only while the gate is committing and a Revert report only while it
// is reverting, so one kind cannot end the other.
GateState expectedState (bool isRevert) { return isRevert ? GateState::reverting : GateState::committing; }

juce::String verb (bool isRevert) { return isRevert ? "Revert" : "Commit"; }

// The state of a record whose replacement did not happen, by the file the clip plays.
RecoveryState stateLeftAsItWas (const RecoveryRecord& r)
{
    // The active path tells the state: the prepared file means reverted, the source file means
    // prepared, and another file means an aligned Dub is in place. The prepared path is tested
    // first, so it wins if both paths name the same file.
    if (vexmora::platform::isSameFilePath (r.activePath, r.preparedPath))
        return RecoveryState::reverted;
    return vexmora::platform::isSameFilePath (r.activePath, r.source.path) ? RecoveryState::prepared : RecoveryState::committed;
}

// The file Live now plays holds the expected audio: the pending file is still the one recorded
// and the two hold the same samples. Size and format alone do not tell an aligned Dub from its
// original.
bool holdsPendingAudio (const juce::File& inUse, const FileSignature& signature, const RecoveryRecord& r)
{
    // The pending file must be unchanged since it was recorded, or matching samples would prove
    // nothing about the expected audio. These checks come first because the comparison after them
    // has to read the audio of both files.
    if (! signature.isComplete() || r.pendingPath.isEmpty() || ! fileMatchesSignatureAndPath (juce::File (r.pendingPath), r.pending))
        return false;
    return audioFilesMatch (inUse, juce::File (r.pendingPath));
}
} // namespace

void AlignWorkflow::postIfAlive (std::function<void()> call)
{
    auto alive = host.aliveFlag();
    juce::MessageManager::callAsync ([this, alive, call = std::move (call)]
    {
        // The flag is held by its own pointer and tested before this object is touched, since the
        // object may be gone when the message runs. The call is dropped without notice in that
        // case and during shutdown.
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            call();
    });
}

void AlignWorkflow::afterDelay (int milliseconds, std::function<void()> call)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto alive = host.aliveFlag();
    // The same guard as in postIfAlive, tested when the delay ends and not when it starts, because
    // the workflow may close in between.
    scheduler->callAfterDelay (milliseconds, [this, alive, call = std::move (call)]
    {
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            call();
    });
}

// Informs the user and the log and refreshes the window; it changes no record itself. It posts, so
// a bridge worker may call it.
void AlignWorkflow::postCommitTimeoutNotice()
{
    postIfAlive ([this]
    {
        noteRuntimeMessage (RuntimeMessage::failure (commitTimedOutSentence));
        log ("\n\nLive bridge: commit preparation timed out; recovery was marked uncertain.");
        refreshWindowStatus();
    });
}

void AlignWorkflow::finishVerified (const bridge::LiveSession&, bool)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (engine != nullptr)
    {
        engine->releaseSources();
        captureLog ("session after finishing: " + engine->describeReadiness());
        // The generation is remembered so that a capture begun during the delay keeps its editor:
        // the numbers then differ and the editor is left visible.
        const int generation = currentCaptureGeneration();
        afterDelay (options.hideEditorDelayMs, [this, generation]
        {
            if (currentCaptureGeneration() == generation && engine != nullptr && engine->isEditorVisible())
                engine->hideEditor();
        });
    }
    refreshWindowStatus();
}

void AlignWorkflow::rejectReplacementFinalization (const bridge::CommandRequest& request, const juce::String& reason)
{
    liveResult.reject (request, reason);
}

// Takes ownership, and null clears the group. The group must be in place before Live reports,
// because finish treats an operation without a matching group as a single Dub.
void ReplacementFinalisation::adoptGroup (std::unique_ptr<PendingReplacement> next)
{
    const juce::ScopedLock sl (groupLock);
    pendingGroup = std::move (next);
}

void ReplacementFinalisation::handToLive (const bridge::CommandRequest& request, const bridge::LiveSession& session, bool isRevert,
                                          const juce::String& operationId, int dubCount)
{
    // The replacement is registered before the watchdog is armed, and the ticket travels with the
    // timer so that fireWatchdog can tell which handover it belongs to.
    const auto ticket = workflow.state.liveReplacement.begin (request.lifecycleId, LiveReplacement::Product::align, operationId);
    armWatchdog (request, session, isRevert, operationId, dubCount, ticket);
}

// Returns 0 when there is no group, when it belongs to another operation or when its cursor is
// past the end; callers take 0 as a single Dub. The number is copied out under the lock, so no
// reference to the group escapes.
int ReplacementFinalisation::groupDubAtCursor (const juce::String& operationId) const
{
    const juce::ScopedLock sl (groupLock);
    if (pendingGroup != nullptr && pendingGroup->operationId == operationId
        && pendingGroup->cursor < (int) pendingGroup->items.size())
        return pendingGroup->items[(size_t) pendingGroup->cursor].dubNumber;
    return 0;
}

// Returns true once the operation's record was found, even if writing it back failed; callers must
// look at writeError for that. The pending entry is cleared but no file is deleted, and the active
// path keeps its last recorded value.
bool ReplacementFinalisation::markOperationUncertain (const bridge::LiveSession& session, const juce::String& operationId, int groupDub,
                                                      RecoveryRecord& r, juce::String& writeError, juce::String& lookupError)
{
    juce::File file;
    // Not numbered use avoided.
    if (! readDubRecord (session, operationId, groupDub, r, file, lookupError) || r.operationId != operationId)
        return false;
    r.state = RecoveryState::uncertain;
    r.pendingPath.clear();
    r.pending = {};
    writeRecoveryRecord (file, r, writeError);
    return true;
}

bool ReplacementFinalisation::hasPendingGroup() const
{
    const juce::ScopedLock sl (groupLock);
    return pendingGroup != nullptr;
}

// Verification belongs on the message thread, while reports may arrive on a bridge worker. The
// worker queues a job and waits for a limited time; if the job has not begun by then, the worker
// withdraws it and settles the operation as uncertain itself.
bool ReplacementFinalisation::finishOnMessageThread (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                     bool isRevert, bridge::CommandResponse& reply)
{
    if (workflow.host.isShuttingDown())
    {
        reply.ok = false;
        reply.error = "ALIGN is shutting down. Live may have changed; it was not verified. Your audio was kept.";
        return false;
    }
    // Runs directly here, since waiting for a job in this thread's own queue would block the queue
    // that has to run it.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        return finish (request, session, isRevert, reply);
    auto job = std::make_shared<ResultJob>();
    // Starts from the caller's reply, so fields already filled in survive when the job's response
    // is copied back.
    job->response = reply;
    auto alive = workflow.host.aliveFlag();
    juce::MessageManager::callAsync ([this, alive, job, request, session, isRevert]
    {
        if (alive == nullptr || ! alive->load())
        {
            // Signalled even though nothing ran, so the worker wakes at once and does not sit out
            // the whole wait.
            job->finished.signal();
            return;
        }
        int expected = 0;
        // If the worker has already put 2 here, the swap fails and the report is not verified any
        // more, because the operation was settled without it.
        if (job->state.compare_exchange_strong (expected, 1))
        {
            finish (request, session, isRevert, job->response);
            job->state.store (3);
        }
        else if (expected == 2)
            job->state.store (3);
        job->finished.signal();
    });
    if (job->finished.wait (workflow.options.resultWaitMs))
    {
        reply = job->response;
        return reply.ok;
    }
    int expected = 0;
    // Success means the job had not started and now never will, so this thread may mark the
    // records without racing finish.
    if (job->state.compare_exchange_strong (expected, 2))
    {
        abandonAfterTimeout (request, session, isRevert, reply);
        return false;
    }
    if (job->state.load() == 3)
    {
        // It finished between the time-out and the swap; its event is signalled too.
        job->finished.wait (-1);
        reply = job->response;
        return reply.ok;
    }
    reply.ok = false;
    // It settles the record when it ends; a restart now would leave it pending instead.
    reply.error = "Commit/Revert verification is still running. Wait a moment, then try again.";
    return false;
}

// For a group Dub the file follows from the Dub number and the operation id is not compared, so
// callers check it themselves. For a single Dub the current session's file is tried first, then
// the sessions folder is searched by operation id. The record is emptied in between, so nothing
// read from the wrong file remains in it.
bool ReplacementFinalisation::readDubRecord (const bridge::LiveSession& session, const juce::String& operationId, int groupDub, RecoveryRecord& r,
                                             juce::File& file, juce::String& lookupError) const
{
    juce::String error;
    if (groupDub >= 1)
    {
        file = workflow.sessionRecoveryFileFor (session, groupDub);
        return readRecoveryRecord (file, r, error) == RecordRead::valid;
    }
    file = workflow.storage.sessionRecoveryFile (session, recoveryKey (session));
    if (readRecoveryRecord (file, r, error) == RecordRead::valid && r.operationId == operationId)
        return true;
    r = {};
    return findRecoveryRecord (workflow.storage.sessionsFolder(), session.sessionId, operationId, r, file, lookupError);
}

// Returns true for a verified Dub, whether more Dubs follow or not, and false for all other
// results, with the reason in the reply. The steps are admission, finding the record, proving what
// Live did, and then storing the state that was proven.
bool ReplacementFinalisation::finish (const bridge::CommandRequest& request, const bridge::LiveSession& session, bool isRevert,
                                      bridge::CommandResponse& reply)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto operation = request.operationId;
    auto& gate = workflow.state.alignOperationGate;
    // B1: admission.
    if (operation.isEmpty() || ! gate.isIn (expectedState (isRevert), operation))
    {
        // With a busy gate another operation is running, and its replacement must not be dropped
        // because of a stray report.
        if (! gate.isBusy())
            workflow.state.liveReplacement.abandon (LiveReplacement::Product::align);
        reply.ok = false;
        reply.error = "This ALIGN operation is no longer active. No recovery action was taken.";
        return false;
    }
    // Taken only after admission, so a stray report cannot claim the running replacement. From
    // here reject and the watchdog leave the decision to this method.
    workflow.state.liveReplacement.takeResult (LiveReplacement::Product::align);

    // B2: the record.
    int groupDub = 0, itemCount = 0, cursor = 0;
    juce::String pendingOwner, pendingSetPath;
    {
        // The needed values are copied out under the lock, so reading files and comparing audio
        // below does not hold it.
        const juce::ScopedLock sl (groupLock);
        if (pendingGroup != nullptr && pendingGroup->operationId == operation
            && pendingGroup->cursor < (int) pendingGroup->items.size())
        {
            cursor = pendingGroup->cursor;
            itemCount = (int) pendingGroup->items.size();
            groupDub = pendingGroup->items[(size_t) cursor].dubNumber;
            pendingOwner = pendingGroup->owner;
            pendingSetPath = pendingGroup->setPath;
        }
    }
    const bool isGroup = groupDub >= 1;
    RecoveryRecord r;
    juce::File recordFile;
    juce::String lookupError;
    const bool found = readDubRecord (session, operation, groupDub, r, recordFile, lookupError);
    // A group is carried out strictly in order, so a report must name the Dub at the cursor: one
    // for Dub 3 while Dub 2 is due stops the group as uncertain.
    if (! found || r.operationId != operation || (isGroup && request.dubNumber != groupDub))
    {
        if (isGroup)
        {
            stopGroup (session, true);
            workflow.state.alignUncertainty.resultUnproven();
        }
        gate.finish (operation);
        workflow.host.quitIfLiveGone();
        reply.ok = false;
        reply.error = "The recovery record does not match this operation. Files were kept.";
        return false;
    }

    // B3: what did Live do?
    const auto& c = request.clip;
    bool verified = false;
    juce::String inUsePath;
    FileSignature inUse;
    // A Commit and a Revert are judged alike, since the pending path is the target of both. Live's
    // own success flag is required but does not suffice: path, clip state and file signature must
    // agree too.
    if (request.resultProvided && request.operationOk && observedReplacementMatches (r, c, r.pendingPath, r.pending, true))
    {
        verified = true;
        inUsePath = r.pendingPath;
        inUse = r.pending;
        // If Live's copy cannot be proven, the clip stays verified and the record names the
        // pending file instead.
        if (c.liveFilePath.isNotEmpty() && ! vexmora::platform::isSameFilePath (c.liveFilePath, r.pendingPath))
        {
            // Live may play its own copy of the file; it counts only when it holds the audio.
            const auto live = captureFileIdentity (juce::File (c.liveFilePath));
            if (live.isComplete() && fileMatchesSignatureAndPath (juce::File (c.liveFilePath), live)
                && holdsPendingAudio (juce::File (c.liveFilePath), live, r))
            {
                inUsePath = c.liveFilePath;
                inUse = live;
            }
        }
    }
    else if (request.resultProvided && request.operationOk && observedClipMatches (r, c, true) && c.filePath.isNotEmpty()
             && juce::File::isAbsolutePath (c.filePath))
    {
        // The clip did not match by the pending path, so a different path is accepted only when
        // its file holds the same samples as the pending one. If the pending file itself has
        // changed, this fails as well.
        const juce::File shown (c.filePath);
        const auto signature = captureFileIdentity (shown);
        if (holdsPendingAudio (shown, signature, r))
        {
            verified = true;
            inUsePath = c.filePath;
            inUse = signature;
        }
    }

    // Prefers the request id stored in the record and falls back to the id of the report when the
    // record has none.
    const auto setLastCompleted = [&] { workflow.setLastCompletedRequestId (r.requestId.isNotEmpty() ? r.requestId : request.id); };

    if (verified)
    {
        // B4.
        r.activePath = inUsePath;
        // The proven file becomes the active one and the pending entry is emptied, so a later
        // check of the record compares against what Live plays now.
        r.active = inUse;
        r.pendingPath.clear();
        r.pending = {};
        r.state = isRevert ? RecoveryState::reverted : RecoveryState::committed;
        r.operationId = operation;
        juce::String writeError;
        // Live has changed by now, but without a written record that is not provable later. The
        // report therefore fails, and a group stops as uncertain.
        if (! writeRecoveryRecord (recordFile, r, writeError))
        {
            if (isGroup)
                stopGroup (session, true);
            gate.finish (operation);
            workflow.host.quitIfLiveGone();
            reply.ok = false;
            reply.error = writeError;
            return false;
        }
        // With three Dubs, cursor 0 gives 1 < 3: the cursor moves to 1 and the reply says "1 of
        // 3". At cursor 2, 3 < 3 is false and the group finishes below. The gate is not released
        // on this path, so the next Dub's report is still admitted under the same operation.
        if (isGroup && cursor + 1 < itemCount)
        {
            {
                const juce::ScopedLock sl (groupLock);
                // Looked up again because the lock was free during verification, and the group may
                // have been taken away since.
                if (pendingGroup != nullptr && pendingGroup->operationId == operation)
                    ++pendingGroup->cursor;
            }
            // One Dub of the group verified and recorded, the next not yet asked for.
            vexmora::platform::stopHereIfTestAsks (isRevert ? "align-revert-group-after-dub" : "align-commit-group-after-dub");
            workflow.state.liveReplacement.handOver (pendingOwner);
            reply.ok = true;
            reply.state = isRevert ? "reverted" : "committed";
            reply.dubNumber = groupDub;
            reply.backupPath = r.preparedPath;
            reply.commitPath = isRevert ? juce::String() : r.activePath;
            reply.clipName = r.clipSnapshot.name;
            reply.message = (isRevert ? "Reverted " : "Committed ") + juce::String (cursor + 1) + " of " + juce::String (itemCount) + " Dubs...";
            workflow.noteRuntimeMessage (RuntimeMessage::refresh (reply.message));
            workflow.log (ActivityEntry() << "\n\nLive bridge: " << verb (isRevert) << " verified for " << ActivityEntry::clipName (dubLabel (session, groupDub)) << ".");
            return true;
        }
        if (isGroup)
        {
            {
                const juce::ScopedLock sl (groupLock);
                pendingGroup.reset();
            }
            GroupRecord group, onDisk;
            juce::String ignored;
            group.sessionId = session.sessionId;
            group.lifecycleId = recoveryKey (session);
            group.operationId = operation;
            group.kind = isRevert ? "revert" : "commit";
            group.state = GroupState::complete;
            // The member list on disk is carried over; if it cannot be read, only this last Dub is
            // listed. A failed write is ignored here, as each Dub's own record has already been
            // saved.
            if (readGroupRecord (workflow.sessionGroupFile (session), onDisk, ignored) == RecordRead::valid)
                group.members = onDisk.members;
            else
                group.members = { groupDub };
            writeGroupRecord (workflow.sessionGroupFile (session), group, ignored);
            if (! isRevert && session.hasGuide)
            {
                // Dub 1 is stored apart from the others, so Dub 2 is extraDubs[0] and Dub 3 is
                // extraDubs[1].
                juce::StringArray tracks;
                for (int n = 1; n <= session.dubCount(); ++n)
                    tracks.add (n < 2 ? session.dub.track : session.extraDubs[(size_t) (n - 2)].track);
                if (! workflow.dubTrackMemory.remember (pendingSetPath, session.guide.track, tracks))
                    workflow.log ("\nALIGN: could not save the remembered Dub tracks.");
            }
        }
        // The records are settled by now, so the next operation may start. Whether to quit is
        // asked only after the gate is free.
        gate.finish (operation);
        workflow.host.quitIfLiveGone();
        workflow.alignCommitted = ! isRevert;
        workflow.alignReverted = isRevert;
        workflow.state.alignUncertainty.verifiedFinish();
        setLastCompleted();
        workflow.finishVerified (session, isRevert);
        reply.ok = true;
        reply.state = isRevert ? "reverted" : "committed";
        reply.backupPath = r.preparedPath;
        reply.commitPath = isRevert ? juce::String() : r.activePath;
        reply.clipName = r.clipSnapshot.name;
        reply.message = isRevert ? "Reverted to the prepared Dub." : "Committed and verified in Live.";
        if (isGroup)
        {
            reply.dubNumber = groupDub;
            reply.message = isRevert ? "Reverted " + juce::String (itemCount) + " Dubs to the prepared audio."
                                     : "Committed " + juce::String (itemCount) + " Dubs and verified them in Live.";
        }
        workflow.noteRuntimeMessage (RuntimeMessage::idle());
        workflow.log (isRevert ? "\n\nLive bridge: Revert verified - prepared Dub is active." : "\n\nLive bridge: Commit verified - aligned Dub is active.");
        return true;
    }

    // B3 step 3: did Live leave the clip as it was?
    const bool untouched = request.unchanged && r.clipSnapshot.liveClipPath.isNotEmpty() && vexmora::platform::isSameFilePath (r.activePath, r.source.path)
                        && vexmora::platform::isSameFilePath (c.filePath, r.clipSnapshot.liveClipPath) && observedClipMatches (r, c, false);
    // Applies only to the group's first Dub: at a later cursor earlier Dubs have already been
    // replaced, and saying that nothing changed would be false.
    const bool stopped = isGroup && cursor == 0 && request.unchanged && request.stoppedBeforeChange;
    bool leftUnchanged = false;
    if (stopped || request.unchanged)
    {
        // Apart from a group stopped at its start, Live's word that nothing changed is not enough.
        // The clip must still play the intact active file with its captured state, or, while the
        // source is active, still show the captured Live path at the recorded position. If neither
        // holds, the code goes on to the unproven case.
        if (vexmora::platform::isSameFilePath (c.filePath, r.activePath) && observedClipMatches (r, c, true)
            && fileMatchesSignatureAndPath (juce::File (r.activePath), r.active))
            leftUnchanged = true;
        else
            leftUnchanged = untouched || stopped;
    }

    if (leftUnchanged)
    {
        // B5.
        r.pendingPath.clear();
        r.pending = {};
        // The active path was not altered, so the state before the attempt can be derived from it.
        // The record is written before stopGroup runs, which leaves this Dub's record alone and
        // puts back those after it.
        r.state = stateLeftAsItWas (r);
        r.operationId = operation;
        juce::String ignored;
        writeRecoveryRecord (recordFile, r, ignored);
        if (isGroup)
            stopGroup (session, false);
        gate.finish (operation);
        workflow.host.quitIfLiveGone();
        workflow.alignCommitted = r.state == RecoveryState::committed;
        workflow.alignReverted = r.state == RecoveryState::reverted;
        // Dubs before the cursor did change, so the flags follow the operation and not this Dub.
        // If a Commit of three stops at the second, that Dub's record may say prepared, yet
        // alignCommitted is true because the first Dub went in.
        if (isGroup && cursor > 0)
        {
            workflow.alignCommitted = ! isRevert;
            workflow.alignReverted = isRevert;
        }
        setLastCompleted();
        reply.ok = false;
        reply.error = isRevert ? "Live was left unchanged because Revert could not be verified. Restart Vexmora before trying Revert again."
                               : "Live was left unchanged because the Dub replacement could not be verified. Restart Vexmora before trying again.";
        reply.backupPath = r.preparedPath;
        if (stopped)
        {
            const int count = juce::jmax (1, session.dubCount());
            // A changedDub of 0 names no Dub and falls back to 1; other values are clamped to the
            // session, so 7 with three Dubs becomes 3.
            const int k = request.changedDub == 0 ? 1 : juce::jlimit (1, count, request.changedDub);
            reply.dubNumber = groupDub;
            reply.state = "unchanged";
            reply.error = request.stoppedByLength
                            ? shortDubLabel (session, k) + ": its clip has empty space with no audio. Trim it to the audio, then press "
                                  + (isRevert ? "Revert." : "Commit.") + " Nothing in Live changed."
                            : dubLabel (session, k)
                                  + (isRevert ? " changed after Commit: moved, or undone in Live. Nothing was changed. If you moved it, move it back, then press Revert."
                                              : " changed after you added it. Your audio is safe. Nothing in Live was changed. Add it again, then press Commit.");
            workflow.noteRuntimeMessage (RuntimeMessage::failure (reply.error));
            workflow.log (ActivityEntry() << "\n\nLive bridge: group stopped before any clip changed; " << ActivityEntry::clipName (dubLabel (session, k))
                                 << (request.stoppedByLength ? " does not fit its clip." : " moved."));
            return false;
        }
        if (isGroup)
        {
            reply.dubNumber = groupDub;
            reply.error = dubLabel (session, groupDub) + ": " + reply.error;
            // The cursor equals the number of Dubs verified before this one: at cursor 2 of 5, a
            // Commit reports "2 of 5 Dubs went in."
            if (cursor > 0)
            {
                reply.state = "partial";
                reply.error = juce::String (cursor) + " of " + juce::String (itemCount) + (isRevert ? " Dubs went back. " : " Dubs went in. ")
                            + shortDubLabel (session, groupDub) + " was left as it was. "
                            + (isRevert ? juce::String ("Press Revert again for the rest.") : "Press Revert to bring back the " + juce::String (cursor) + ".");
            }
        }
        workflow.noteRuntimeMessage (RuntimeMessage::failure (reply.error));
        workflow.log ("\n\nLive bridge: replacement stopped before deletion was confirmed.");
        return false;
    }

    // B6: not verified.
    const bool strictRecovery = ! request.recoveryDegraded;
    // A reported recovery counts only when the clip plays the prepared file and that file is
    // intact. If Live says some settings could not be restored, the comparison is relaxed to
    // track, position and length.
    const bool recovered = request.recovered && vexmora::platform::isSameFilePath (c.filePath, r.preparedPath) && observedClipMatches (r, c, strictRecovery)
                        && fileMatchesSignatureAndPath (juce::File (r.preparedPath), r.prepared);
    if (recovered)
    {
        // Live is back on the prepared audio, so that becomes the active file. In the uncertain
        // case below the active path stays as recorded, because what Live plays is not proven.
        r.activePath = r.preparedPath;
        r.active = r.prepared;
        r.state = RecoveryState::recovered;
    }
    else
        r.state = RecoveryState::uncertain;
    r.pendingPath.clear();
    r.pending = {};
    r.operationId = operation;
    juce::String ignored;
    writeRecoveryRecord (recordFile, r, ignored);
    // After a proven recovery the group can end as partial; an uncertain Dub makes the whole group
    // uncertain.
    if (isGroup)
        stopGroup (session, r.state == RecoveryState::uncertain);
    gate.finish (operation);
    workflow.host.quitIfLiveGone();
    setLastCompleted();
    reply.ok = false;
    reply.failure = request.failure;
    reply.backupPath = r.preparedPath;
    if (! isRevert)
        reply.error = request.recovered ? (request.recoveryDegraded
                                               ? "Live could not apply the aligned Dub; the prepared Dub is active, but some clip settings could not be restored. Restart Vexmora, then set Dub again."
                                               : "Live could not apply the aligned Dub; the prepared Dub was restored. Restart Vexmora, then set Dub again.")
                                        : "Commit could not be verified. ALIGN kept the recovery files and did not guess. " + wayOutOfUnfinished;
    else
        reply.error = request.recovered ? (request.recoveryDegraded
                                               ? "The Dub audio is back, but some clip settings are not. Restart Vexmora, then press Revert again."
                                               : "Live could not verify Revert, but the prepared Dub was restored. Restart Vexmora, then press Revert again.")
                                        : "Revert could not be verified. ALIGN kept the recovery files and did not guess. " + wayOutOfUnfinished;
    if (isGroup)
    {
        reply.dubNumber = groupDub;
        reply.error = dubLabel (session, groupDub) + ": " + reply.error;
    }
    workflow.noteRuntimeMessage (RuntimeMessage::failure (reply.error));
    workflow.log (ActivityEntry() << "\n\nLive bridge: replacement failed. " << (request.failure.isNotEmpty() ? request.failure : reply.error)
                         << " [observed clip: path=" << ActivityEntry::path (c.filePath) << " lengthBeats=" << juce::String (c.lengthBeats)
                         << " startBeats=" << juce::String (c.startBeats) << " warping=" << (c.warping ? "1" : "0") << "]");
    return false;
}


// Ends the pending group early: the Dubs not yet asked for get their earlier records back and the
// group file is marked partial or uncertain. The cursor Dub's record must be settled by the caller
// beforehand, since it is not restored here.
void ReplacementFinalisation::stopGroup (const bridge::LiveSession& session, bool markUncertain)
{
    std::unique_ptr<PendingReplacement> pending;
    {
        const juce::ScopedLock sl (groupLock);
        // Moving the group out under the lock lets one caller stop it; a second finds null and
        // returns. The file work that follows runs without the lock.
        pending = std::move (pendingGroup);
    }
    if (pending == nullptr)
        return;
    juce::String error;
    // Restoring starts behind the cursor. With four Dubs and cursor 1, indexes 2 and 3 are put
    // back, while 0 is verified and 1 was settled by the caller.
    const bool putBack = restoreMemberRecords (pending->items, (size_t) pending->cursor + 1, error);
    GroupRecord group;
    group.sessionId = session.sessionId;
    group.lifecycleId = recoveryKey (session);
    group.operationId = pending->operationId;
    group.kind = pending->isRevert ? "revert" : "commit";
    // Partial claims that the remaining records are as they were, so a failed restore turns it
    // into uncertain even when the caller did not ask for that.
    group.state = markUncertain || ! putBack ? GroupState::uncertain : GroupState::partial;
    for (const auto& item : pending->items)
        group.members.push_back (item.dubNumber);
    if (! writeGroupRecord (workflow.sessionGroupFile (session), group, error) || ! putBack)
        workflow.state.alignUncertainty.groupRecordsNotRestored();
    const int cursor = juce::jlimit (0, (int) pending->items.size() - 1, pending->cursor);
    workflow.log (ActivityEntry() << "\n\nLive bridge: group " << group.kind << " stopped at "
                         << ActivityEntry::clipName (dubLabel (session, pending->items[(size_t) cursor].dubNumber)) << " (" << pending->cursor
                         << " of " << (int) pending->items.size() << " verified); group record " << groupStateText (group.state) << ".");
}

void ReplacementFinalisation::armWatchdog (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                           bool isRevert, const juce::String& operationId, int dubCount,
                                           const LiveReplacement::Ticket& ticket)
{
    if (operationId.isEmpty())
        return;
    // The time grows with the group, as Live works through one Dub after another: three Dubs get
    // three times the per-Dub time, and a count of 0 still gets one.
    const int delay = juce::jmax (1, dubCount) * workflow.options.watchdogPerDubMs;
    auto arm = [this, request, session, isRevert, operationId, delay, ticket]
    {
        workflow.afterDelay (delay, [this, request, session, isRevert, operationId, ticket]
                    { onWatchdog (request, session, isRevert, operationId, ticket); });
    };
    // afterDelay requires the message thread, so a worker posts the arming. The request and
    // session are captured by value because they must outlast this call.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        arm();
    else
        workflow.postIfAlive (std::move (arm));
}

// Settles an operation for which Live has not reported in time. If the gate has moved on to
// another state or operation, the timer has nothing left to do.
void ReplacementFinalisation::onWatchdog (const bridge::CommandRequest& request, const bridge::LiveSession& session, bool isRevert,
                                          const juce::String& operationId, const LiveReplacement::Ticket& ticket)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (workflow.host.isShuttingDown() || ! workflow.state.alignOperationGate.isIn (expectedState (isRevert), operationId))
        return;
    // A report being verified right now decides by itself.
    if (! workflow.state.liveReplacement.fireWatchdog (ticket))
        return;
    // abandonAfterTimeout reads the operation id from the request, so the id given at the handover
    // is put into the copy. The reply built here goes nowhere; its error sentence reaches the user
    // through the posted notice.
    auto copy = request;
    copy.operationId = operationId;
    bridge::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = isRevert ? "revertResult" : "commitResult";
    reply.lifecycleId = request.lifecycleId;
    abandonAfterTimeout (copy, session, isRevert, reply, true);
}

// Marks the operation uncertain without judging a report. Both the waiting worker and the watchdog
// come here, so the gate is checked again, and the one that arrives second changes nothing.
void ReplacementFinalisation::abandonAfterTimeout (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                   bool isRevert, bridge::CommandResponse& reply, bool noReport)
{
    const auto operation = request.operationId;
    if (operation.isEmpty() || ! workflow.state.alignOperationGate.isIn (expectedState (isRevert), operation))
    {
        reply.ok = false;
        reply.error = "Commit/Revert verification timed out. Restart Vexmora before trying again.";
        return;
    }
    // Must be read before stopGroup takes the group away; afterwards the lookup would give 0 and
    // point to a single Dub's record.
    const int groupDub = groupDubAtCursor (operation);
    RecoveryRecord r;
    juce::String writeError, lookupError;
    if (markOperationUncertain (session, operation, groupDub, r, writeError, lookupError))
    {
        reply.backupPath = r.preparedPath;
        reply.failure = writeError;
    }
    workflow.state.liveReplacement.abandon (LiveReplacement::Product::align);
    // Runs after the cursor Dub was marked uncertain, because it restores just the records behind
    // that Dub. The gate is released last, when both the Dub and the group are settled.
    if (groupDub >= 1)
        stopGroup (session, true);
    workflow.state.alignUncertainty.resultUnproven();
    workflow.state.alignOperationGate.finish (operation);
    reply.ok = false;
    reply.state = "uncertain";
    // Without a report Live may have done the change or not (the answer may never have reached
    // it): the user looks at what the Dub plays.
    reply.error = noReport ? "Live has not reported the " + verb (isRevert) + ", so it may not have changed the Dub. Check in Live whether the "
                                 + (isRevert ? "Dub plays its original audio" : "Dub plays the aligned audio")
                                 + ", then use Troubleshooting > Clear unfinished changes."
                           : "Commit/Revert verification timed out. Audio was kept. " + wayOutOfUnfinished;
    postTimeoutNotice (reply.error);
}

void ReplacementFinalisation::postTimeoutNotice (const juce::String& sentence)
{
    // Posted because the caller may be a bridge worker, while the window is refreshed on the
    // message thread.
    workflow.postIfAlive ([this, sentence]
    {
        workflow.noteRuntimeMessage (RuntimeMessage::failure (sentence));
        workflow.log ("\n\nLive bridge: replacement finalization timed out; recovery was marked uncertain.");
        workflow.refreshWindowStatus();
        workflow.host.quitIfLiveGone();
    });
}

// Undoes a handover whose request never reached Live. As Live cannot have acted on it, the records
// return to their earlier state instead of becoming uncertain.
void ReplacementFinalisation::notHandedOver (const bridge::CommandRequest& request, bool isRevert, const juce::String& operation)
{
    auto& gate = workflow.state.alignOperationGate;
    // withdraw has to succeed before a record is touched; if it refuses, this method leaves the
    // operation to whoever holds it.
    if (! gate.isIn (expectedState (isRevert), operation)
        || ! workflow.state.liveReplacement.withdraw (LiveReplacement::Product::align, operation))
        return;
    std::unique_ptr<PendingReplacement> group;
    {
        const juce::ScopedLock sl (groupLock);
        if (pendingGroup != nullptr && pendingGroup->operationId == operation)
            group = std::move (pendingGroup);
    }
    juce::String error;
    if (group != nullptr && ! group->items.empty())
    {
        // Every Dub back to its record from before; the group did not begin.
        const bool putBack = restoreMemberRecords (group->items, 0, error);
        // The group file is found from a member's record file, as no session is at hand in this
        // branch. The lowest Dub number is used, and the next step allows for its folder.
        const auto first = std::min_element (group->items.begin(), group->items.end(),
                                             [] (const auto& a, const auto& b) { return a.dubNumber < b.dubNumber; });
        // Dub 1's record lies beside group.json, while a higher Dub's record lies one folder
        // deeper, so for those the step starts from the parent folder.
        const auto groupFile = (first->dubNumber < 2 ? first->recoveryFile : first->recoveryFile.getParentDirectory())
                                   .getSiblingFile ("group.json");
        GroupRecord record;
        // The group file is rewritten only if it names this operation, so a record left by another
        // group stays untouched.
        if (readGroupRecord (groupFile, record, error) == RecordRead::valid && record.operationId == operation)
        {
            record.state = putBack ? GroupState::partial : GroupState::uncertain;
            if (! writeGroupRecord (groupFile, record, error) || ! putBack)
                workflow.state.alignUncertainty.groupRecordsNotRestored();
        }
    }
    else
    {
        auto session = workflow.bridgeServer.getSession();
        // The server may already serve another session. An otherwise empty session with the
        // request's id then keeps the new session's details out of the lookup, which can still
        // find the record by operation id.
        if (session.sessionId != request.sessionId)
        {
            session = {};
            session.sessionId = request.sessionId;
        }
        RecoveryRecord r;
        juce::File file;
        juce::String lookupError;
        // Only a record still unfinished under this operation is put back. One already marked
        // uncertain stays so, because that mark must not be lifted without proof.
        if (readDubRecord (session, operation, 0, r, file, lookupError) && r.operationId == operation && isUnfinishedRecoveryState (r.state)
            && r.state != RecoveryState::uncertain)
        {
            r.pendingPath.clear();
            r.pending = {};
            r.state = stateLeftAsItWas (r);
            writeRecoveryRecord (file, r, error); // a record left pending keeps ALIGN blocked by itself
        }
    }
    gate.finish (operation);
    const auto what = verb (isRevert);
    workflow.postIfAlive ([this, what]
    {
        workflow.noteRuntimeMessage (RuntimeMessage::failure ("The " + what + " did not reach Live: the Vexmora device had stopped waiting "
                                                              "for it. No Live change was made. Press " + what + " again."));
        workflow.log ("\n\nLive bridge: the " + what + " never reached the Live device (it had closed the connection); "
                      "no Live change was made, and the records are as they were before it.");
        workflow.refreshWindowStatus();
        workflow.host.quitIfLiveGone();
    });
}

// Handles a report that was refused before verification. Live may have acted already, so the
// records become uncertain rather than being put back as in notHandedOver.
void ReplacementFinalisation::reject (const bridge::CommandRequest& request, const juce::String& reason)
{
    // Results for the edit product use neither the ALIGN gate nor its records, so dropping their
    // replacement is all there is to do.
    if (request.command == bridge::Command::editCommitResult || request.command == bridge::Command::editRevertResult)
    {
        workflow.state.liveReplacement.abandon (LiveReplacement::Product::edit);
        return;
    }
    const bool isRevert = request.command == bridge::Command::revertResult;
    const auto operation = request.operationId;
    // A report is being verified: it decides; a duplicate or late one changes nothing.
    if (workflow.state.liveReplacement.isFinishing())
        return;
    if (operation.isEmpty() || ! workflow.state.alignOperationGate.isIn (expectedState (isRevert), operation))
        return;
    auto session = workflow.bridgeServer.getSession();
    if (session.sessionId != request.sessionId)
    {
        session = {};
        session.sessionId = request.sessionId;
    }
    // The group's Dub at the cursor is the one whose report was refused.
    const int groupDub = groupDubAtCursor (operation);
    juce::String note;
    RecoveryRecord r;
    juce::String writeError, lookupError;
    // A failed write or lookup does not stop the cleanup; it is added to the log text, and the
    // group, the replacement and the gate are still settled below.
    if (markOperationUncertain (session, operation, groupDub, r, writeError, lookupError))
    {
        if (writeError.isNotEmpty())
            note = " Could not persist uncertain replacement recovery: " + writeError;
    }
    else if (lookupError.isNotEmpty())
        note = " Recovery lookup: " + lookupError;
    if (groupDub >= 1)
        stopGroup (session, true);
    workflow.state.liveReplacement.abandon (LiveReplacement::Product::align);
    // Set before the gate opens, so the unproven result is already noted when another operation
    // can begin.
    workflow.state.alignUncertainty.resultUnproven();
    workflow.state.alignOperationGate.finish (operation);
    const auto detail = (reason.isNotEmpty() ? reason : juce::String ("The Live replacement result was rejected before verification.")) + note;
    workflow.postIfAlive ([this, detail]
    {
        workflow.noteRuntimeMessage (RuntimeMessage::blocked ("ALIGN recovery is uncertain. Audio was kept. " + wayOutOfUnfinished));
        workflow.log ("\n\nLive bridge: replacement finalization was rejected. " + detail);
        workflow.refreshWindowStatus();
        workflow.host.quitIfLiveGone();
    });
}
