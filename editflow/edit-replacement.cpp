#include "editflow/edit-replacement.h"

#include "editflow/edit-session-start.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"
#include "storage/clip-file-reference.h"
#include "storage/live-folders.h"

namespace vexmora::editflow
{
using records::Command;

namespace
{
const char* const lateWhy = "was ready only after the Live device had stopped waiting for it";
} // namespace

records::CommandResponse EditReplacement::replace (const records::CommandRequest& request, records::CommandResponse reply)
{
    const bool isRevert = request.command == Command::editRevert;
    const auto resolved = storage::resolveClipFileReference (request.projectPath);
    const auto setPath = resolved.existsAsFile() ? resolved : juce::File();
    auto job = std::make_shared<EditJob>();
    const auto end = edit.hop.run ([this, request, isRevert, job, setPath] { applyEditReplacement (request, isRevert, job, setPath); },
                                   edit.limits.replaceMs);
    if (end == core::HopEnd::stillRunning)
        job->wait (edit.limits.replaceWaitMs);
    // Not taken here, a job still running ends its change before Live once it finds this
    // worker gone (applyEditReplacement): Live is asked nothing and nothing stays pending.
    const auto r = job->take();
    if (! r)
    {
        reply.error = reply.message = EditMessageHop::timedOutText;
        return reply;
    }
    if (! r->ok)
    {
        reply.error = r->error.isNotEmpty() ? r->error : juce::String (isRevert ? "EDIT recovery was refused." : "EDIT Commit was refused.");
        reply.message = reply.error;
        return reply;
    }
    edit.state.liveReplacement.begin (request.lifecycleId, workflow::LiveReplacement::Product::edit, request.id);
    const auto s = edit.module->sessionSpecCopy();
    reply.ok = true;
    reply.state = "applying";
    reply.operationId = request.id;
    reply.commitPath = reply.targetPath = r->commitPath;
    reply.backupPath = r->backupPath;
    reply.expectedPath = s.preparedFile.getFullPathName();
    reply.trackIndex = r->trackIndex;
    reply.startBeats = r->startBeats;
    reply.clipName = request.clip.name;
    reply.warpedCopyPath = s.warpedCopyPath;
    reply.message = r->message;
    return reply;
}

void EditReplacement::applyEditReplacement (const records::CommandRequest& request, bool isRevert, const std::shared_ptr<EditJob>& job,
                                            const juce::File& setPath)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    EditJob::Result r;
    if (! edit.module->isSessionOpen())
    {
        r.error = "No EDIT session is open.";
        job->finish (r);
        return;
    }
    const auto s = edit.module->sessionSpecCopy();
    const auto fallback = s.preparedFile.getParentDirectory().getChildFile ("committed");
    const auto destination = storage::chooseCommitDestination (setPath.existsAsFile() ? setPath.getFullPathName() : request.projectPath, fallback,
                                                               "EDIT", edit.storage.root(), storage::liveOwnFolders(),
                                                               [&host = edit.host] (const juce::String& line) { host.appendActivity (line); });
    edit.module->commitController().setCommittedFolder (destination);

    edit::EditCommitController::RenderRequest out;
    r.ok = isRevert ? edit.module->revert (request.id, out, r.error) : edit.module->commit (request.id, out, r.error);
    if (r.ok && job->isAbandoned())
    {
        // The render outlasted the worker's wait and the device was told it timed out: the
        // change ends here, before it is recorded, and Live is never asked.
        endBeforeLive (request.id, isRevert, false, lateWhy);
        job->finish (r);
        return;
    }
    if (r.ok)
    {
        r.commitPath = out.outputFile.getFullPathName();
        r.backupPath = s.preparedFile.getFullPathName();
        r.trackIndex = s.trackIndex;
        r.startBeats = s.startBeats;
        r.message = isRevert ? "Applying prepared original..." : "Applying edited clip...";
        // Live is changed only once the change is recorded: without a record, a crash while Live
        // replaces the clip would leave nothing that holds it.
        if (! edit.holds.writeEditRecovery (isRevert ? storage::RecoveryState::pendingRevert : storage::RecoveryState::pendingCommit, s, request.id, r.commitPath))
        {
            r.ok = false;
            r.error = edit.holds.setAsideFailed()
                          ? "EDIT could not keep another clip's unverified record safe. Live was not changed; the EDIT session was closed for safety."
                      : s.warpedCopyPath.isNotEmpty()
                          ? "EDIT recovery could not be saved for the baked warped clip. Live was not changed; the EDIT session was closed for safety."
                          : "EDIT recovery could not be saved. Live was not changed; the EDIT session was closed for safety.";
            edit.module->closeSession();
            publishEditFlags (edit.bridge, edit.module.get());
            edit.host.quitIfLiveGone();
        }
        else
        {
            vexmora::platform::stopHereIfTestAsks ("edit-before-apply"); // recorded, the device not yet told
        }
    }
    // The worker gave up between the record and this answer: Live was asked nothing, so the
    // record goes back to what the clip still is.
    if (! job->finish (r) && r.ok)
        endBeforeLive (request.id, isRevert, true, lateWhy);
}

void EditReplacement::endBeforeLive (const juce::String& operation, bool isRevert, bool recorded, const juce::String& why)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    edit::EditCommitController::LiveResult never;
    never.ok = false;
    never.unchanged = true;
    never.oldClipDeleted = false;
    never.failure = why;
    juce::String ignored;
    edit.module->handleLiveResult (operation, never, ignored);
    if (recorded)
        edit.holds.updateEditRecovery (operation, isRevert ? storage::RecoveryState::committed : storage::RecoveryState::reverted);
    edit.holds.heldClipCount (true);
    log (juce::String ("\nEDIT: the ") + (isRevert ? "Revert" : "Commit") + " " + why + ". No Live change was made; the clip is as it was.");
    refreshPage();
    edit.host.quitIfLiveGone();
}

records::CommandResponse EditReplacement::result (const records::CommandRequest& request, records::CommandResponse reply)
{
    const bool isRevert = request.command == Command::editRevertResult;
    const auto s = edit.module->sessionSpecCopy();
    const double tempo = request.tempo > 0.0 ? request.tempo : 120.0;
    const double rate = s.sampleRate > 0.0 ? s.sampleRate : 48000.0;
    edit::EditCommitController::LiveResult live;
    live.ok = request.operationOk;
    live.clipPath = request.clip.filePath;
    live.startSamples = EditSessionStart::beatsToSamples (request.clip.startBeats, tempo, rate);
    live.lengthSamples = EditSessionStart::beatsToSamples (request.clip.lengthBeats, tempo, rate);
    live.warpDisabled = ! request.clip.warping;
    live.unchanged = request.unchanged;
    live.oldClipDeleted = request.oldClipDeleted;
    live.failure = request.failure;
    const auto operationId = request.operationId.isNotEmpty() ? request.operationId : request.id;
    reply.operationId = operationId;
    reply.state = "error";

    // A result that has arrived is judged before any verdict on the wait for it: neither the
    // replacement's watchdog nor the module's own wait for Live ends it while it is queued.
    if (! edit.state.liveReplacement.beginVerifying (edit.host.isShuttingDown()))
    {
        reply.error = "EDIT could not verify the Live replacement.";
        return reply;
    }
    edit.module->noteResultWaiting (true);
    auto job = std::make_shared<EditJob>();
    const EditCommandClip clip { s.trackIndex, s.startBeats, s.lengthBeats };
    const bool unchanged = request.unchanged && ! request.oldClipDeleted;
    std::function<void()> judge = [this, operationId, live, job, isRevert, unchanged, clip] {
        runEditResultJob (operationId, live, job, isRevert, unchanged, clip);
    };
    const auto end = edit.hop.run (judge, edit.limits.resultMs);
    if (end == core::HopEnd::shuttingDown)
    {
        // Nothing was judged: the record stays pending for the next start to resolve.
        edit.module->noteResultWaiting (false);
        edit.state.liveReplacement.endVerifying();
    }
    else if (end == core::HopEnd::notStartedInTime)
    {
        // The message thread was held up past the limit (a stall): the result is still judged
        // when the message thread gets to it, and settles the record by itself.
        edit.hop.post (std::move (judge));
    }
    if (end == core::HopEnd::notStartedInTime || end == core::HopEnd::stillRunning)
        job->wait (edit.limits.resultWaitMs);
    // Not taken here, the job still settles the record, the hold and the replacement when it
    // ends; only this answer goes without its verdict.
    const auto r = job->take();

    reply.ok = r && r->ok;
    reply.error = r ? r->error : juce::String();
    reply.message = r ? r->message : juce::String();
    if (! reply.ok && reply.error.isEmpty())
        reply.error = "EDIT could not verify the Live replacement.";
    if (reply.ok)
        reply.state = r->state;
    return reply;
}

void EditReplacement::notHandedOver (const records::CommandRequest& request, const records::CommandResponse& reply)
{
    const bool isRevert = request.command == Command::editRevert;
    const auto operation = reply.operationId;
    if (! edit.state.liveReplacement.withdraw (workflow::LiveReplacement::Product::edit, operation))
        return;
    // Nobody waits for this: it runs whenever the message thread gets to it.
    edit.hop.post ([this, isRevert, operation] {
        endBeforeLive (operation, isRevert, true, "never reached the Live device (it had closed the connection)");
    });
}

void EditReplacement::runEditResultJob (const juce::String& operationId, const edit::EditCommitController::LiveResult& live,
                                        const std::shared_ptr<EditJob>& job, bool isRevert, bool unchanged, EditCommandClip clip)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    EditJob::Result r;
    r.ok = edit.module->handleLiveResult (operationId, live, r.error);
    r.message = edit.module->lastError();
    r.state = engagedWord (*edit.module);
    edit.module->noteResultWaiting (false);
    edit.state.liveReplacement.finish (workflow::LiveReplacement::Product::edit, operationId);
    edit.state.liveReplacement.endVerifying();

    // The record's end, here where records are written, whether or not the worker still waits.
    auto recordState = storage::RecoveryState::uncertain;
    if (r.ok)
        recordState = isRevert ? storage::RecoveryState::reverted : storage::RecoveryState::committed;
    else if (unchanged)
        recordState = isRevert ? storage::RecoveryState::committed : storage::RecoveryState::reverted;
    edit.holds.updateEditRecovery (operationId, recordState);
    if (recordState == storage::RecoveryState::uncertain)
        edit.holds.noteUncertainResult (clip);
    edit.holds.heldClipCount (true);
    refreshPage();
    edit.host.quitIfLiveGone(); // the replacement no longer holds the program
    job->finish (r);
}

bool EditReplacement::acceptsResultFrom (const juce::String& lifecycleId) const
{
    const auto handedOver = edit.state.liveReplacement.currentTicket();
    return lifecycleId.isNotEmpty() && handedOver.isValid() && handedOver.product == workflow::LiveReplacement::Product::edit
           && lifecycleId == handedOver.owner;
}

void EditReplacement::checkPendingReplacement()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto handedOver = edit.state.liveReplacement.currentTicket();
    if (! handedOver.isValid() || handedOver.product != workflow::LiveReplacement::Product::edit
        || juce::Time::currentTimeMillis() - handedOver.askedAtMs < edit.limits.pendingWatchdogMs
        || ! edit.state.liveReplacement.fireWatchdog (handedOver))
        return;
    // Live did not answer in time: the change may or may not have happened, so the clip stays
    // held. A late result from the same device is still taken and may settle the record.
    settleUnreported (handedOver.operationId, "\nEDIT: Live did not report the replacement in time. The clip stays held until you check it in Live.");
}

void EditReplacement::deviceGone (const juce::String& lifecycleId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto handedOver = edit.state.liveReplacement.currentTicket();
    if (lifecycleId.isEmpty() || ! handedOver.isValid() || handedOver.product != workflow::LiveReplacement::Product::edit
        || handedOver.owner != lifecycleId || ! edit.state.liveReplacement.fireWatchdog (handedOver))
        return;
    // Its lease has ended: the watchdog's verdict now rather than in a minute. As after the
    // watchdog, a result that device still sends is taken and may settle the record.
    settleUnreported (handedOver.operationId,
                      "\nEDIT: the Live device went away before it reported the replacement. The clip stays held until you check it in Live.");
}

void EditReplacement::settleUnreported (const juce::String& operation, const juce::String& line)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    edit.holds.updateEditRecovery (operation, storage::RecoveryState::uncertain);
    // The module's own wait ends with the hand-over: it would otherwise keep the clip from being
    // cleared until its minute ran out, and then say the Set may have been modified.
    edit.module->endLiveWaitUnreported (operation);
    log (line);
    edit.holds.heldClipCount (true);
    refreshPage();
    edit.host.quitIfLiveGone();
}
} // namespace vexmora::editflow
