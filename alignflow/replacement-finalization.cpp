/*
 * Takes the report that follows a Commit or Revert in Live, holds it against the recovery record
 * on disk and writes down the outcome. finish() is the main path: it checks the gate, finds the
 * record and the group's position, then ends in one of three settle functions for verified,
 * unchanged or unverified. A group runs that path once per Dub, and the gate stays busy until its
 * last Dub is verified or the group stops. Timeouts, refused reports and hand-overs that never
 * reached Live come in through their own functions. pendingGroup is read and changed under
 * groupLock, and records are written before the gate is ended, because a new operation may start
 * after that.
 */
#include "alignflow/replacement-finalization.h"

#include "alignflow/align-capture-sequence.h"
#include "alignflow/clip-audio-import.h"
#include "alignflow/replacement-checks.h"
#include "alignflow/align-session-change.h"

#include "platform/path-rules.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"

#include <algorithm>
#include <atomic>

// Live's result of a Commit or Revert, turned into a proven state: the record's new state, the
// group moved on or finished, the gate ended. A report that cannot be proven leaves the record
// "uncertain" with every file kept.

namespace vexmora::alignflow
{
namespace
{
using GateState = storage::AlignOperationGate::State;

const char* const notVerifiedWhileShuttingDown = "ALIGN is shutting down. Live may have changed; it was not verified. Your audio was kept.";

// The gate has to be in this state, for the same operation id, before a result counts. A Commit
// result that comes in while the gate is reverting is therefore refused.
GateState expectedState (bool isRevert) { return isRevert ? GateState::reverting : GateState::committing; }

juce::String verb (bool isRevert) { return isRevert ? "Revert" : "Commit"; }

// The state of a record whose replacement did not happen, by the file the clip plays.
storage::RecoveryState stateLeftAsItWas (const storage::RecoveryRecord& r)
{
    // The prepared path is tested first, so if the prepared and source paths were the same file
    // the answer would be "reverted".
    if (vexmora::platform::isSameFilePath (r.activePath, r.preparedPath))
        return storage::RecoveryState::reverted;
    // Playing the source means no Commit has taken hold yet. A path that is neither source nor
    // prepared is taken for an aligned file: if a second Commit fails over a committed Dub, the
    // record goes back to "committed".
    return vexmora::platform::isSameFilePath (r.activePath, r.source.path) ? storage::RecoveryState::prepared : storage::RecoveryState::committed;
}

// The file Live now plays holds the expected audio: the pending file is still the one recorded
// and the two hold the same samples. Size and format alone do not tell an aligned Dub from its
// original.
bool holdsPendingAudio (const juce::File& inUse, const storage::FileSignature& signature, const storage::RecoveryRecord& r)
{
    // The empty path is tested before a juce::File is made from it, and a pending file that no
    // longer fits its signature ends the check here, since matching samples with a changed file
    // would prove nothing.
    if (! signature.isComplete() || r.pendingPath.isEmpty() || ! storage::fileMatchesSignatureAndPath (juce::File (r.pendingPath), r.pending))
        return false;
    return storage::audioFilesMatch (inUse, juce::File (r.pendingPath));
}

// The file Live now plays, when it holds the audio the record expects (verified false: none does).
struct PlayedFile
{
    // A default-made value stays false, so "return {}" means nothing was proven. The other two
    // fields count only when this is true.
    bool verified = false;
    juce::String path;
    storage::FileSignature signature;
};

// Looks for proof in two ways: first the clip is matched with the recorded pending file, then the
// file the clip names is compared with the pending audio by its samples. The path and signature
// returned become the record's active file in settleVerified.
PlayedFile observePlayedFile (const records::CommandRequest& request, const storage::RecoveryRecord& r)
{
    const auto& c = request.clip;
    // Without a result, or with a failed operation, no file is looked at. finish() then goes on to
    // ask whether the clip was left alone.
    if (! request.resultProvided || ! request.operationOk)
        return {};
    if (observedReplacementMatches (r, c, r.pendingPath, r.pending, true))
    {
        // The pending file is the answer unless Live names another file that passes the checks
        // below. If that other file fails them, the result is still verified, with the pending
        // path.
        PlayedFile played { true, r.pendingPath, r.pending };
        if (c.liveFilePath.isNotEmpty() && ! vexmora::platform::isSameFilePath (c.liveFilePath, r.pendingPath))
        {
            // Live may play its own copy of the file; it counts only when it holds the audio.
            const auto live = storage::captureFileIdentity (juce::File (c.liveFilePath));
            // The signature just captured is matched with the file once more before the samples
            // are compared, and it is this signature, not the pending one, that goes into the
            // record for Live's copy.
            if (live.isComplete() && storage::fileMatchesSignatureAndPath (juce::File (c.liveFilePath), live)
                && holdsPendingAudio (juce::File (c.liveFilePath), live, r))
                played = { true, c.liveFilePath, live };
        }
        return played;
    }
    // Here the clip may name a file other than the pending one. The path must be absolute because
    // juce::File expects a full path; a relative one would depend on the working directory.
    if (observedClipMatches (r, c, true) && c.filePath.isNotEmpty() && juce::File::isAbsolutePath (c.filePath))
    {
        const juce::File shown (c.filePath);
        const auto signature = storage::captureFileIdentity (shown);
        if (holdsPendingAudio (shown, signature, r))
            return { true, c.filePath, signature };
    }
    return {};
}

// The user's sentence for a result that could not be proven.
juce::String unverifiedSentence (const records::CommandRequest& request, bool isRevert)
{
    // Each kind has three sentences: restored with some settings lost, fully restored, or no
    // recovery reported. recoveryDegraded is looked at only when recovered is set.
    if (! isRevert)
        return request.recovered ? (request.recoveryDegraded
                                        ? "Live could not apply the aligned Dub; the prepared Dub is active, but some clip settings could not be restored. Restart Vexmora, then set Dub again."
                                        : "Live could not apply the aligned Dub; the prepared Dub was restored. Restart Vexmora, then set Dub again.")
                                 : "Commit could not be verified. ALIGN kept the recovery files and did not guess. " + wayOutOfUnfinished;
    return request.recovered ? (request.recoveryDegraded
                                    ? "The Dub audio is back, but some clip settings are not. Restart Vexmora, then press Revert again."
                                    : "Live could not verify Revert, but the prepared Dub was restored. Restart Vexmora, then press Revert again.")
                             : "Revert could not be verified. ALIGN kept the recovery files and did not guess. " + wayOutOfUnfinished;
}
} // namespace

// What one pass through finish() knows. It refers to the caller's request, session and reply
// instead of copying them, so it must not outlive that call. The settle functions answer by
// writing into reply.
struct ReplacementFinalization::Verification
{
    Verification (const records::CommandRequest& requestToCheck, const vexmora::records::LiveSession& sessionToUse, bool revert,
                  records::CommandResponse& replyToFill)
        : request (requestToCheck), session (sessionToUse), isRevert (revert), reply (replyToFill), operation (requestToCheck.operationId)
    {
    }

    const records::CommandRequest& request;
    const vexmora::records::LiveSession& session;
    const bool isRevert;
    records::CommandResponse& reply;
    const juce::String operation;
    // In a group: the Dub at the cursor (0: a single Dub), the cursor, the group's size, the lease
    // owner Live reports to and the Set.
    int groupDub = 0, cursor = 0, itemCount = 0;
    juce::String groupOwner, groupSetPath;
    // Filled by readOperationRecord, changed in place by the settle functions and written back to
    // recordFile. For a single Dub that file may lie in another session folder than the current
    // one.
    storage::RecoveryRecord record;
    juce::File recordFile;

    bool isGroup() const { return groupDub >= 1; }
};

// Writes the group record as "pending" together with the records of its Dubs. On false the group
// is not recorded, and the uncertainty is raised only if the records already touched could not be
// put back.
bool ReplacementFinalization::recordGroup (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, const juce::String& operationId, bool isRevert,
                                           const std::vector<storage::PendingReplacementItem>& items, juce::String& error)
{
    storage::GroupRecord group;
    group.version = 1;
    group.sessionId = session.sessionId;
    group.lifecycleId = files.key();
    group.operationId = operationId;
    group.kind = isRevert ? "revert" : "commit";
    group.state = storage::GroupState::pending;
    for (const auto& item : items)
        group.members.push_back (item.dubNumber);
    // Starts as true so that a failure counts as undone unless the writer says otherwise.
    bool rolledBack = true;
    if (storage::writeGroupAndMemberRecords (files.groupRecord(), group, items, error, rolledBack))
        return true;
    if (! rolledBack)
        context.state.alignUncertainty.groupRecordsNotRestored();
    return false;
}

// Takes ownership and replaces a group held before. The group has to be here before Live reports:
// readOperationRecord finds it by operation id, and without it the report would be handled as one
// for a single Dub.
void ReplacementFinalization::adoptGroup (std::unique_ptr<PendingReplacement> next)
{
    const juce::ScopedLock sl (groupLock);
    pendingGroup = std::move (next);
}

// Registers the hand-over and starts its time limit. The ticket from begin() travels with the
// timer and is shown again in fireWatchdog, which can turn the timer down.
void ReplacementFinalization::handToLive (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                                          const juce::String& operationId, int dubCount)
{
    const auto ticket = context.state.liveReplacement.begin (request.lifecycleId, workflow::LiveReplacement::Product::align, operationId);
    armWatchdog (request, session, isRevert, operationId, dubCount, ticket);
}

// Gives 0 when there is no group, when it belongs to another operation, or when the cursor is past
// the last item; callers read 0 as a single Dub. With Dubs 1 and 3 in the group and the cursor at
// 1, the answer is 3.
int ReplacementFinalization::groupDubAtCursor (const juce::String& operationId) const
{
    const juce::ScopedLock sl (groupLock);
    if (pendingGroup != nullptr && pendingGroup->operationId == operationId
        && pendingGroup->cursor < (int) pendingGroup->items.size())
        return pendingGroup->items[(size_t) pendingGroup->cursor].dubNumber;
    return 0;
}

// False means that no record of this operation was found and nothing was written. True does not
// promise a saved record: a failed write is told only through writeError. activePath is left
// alone, so the record still names the file that was active before the change.
bool ReplacementFinalization::markOperationUncertain (const vexmora::records::LiveSession& session, const juce::String& operationId, int groupDub,
                                                      storage::RecoveryRecord& r, juce::String& writeError, juce::String& lookupError)
{
    juce::File file;
    if (! readDubRecord (session, operationId, groupDub, r, file, lookupError) || r.operationId != operationId)
        return false;
    r.state = storage::RecoveryState::uncertain;
    r.pendingPath.clear();
    r.pending = {};
    storage::writeRecoveryRecord (file, r, writeError);
    return true;
}

// The answer holds for the moment of the call; the group may change as soon as the lock is
// released.
bool ReplacementFinalization::hasPendingGroup() const
{
    const juce::ScopedLock sl (groupLock);
    return pendingGroup != nullptr;
}

// Brings a report from the worker thread to the message thread, where finish() has to run, and
// waits at most resultWaitMs. The return value is true only if the job ran and its reply was ok.
bool ReplacementFinalization::finishOnMessageThread (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                     bool isRevert, records::CommandResponse& reply)
{
    const auto refuseWhileShuttingDown = [] (records::CommandResponse& r) {
        r.ok = false;
        r.error = notVerifiedWhileShuttingDown;
    };
    // Asked before the hop as well as after it, so that no job is queued during shutdown. The
    // record is not touched.
    if (context.host.isShuttingDown())
    {
        refuseWhileShuttingDown (reply);
        return false;
    }
    // Shared with the message thread: a job still running at the limit settles the record by
    // itself, after this worker has answered.
    auto job = std::make_shared<records::CommandResponse> (reply);
    // The job holds its own copies of request and session, because it may outlast this call and
    // the caller's objects with it.
    switch (context.messages.runAndWait (context.options.resultWaitMs, [this, job, request, session, isRevert] { finish (request, session, isRevert, *job); }))
    {
        case core::HopEnd::ran:
            // The shared reply is read only when the job has ended. In the stillRunning case the
            // job may be writing to it at this moment.
            reply = *job;
            return reply.ok;
        case core::HopEnd::shuttingDown:
            // Nothing was verified; the record stays pending for the next start.
            refuseWhileShuttingDown (reply);
            return false;
        case core::HopEnd::notStartedInTime:
            // finish() has not begun, so the operation is settled from here. Once the gate is
            // ended, a job that started late would be turned away by admitResult.
            abandonAfterTimeout (request, session, isRevert, reply);
            return false;
        case core::HopEnd::stillRunning:
            break;
    }
    reply.ok = false;
    // It settles the record when it ends; a restart now would leave it pending instead.
    reply.error = "Commit/Revert verification is still running. Wait a moment, then try again.";
    return false;
}

// For a Dub of a group only its own file in the session folder is read, and the operation id is
// not compared, so callers must do that. For a single Dub the id is compared here, and a mismatch
// starts a search through the other session folders.
bool ReplacementFinalization::readDubRecord (const vexmora::records::LiveSession& session, const juce::String& operationId, int groupDub, storage::RecoveryRecord& r,
                                             juce::File& file, juce::String& lookupError) const
{
    juce::String error;
    file = sessionFiles (context.storage, session).dub (groupDub).record;
    const auto read = storage::readRecoveryRecord (file, r, error);
    if (groupDub >= 1)
    {
        context.logDamagedRecord (file, read, error, "Live's result could not be matched to it");
        return read == storage::RecordRead::valid;
    }
    if (read == storage::RecordRead::valid && r.operationId == operationId)
        return true;
    context.logDamagedRecord (file, read, error, "this change's record was looked for in the other session folders");
    // What was just read is damaged or belongs to another change. It is cleared so that nothing of
    // it is left in r if the search finds no record.
    r = {};
    return storage::findRecoveryRecord (context.storage.sessionsFolder(), session.sessionId, operationId, r, file, lookupError,
                                        [this] (const juce::String& line) { context.log ("\nALIGN: " + line); });
}

// Proof of the new audio is looked for first, then proof that the clip was left alone, and what
// remains is unverified. For example, a report with operationOk false and unchanged true, whose
// clip still plays the active file, skips settleVerified and ends in settleUnchanged.
bool ReplacementFinalization::finish (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                                      records::CommandResponse& reply)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    Verification v (request, session, isRevert, reply);
    // The order matters: admitResult leaves the gate alone when it refuses, because the gate is
    // not held for this report, while readOperationRecord ends the operation itself when it fails.
    if (! admitResult (v) || ! readOperationRecord (v))
        return false;
    const auto played = observePlayedFile (request, v.record);
    if (played.verified)
        return settleVerified (v, played.path, played.signature);
    if (liveLeftClipUnchanged (v))
        return settleUnchanged (v);
    return settleUnverified (v);
}

bool ReplacementFinalization::admitResult (Verification& v)
{
    auto& gate = context.state.alignOperationGate;
    if (v.operation.isEmpty() || ! gate.isIn (expectedState (v.isRevert), v.operation))
    {
        // With the gate idle no ALIGN operation is running, so a hand-over still registered is
        // dropped. With the gate busy it belongs to the running operation and must stay.
        if (! gate.isBusy())
            context.state.liveReplacement.abandon (workflow::LiveReplacement::Product::align);
        v.reply.ok = false;
        v.reply.error = "This ALIGN operation is no longer active. No recovery action was taken.";
        return false;
    }
    // Taken only after the gate check, so a stale report cannot use up the result the running
    // operation is waiting for.
    context.state.liveReplacement.takeResult (workflow::LiveReplacement::Product::align);
    return true;
}

// Copies the group's position out under the lock and reads the disk after releasing it. If no
// group fits the operation, groupDub stays 0 and the single Dub's record is looked up.
bool ReplacementFinalization::readOperationRecord (Verification& v)
{
    {
        const juce::ScopedLock sl (groupLock);
        if (pendingGroup != nullptr && pendingGroup->operationId == v.operation && pendingGroup->cursor < (int) pendingGroup->items.size())
        {
            // This copy stays at the reported Dub even after handNextGroupDubToLive moves the
            // shared cursor, so the settle functions can count with it.
            v.cursor = pendingGroup->cursor;
            v.itemCount = (int) pendingGroup->items.size();
            v.groupDub = pendingGroup->items[(size_t) v.cursor].dubNumber;
            v.groupOwner = pendingGroup->owner;
            v.groupSetPath = pendingGroup->setPath;
        }
    }
    juce::String lookupError;
    const bool found = readDubRecord (v.session, v.operation, v.groupDub, v.record, v.recordFile, lookupError);
    // The id is compared again because the group branch of readDubRecord does not do so. A group's
    // report must also name the Dub at the cursor: with Dub 3 next, a report for Dub 2 is refused.
    if (found && v.record.operationId == v.operation && ! (v.isGroup() && v.request.dubNumber != v.groupDub))
        return true;
    // A group cannot go on past a Dub whose result has no matching record, so it is stopped as
    // uncertain. For a single Dub there is no record of this operation to write to, and only the
    // operation is ended.
    if (v.isGroup())
    {
        stopGroup (v.session, true);
        context.state.alignUncertainty.resultUnproven();
    }
    endOperation (v);
    v.reply.ok = false;
    v.reply.error = "The recovery record does not match this operation. Files were kept.";
    return false;
}

// Callers write their records first: once the gate is ended another operation may begin, and the
// host may quit if Live is gone.
void ReplacementFinalization::endOperation (const Verification& v)
{
    context.state.alignOperationGate.finish (v.operation);
    context.host.quitIfLiveGone();
}

// Called after unchanged and unverified results too, so "completed" means settled here, not
// successful. The report's own id is used only when the record has none.
void ReplacementFinalization::noteLastCompleted (const Verification& v)
{
    context.sessionChange.setLastCompletedRequestId (v.record.requestId.isNotEmpty() ? v.record.requestId : v.request.id);
}

// Moves the pending file into the active place. For a Commit with the prepared file active and the
// aligned one pending, the aligned file becomes active, pending is emptied and the state is
// "committed"; a Revert ends as "reverted".
bool ReplacementFinalization::settleVerified (Verification& v, const juce::String& playedPath, const storage::FileSignature& played)
{
    auto& r = v.record;
    r.activePath = playedPath;
    r.active = played;
    r.pendingPath.clear();
    r.pending = {};
    r.state = v.isRevert ? storage::RecoveryState::reverted : storage::RecoveryState::committed;
    r.operationId = v.operation;
    juce::String writeError;
    // Live already plays the new audio, but success is reported only if the record says so on
    // disk. If the write fails, the reply carries the write error, and a group stops as uncertain
    // instead of going on to its next Dub.
    if (! storage::writeRecoveryRecord (v.recordFile, r, writeError))
    {
        if (v.isGroup())
            stopGroup (v.session, true);
        endOperation (v);
        v.reply.ok = false;
        v.reply.error = writeError;
        return false;
    }
    // With three Dubs, cursor 0 gives 1 < 3 and goes on, while cursor 2 gives 3 < 3 and falls
    // through to the finish. endOperation is not called on the way, which keeps the gate busy
    // between Dubs.
    if (v.isGroup() && v.cursor + 1 < v.itemCount)
        return handNextGroupDubToLive (v);
    // The group is closed before the gate is ended, so no new operation can start while this group
    // is still held in memory.
    if (v.isGroup())
        closeCompletedGroup (v);
    endOperation (v);
    // The first flag stands for committed and the second for reverted, so just one of them is set
    // here.
    context.outcome.set (! v.isRevert, v.isRevert);
    context.state.alignUncertainty.verifiedFinish();
    noteLastCompleted (v);
    releaseEngineAfterVerifiedFinish();
    auto& reply = v.reply;
    reply.ok = true;
    reply.state = v.isRevert ? "reverted" : "committed";
    reply.backupPath = r.preparedPath;
    reply.commitPath = v.isRevert ? juce::String() : r.activePath;
    reply.clipName = r.clipSnapshot.name;
    reply.message = v.isRevert ? "Reverted to the prepared Dub." : "Committed and verified in Live.";
    if (v.isGroup())
    {
        reply.dubNumber = v.groupDub;
        reply.message = v.isRevert ? "Reverted " + juce::String (v.itemCount) + " Dubs to the prepared audio."
                                   : "Committed " + juce::String (v.itemCount) + " Dubs and verified them in Live.";
    }
    context.note (workflow::RuntimeMessage::idle());
    context.log (v.isRevert ? "\n\nLive bridge: Revert verified - prepared Dub is active." : "\n\nLive bridge: Commit verified - aligned Dub is active.");
    return true;
}

bool ReplacementFinalization::handNextGroupDubToLive (Verification& v)
{
    {
        const juce::ScopedLock sl (groupLock);
        // The id is compared again because the lock was free since the position was copied, and
        // the group may have been stopped or replaced by then.
        if (pendingGroup != nullptr && pendingGroup->operationId == v.operation)
            ++pendingGroup->cursor;
    }
    // One Dub of the group verified and recorded, the next not yet asked for.
    vexmora::platform::stopHereIfTestAsks (v.isRevert ? "align-revert-group-after-dub" : "align-commit-group-after-dub");
    // Comes after the cursor has moved, because the next report is checked against the Dub at the
    // cursor.
    context.state.liveReplacement.handOver (v.groupOwner);
    auto& reply = v.reply;
    reply.ok = true;
    reply.state = v.isRevert ? "reverted" : "committed";
    reply.dubNumber = v.groupDub;
    reply.backupPath = v.record.preparedPath;
    reply.commitPath = v.isRevert ? juce::String() : v.record.activePath;
    reply.clipName = v.record.clipSnapshot.name;
    reply.message = (v.isRevert ? "Reverted " : "Committed ") + juce::String (v.cursor + 1) + " of " + juce::String (v.itemCount) + " Dubs...";
    context.note (workflow::RuntimeMessage::refresh (reply.message));
    context.log (records::ActivityEntry() << "\n\nLive bridge: " << verb (v.isRevert) << " verified for "
                                          << records::ActivityEntry::clipName (dubLabel (v.session, v.groupDub)) << ".");
    return true;
}

// Lets go of the group in memory and writes its record as "complete". By now each Dub's own record
// has been written by its pass through settleVerified.
void ReplacementFinalization::closeCompletedGroup (const Verification& v)
{
    {
        const juce::ScopedLock sl (groupLock);
        pendingGroup.reset();
    }
    const auto files = sessionFiles (context.storage, v.session);
    const auto& groupFile = files.groupRecord();
    storage::GroupRecord group, onDisk;
    juce::String ignored;
    group.sessionId = v.session.sessionId;
    group.lifecycleId = files.key();
    group.operationId = v.operation;
    group.kind = v.isRevert ? "revert" : "commit";
    group.state = storage::GroupState::complete;
    const auto read = storage::readGroupRecord (groupFile, onDisk, ignored);
    // The list of Dubs is taken from the record on disk, since the group in memory is already
    // gone. If the record cannot be read, the last verified Dub is the only one left to name.
    if (read == storage::RecordRead::valid)
        group.members = onDisk.members;
    else
        group.members = { v.groupDub };
    context.logDamagedRecord (groupFile, read, ignored, "it was written again with this Dub as its one member");
    storage::writeGroupRecord (groupFile, group, ignored);
    // Tracks are remembered after a Commit with a Guide, not after a Revert.
    if (v.isRevert || ! v.session.hasGuide)
        return;
    // Dub 1 is kept in session.dub and the others in extraDubs, so Dub 2 is at index 0 and Dub 3
    // at index 1.
    juce::StringArray tracks;
    for (int n = 1; n <= v.session.dubCount(); ++n)
        tracks.add (n < 2 ? v.session.dub.track : v.session.extraDubs[(size_t) (n - 2)].track);
    if (! context.dubTrackMemory.remember (v.groupSetPath, v.session.guide.track, tracks))
        context.log ("\nALIGN: could not save the remembered Dub tracks.");
}

// Releases the engine's sources at once and hides its editor after a delay. The session view is
// reset even when there is no engine.
void ReplacementFinalization::releaseEngineAfterVerifiedFinish()
{
    auto* engine = context.engine;
    if (engine != nullptr)
    {
        engine->releaseSources();
        context.window.captureLog ("session after finishing: " + engine->describeReadiness());
        // The generation is remembered so that a capture begun during the delay keeps its editor:
        // the numbers then differ and nothing is hidden. The engine pointer is read again in the
        // callback because it may have changed by then.
        const int generation = context.capture.currentCaptureGeneration();
        context.messages.afterDelay (context.options.hideEditorDelayMs, [this, generation] {
            auto* current = context.engine;
            if (context.capture.currentCaptureGeneration() == generation && current != nullptr && current->isEditorVisible())
                current->hideEditor();
        });
    }
    context.showSession (nullptr);
}

// Accepts three kinds of evidence: the clip plays the active file, the clip still plays what it
// did before its first Commit, or Live reports that the group stopped before any change.
bool ReplacementFinalization::liveLeftClipUnchanged (const Verification& v) const
{
    const auto& r = v.record;
    const auto& c = v.request.clip;
    // Holds only at cursor 0. At a later cursor, earlier Dubs of the group have already been
    // changed in Live, so "stopped before any change" could not be true of the whole group.
    const bool stopped = v.isGroup() && v.cursor == 0 && v.request.unchanged && v.request.stoppedBeforeChange;
    if (! stopped && ! v.request.unchanged)
        return false;
    // The path alone is not enough: the clip must match strictly, and the file on disk must still
    // have the recorded signature.
    if (vexmora::platform::isSameFilePath (c.filePath, r.activePath) && observedClipMatches (r, c, true)
        && storage::fileMatchesSignatureAndPath (juce::File (r.activePath), r.active))
        return true;
    // Covers a Dub whose active file is still the source. Its clip may play the path noted in the
    // snapshot instead of the source path, so that path is compared, and the clip is matched less
    // strictly.
    const bool untouched = v.request.unchanged && r.clipSnapshot.liveClipPath.isNotEmpty()
                           && vexmora::platform::isSameFilePath (r.activePath, r.source.path)
                           && vexmora::platform::isSameFilePath (c.filePath, r.clipSnapshot.liveClipPath) && observedClipMatches (r, c, false);
    // When the group stopped before its first change, Live's word is enough even if the clip no
    // longer fits the record; a clip the user has moved would not.
    return untouched || stopped;
}

// Drops the pending file and gives the record the state that fits its active file. The reply is
// still not ok, since the Commit or Revert that was asked for did not happen.
bool ReplacementFinalization::settleUnchanged (Verification& v)
{
    auto& r = v.record;
    r.pendingPath.clear();
    r.pending = {};
    r.state = stateLeftAsItWas (r);
    r.operationId = v.operation;
    juce::String ignored;
    storage::writeRecoveryRecord (v.recordFile, r, ignored);
    // This Dub's record is already written, and stopGroup restores only the ones after it. The
    // group ends as "partial" unless that restore fails.
    if (v.isGroup())
        stopGroup (v.session, false);
    endOperation (v);
    // A group that got part of the way is what its verified Dubs made it.
    if (v.isGroup() && v.cursor > 0)
        context.outcome.set (! v.isRevert, v.isRevert);
    else
        context.outcome.set (r.state == storage::RecoveryState::committed, r.state == storage::RecoveryState::reverted);
    noteLastCompleted (v);
    auto& reply = v.reply;
    reply.ok = false;
    reply.error = v.isRevert ? "Live was left unchanged because Revert could not be verified. Restart Vexmora before trying Revert again."
                             : "Live was left unchanged because the Dub replacement could not be verified. Restart Vexmora before trying again.";
    reply.backupPath = r.preparedPath;
    // Nothing changed in the whole group, so the general error set above gives way to a text that
    // names the Dub to look at.
    if (v.isGroup() && v.cursor == 0 && v.request.unchanged && v.request.stoppedBeforeChange)
        return replyStoppedBeforeChange (v);
    if (v.isGroup())
    {
        reply.dubNumber = v.groupDub;
        reply.error = dubLabel (v.session, v.groupDub) + ": " + reply.error;
        // The cursor equals the number of Dubs verified before this one. With cursor 2 in a group
        // of 3 the text says that 2 of 3 went in, or went back, and that this Dub was left as it
        // was.
        if (v.cursor > 0)
        {
            reply.state = "partial";
            reply.error = juce::String (v.cursor) + " of " + juce::String (v.itemCount) + (v.isRevert ? " Dubs went back. " : " Dubs went in. ")
                          + shortDubLabel (v.session, v.groupDub) + " was left as it was. "
                          + (v.isRevert ? juce::String ("Press Revert again for the rest.")
                                        : "Press Revert to bring back the " + juce::String (v.cursor) + ".");
        }
    }
    context.note (workflow::RuntimeMessage::failure (reply.error));
    context.log ("\n\nLive bridge: replacement stopped before deletion was confirmed.");
    return false;
}

// The reply's dubNumber is the Dub at the cursor, while the text names the Dub Live found changed.
// The two can differ.
bool ReplacementFinalization::replyStoppedBeforeChange (Verification& v)
{
    const auto& request = v.request;
    // At least 1, so that the range given to jlimit below is never upside down, even for a session
    // that counts no Dubs.
    const int count = juce::jmax (1, v.session.dubCount());
    // 0 means that no Dub was named and becomes 1; other values are held within the range. With
    // three Dubs, 5 becomes 3.
    const int k = request.changedDub == 0 ? 1 : juce::jlimit (1, count, request.changedDub);
    auto& reply = v.reply;
    reply.dubNumber = v.groupDub;
    reply.state = "unchanged";
    reply.error = request.stoppedByLength
                      ? shortDubLabel (v.session, k) + ": its clip has empty space with no audio. Trim it to the audio, then press "
                            + (v.isRevert ? "Revert." : "Commit.") + " Nothing in Live changed."
                      : dubLabel (v.session, k)
                            + (v.isRevert ? " changed after Commit: moved, or undone in Live. Nothing was changed. If you moved it, move it back, then press Revert."
                                          : " changed after you added it. Your audio is safe. Nothing in Live was changed. Add it again, then press Commit.");
    context.note (workflow::RuntimeMessage::failure (reply.error));
    context.log (records::ActivityEntry() << "\n\nLive bridge: group stopped before any clip changed; " << records::ActivityEntry::clipName (dubLabel (v.session, k))
                                          << (request.stoppedByLength ? " does not fit its clip." : " moved."));
    return false;
}

// The last resort of finish(). The record ends as "recovered" if the prepared Dub can be shown to
// be back, and otherwise as "uncertain" with its active file left as it was.
bool ReplacementFinalization::settleUnverified (Verification& v)
{
    const auto& request = v.request;
    const auto& c = request.clip;
    auto& r = v.record;
    // If Live says that some clip settings could not be restored, a strict match would turn down a
    // recovery that did bring the audio back, so the looser one is used.
    const bool strictRecovery = ! request.recoveryDegraded;
    // Live's claim alone does not count: the clip must name the prepared file and match the
    // record, and the file must still have its recorded signature.
    const bool recovered = request.recovered && vexmora::platform::isSameFilePath (c.filePath, r.preparedPath) && observedClipMatches (r, c, strictRecovery)
                           && storage::fileMatchesSignatureAndPath (juce::File (r.preparedPath), r.prepared);
    if (recovered)
    {
        r.activePath = r.preparedPath;
        r.active = r.prepared;
        r.state = storage::RecoveryState::recovered;
    }
    else
        r.state = storage::RecoveryState::uncertain;
    r.pendingPath.clear();
    r.pending = {};
    r.operationId = v.operation;
    juce::String ignored;
    storage::writeRecoveryRecord (v.recordFile, r, ignored);
    // A proven recovery leaves the group "partial", because it is known what this Dub plays.
    // Otherwise the whole group is marked uncertain.
    if (v.isGroup())
        stopGroup (v.session, r.state == storage::RecoveryState::uncertain);
    endOperation (v);
    noteLastCompleted (v);
    auto& reply = v.reply;
    reply.ok = false;
    reply.failure = request.failure;
    reply.backupPath = r.preparedPath;
    reply.error = unverifiedSentence (request, v.isRevert);
    if (v.isGroup())
    {
        reply.dubNumber = v.groupDub;
        reply.error = dubLabel (v.session, v.groupDub) + ": " + reply.error;
    }
    context.note (workflow::RuntimeMessage::failure (reply.error));
    context.log (records::ActivityEntry() << "\n\nLive bridge: replacement failed. " << (request.failure.isNotEmpty() ? request.failure : reply.error)
                                          << " [observed clip: path=" << records::ActivityEntry::path (c.filePath) << " lengthBeats=" << juce::String (c.lengthBeats)
                                          << " startBeats=" << juce::String (c.startBeats) << " warping=" << (c.warping ? "1" : "0") << "]");
    return false;
}

// Ends a group early. Callers that settle the Dub at the cursor write its record before calling
// this, because that record is kept as it is.
void ReplacementFinalization::stopGroup (const vexmora::records::LiveSession& session, bool markUncertain)
{
    std::unique_ptr<PendingReplacement> pending;
    {
        const juce::ScopedLock sl (groupLock);
        // Moving the group out under the lock lets only one caller stop it; a second one finds
        // null and returns. The file work below then runs without the lock.
        pending = std::move (pendingGroup);
    }
    if (pending == nullptr)
        return;
    juce::String error;
    // Restores the Dubs after the cursor, which Live was not yet asked to change. With four Dubs
    // and cursor 1, items 2 and 3 get their earlier records back, while items 0 and 1 keep theirs.
    const bool putBack = storage::restoreMemberRecords (pending->items, (size_t) pending->cursor + 1, error);
    const auto files = sessionFiles (context.storage, session);
    storage::GroupRecord group;
    group.sessionId = session.sessionId;
    group.lifecycleId = files.key();
    group.operationId = pending->operationId;
    group.kind = pending->isRevert ? "revert" : "commit";
    // The || is evaluated before the ?:, so either a doubtful result or a failed restore makes the
    // group uncertain.
    group.state = markUncertain || ! putBack ? storage::GroupState::uncertain : storage::GroupState::partial;
    for (const auto& item : pending->items)
        group.members.push_back (item.dubNumber);
    // The group record is written even if the restore failed, because the write stands on the left
    // of the ||.
    if (! storage::writeGroupRecord (files.groupRecord(), group, error) || ! putBack)
        context.state.alignUncertainty.groupRecordsNotRestored();
    const int cursor = juce::jlimit (0, (int) pending->items.size() - 1, pending->cursor);
    context.log (records::ActivityEntry() << "\n\nLive bridge: group " << group.kind << " stopped at "
                                          << records::ActivityEntry::clipName (dubLabel (session, pending->items[(size_t) cursor].dubNumber)) << " (" << pending->cursor
                                          << " of " << (int) pending->items.size() << " verified); group record " << storage::groupStateText (group.state) << ".");
}

// Sets one timer for the whole hand-over; handNextGroupDubToLive does not start another. An empty
// operation id gets none, since the gate check would have nothing to match.
void ReplacementFinalization::armWatchdog (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                           bool isRevert, const juce::String& operationId, int dubCount,
                                           const workflow::LiveReplacement::Ticket& ticket)
{
    if (operationId.isEmpty())
        return;
    // The limit grows with the group: three Dubs get three times watchdogPerDubMs, and a count of
    // 0 is treated as 1.
    const int delay = juce::jmax (1, dubCount) * context.options.watchdogPerDubMs;
    // Request, session and ticket are captured as copies, because the timer fires long after the
    // caller has returned.
    auto arm = [this, request, session, isRevert, operationId, delay, ticket] {
        context.messages.afterDelay (delay, [this, request, session, isRevert, operationId, ticket] { onWatchdog (request, session, isRevert, operationId, ticket); });
    };
    // The timer is set from the message thread. From another thread the arming is posted, so the
    // delay counts from the moment that post runs.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        arm();
    else
        context.messages.post (std::move (arm));
}

void ReplacementFinalization::onWatchdog (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                                          const juce::String& operationId, const workflow::LiveReplacement::Ticket& ticket)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // In the usual case the operation was settled long ago, the gate no longer holds this id, and
    // the timer does nothing.
    if (context.host.isShuttingDown() || ! context.state.alignOperationGate.isIn (expectedState (isRevert), operationId))
        return;
    // A report being verified right now decides by itself.
    if (! context.state.liveReplacement.fireWatchdog (ticket))
        return;
    // This is the request that started the change, and abandonAfterTimeout takes the operation id
    // from the request, so the id is put into a copy.
    auto copy = request;
    copy.operationId = operationId;
    records::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = isRevert ? "revertResult" : "commitResult";
    reply.lifecycleId = request.lifecycleId;
    // No one is waiting for this reply. The user learns of the timeout through the message that
    // abandonAfterTimeout posts.
    abandonAfterTimeout (copy, session, isRevert, reply, true);
}

// Gives up on an operation, either from the worker when finish() did not start in time or from the
// watchdog when no report came. With noReport set, the text asks the user to check in Live what
// the Dub plays.
void ReplacementFinalization::abandonAfterTimeout (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                   bool isRevert, records::CommandResponse& reply, bool noReport)
{
    const auto operation = request.operationId;
    // Something else has settled the operation in the meantime. Its records and gate are left
    // alone, and only the reply is filled.
    if (operation.isEmpty() || ! context.state.alignOperationGate.isIn (expectedState (isRevert), operation))
    {
        reply.ok = false;
        reply.error = "Commit/Revert verification timed out. Restart Vexmora before trying again.";
        return;
    }
    // Has to be read before stopGroup, which empties pendingGroup. If the time runs out at the
    // second of three Dubs, that Dub becomes uncertain, the third gets its earlier record back and
    // the group is marked uncertain.
    const int groupDub = groupDubAtCursor (operation);
    storage::RecoveryRecord r;
    juce::String writeError, lookupError;
    if (markOperationUncertain (session, operation, groupDub, r, writeError, lookupError))
    {
        reply.backupPath = r.preparedPath;
        reply.failure = writeError;
    }
    context.state.liveReplacement.abandon (workflow::LiveReplacement::Product::align);
    if (groupDub >= 1)
        stopGroup (session, true);
    context.state.alignUncertainty.resultUnproven();
    context.state.alignOperationGate.finish (operation);
    reply.ok = false;
    reply.state = "uncertain";
    // Without a report Live may have done the change or not (the answer may never have reached
    // it): the user looks at what the Dub plays.
    reply.error = noReport ? "Live has not reported the " + verb (isRevert) + ", so it may not have changed the Dub. Check in Live whether the "
                                 + (isRevert ? "Dub plays its original audio" : "Dub plays the aligned audio")
                                 + ", then use Troubleshooting > Clear unfinished changes."
                           : "Commit/Revert verification timed out. Audio was kept. " + wayOutOfUnfinished;
    postReport (workflow::RuntimeMessage::failure (reply.error), "\n\nLive bridge: replacement finalization timed out; recovery was marked uncertain.");
}

// The callers may be on a worker thread, so the message, the log line and the session view are
// posted to the message thread. These paths end the gate directly instead of through endOperation,
// so the quit check is made here.
void ReplacementFinalization::postReport (const workflow::RuntimeMessage& message, const juce::String& logLine)
{
    context.messages.post ([this, message, logLine] {
        context.note (message);
        context.log (logLine);
        context.showSession (nullptr);
        context.host.quitIfLiveGone();
    });
}

// The bridge may have moved on to another session by now. Its Dubs and tracks must not be mixed
// with this request, so in that case only the session id is kept.
vexmora::records::LiveSession ReplacementFinalization::sessionOf (const records::CommandRequest& request) const
{
    auto session = context.bridge.getSession();
    if (session.sessionId != request.sessionId)
    {
        session = {};
        session.sessionId = request.sessionId;
    }
    return session;
}

// Undoes the preparation when the request did not get to Live. Since no clip was touched, the
// records go back to what they were, and the uncertainty is not raised unless a group's records
// cannot be restored.
void ReplacementFinalization::notHandedOver (const records::CommandRequest& request, bool isRevert, const juce::String& operation)
{
    auto& gate = context.state.alignOperationGate;
    // The gate is checked first, so a hand-over of another operation is not withdrawn. If the
    // withdrawal is refused, nothing is put back, because the operation is then for others to
    // settle.
    if (! gate.isIn (expectedState (isRevert), operation)
        || ! context.state.liveReplacement.withdraw (workflow::LiveReplacement::Product::align, operation))
        return;
    std::unique_ptr<PendingReplacement> group;
    {
        const juce::ScopedLock sl (groupLock);
        if (pendingGroup != nullptr && pendingGroup->operationId == operation)
            group = std::move (pendingGroup);
    }
    if (group != nullptr && ! group->items.empty())
        putGroupBack (*group);
    else
        putDubRecordBack (sessionOf (request), operation);
    // The records are put back before the gate opens, so that "press again" starts from settled
    // files.
    gate.finish (operation);
    const auto what = verb (isRevert);
    postReport (workflow::RuntimeMessage::failure ("The " + what + " did not reach Live: the Vexmora device had stopped waiting "
                                                                   "for it. No Live change was made. Press "
                                                   + what + " again."),
                "\n\nLive bridge: the " + what + " never reached the Live device (it had closed the connection); "
                                                 "no Live change was made, and the records are as they were before it.");
}

// Needs at least one item, which the caller has checked, because the lowest-numbered one is used
// to find the group's folder.
void ReplacementFinalization::putGroupBack (const PendingReplacement& group)
{
    // Every Dub back to its record from before; the group did not begin.
    juce::String error;
    const bool putBack = storage::restoreMemberRecords (group.items, 0, error);
    const auto first = std::min_element (group.items.begin(), group.items.end(),
                                         [] (const auto& a, const auto& b) { return a.dubNumber < b.dubNumber; });
    // Dub 1's record lies in the same folder as group.json, the other Dubs' records one folder
    // deeper. For those the step up to the parent comes first, so both cases lead to the same
    // file.
    const auto groupFile = (first->dubNumber < 2 ? first->recoveryFile : first->recoveryFile.getParentDirectory()).getSiblingFile ("group.json");
    storage::GroupRecord record;
    const auto read = storage::readGroupRecord (groupFile, record, error);
    context.logDamagedRecord (groupFile, read, error, "its state was not changed");
    // Only a readable group record of this same operation is changed, and just its state.
    // "partial" here also covers a group in which no Dub was changed.
    if (read == storage::RecordRead::valid && record.operationId == group.operationId)
    {
        record.state = putBack ? storage::GroupState::partial : storage::GroupState::uncertain;
        if (! storage::writeGroupRecord (groupFile, record, error) || ! putBack)
            context.state.alignUncertainty.groupRecordsNotRestored();
    }
}

// Puts back a single Dub, hence the 0. A record that is already settled, or marked uncertain, is
// not overwritten, since that state was reached on other evidence than this.
void ReplacementFinalization::putDubRecordBack (const vexmora::records::LiveSession& session, const juce::String& operation)
{
    storage::RecoveryRecord r;
    juce::File file;
    juce::String lookupError, error;
    if (readDubRecord (session, operation, 0, r, file, lookupError) && r.operationId == operation && storage::isUnfinishedRecoveryState (r.state)
        && r.state != storage::RecoveryState::uncertain)
    {
        r.pendingPath.clear();
        r.pending = {};
        // Works because starting a change leaves activePath as it was: the state can be read from
        // the file the clip still plays.
        r.state = stateLeftAsItWas (r);
        storage::writeRecoveryRecord (file, r, error); // a record left pending keeps ALIGN blocked by itself
    }
}

// Called for a result that was refused before it was verified. The clip may have changed without
// proof, so the Dub, and its group if there is one, are marked uncertain.
void ReplacementFinalization::reject (const records::CommandRequest& request, const juce::String& reason)
{
    // Edit results have no ALIGN record or gate to settle here; only their hand-over is dropped.
    if (request.command == records::Command::editCommitResult || request.command == records::Command::editRevertResult)
    {
        context.state.liveReplacement.abandon (workflow::LiveReplacement::Product::edit);
        return;
    }
    // Whatever is not a Revert result is treated as a Commit, and the gate check below turns it
    // away if no Commit with this id is running.
    const bool isRevert = request.command == records::Command::revertResult;
    const auto operation = request.operationId;
    // A report is being verified: it decides; a duplicate or late one changes nothing.
    if (context.state.liveReplacement.isFinishing())
        return;
    if (operation.isEmpty() || ! context.state.alignOperationGate.isIn (expectedState (isRevert), operation))
        return;
    const auto session = sessionOf (request);
    // The group's Dub at the cursor is the one whose report was refused.
    const int groupDub = groupDubAtCursor (operation);
    juce::String note;
    storage::RecoveryRecord r;
    juce::String writeError, lookupError;
    // The uncertain state may not have reached the disk even when this returns true, so a write
    // error is added to the log line. A failed lookup is noted in the same way.
    if (markOperationUncertain (session, operation, groupDub, r, writeError, lookupError))
    {
        if (writeError.isNotEmpty())
            note = " Could not persist uncertain replacement recovery: " + writeError;
    }
    else if (lookupError.isNotEmpty())
        note = " Recovery lookup: " + lookupError;
    // Comes after the Dub at the cursor has been marked, so its uncertain record stays while the
    // later Dubs get theirs back.
    if (groupDub >= 1)
        stopGroup (session, true);
    context.state.liveReplacement.abandon (workflow::LiveReplacement::Product::align);
    context.state.alignUncertainty.resultUnproven();
    context.state.alignOperationGate.finish (operation);
    // The reason goes to the log only; the user sees the general sentence about uncertain
    // recovery. An empty reason is replaced by a standard one.
    const auto detail = (reason.isNotEmpty() ? reason : juce::String ("The Live replacement result was rejected before verification.")) + note;
    postReport (workflow::RuntimeMessage::blocked ("ALIGN recovery is uncertain. Audio was kept. " + wayOutOfUnfinished),
                "\n\nLive bridge: replacement finalization was rejected. " + detail);
}
} // namespace vexmora::alignflow
