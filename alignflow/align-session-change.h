#pragma once

#include "alignflow/align-engine-services.h"
#include "alignflow/align-capture-sequence.h"
#include "alignflow/clip-audio-import.h"
#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "records/bridge-records.h"
#include "workflow/device-connection.h"
#include "workflow/edit-workflow-side.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vexmora::alignflow
{
// The session edits as ALIGN takes them: the bridge worker's precheck, the change itself on the
// message thread (the gate's "preparing", the integration, the clips' import and placement, the
// engine load, and the one answer the waiting worker gets), the clips last opened in VocAlign
// and the request last completed, which a Commit and a repeated request are checked against,
// and the device lease as ALIGN sees it.
//
// Threads:
// - Bridge workers: admitSelectionChange. Any thread: rememberedSelectionKey,
//   lastCompletedRequestId and setLastCompletedRequestId (under selectionLock),
//   checkDubAddition (it asks the engine only for the active integration).
// - Message thread: everything else.
class AlignSessionChange : public workflow::DeviceConnection::Listener
{
public:
    // What the change asks of the workflow that owns it.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // Any thread.
        virtual bool isAlignRecoveryUncertain() const = 0;
        // Any thread: with a refusal because of the uncertainty, where the user gets out of it.
        virtual void logWayOutOfUncertainty() = 0;
        // Message thread: the flag is raised when a pending ALIGN replacement or a record on
        // disk can no longer be proven.
        virtual void latchUncertainty() = 0;
        // Message thread: a replacement is pending and this lease owner may still finish it (an
        // empty owner: nobody took over).
        virtual bool leaseMatchesPendingReplacement (const juce::String& leaseOwner) const = 0;
        // Message thread: the clip rows and status texts follow this session (null: the bridge's).
        virtual void showSession (const vexmora::records::LiveSession* session) = 0;
        // Message thread: the last verified Commit or Revert no longer speaks for this session.
        virtual void forgetVerifiedResult() = 0;
    };

    // Borrowed, all of it outlives this object; the bridge and the lease are stopped before it goes.
    AlignSessionChange (workflow::WorkflowHost& host, workflow::WorkflowState& state, bridge::LiveBridgeServer& bridge, bridge::DeviceLease& lease, const storage::StorageLayout& storage,
                        ClipAudioImport& clipImport,
                        AlignCaptureSequence& capture, AlignWindow& window, Owner& owner);

    // Neighbours, set before the bridge starts (null: not there).
    void setEngine (AlignEngineServices* engineToUse) { engine = engineToUse; }
    void setEditSide (workflow::EditWorkflowSide* editToUse) { editSide = editToUse; }

    //-- Bridge workers ---------------------------------------------------------------------------
    bool admitSelectionChange (const records::CommandRequest& request, juce::String& message);

    //-- Message thread ---------------------------------------------------------------------------
    void handleLiveSessionChange (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                                  bridge::PreparationTicket ticket);
    // ALIGN's reaction to the lease (its log lines, latch and status texts).
    void deviceLeaseChanged (const bridge::DeviceLease::Snapshot& lease) override;
    void clearLiveSessionState();
    void rememberSelection (const juce::String& key);

    //-- Any thread -------------------------------------------------------------------------------
    bool checkDubAddition (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate, juce::String& error) const;
    juce::String rememberedSelectionKey() const;
    juce::String lastCompletedRequestId() const;
    void setLastCompletedRequestId (const juce::String& id);

private:
    // One session edit, from the bridge's request to its one answer.
    struct Edit;

    //-- A session edit's steps, in order (message thread) -----------------------------------------
    // Not while shutting down or while the editor holds the user's work; Dubs and numbers the
    // device may send.
    bool admitEdit (Edit& edit);
    bool claimGate (Edit& edit);
    // A Clear: true when the edit was one, and it is answered.
    bool clearRoles (Edit& edit);
    // The engine takes the integration the user's choice and the discovered plug-ins make active.
    bool activateIntegration (Edit& edit);
    // The clips' working audio, waveforms and shared placement; a failure leaves no working file.
    bool prepareClipAudio (Edit& edit);
    void loadEngineAndAnswer (Edit& edit);
    void loadEngine (Edit& edit);

    void answer (const Edit& edit, bool ok, const vexmora::records::LiveSession& session, const juce::String& message);
    // The refusal with the session the bridge keeps.
    void refuse (const Edit& edit, const juce::String& sentence);
    // The device stopped waiting: nothing of this edit may take effect.
    bool abandoned (const Edit& edit) const;
    void dropAbandoned (Edit& edit);
    void failImport (Edit& edit, const juce::String& code, const juce::String& message, const juce::String& detail);
    void answerOk (Edit& edit);
    void finishWithQuitCheck (Edit& edit);

    void log (const juce::String& text) { host.appendActivity (text); }
    void log (const records::ActivityEntry& entry) { host.appendActivity (entry); }
    void captureLog (const juce::String& line) const { window.captureLog (line); }
    void noteRuntimeMessage (const workflow::RuntimeMessage& message) const { window.noteRuntimeMessage (message); }

    workflow::WorkflowHost& host;
    workflow::WorkflowState& state;
    bridge::LiveBridgeServer& bridgeServer;
    bridge::DeviceLease& lease;
    const storage::StorageLayout& storage;
    ClipAudioImport& clipImport;
    AlignCaptureSequence& capture;
    AlignWindow& window;
    Owner& owner;
    AlignEngineServices* engine = nullptr;
    workflow::EditWorkflowSide* editSide = nullptr;

    // Written on the message thread (the completed request also by a verification), read by
    // bridge workers: under selectionLock.
    mutable juce::CriticalSection selectionLock;
    juce::String selectionKey;
    juce::String completedRequestId;

    // Message thread only.
    juce::String currentSessionKey;
    juce::String lastLeaseOwner;
    juce::int64 lastLeaseGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE (AlignSessionChange)
};
} // namespace vexmora::alignflow
