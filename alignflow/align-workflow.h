#pragma once

#include "alignflow/align-bridge-commands.h"
#include "alignflow/align-commit.h"
#include "alignflow/align-context.h"
#include "alignflow/align-message-poster.h"
#include "alignflow/align-revert.h"
#include "alignflow/align-engine-services.h"
#include "alignflow/align-capture-sequence.h"
#include "alignflow/clip-audio-import.h"
#include "alignflow/replacement-checks.h"
#include "alignflow/replacement-finalization.h"
#include "alignflow/align-session-change.h"
#include "alignflow/align-window-events.h"
#include "storage/group-record.h"
#include "alignflow/session-helpers.h"
#include "alignflow/unfinished-records.h"
#include "alignflow/shared-timeline.h"
#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "records/bridge-records.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/dub-track-memory.h"
#include "storage/storage-layout.h"
#include "storage/waveform-overview.h"
#include "workflow/align-work-state.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <vector>
#include <memory>
#include <mutex>

namespace vexmora::alignflow
{
// The main window's ALIGN side: the device's ALIGN commands, the session edits with the import
// of the clips' audio and their placement on one shared timeline, the ALIGN work state, the
// device lease as ALIGN sees it, and where committed audio goes. The window creates it after
// the bridge, the lease and the shared workflow state; the window's command router hands it
// the bridge's ALIGN calls.
//
// It keeps the members the bridge and the window call, and hands the work to collaborators it
// owns, each with its own state, that share one AlignContext of borrowed references:
// ClipAudioImport (the clips' working audio, their rows and the shared timeline placement),
// AlignCaptureSequence (the engine load, the editor, the Capture sequence and the aligned
// renders), AlignSessionChange (the session edits, the remembered selection and request, the
// lease state), AlignCommit and AlignRevert (each up to the "applying" answer) and
// ReplacementFinalization (Live's result, verified). The window reaches it through two narrow
// faces, AlignWindowEvents and the lease listener; tests reach the collaborators themselves.
//
// Threads:
// - Bridge workers: admitSelectionChange, handleAlignCommand, answerCompletedAlignRequest,
//   validateResultLease, rejectReplacementFinalization, isAlignRecoveryUncertain. They read
//   the message thread's state only through AlignSessionChange's rememberedSelectionKey() and
//   lastCompletedRequestId(), which take its lock.
// - Message thread: everything else (session changes, imports, placement, lease updates).
// - Collaborators: as each one's own header says.
class AlignWorkflow : private AlignCaptureSequence::Owner,
                      private AlignSessionChange::Owner,
                      private AlignBridgeCommands,
                      private AlignWindowEvents
{
public:
    // Time limits and pauses; tests shorten them.
    using Options = AlignOptions;

    // Everything is borrowed: the window owns it all and outlives this object; the bridge and
    // the lease are stopped before this object goes.
    AlignWorkflow (workflow::WorkflowHost& host, workflow::WorkflowState& state, const storage::StorageLayout& storage, bridge::LiveBridgeServer& bridge,
                   bridge::DeviceLease& lease, AlignWindow& window);
    AlignWorkflow (workflow::WorkflowHost& host, workflow::WorkflowState& state, const storage::StorageLayout& storage, bridge::LiveBridgeServer& bridge,
                   bridge::DeviceLease& lease, AlignWindow& window, Options options);

    // Neighbours, set before the bridge starts (null / empty: not there).
    void setEngine (AlignEngineServices* engineToUse)
    {
        engine = engineToUse;
        capture.setEngine (engineToUse);
        sessionChange.setEngine (engineToUse);
    }
    void setEditSide (workflow::EditWorkflowSide* editToUse)
    {
        edit = editToUse;
        sessionChange.setEditSide (editToUse);
    }
    // Where the delayed steps run (the Capture chain, the watchdog, the editor's hiding); null:
    // JUCE's timers.
    void setScheduler (AlignScheduler* schedulerToUse) { messages.setScheduler (schedulerToUse); }

    //-- Bridge worker threads --------------------------------------------------------------------
    // The bridge's calls, for the command handler (the session edit itself on the message thread).
    AlignBridgeCommands& bridgeCommands() { return *this; }
    // A Commit or Revert request that Live already carried out is answered as done.
    bool answerCompletedAlignRequest (const records::CommandRequest& request, records::CommandResponse& reply,
                                      const vexmora::records::LiveSession& session);
    // The latch, else the session's records on disk (read again only once an ALIGN operation has
    // begun or ended since, or for another session).
    bool isAlignRecoveryUncertain() const override;
    // Records were written outside ALIGN's operations (a test, a tool): the next answer reads them.
    void recordsWrittenElsewhere();

    //-- Message thread ---------------------------------------------------------------------------
    workflow::AlignWorkState alignWorkState() const;
    // ALIGN's recovery is uncertain or an EDIT change is unfinished: asked before quitting.
    bool hasUnfinishedChanges() const;
    // The window's buttons and its plug-in's news.
    AlignWindowEvents& windowEvents() { return *this; }
    // ALIGN's reaction to the lease, heard from the device connection before EDIT's.
    workflow::DeviceConnection::Listener& leaseListener() { return sessionChange; }

    //-- The collaborators, for tests and tools (threads as each one's header says) ---------------
    ClipAudioImport& clipAudioImport() { return clipImport; }
    // The session's files in storage (any thread).
    storage::SessionFiles filesOf (const vexmora::records::LiveSession& session) const;
    const ClipAudioImport& clipAudioImport() const { return clipImport; }
    AlignCaptureSequence& captureSequence() { return capture; }
    AlignSessionChange& alignSessionChange() { return sessionChange; }
    const AlignCommit& alignCommit() const { return commit; }
    ReplacementFinalization& replacement() { return liveResult; }
    const AlignContext& sharedContext() const { return context; }

    //-- Unfinished records (unfinished-records.h) -------------------------------------------------
    // Any thread: the unfinished records of every session folder (the running replacement's own
    // pending records left out).
    std::vector<AlignRecoveryEntry> unfinishedRecords() const;
    // Any thread: one line per unfinished record for the "Clear unfinished changes?" list (one
    // line for an uncertainty of this run that no record holds) and the clips they hold.
    struct UnfinishedChanges
    {
        juce::StringArray lines;
        int clips = 0;
    };
    UnfinishedChanges unfinishedChanges() const;
    // Message thread: the dialog's Clear. Moves every unfinished record aside (nothing is
    // deleted) and ends the uncertainty once nothing unfinished is left; refused while an
    // operation runs. The message is the user's sentence.
    bool clearUnfinishedChanges (juce::String& message);

    // The last ALIGN operation of this session was a verified Commit / Revert.
    bool isAlignCommitted() const { return outcome.committed; }
    bool isAlignReverted() const { return outcome.reverted; }

private:
    // The job of one Align press, shared by the waiting bridge worker and the message thread.
    struct AlignJob
    {
        bool ok = false;
        juce::String error;
    };

    // AlignBridgeCommands; handleAlignCommand also takes the window's Align press (message thread).
    bool admitSelectionChange (const records::CommandRequest& request, juce::String& message) override
    {
        return sessionChange.admitSelectionChange (request, message);
    }
    void handleLiveSessionChange (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                                  bridge::PreparationTicket ticket) override
    {
        sessionChange.handleLiveSessionChange (request, candidate, ticket);
    }
    records::CommandResponse handleAlignCommand (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                 records::CommandResponse reply) override;
    bool validateResultLease (const juce::String& lifecycleId, juce::String& message) const override;
    void rejectReplacementFinalization (const records::CommandRequest& request, const juce::String& reason) override;
    void handOverNotDelivered (const records::CommandRequest& request, const records::CommandResponse& reply) override;

    void runAlignJob (AlignJob& job, const vexmora::records::LiveSession& session, const juce::String& operationId);
    // AlignWindowEvents
    void pressAlign() override;
    void exportAlignedAudio() override { capture.exportAlignedAudio(); }
    void onAlignEditorClosed() override { capture.onAlignEditorClosed(); }
    void liftEngineBlock() override { capture.liftEngineBlock(); }
    void updatePreparedState() override { context.showClipRows (nullptr); }
    // The Align press remembers the clips it opened; a Commit must name the same ones.
    void rememberSelection (const juce::String& key) override { sessionChange.rememberSelection (key); }

    records::CommandResponse handleAlign (const records::CommandRequest&, const vexmora::records::LiveSession&, records::CommandResponse);
    records::CommandResponse handleCommit (const records::CommandRequest&, const vexmora::records::LiveSession&, records::CommandResponse);
    records::CommandResponse handleRevert (const records::CommandRequest&, const vexmora::records::LiveSession&, records::CommandResponse);
    records::CommandResponse handleResult (const records::CommandRequest&, const vexmora::records::LiveSession&, records::CommandResponse);
    juce::String commonCheckRefusal();
    // The refusal while Live owes the result of ALIGN's replacement (empty: nothing owed).
    juce::String waitingForLiveSentence() const;
    juce::String warpedSentence() const;
    bool isShuttingDownOrQuitting() const;
    // Reads the session's records: one of them is unfinished or unreadable.
    bool recordsHoldAnUnfinishedChange (const vexmora::records::LiveSession& session) const;
    // The gate holds this Commit or Revert now.
    bool isRunningOperation (const juce::String& operationId) const;
    // Any thread: with a refusal because of the uncertainty, where the user gets out of it.
    void logWayOutOfUncertainty() override;
    void latchUncertainty() override;
    bool leaseMatchesPendingReplacement (const juce::String& leaseOwner) const override;
    void forgetVerifiedResult() override;

    void showSession (const vexmora::records::LiveSession* session) override;
    void log (const juce::String& text) { host.appendActivity (text); }
    void log (const records::ActivityEntry& entry) { host.appendActivity (entry); }
    void captureLog (const juce::String& line) { window.captureLog (line); }
    void noteRuntimeMessage (const workflow::RuntimeMessage& message) { window.noteRuntimeMessage (message); }

    workflow::WorkflowHost& host;
    workflow::WorkflowState& state;
    const storage::StorageLayout& storage;
    bridge::LiveBridgeServer& bridgeServer;
    const Options options;
    AlignEngineServices* engine = nullptr;
    workflow::EditWorkflowSide* edit = nullptr;
    AlignWindow& window;
    AlignMessagePoster messages { host };
    AlignOutcome outcome; // message thread only
    storage::DubTrackMemory dubTrackMemory;
    ClipAudioImport clipImport;
    AlignCaptureSequence capture;
    AlignSessionChange sessionChange;

    void alignRenderLog (const juce::String& line) { window.alignRenderLog (line); }
    void refreshWindowStatus() override { showSession (nullptr); }
    vexmora::align::AlignmentEngineAdapter* adapter() const { return engine != nullptr ? engine->adapter() : nullptr; }
    void afterDelay (int milliseconds, std::function<void()> call) override { messages.afterDelay (milliseconds, std::move (call)); }
    AlignContext context { host, state, storage, bridgeServer, options, window, messages,
                           clipImport, capture, sessionChange, engine, dubTrackMemory, outcome };
    ReplacementFinalization liveResult { context };
    AlignCommit commit { context, liveResult };
    AlignRevert revert { context, liveResult };

    // Message thread only (the Align press).
    int alignJobsRun = 0, windowAlignPresses = 0;

    // The records' last answer and what it was read for (any thread, under its lock).
    struct RecordsAnswer
    {
        juce::String key;
        bool unfinished = false;
        bool known = false;
    };
    mutable std::mutex recordsAnswerLock;
    mutable RecordsAnswer recordsAnswer;

    JUCE_DECLARE_NON_COPYABLE (AlignWorkflow)
};
} // namespace vexmora::alignflow
