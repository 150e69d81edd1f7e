#pragma once

#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "shell/activity-log.h"
#include "shell/diagnostics-summary.h"
#include "storage/align-operation-gate.h"
#include "storage/dub-track-memory.h"
#include "storage/storage-layout.h"
#include "storage/waveform-overview.h"
#include "ui/models/view-models.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// The one central object of the program: the main window, the "VST3 scan" thread and an
// asynchronous updater. It owns every runtime component and the shared workflow state.
class MainWindow : public juce::DocumentWindow,
                   private juce::Thread,
                   private juce::AsyncUpdater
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
    const juce::String& currentMenuStatus() const { return menuStatus; }

    // Quit and shutdown
    bool requestQuit();
    void shutdownRuntime();
    void closeButtonPressed() override;
    void quitIfLiveGone();
    void watchLiveProcess();
    void closeEditSessionIfLiveQuit();
    bool isShuttingDown() const { return shuttingDown.load(); }

    // Activity log (any thread) and the diagnostics it feeds
    void appendActivity (const juce::String& text);
    juce::String activityText() const;
    void publishDiagnosticsSoon();
    void publishDiagnostics();
    const juce::String& publishedDiagnostics() const { return lastPublishedDiagnostics; }
    void refreshDiagnosticsSummary();
    const ui::DiagnosticsModel& diagnosticsSummary() const { return diagnosticsModel; }
    juce::String copySupportReport (ClipboardSink& clipboard) const;
    void appendClipImportLog (const juce::String& text);
    void appendCaptureLog (const juce::String& text);

    // The folder for committed audio of a Set (its Project's Samples/Imported, or the fallback).
    juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label);

    // The device lease reached the message thread.
    void applyLeaseStateUpdate();
    bool isLiveConnected() const { return liveConnected; }

    const StorageLayout& storage() const { return storageLayout; }
    LiveBridgeServer& liveBridge() { return bridgeServer; }
    DeviceLease& deviceLease() { return lease; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const { return aliveToken; }

private:
    void run() override;
    void handleAsyncUpdate() override;
    void setMenuStatus (const juce::String& text);
    void writeRuntimeLog();
    ui::ProductStatus integrationOverview() const;
    void setLiveConnected (bool connected);
    void installBridgeCallbacks();
    void handleLiveSessionChange (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                  LiveBridgeServer::PreparationTicket ticket);
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail);

    // The window's side of the Live bridge, with the bodies the window installs.
    struct BridgeHandler : bridge::CommandHandler
    {
        explicit BridgeHandler (MainWindow& w) : window (w) {}
        bool admitSessionEdit (const bridge::CommandRequest&, juce::String&) override { return true; }
        bridge::CommandResponse handleAction (const bridge::CommandRequest&, const bridge::LiveSession&,
                                              bridge::CommandResponse reply) override;
        bool validateLease (const juce::String& lifecycleId, juce::String& message) override;
        bool validateResultLease (const juce::String& lifecycleId, juce::String& message) override;
        void rejectReplacementResult (const bridge::CommandRequest&, const juce::String&) override {}
        void sessionEditArrived (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                 bridge::PreparationTicket ticket) override;
        void pingArrived() override;
        void transportFailed (const juce::String& text) override;
        void bridgeLog (const juce::String& text) override;
        bool alive() const { return window.aliveToken != nullptr && window.aliveToken->load(); }

        MainWindow& window;
    };

    bool quitQuestionOpen = false;
    StorageLayout storageLayout;
    DeviceLease lease;
    BridgeHandler bridgeHandler { *this }; // before the server: it outlives the server's stop
    LiveBridgeServer bridgeServer;
    WaveformOverviewCache waveformCache;
    DubTrackMemory dubTrackMemory;

    juce::String menuStatus;
    std::function<void (const juce::String&)> menuStatusListener;
    std::function<void (bool)> liveConnectedListener;

    AlignOperationGate alignOperationGate;
    bool liveConnected = false;
    bool liveRunning = false;
    std::atomic<bool> leaseOwnerSeen { false };
    juce::String lastLeaseOwner;
    juce::int64 lastLeaseGeneration = 0;
    std::atomic<bool> recoveryUncertain { false };
    juce::CriticalSection replacementLock;
    std::atomic<bool> replacementPending { false };
    std::atomic<bool> replacementFinishing { false };
    juce::String replacementOwner;
    std::atomic<bool> quitRequested { false };
    std::atomic<bool> shuttingDown { false };
    std::shared_ptr<std::atomic<bool>> aliveToken;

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

    ActivityLog activityLog;
    DiagnosticsPublisher diagnosticsPublisher;
    juce::String lastPublishedDiagnostics;
    ui::DiagnosticsModel diagnosticsModel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
