#pragma once

#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "records/bridge-records.h"
#include "storage/storage-layout.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <atomic>

// The main window's ALIGN side: the device's ALIGN commands and session edits, the device
// lease as ALIGN sees it, and where committed audio goes. The window creates it after the
// bridge, the lease and the shared workflow state, and routes the bridge's calls to it.
//
// Not built yet: a session edit is kept as the device sent it (no audio is imported), every
// session edit is admitted, and the ALIGN commands are answered "Action handler not
// configured.". The ALIGN workflow fills these in.
//
// Threads: the bridge calls admitSelectionChange, handleLiveBridgeAction, validateResultLease
// and rejectReplacementFinalization on its worker threads; they read the shared state only
// under its rules (workflow-state.h) and hand real work to the message thread.
// handleLiveSessionChange and applyLeaseStateUpdate run on the message thread only.
// chooseCommitDestination and hasSeenLeaseOwner may run on any thread.
class AlignWorkflow
{
public:
    // Everything is borrowed: the window owns it all and outlives this object; the bridge and
    // the lease are stopped before this object goes.
    AlignWorkflow (WorkflowHost& host, WorkflowState& state, const StorageLayout& storage, LiveBridgeServer& bridge,
                   DeviceLease& lease);

    //-- Bridge worker threads --------------------------------------------------------------------
    // Whether the selected clips may change at all (false fills the refusal).
    bool admitSelectionChange (const bridge::CommandRequest& request, juce::String& message);
    // The ALIGN, status and EDIT commands; the reply comes started by the bridge.
    bridge::CommandResponse handleLiveBridgeAction (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                    bridge::CommandResponse reply);
    // A result command is accepted only from the device that started the pending replacement.
    bool validateResultLease (const juce::String& lifecycleId, juce::String& message) const;
    // A result command from the replacement's owner was refused before it reached the handler.
    void rejectReplacementFinalization (const bridge::CommandRequest& request, const juce::String& reason);

    //-- Message thread ---------------------------------------------------------------------------
    // A session edit the bridge waits for; answered exactly once through completePreparation.
    void handleLiveSessionChange (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                  bridge::PreparationTicket ticket);
    // The device lease changed: publish it on the bridge's status board and log a new owner.
    void applyLeaseStateUpdate();

    //-- Any thread -------------------------------------------------------------------------------
    // The folder for committed audio of a Set (its Project's Samples/Imported, or the fallback),
    // with the reason in the activity log; label ("ALIGN" or "EDIT") starts each log line.
    juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label);
    // A device has owned the program in this run (so its going away may end the program).
    bool hasSeenLeaseOwner() const { return leaseOwnerSeen.load(); }

private:
    WorkflowHost& host;
    WorkflowState& state;
    const StorageLayout& storage;
    LiveBridgeServer& bridgeServer;
    DeviceLease& lease;

    std::atomic<bool> leaseOwnerSeen { false };
    juce::String lastLeaseOwner; // message thread

    JUCE_DECLARE_NON_COPYABLE (AlignWorkflow)
};
