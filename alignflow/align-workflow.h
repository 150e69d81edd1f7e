#pragma once

#include "alignflow/align-services.h"
#include "alignflow/replacement-checks.h"
#include "alignflow/replacement-finalisation.h"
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
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <vector>
#include <memory>

// The main window's ALIGN side: the device's ALIGN and status commands, the session edits with
// the import of the clips' audio and their placement on one shared timeline, the ALIGN work
// state, the device lease as ALIGN sees it, and where committed audio goes. The window creates
// it after the bridge, the lease and the shared workflow state, and routes the bridge's calls
// to it.
//
// The Align press and its Capture sequence, the Commit and Revert preparation and the
// verification of Live's result live in files of their own (align-press.cpp,
// commit-preparation.cpp, aligned-renders.cpp, revert-preparation.cpp,
// replacement-finalisation.cpp). EDIT commands are refused while no EDIT workflow is attached.
//
// Threads:
// - Bridge workers: admitSelectionChange, handleLiveBridgeAction, answerCompletedAlignRequest,
//   validateResultLease, rejectReplacementFinalization, isAlignRecoveryUncertain, and the pure
//   file-name helpers. They read the message thread's state only through
//   rememberedSelectionKey() and lastCompletedRequestId(), which take selectionLock.
// - Message thread: everything else (session changes, imports, placement, lease updates).
// - Any thread: chooseCommitDestination, hasSeenLeaseOwner.
class AlignWorkflow
{
public:
    // Time limits and pauses; tests shorten them.
    struct Options
    {
        int importAttempts = 4;
        int importRetryPauseMs = 120;
        int alignJobWaitMs = 20000;
        // 0: by the Dubs' length (commitWaitMilliseconds).
        int commitJobWaitMs = 0;
        int resultWaitMs = 20000;
        int watchdogPerDubMs = 60000;
        int settleCheckMs = 2000;
        int hideEditorDelayMs = 250;
        int keptWindowSelectionMs = 80;
        // How Clear moves an unfinished record aside (empty: a rename); tests make it fail.
        std::function<bool (const juce::File& record, const juce::File& target)> moveRecord;
    };

    // The job of one Align press, shared by the waiting bridge worker and the message thread.
    struct AlignJob
    {
        bool ok = false;
        juce::String error;
        juce::WaitableEvent done;
    };

    // The job of one Commit, shared the same way.
    struct CommitJob
    {
        bool ok = false;
        juce::String error;
        juce::String resultPath;
        RecoveryRecord record;
        std::vector<bridge::ReplacementItem> rows;
        juce::String operationId;
        juce::WaitableEvent done;
    };

    // Everything is borrowed: the window owns it all and outlives this object; the bridge and
    // the lease are stopped before this object goes.
    AlignWorkflow (WorkflowHost& host, WorkflowState& state, const StorageLayout& storage, LiveBridgeServer& bridge,
                   DeviceLease& lease);
    AlignWorkflow (WorkflowHost& host, WorkflowState& state, const StorageLayout& storage, LiveBridgeServer& bridge,
                   DeviceLease& lease, Options options);

    // Neighbours, set before the bridge starts (null / empty: not there).
    void setEngine (AlignEngineServices* engineToUse) { engine = engineToUse; }
    void setEditSide (EditWorkflowSide* editToUse) { edit = editToUse; }
    void setWindowHooks (AlignWindowHooks hooksToUse) { hooks = std::move (hooksToUse); }
    // Where the delayed steps run (the Capture chain, the watchdog, the editor's hiding); null:
    // JUCE's timers.
    void setScheduler (AlignScheduler* schedulerToUse) { scheduler = schedulerToUse != nullptr ? schedulerToUse : &timers; }

    //-- Bridge worker threads --------------------------------------------------------------------
    bool admitSelectionChange (const bridge::CommandRequest& request, juce::String& message);
    bridge::CommandResponse handleLiveBridgeAction (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                    bridge::CommandResponse reply);
    bool answerCompletedAlignRequest (const bridge::CommandRequest& request, bridge::CommandResponse& reply,
                                      const bridge::LiveSession& session);
    bool validateResultLease (const juce::String& lifecycleId, juce::String& message) const;
    void rejectReplacementFinalization (const bridge::CommandRequest& request, const juce::String& reason);
    bool isAlignRecoveryUncertain() const;
    // How long a worker waits for the commit job of this session: by the longest Dub working
    // file (commitWaitMilliseconds).
    juce::int64 commitWaitFor (const bridge::LiveSession& session) const;

    //-- Message thread ---------------------------------------------------------------------------
    void handleLiveSessionChange (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                  bridge::PreparationTicket ticket);
    bool checkDubAddition (const bridge::CommandRequest& request, const bridge::LiveSession& candidate, juce::String& error);
    bool checkSampleRates (const bridge::LiveSession& session, juce::String& error) const;
    // stillWanted, when given, is asked while the clips are copied (from the copying threads):
    // false stops the copies, as for a change nobody waits for any more.
    bool ensureAlignWorkingAudio (const bridge::LiveSession& session, juce::String& error,
                                  const std::function<bool()>& stillWanted = {});
    bool importClipAudio (const bridge::LiveSession& session, const bridge::LiveClip& clip, const juce::File& destination,
                          const juce::String& label, const juce::String& hint, juce::String& error);
    bool prepareClipWaveforms (bridge::LiveSession& session, juce::String& error);
    bool prepareClipWaveform (bool present, bridge::LiveClip& clip, const juce::File& workingFile, const juce::String& label,
                              const juce::String& hint, juce::String& error);
    // The ALIGN page's clip rows for this session (null: the bridge's), handed to the window.
    void updatePreparedState (const bridge::LiveSession* session = nullptr);
    // One row: role is "Guide" or "Dub"; the clip's working file decides what the row shows.
    PreparedClipRow refreshClipRow (const juce::String& role, bool present, const bridge::LiveClip& clip, const juce::File& workingFile);
    bool padGuideAndDubOntoSharedWindow (const bridge::LiveSession& session, juce::String& error);
    bool padDubsOntoSharedWindow (const bridge::LiveSession& session, juce::String& error);
    int alignWorkState() const;
    // ALIGN's recovery is uncertain or an EDIT change is unfinished: asked before quitting.
    bool hasUnfinishedChanges() const;
    void applyLeaseStateUpdate();
    void clearLiveSessionState();
    // The Align press remembers the clips it opened; a Commit must name the same ones.
    void rememberSelection (const juce::String& key);

    //-- Align press and Capture sequence (align-press.cpp; message thread) -------------------------
    void runAlignJob (const std::shared_ptr<AlignJob>& job, const bridge::LiveSession& session, const juce::String& operationId);
    // The main view's Align: the device's press on the bridge's session, with its checks and
    // gate; a refusal that the press itself did not report is reported here.
    void pressAlign();
    bool reloadAlignmentEngine (const bridge::LiveSession& session);
    bool openPluginEditor();
    void startAlignmentEngineCapture();
    void prepareAlignmentEngineLane (vexmora::align::CaptureLane lane, int generation);
    void captureAlignmentEngineLane (vexmora::align::CaptureLane lane, int generation, int attempt);
    void setupVocAlign7Session (int generation);
    juce::File captureInflightMarker() const;
    // The user closed the editor window: pending Capture steps are dropped.
    void onAlignEditorClosed();
    int currentCaptureGeneration() const { return captureGeneration; }
    const CaptureTiming& currentCaptureTiming() const { return captureTiming; }

    //-- Commit (commit-preparation.cpp, aligned-renders.cpp; message thread) ---------------------
    void runCommitJob (const std::shared_ptr<CommitJob>& job, const bridge::LiveSession& session, const bridge::CommandRequest& request,
                       double postedAtMs);
    bool prepareDubCommit (const bridge::LiveSession& session, double tempo, const juce::String& setPath, const juce::String& projectId,
                           const juce::String& requestId, const juce::String& operationId, juce::String& error, juce::String& resultPath,
                           RecoveryRecord& record, int dubNumber, bool writeRecord, juce::String* protectedCopy);
    bool prepareGroupCommit (const bridge::LiveSession& session, double tempo, const juce::String& setPath, const juce::String& projectId,
                             const juce::String& requestId, const juce::String& owner, const juce::String& operationId, juce::String& error,
                             juce::String& resultPath, RecoveryRecord& record, std::vector<bridge::ReplacementItem>& rows);
    bool renderAlignedOutput (const juce::File& output, juce::String& error, int dubNumber);
    bool trimAlignedDub (const juce::File& aligned, juce::String& error, int dubNumber);
    void renderDubsTogether (const bridge::LiveSession& session);
    void discardTogetherRenders();
    // The main view's export: Dub 1 as the engine aligns it now, to the storage's out/aligned.wav.
    void exportAlignedAudio();
    // Whether the engine took the clips: a failed load blocks ALIGN (the status views and the
    // runtime status board show it) until a load succeeds or a session change goes through.
    // engineMissing: there was no engine to load them into.
    void noteEngineLoad (bool loaded, const juce::String& error, bool engineMissing = false);
    // A plug-in scan decides afresh whether the integration can be used: the block of an earlier
    // failed load is lifted.
    void liftEngineBlock();

    //-- Revert (revert-preparation.cpp; bridge worker) -------------------------------------------
    bridge::CommandResponse prepareDubRevert (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                              bridge::CommandResponse reply);
    bool prepareGroupRevert (const bridge::CommandRequest& request, const bridge::LiveSession& session, bridge::CommandResponse& reply);
    juce::String materializeRevertedAudio (const RecoveryRecord& record, const juce::String& setPath);
    // Any thread that holds the gate's operation.
    bool recordGroupOperation (const bridge::LiveSession& session, const juce::String& operationId, bool isRevert,
                               const std::vector<PendingReplacementItem>& items, juce::String& error);

    //-- Live's result (replacement-finalisation.h) -----------------------------------------------
    ReplacementFinalisation& replacement() { return liveResult; }
    // Any thread.
    bool hasPendingGroup() const { return liveResult.hasPendingGroup(); }

    //-- Unfinished records (unfinished-records.cpp) -----------------------------------------------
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

    const SharedWindowPlacement& sharedWindowPlacement() const { return placement; }
    bool isImportPending() const { return alignImportPending; }
    // The last ALIGN operation of this session was a verified Commit / Revert.
    bool isAlignCommitted() const { return alignCommitted; }
    bool isAlignReverted() const { return alignReverted; }
    double liveTempo() const { return tempo; }

    //-- Session files (pure: any thread) ---------------------------------------------------------
    juce::File sessionGuideFile (const bridge::LiveSession& session) const;
    juce::File sessionDubFile (const bridge::LiveSession& session) const;
    juce::File sessionDubFileFor (const bridge::LiveSession& session, int dubNumber) const;
    juce::File sessionRecoveryFile (const bridge::LiveSession& session) const;
    juce::File sessionRecoveryFileFor (const bridge::LiveSession& session, int dubNumber) const;
    juce::File sessionGroupFile (const bridge::LiveSession& session) const;

    //-- Any thread -------------------------------------------------------------------------------
    juce::String rememberedSelectionKey() const;
    juce::String lastCompletedRequestId() const;
    // The folder for committed audio of a Set (its Project's Samples/Imported, or the fallback),
    // with the reason in the activity log; label ("ALIGN" or "EDIT") starts each log line.
    juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label);
    // A device has owned the program in this run (so its going away may end the program).
    bool hasSeenLeaseOwner() const { return leaseOwnerSeen.load(); }

private:
    bridge::CommandResponse handleAlign (const bridge::CommandRequest&, const bridge::LiveSession&, bridge::CommandResponse);
    bridge::CommandResponse handleCommit (const bridge::CommandRequest&, const bridge::LiveSession&, bridge::CommandResponse);
    bridge::CommandResponse handleRevert (const bridge::CommandRequest&, const bridge::LiveSession&, bridge::CommandResponse);
    bridge::CommandResponse handleResult (const bridge::CommandRequest&, const bridge::LiveSession&, bridge::CommandResponse);
    juce::String commonCheckRefusal();
    juce::String warpedSentence() const;
    bool isShuttingDownOrQuitting() const;
    // The gate holds this Commit or Revert now.
    bool isRunningOperation (const juce::String& operationId) const;
    // Any thread: with a refusal because of the uncertainty, where the user gets out of it.
    void logWayOutOfUncertainty();
    void latchUncertainty();
    void discardWorkingAudio (const bridge::LiveSession& session);

    // One clip's import in three steps: the checks (message thread), the copy with its retries
    // (any thread: several clips are copied at once), and what follows it (message thread).
    struct ClipImport
    {
        const bridge::LiveClip* clip = nullptr;
        juce::File source, destination;
        juce::String label, hint;
        juce::int64 first = 0, count = -1;
        double liveRate = 0.0;
        AudioFileInfo sourceInfo;
        bool copied = false;
        juce::String reason;
        vexmora::storage::WorkingCopyProblem problem; // which side of a failed copy failed
        std::function<bool()> stillWanted;            // empty: always
        juce::StringArray importLog; // "clip-import.log" lines of the attempts
        // Silence written with the copy when the import places the clips itself (inner: the
        // clip's own padding), and the overview of the file as the import leaves it.
        juce::int64 outerLead = 0, innerLead = 0, innerTrail = 0, outerTrail = 0;
        bool placedInCopy = false;
        WaveformOverview overview;
    };
    void planWindowInCopies (const bridge::LiveSession& session, std::vector<ClipImport>& jobs);
    bool checkClipImport (const bridge::LiveSession& session, ClipImport& job, juce::String& error);
    void copyClipAudio (ClipImport& job) const;
    bool finishClipImport (const bridge::LiveSession& session, ClipImport& job, juce::String& error);
    void showSession (const bridge::LiveSession* session);
    void log (const juce::String& text) { host.appendActivity (text); }
    void captureLog (const juce::String& line) { if (hooks.captureLog) hooks.captureLog (line); }
    void clipImportLog (const juce::String& line) { if (hooks.clipImportLog) hooks.clipImportLog (line); }
    void setLastCompletedRequestId (const juce::String& id);
    void noteRuntimeMessage (int kind, const juce::String& text) { if (hooks.noteRuntimeMessage) hooks.noteRuntimeMessage (kind, text); }

    WorkflowHost& host;
    WorkflowState& state;
    const StorageLayout& storage;
    LiveBridgeServer& bridgeServer;
    DeviceLease& lease;
    const Options options;
    AlignEngineServices* engine = nullptr;
    EditWorkflowSide* edit = nullptr;
    AlignWindowHooks hooks;
    DubTrackMemory dubTrackMemory;
    TimerScheduler timers;
    AlignScheduler* scheduler = &timers;

    void alignRenderLog (const juce::String& line) { if (hooks.alignRenderLog) hooks.alignRenderLog (line); }
    void refreshWindowStatus() { showSession (nullptr); }
    vexmora::align::AlignmentEngineAdapter* adapter() const { return engine != nullptr ? engine->adapter() : nullptr; }
    // Posts to the message thread with the window's alive flag; the call is dropped once the
    // window is gone or shutting down.
    void postIfAlive (std::function<void()> call);
    void afterDelay (int milliseconds, std::function<void()> call);
    void selectionStep (int generation);
    void finishCaptureSequence();
    void captureSettled (const juce::String& pressText);
    void postCommitTimeoutNotice();
    // After a verified finish: the engine lets go of the clips, its editor hides a moment later.
    void finishVerified (const bridge::LiveSession& session, bool isRevert);
    // The replacement works with the workflow's session files, hooks and helpers.
    friend class ReplacementFinalisation;
    ReplacementFinalisation liveResult { *this };

    // Message thread only (the Align press, the Capture chain and the one-pass renders).
    CaptureTiming captureTiming;
    int captureGeneration = 0;
    int alignJobsRun = 0, windowAlignPresses = 0;
    int captureDubNumber = 1;
    juce::String lastCaptureDetail;
    std::map<int, juce::File> togetherRenders;
    std::map<int, juce::String> togetherRenderReports;
    double commitQueueDelayMs = 0.0;

    // Written on the message thread, read by bridge workers: under selectionLock.
    mutable juce::CriticalSection selectionLock;
    juce::String selectionKey;
    juce::String completedRequestId;

    std::atomic<bool> leaseOwnerSeen { false };

    // Message thread only.
    bool alignImportPending = false;
    // A Commit has rendered what the editor shows (whether or not it went on to Live): the
    // editor holds no work a session change would lose, until the next Align press.
    bool editorFromLastCommit = false;
    bool engineLoadBlocked = false; // the last load failed and set the window's blocking error
    juce::String currentSessionKey;
    bool alignCommitted = false, alignReverted = false;
    double tempo = 0.0;
    SharedWindowPlacement placement;
    juce::String lastLeaseOwner;
    juce::int64 lastLeaseGeneration = 0;
    WaveformOverviewCache waveforms;
    // Built by the import on the way, used by the waveforms and the placement of the same edit.
    std::map<juce::String, WaveformOverview> importedOverviews;
    SharedWindowPlan writtenWindow;

    JUCE_DECLARE_NON_COPYABLE (AlignWorkflow)
};
