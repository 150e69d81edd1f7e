#pragma once

#include "bridge/live-bridge-server.h"
#include "core/message-hop.h"
#include "core/version.h"
#include "discovery/discovery-record.h"
#include "edit/edit-module.h"
#include "editflow/edit-recovery.h"
#include "storage/storage-layout.h"
#include "storage/waveform-overview.h"
#include "editflow/warped-clip-preparation.h"
#include "ui/models/view-models.h"
#include "workflow/edit-workflow-side.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_events/juce_events.h>

#include <mutex>

using vexmora::EditAraHost;
using vexmora::EditCommitController;
using vexmora::EditModule;

// The main window's EDIT side: the device's EDIT commands with their admission, the session on
// one clip in the chosen ARA editor, Commit and Revert handed to Live and checked against
// Live's result, the recovery records that hold unfinished clips, the editor list, and the
// pushes and page state that follow the EDIT module.
//
// The warped-clip preparation (Consolidate and Undo in Live) is its own object
// (WarpedClipPreparation); the workflow admits its six commands and hands them over.
//
// Threads:
// - Bridge workers: handleEditBridgeAction, warnUnfinishedWarpedChange and the EditWorkflowSide
//   queries. Everything that touches the EDIT module or the records on disk runs in jobs on the
//   message thread.
// - Message thread: bindEditModule, sessionWaveform, the run*Job functions, applyEditReplacement, the record
//   writers, releaseEditHolds, onEditStatus, refreshEditStatus, checkPendingReplacement,
//   restoreWarpedPreparationLock.
// - Any thread: findEditHold, heldClipCount, the pushes, acceptsResultFrom.
class EditWorkflow : public EditWorkflowSide, private juce::Timer
{
public:
    using DiscoveryRecord = vexmora::discovery::DiscoveryRecord;

    // Hop limits and waits in milliseconds; tests shorten them.
    struct Limits
    {
        int editorsMs = 5000;
        int selectClipMs = 90000;
        int openEditorMs = 60000, openEditorWaitMs = 20000;
        int closeMs = 15000;
        int replaceMs = 25000, replaceWaitMs = 25000;
        int resultMs = 15000, resultWaitMs = 15000;
        // How long a replacement handed to Live may stay pending: the commit controller gives
        // up on Live after 60 s; a little later the pending flag is cleared as uncertain.
        int pendingWatchdogMs = 65000;
    };

    struct Options
    {
        juce::String regionStem = EditModule::defaultRegionStem;
        std::function<std::unique_ptr<vexmora::ara::Backend>()> makeBackend; // empty: the VST3 backend
        juce::String helperVersion = vexmora::versionText();
        Limits limits;
        // Live's own folders (a Set inside one imports nothing); empty: read from this machine.
        std::function<std::vector<std::string>()> liveOwnFolders;
        vexmora::platform::LiveHost* liveHost = nullptr; // Live's windows and menus; nullptr: the system's
    };

    // What the workflow asks of the rest of the window; unset members mean "not there".
    struct Links
    {
        // Discovery (message thread; the workflow calls them inside its jobs).
        std::function<std::optional<DiscoveryRecord>()> activeEditIntegration;
        std::function<std::vector<DiscoveryRecord>()> editorRows;
        std::function<void (const juce::String&)> setEditorChoice;
        std::function<juce::String()> defaultEditIntegration;
        std::function<void (const juce::String&)> setDefaultEditEditor;
        std::function<juce::String (const juce::String& id, juce::String& version)> integrationDisplayName;
        // The ARA class of a found editor (empty when unknown).
        std::function<juce::String (const juce::String& id)> foundEditorClass;
        // The folder for committed audio of a Set (with the reason logged).
        std::function<juce::File (const juce::String& setPath, const juce::File& fallback, const juce::String& label)> chooseCommitDestination;
        // The window's own reactions (message thread).
        std::function<void()> sessionStarted;       // the quit question may ask again
        std::function<void (bool shown)> editorWindowShown;
        std::function<void (const ui::ActivityModel&, const ui::EditWorkflowState&)> showEditPage;
        std::function<void()> holdsChanged;         // the hold count changed
    };

    // Everything is borrowed and outlives this object; the bridge is stopped before it goes.
    EditWorkflow (WorkflowHost& host, WorkflowState& state, const StorageLayout& storage, LiveBridgeServer& bridge,
                  Links links, Options options);
    EditWorkflow (WorkflowHost& host, WorkflowState& state, const StorageLayout& storage, LiveBridgeServer& bridge,
                  Links links);
    ~EditWorkflow() override;

    //-- Bridge workers ---------------------------------------------------------------------------
    bridge::CommandResponse handleEditBridgeAction (const bridge::CommandRequest& request) override;
    bool isWarpedPreparationBusy() const override { return warped->tracker().isBusy(); }
    bool isWarpedPreparationUncertain() const override { return warped->tracker().isUncertain(); }
    bool isWarpedLockedClip (int track, double start, double length) const override
    {
        return warped->isWarpedLockedClip (track, start, length);
    }
    bool findEditHold (int trackIndex, double startBeats, double lengthBeats, juce::String& sentence) override;
    // The refusal while a warped preparation is uncertain: what is locked beside what was asked.
    juce::String warnUnfinishedWarpedChange (const bridge::CommandRequest& request) const;
    std::optional<OpenClip> openEditClip() const override;
    bool hasUnfinishedEditChanges() const override;

    // The handed-over EDIT replacement belongs to this device: its result is taken even after
    // the pending flag was cleared by the watchdog (a result is never refused once handed over).
    bool acceptsResultFrom (const juce::String& lifecycleId) const;

    //-- Holds (any thread) -----------------------------------------------------------------------
    bool findEditHold (int trackIndex, double startBeats, double lengthBeats, EditRecoveryEntry* holder) const;
    juce::String editHoldMessage (const EditRecoveryEntry& entry);
    int heldClipCount (bool refresh);
    bool isUnverifiedThisRun() const { return unverifiedThisRun.load(); }
    // One line per unfinished change on disk (describeEditRecoveryEntry).
    juce::StringArray unfinishedChangeLines() const;
    // The text of the release question: the list of changes (then the other lines, ALIGN's),
    // or empty when nothing is held.
    juce::String releaseQuestion (const juce::StringArray& otherLines = {}) const;

    //-- Message thread ---------------------------------------------------------------------------
    // Creates the EDIT module and wires its callbacks; once, after construction.
    void bindEditModule (const juce::File& editorStateFile);
    void shutdown();
    bool releaseEditHolds (juce::String& message);
    // The dialog's answer (0 "Cancel", 1 "Clear"): releases on 1 and returns the message.
    bool onReleaseEditHoldsChoice (int button, juce::String& message);
    void onEditStatus (const vexmora::EditStatus& status);
    void refreshEditStatus();
    // Clears a pending EDIT replacement that outlived the controller's wait as uncertain.
    void checkPendingReplacement();
    // Reads the warped preparation's lock file back (each applied plug-in scan cycle): a lock
    // left on disk makes the tracker uncertain unless a preparation is under way.
    void restoreWarpedPreparationLock();
    bool editorChangeAllowed() const;
    void publishEditAvailability();
    juce::String statusTextBlock() const;
    // The open session's prepared original as a waveform overview (not valid without a session).
    WaveformOverview sessionWaveform();

    //-- Any thread -------------------------------------------------------------------------------
    void onEditTransportRequest (EditAraHost::TransportRequest request, double a, double b);
    void pushEditBridgeNeedsUpdate();
    void pushEditBridgeState (bool connected);
    void pushEditTransport (EditAraHost::TransportRequest request, double a, double b);
    bool isSessionOpen() const { return module != nullptr && module->isSessionOpen(); }
    EditModule* editModule() { return module.get(); }
    juce::File editFolder() const { return storage.editFolder(); }
    // The folder a Set imports audio into; empty when the Set is unsaved or in an unusable place.
    juce::File importFolderForSet (const juce::String& setPath) const;

    // The result of one message-thread job, shared by the waiting worker and the job. A job that
    // outlives its worker's wait finds it abandoned and writes nothing into it.
    struct Job
    {
        struct Result
        {
            bool ok = false;
            juce::String error, message, commitPath, backupPath, state;
            int trackIndex = -1;
            double startBeats = 0.0;
        };
        // The job's last step: stores the result unless the worker gave up, then signals.
        void finish (const Result& result);
        // The worker's read: the result when the job finished, else marks the job abandoned.
        std::optional<Result> take();
        bool wait (int limitMs) { return done.wait (limitMs); }

    private:
        std::mutex lock;
        Result result;
        bool finished = false, abandoned = false;
        juce::WaitableEvent done;
    };

    // Runs the job on the message thread (at once when already there) and waits up to the
    // limit; false with "EDIT timed out waiting for the runtime." when it did not finish.
    bool runEditOnMessageThread (std::function<void()> job, int limitMs, juce::String& error);

    //-- Pure helpers -----------------------------------------------------------------------------
    struct Gain
    {
        float gain = 1.0f;
        bool valid = false;
    };
    // Live's displayed clip volume ("-6.0 dB", "−6 dB" with a minus sign, "-inf dB") as a gain.
    static Gain gainFromDisplay (const juce::String& text);
    static std::int64_t beatsToSamples (double beats, double tempo, double sampleRate);
    static bool isSameAlignClip (int editTrack, const juce::String& editClipId, double editStart, int alignTrack,
                                 const juce::String& alignClipId, double alignStart);
    static juce::String transportActionName (EditAraHost::TransportRequest request);

private:
    bridge::CommandResponse startReply (const bridge::CommandRequest& request) const;
    juce::String admissionRefusal (const bridge::CommandRequest& request);
    struct CommandClip
    {
        int trackIndex = -1;
        double startBeats = 0.0, lengthBeats = 0.0;
    };
    std::optional<CommandClip> commandClip (const bridge::CommandRequest& request) const;
    bool refusedByWarpedGuard (const bridge::CommandRequest& request, bridge::CommandResponse& reply) const;
    bridge::CommandResponse warpedRecoveryPreflight (const bridge::CommandRequest&, bridge::CommandResponse);
    bridge::CommandResponse editors (const bridge::CommandRequest&, bridge::CommandResponse);
    bridge::CommandResponse selectClip (const bridge::CommandRequest&, bridge::CommandResponse);
    bridge::CommandResponse openEditor (const bridge::CommandRequest&, bridge::CommandResponse);
    bridge::CommandResponse engage (const bridge::CommandRequest&, bridge::CommandResponse);
    bridge::CommandResponse closeSession (const bridge::CommandRequest&, bridge::CommandResponse);
    bridge::CommandResponse replace (const bridge::CommandRequest&, bridge::CommandResponse);
    bridge::CommandResponse result (const bridge::CommandRequest&, bridge::CommandResponse);

    void runStartEditSessionJob (const EditModule::SessionSpec& spec, const std::shared_ptr<Job>& job);
    void runShowEditorJob (const std::shared_ptr<Job>& job);
    void runCloseEditSessionJob();
    void runEditorsJob (const bridge::CommandRequest& request, bridge::CommandResponse& reply);
    void applyEditReplacement (const bridge::CommandRequest& request, bool isRevert, const std::shared_ptr<Job>& job,
                               const juce::File& setPath);
    void runEditResultJob (const juce::String& operationId, const EditCommitController::LiveResult& live,
                           const std::shared_ptr<Job>& job);
    void fillEditorList (bridge::CommandResponse& reply);
    bool writeEditRecovery (const juce::String& state, const bridge::CommandRequest& request, const juce::String& newFile);
    void updateEditRecovery (const juce::String& operationId, const juce::String& state);
    juce::String engagedWord() const;
    juce::String bridgeSentence() const;
    void setFlagsFromState();
    void timerCallback() override { checkPendingReplacement(); }
    void log (const juce::String& text) { host.appendActivity (text); }

    WorkflowHost& host;
    WorkflowState& state;
    const StorageLayout& storage;
    LiveBridgeServer& bridgeServer;
    const Links links;
    const Options options;
    std::unique_ptr<EditModule> module;
    std::unique_ptr<vexmora::editflow::WarpedClipPreparation> warped;

    // The editor chosen for this Set by the device; empty: the default.
    mutable std::mutex choiceLock;
    juce::String editorChoice;

    // The replacement handed to Live (under state.replacementLock): its operation, the device
    // that owns it and when it was handed over.
    juce::String handedOverOperation, handedOverOwner;
    juce::int64 handedOverAtMs = 0;
    bool handedOverCleared = false; // the watchdog cleared the pending flag as uncertain

    std::atomic<bool> unverifiedThisRun { false };
    bool setAsideFailed = false; // message thread

    // Replaced only on the message thread.
    std::vector<EditRecoveryEntry> holdCache;
    std::atomic<int> holdCount { 0 };

    WaveformOverviewCache waveforms; // message thread

    JUCE_DECLARE_NON_COPYABLE (EditWorkflow)
};
