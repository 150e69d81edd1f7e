#pragma once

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

// The main window's ALIGN side: the device's ALIGN commands, the session edits with the import
// of the clips' audio and their placement on one shared timeline, the ALIGN work state, the
// device lease as ALIGN sees it, and where committed audio goes. The window creates it after
// the bridge, the lease and the shared workflow state; the window's command router hands it
// the bridge's ALIGN calls.
//
// It keeps the members the window and the tests call, and hands the work to collaborators it
// owns, each with its own state, that share one AlignContext of borrowed references:
// ClipAudioImport (the clips' working audio, their rows and the shared timeline placement),
// AlignCaptureSequence (the engine load, the editor, the Capture sequence and the aligned
// renders), AlignSessionChange (the session edits, the remembered selection and request, the
// lease state), AlignCommit and AlignRevert (each up to the "applying" answer) and
// ReplacementFinalization (Live's result, verified).
//
// Threads:
// - Bridge workers: admitSelectionChange, handleAlignCommand, answerCompletedAlignRequest,
//   validateResultLease, rejectReplacementFinalization, isAlignRecoveryUncertain, and the pure
//   file-name helpers. They read the message thread's state only through
//   rememberedSelectionKey() and lastCompletedRequestId(), which take AlignSessionChange's lock.
// - Message thread: everything else (session changes, imports, placement, lease updates).
// - Any thread: chooseCommitDestination.
class AlignWorkflow : private AlignCaptureSequence::Owner, private AlignSessionChange::Owner
{
public:
    // Time limits and pauses; tests shorten them.
    using Options = AlignOptions;

    // The job of one Align press, shared by the waiting bridge worker and the message thread.
    struct AlignJob
    {
        bool ok = false;
        juce::String error;
        juce::WaitableEvent done;
    };

    // Everything is borrowed: the window owns it all and outlives this object; the bridge and
    // the lease are stopped before this object goes.
    AlignWorkflow (WorkflowHost& host, WorkflowState& state, const StorageLayout& storage, LiveBridgeServer& bridge,
                   DeviceLease& lease, AlignWindow& window);
    AlignWorkflow (WorkflowHost& host, WorkflowState& state, const StorageLayout& storage, LiveBridgeServer& bridge,
                   DeviceLease& lease, AlignWindow& window, Options options);

    // Neighbours, set before the bridge starts (null / empty: not there).
    void setEngine (AlignEngineServices* engineToUse)
    {
        engine = engineToUse;
        capture.setEngine (engineToUse);
        sessionChange.setEngine (engineToUse);
    }
    void setEditSide (EditWorkflowSide* editToUse)
    {
        edit = editToUse;
        sessionChange.setEditSide (editToUse);
    }
    // Where the delayed steps run (the Capture chain, the watchdog, the editor's hiding); null:
    // JUCE's timers.
    void setScheduler (AlignScheduler* schedulerToUse) { messages.setScheduler (schedulerToUse); }

    //-- Bridge worker threads --------------------------------------------------------------------
    bool admitSelectionChange (const bridge::CommandRequest& request, juce::String& message)
    {
        return sessionChange.admitSelectionChange (request, message);
    }
    // ALIGN's commands: "dubOptions", "align", "commit", "revert" and the two results; anything
    // else is an unknown action. Also the window's Align press (on the message thread).
    bridge::CommandResponse handleAlignCommand (const bridge::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                bridge::CommandResponse reply);
    bool answerCompletedAlignRequest (const bridge::CommandRequest& request, bridge::CommandResponse& reply,
                                      const vexmora::records::LiveSession& session);
    bool validateResultLease (const juce::String& lifecycleId, juce::String& message) const;
    void rejectReplacementFinalization (const bridge::CommandRequest& request, const juce::String& reason);
    // The "applying" answer to "commit" or "revert" never reached the device.
    void handOverNotDelivered (const bridge::CommandRequest& request, const bridge::CommandResponse& reply);
    // The latch, else the session's records on disk (read again only once an ALIGN operation has
    // begun or ended since, or for another session).
    bool isAlignRecoveryUncertain() const override;
    // Records were written outside ALIGN's operations (a test, a tool): the next answer reads them.
    void recordsWrittenElsewhere();
    // How long a worker waits for the commit job of this session: by the longest Dub working
    // file (commitWaitMilliseconds).
    juce::int64 commitWaitFor (const vexmora::records::LiveSession& session) const { return commit.waitFor (session); }

    //-- Message thread ---------------------------------------------------------------------------
    void handleLiveSessionChange (const bridge::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                                  bridge::PreparationTicket ticket)
    {
        sessionChange.handleLiveSessionChange (request, candidate, ticket);
    }
    // The ALIGN page's clip rows for this session (null: the bridge's), handed to the window.
    void updatePreparedState (const vexmora::records::LiveSession* session = nullptr);

    //-- Clip audio import and shared timeline placement (clip-audio-import.h) ---------------------
    // Threads as ClipAudioImport: checkSampleRates and the session files on any thread, the rest
    // on the message thread.
    bool checkSampleRates (const vexmora::records::LiveSession& session, juce::String& error) const
    {
        return clipImport.checkSampleRates (session, error);
    }
    PreparedClipRow refreshClipRow (const juce::String& role, bool present, const bridge::LiveClip& clip, const juce::File& workingFile)
    {
        return clipImport.refreshClipRow (role, present, clip, workingFile);
    }
    bool padGuideAndDubOntoSharedWindow (const vexmora::records::LiveSession& session, juce::String& error)
    {
        return clipImport.padGuideAndDubOntoSharedWindow (session, error);
    }
    const SharedWindowPlacement& sharedWindowPlacement() const { return clipImport.sharedWindowPlacement(); }
    bool isImportPending() const { return clipImport.isImportPending(); }
    double liveTempo() const { return clipImport.liveTempo(); }
    juce::File sessionGuideFile (const vexmora::records::LiveSession& session) const { return clipImport.sessionGuideFile (session); }
    juce::File sessionDubFile (const vexmora::records::LiveSession& session) const { return clipImport.sessionDubFile (session); }
    juce::File sessionDubFileFor (const vexmora::records::LiveSession& session, int dubNumber) const
    {
        return clipImport.sessionDubFileFor (session, dubNumber);
    }
    juce::File sessionRecoveryFile (const vexmora::records::LiveSession& session) const { return clipImport.sessionRecoveryFile (session); }
    juce::File sessionRecoveryFileFor (const vexmora::records::LiveSession& session, int dubNumber) const
    {
        return clipImport.sessionRecoveryFileFor (session, dubNumber);
    }
    juce::File sessionGroupFile (const vexmora::records::LiveSession& session) const { return clipImport.sessionGroupFile (session); }

    //-- Message thread ---------------------------------------------------------------------------
    AlignWorkState alignWorkState() const;
    // ALIGN's recovery is uncertain or an EDIT change is unfinished: asked before quitting.
    bool hasUnfinishedChanges() const;
    void applyLeaseStateUpdate (const DeviceLease::Snapshot& lease) { sessionChange.applyLeaseStateUpdate (lease); }
    void clearLiveSessionState() { sessionChange.clearLiveSessionState(); }
    // The Align press remembers the clips it opened; a Commit must name the same ones.
    void rememberSelection (const juce::String& key) override { sessionChange.rememberSelection (key); }

    //-- Align press, Capture sequence and aligned renders (align-capture-sequence.h)
    // Message thread, except captureInflightMarker (any thread).
    void runAlignJob (const std::shared_ptr<AlignJob>& job, const vexmora::records::LiveSession& session, const juce::String& operationId);
    // The main view's Align: the device's press on the bridge's session, with its checks and
    // gate; a refusal that the press itself did not report is reported here.
    void pressAlign();
    bool reloadAlignmentEngine (const vexmora::records::LiveSession& session) { return capture.reloadAlignmentEngine (session); }
    juce::File captureInflightMarker() const { return capture.captureInflightMarker(); }
    void onAlignEditorClosed() { capture.onAlignEditorClosed(); }
    void renderDubsTogether (const vexmora::records::LiveSession& session) { capture.renderDubsTogether (session); }
    void exportAlignedAudio() { capture.exportAlignedAudio(); }
    void noteEngineLoad (bool loaded, const juce::String& error, bool engineMissing = false)
    {
        capture.noteEngineLoad (loaded, error, engineMissing);
    }
    // A plug-in scan decides afresh whether the integration can be used.
    void liftEngineBlock() { capture.liftEngineBlock(); }

    //-- Live's result (replacement-finalization.h) -----------------------------------------------
    ReplacementFinalization& replacement() { return liveResult; }
    // Any thread.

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

    //-- Any thread -------------------------------------------------------------------------------
    juce::String rememberedSelectionKey() const { return sessionChange.rememberedSelectionKey(); }
    juce::String lastCompletedRequestId() const { return sessionChange.lastCompletedRequestId(); }
    // The folder for committed audio of a Set (its Project's Samples/Imported, or the fallback),
    // with the reason in the activity log; label ("ALIGN" or "EDIT") starts each log line.
    juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label) const
    {
        return context.chooseCommitDestination (setPath, fallbackFolder, label);
    }

private:
    bridge::CommandResponse handleAlign (const bridge::CommandRequest&, const vexmora::records::LiveSession&, bridge::CommandResponse);
    bridge::CommandResponse handleCommit (const bridge::CommandRequest&, const vexmora::records::LiveSession&, bridge::CommandResponse);
    bridge::CommandResponse handleRevert (const bridge::CommandRequest&, const vexmora::records::LiveSession&, bridge::CommandResponse);
    bridge::CommandResponse handleResult (const bridge::CommandRequest&, const vexmora::records::LiveSession&, bridge::CommandResponse);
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
    void log (const ActivityEntry& entry) { host.appendActivity (entry); }
    void captureLog (const juce::String& line) { window.captureLog (line); }
    void setLastCompletedRequestId (const juce::String& id) { sessionChange.setLastCompletedRequestId (id); }
    void noteRuntimeMessage (const RuntimeMessage& message) { window.noteRuntimeMessage (message); }

    WorkflowHost& host;
    WorkflowState& state;
    const StorageLayout& storage;
    LiveBridgeServer& bridgeServer;
    const Options options;
    AlignEngineServices* engine = nullptr;
    EditWorkflowSide* edit = nullptr;
    AlignWindow& window;
    AlignMessagePoster messages { host };
    AlignOutcome outcome; // message thread only
    DubTrackMemory dubTrackMemory;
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
