#pragma once

#include "alignflow/align-services.h"
#include "alignflow/session-helpers.h"
#include "alignflow/shared-timeline.h"
#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "records/bridge-records.h"
#include "storage/audio-file-info.h"
#include "storage/dub-track-memory.h"
#include "storage/storage-layout.h"
#include "storage/waveform-overview.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <atomic>

// The main window's ALIGN side: the device's ALIGN and status commands, the session edits with
// the import of the clips' audio and their placement on one shared timeline, the ALIGN work
// state, the device lease as ALIGN sees it, and where committed audio goes. The window creates
// it after the bridge, the lease and the shared workflow state, and routes the bridge's calls
// to it.
//
// Not built yet: the Align press, the Commit and Revert preparation and the verification of
// Live's result. Their commands pass every check here and are then refused with a sentence
// that says so; the EDIT commands are refused the same way while no EDIT workflow is attached.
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
    bool ensureAlignWorkingAudio (const bridge::LiveSession& session, juce::String& error);
    bool importClipAudio (const bridge::LiveSession& session, const bridge::LiveClip& clip, const juce::File& destination,
                          const juce::String& label, const juce::String& hint, juce::String& error);
    bool prepareClipWaveforms (bridge::LiveSession& session, juce::String& error);
    bool prepareClipWaveform (bool present, bridge::LiveClip& clip, const juce::File& workingFile, const juce::String& label,
                              const juce::String& hint, juce::String& error);
    bool padGuideAndDubOntoSharedWindow (const bridge::LiveSession& session, juce::String& error);
    bool padDubsOntoSharedWindow (const bridge::LiveSession& session, juce::String& error);
    int alignWorkState() const;
    // ALIGN's recovery is uncertain or an EDIT change is unfinished: asked before quitting.
    bool hasUnfinishedChanges() const;
    void applyLeaseStateUpdate();
    void clearLiveSessionState();
    // The Align press remembers the clips it opened; a Commit must name the same ones.
    void rememberSelection (const juce::String& key);

    const SharedWindowPlacement& sharedWindowPlacement() const { return placement; }
    bool isImportPending() const { return alignImportPending; }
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
        juce::StringArray importLog; // "clip-import.log" lines of the attempts
    };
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

    // Written on the message thread, read by bridge workers: under selectionLock.
    mutable juce::CriticalSection selectionLock;
    juce::String selectionKey;
    juce::String completedRequestId;

    std::atomic<bool> leaseOwnerSeen { false };

    // Message thread only.
    bool alignImportPending = false;
    juce::String currentSessionKey;
    bool alignCommitted = false, alignReverted = false;
    double tempo = 0.0;
    SharedWindowPlacement placement;
    juce::String lastLeaseOwner;
    juce::int64 lastLeaseGeneration = 0;
    WaveformOverviewCache waveforms;

    JUCE_DECLARE_NON_COPYABLE (AlignWorkflow)
};
