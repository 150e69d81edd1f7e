#pragma once

#include "alignflow/align-workflow.h"
#include "bridge/command-handler.h"
#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "shell/activity-log.h"
#include "shell/diagnostics-summary.h"
#include "storage/storage-layout.h"
#include "ui/models/view-models.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// The one central object of the program: the main window. It owns every runtime component, the
// state the workflows share and one object per workflow, and wires them together: the bridge
// asks it through bridge::CommandHandler and it routes each call to the workflow it belongs to.
// ALIGN commands, session edits and the lease go to the ALIGN workflow. The EDIT workflow, when
// it is built, is created after the ALIGN workflow with the same host and state, and
// handleLiveBridgeAction sends the EDIT commands (bridge::isEditCommand) to it.
//
// Threads: everything runs on the message thread except appendActivity, activityText and
// aliveFlag (any thread) and the CommandHandler calls that the bridge makes on its workers
// (admitSessionEdit, handleAction, validateLease, validateResultLease, rejectReplacementResult).
// The bridge drops its posted message-thread calls once it has stopped, and shutdownRuntime
// stops it, so a call still queued when the window has gone does nothing.
class MainWindow : public juce::DocumentWindow,
                   private bridge::CommandHandler,
                   private WorkflowHost
{
public:
    // Where the window keeps its work and which loopback ports it uses; tests move both.
    struct Options
    {
        juce::File storageRoot;       // empty: the default storage root
        int commandPort = 47150;
        int devicePort = 47151;
        int leasePort = 47153;
        int leaseReplyPort = 47154;
    };

    explicit MainWindow (const juce::String& name);
    MainWindow (const juce::String& name, Options options);
    ~MainWindow() override;

    // Tray and status
    void setMenuStatusListener (std::function<void (const juce::String&)> listener);
    void setLiveConnectedListener (std::function<void (bool)> listener);
    void showMainWindow();
    void requestOpenAlignPanel();
    void requestOpenEditPanel();

    // Quit and shutdown
    bool requestQuit();
    void shutdownRuntime();
    void closeButtonPressed() override;
    void quitIfLiveGone() override;
    void watchLiveProcess();
    void closeEditSessionIfLiveQuit();

    // Activity log (any thread) and the diagnostics it feeds
    void appendActivity (const juce::String& text) override;
    juce::String activityText() const;
    void publishDiagnostics();
    const juce::String& publishedDiagnostics() const { return lastPublishedDiagnostics; }
    void refreshDiagnosticsSummary();
    const ui::DiagnosticsModel& diagnosticsSummary() const { return diagnosticsModel; }
    juce::String copySupportReport (ClipboardSink& clipboard) const;

    // The device's commands other than ping and the session edits (bridge worker, or the
    // message thread).
    bridge::CommandResponse handleLiveBridgeAction (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                    bridge::CommandResponse reply);
    // The device lease reached the message thread.
    void applyLeaseStateUpdate();
    bool isLiveConnected() const { return liveConnected; }

    const StorageLayout& storage() const { return storageLayout; }
    LiveBridgeServer& liveBridge() { return bridgeServer; }
    DeviceLease& deviceLease() { return lease; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return aliveToken; }
    WorkflowState& workflowState() { return sharedState; }

private:
    // bridge::CommandHandler
    bool admitSessionEdit (const bridge::CommandRequest& request, juce::String& message) override;
    bridge::CommandResponse handleAction (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                          bridge::CommandResponse reply) override;
    bool validateLease (const juce::String& lifecycleId, juce::String& message) override;
    bool validateResultLease (const juce::String& lifecycleId, juce::String& message) override;
    void rejectReplacementResult (const bridge::CommandRequest& request, const juce::String& reason) override;
    void sessionEditArrived (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                             bridge::PreparationTicket ticket) override;
    void pingArrived() override;
    void transportFailed (const juce::String& text) override;
    void bridgeLog (const juce::String& text) override;

    // WorkflowHost (the rest is public above)
    bool isShuttingDown() const override { return shuttingDown.load(); }
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail) override;
    void setLiveConnected (bool connected) override;

    void installLeaseCallbacks();
    AlignWindowHooks alignWindowHooks();
    void setMenuStatus (const juce::String& text);
    void writeRuntimeLog();
    ui::ProductStatus integrationOverview() const;

    // Declared in the order they are created (and released in reverse).
    StorageLayout storageLayout;
    DeviceLease lease;
    LiveBridgeServer bridgeServer;

    juce::String menuStatus;
    std::function<void (const juce::String&)> menuStatusListener;
    std::function<void (bool)> liveConnectedListener;

    ActivityLog activityLog;
    juce::String lastPublishedDiagnostics;
    ui::DiagnosticsModel diagnosticsModel;

    WorkflowState sharedState;
    bool liveConnected = false;
    bool liveRunning = false;
    std::atomic<bool> shuttingDown { false };
    std::shared_ptr<std::atomic<bool>> aliveToken;
    DiagnosticsPublisher diagnosticsPublisher;

    // Re-arms the 2-second Live watch; owned, so a shutdown cancels the next check outright.
    struct LiveWatchTimer : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override
        {
            stopTimer();
            if (onTick)
                onTick();
        }
    };
    LiveWatchTimer liveWatchTimer;

    AlignWorkflow alignWorkflow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
