#include "alignflow/align-workflow.h"

#include "platform/thread-check.h"
#include "storage/live-folders.h"

AlignWorkflow::AlignWorkflow (WorkflowHost& hostToUse, WorkflowState& sharedState, const StorageLayout& storageLayout,
                              LiveBridgeServer& bridge, DeviceLease& deviceLease)
    : host (hostToUse), state (sharedState), storage (storageLayout), bridgeServer (bridge), lease (deviceLease)
{
}

//---------------------------------------------------------------------------------------------
bool AlignWorkflow::admitSelectionChange (const bridge::CommandRequest&, juce::String&)
{
    // Nothing can hold the selection yet: no ALIGN operation or replacement is ever started.
    return true;
}

bridge::CommandResponse AlignWorkflow::handleLiveBridgeAction (const bridge::CommandRequest&, const bridge::LiveSession&,
                                                               bridge::CommandResponse reply)
{
    reply.error = "Action handler not configured.";
    return reply;
}

bool AlignWorkflow::validateResultLease (const juce::String& lifecycleId, juce::String& message) const
{
    const juce::ScopedLock sl (state.replacementLock);
    if (state.replacementPending && lifecycleId.isNotEmpty() && lifecycleId == state.replacementOwner)
        return true;
    message = "This Live device did not start the pending replacement. Files were kept.";
    return false;
}

void AlignWorkflow::rejectReplacementFinalization (const bridge::CommandRequest&, const juce::String&)
{
    // Reached only for the owner of a pending replacement (validateResultLease), and nothing
    // starts a replacement yet; finishing one, and marking it uncertain here, comes with it.
}

//---------------------------------------------------------------------------------------------
void AlignWorkflow::handleLiveSessionChange (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                             bridge::PreparationTicket ticket)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Until the clips are imported, a session edit is kept as the device sent it.
    if (host.isShuttingDown())
    {
        bridgeServer.completePreparation (ticket, request.id, request.cmd, request.sessionId, bridgeServer.getSession(), false,
                                          "ALIGN is shutting down.");
        return;
    }
    host.setLiveConnected (true);
    host.appendActivity ("\nLive session: " + request.cmd + " (Guide " + (candidate.hasGuide ? "set" : "not set") + ", "
                         + juce::String (candidate.dubCount()) + " Dub" + (candidate.dubCount() == 1 ? "" : "s") + ")");
    bridgeServer.completePreparation (ticket, request.id, request.cmd, request.sessionId, candidate, true, {});
}

void AlignWorkflow::applyLeaseStateUpdate()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto snapshot = lease.snapshot();
    bridgeServer.setLeaseStatus (snapshot.owner, snapshot.present, snapshot.generation);

    if (snapshot.owner.isNotEmpty())
        leaseOwnerSeen = true;
    if (snapshot.owner != lastLeaseOwner)
    {
        host.appendActivity (snapshot.owner.isNotEmpty() ? "\nALIGN device lease: owned by a Live device."
                                                         : "\nALIGN device lease: no Live device owns ALIGN.");
        if (snapshot.owner.isEmpty() && lastLeaseOwner.isNotEmpty())
            host.setLiveConnected (false);
    }
    lastLeaseOwner = snapshot.owner;
    host.quitIfLiveGone();
}

//---------------------------------------------------------------------------------------------
juce::File AlignWorkflow::chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder,
                                                   const juce::String& label)
{
    return ::chooseCommitDestination (setPath, fallbackFolder, label, storage.root(), liveOwnFolders(),
                                      [this] (const juce::String& line) { host.appendActivity (line); });
}
