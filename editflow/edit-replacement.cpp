#include "editflow/edit-replacement.h"

#include "editflow/edit-session-start.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"
#include "storage/clip-file-reference.h"
#include "storage/live-folders.h"

namespace vexmora::editflow
{
using records::Command;

records::CommandResponse EditReplacement::replace (const records::CommandRequest& request, records::CommandResponse reply)
{
    const bool isRevert = request.command == Command::editRevert;
    const auto resolved = storage::resolveClipFileReference (request.projectPath);
    const auto setPath = resolved.existsAsFile() ? resolved : juce::File();
    auto job = std::make_shared<EditJob>();
    juce::String error;
    if (! edit.hop.run ([this, request, isRevert, job, setPath] { applyEditReplacement (request, isRevert, job, setPath); },
                        edit.limits.replaceMs, error))
    {
        reply.error = reply.message = error;
        return reply;
    }
    job->wait (edit.limits.replaceWaitMs);
    const auto r = job->take();
    if (! r || ! r->ok)
    {
        reply.error = r && r->error.isNotEmpty() ? r->error
                                                 : juce::String (isRevert ? "EDIT recovery was refused." : "EDIT Commit was refused.");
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
    job->finish (r);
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

    auto job = std::make_shared<EditJob>();
    juce::String error;
    if (edit.hop.run ([this, operationId, live, job] { runEditResultJob (operationId, live, job); },
                      edit.limits.resultMs, error))
        job->wait (edit.limits.resultWaitMs);
    const auto r = job->take();

    edit.state.liveReplacement.finish (workflow::LiveReplacement::Product::edit, operationId);

    reply.operationId = operationId;
    reply.ok = r && r->ok;
    reply.error = r ? r->error : juce::String();
    reply.message = r ? r->message : juce::String();
    if (! reply.ok && reply.error.isEmpty())
        reply.error = "EDIT could not verify the Live replacement.";
    reply.state = ! reply.ok ? "error" : engagedWord (*edit.module);

    // The record's end, on the message thread where records are written.
    auto recordState = storage::RecoveryState::uncertain;
    if (reply.ok)
        recordState = isRevert ? storage::RecoveryState::reverted : storage::RecoveryState::committed;
    else if (request.unchanged && ! request.oldClipDeleted)
        recordState = isRevert ? storage::RecoveryState::committed : storage::RecoveryState::reverted;
    edit.hop.run ([this, operationId, recordState, s] {
        edit.holds.updateEditRecovery (operationId, recordState);
        if (recordState == storage::RecoveryState::uncertain)
            edit.holds.noteUncertainResult ({ s.trackIndex, s.startBeats, s.lengthBeats });
        edit.holds.heldClipCount (true);
        edit.host.quitIfLiveGone(); // the replacement no longer holds the program
    },
                  edit.limits.resultMs, error);
    return reply;
}

void EditReplacement::notHandedOver (const records::CommandRequest& request, const records::CommandResponse& reply)
{
    const bool isRevert = request.command == Command::editRevert;
    const auto operation = reply.operationId;
    if (! edit.state.liveReplacement.withdraw (workflow::LiveReplacement::Product::edit, operation))
        return;
    juce::String error;
    edit.hop.run ([this, isRevert, operation] {
        edit::EditCommitController::LiveResult never;
        never.ok = false;
        never.unchanged = true;
        never.oldClipDeleted = false;
        never.failure = "the answer never reached the Live device";
        juce::String ignored;
        edit.module->handleLiveResult (operation, never, ignored);
        edit.holds.updateEditRecovery (operation, isRevert ? storage::RecoveryState::committed : storage::RecoveryState::reverted);
        edit.holds.heldClipCount (true);
        log (juce::String ("\nEDIT: the ") + (isRevert ? "Revert" : "Commit")
             + " never reached the Live device (it had closed the connection). No Live change was made; the clip is as it was.");
        refreshPage();
        edit.host.quitIfLiveGone();
    },
                  edit.limits.resultMs, error);
}

void EditReplacement::runEditResultJob (const juce::String& operationId, const edit::EditCommitController::LiveResult& live,
                                        const std::shared_ptr<EditJob>& job)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    EditJob::Result r;
    r.ok = edit.module->handleLiveResult (operationId, live, r.error);
    r.message = edit.module->lastError();
    refreshPage();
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
    const auto operation = handedOver.operationId;
    // Live did not answer in time: the change may or may not have happened, so the clip stays
    // held. A late result from the same device is still taken and may settle the record.
    edit.holds.updateEditRecovery (operation, storage::RecoveryState::uncertain);
    log ("\nEDIT: Live did not report the replacement in time. The clip stays held until you check it in Live.");
    edit.holds.heldClipCount (true);
    refreshPage();
    edit.host.quitIfLiveGone();
}
} // namespace vexmora::editflow
