#pragma once

#include "align/alignment-engine-adapter.h"
#include "alignflow/align-engine-reload.h"
#include "alignflow/align-workflow.h"
#include "alignflow/engine-adapter-services.h"
#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "discoveryflow/discovery-workflow.h"
#include "editflow/edit-workflow.h"
#include "shell/activity-log.h"
#include "shell/application-services.h"
#include "shell/command-router.h"
#include "shell/diagnostics-summary.h"
#include "shell/live-process-check.h"
#include "shell/plugin-editor-window.h"
#include "shell/program-runtime.h"
#include "shell/quit-policy.h"
#include "shell/repeated-line-gate.h"
#include "shell/status-presenter.h"
#include "storage/storage-layout.h"
#include "ui/about-window.h"
#include "ui/helper-main-view.h"
#include "ui/models/view-models.h"
#include "updates/update-checker.h"
#include "workflow/device-connection.h"
#include "workflow/runtime-message.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vexmora::shell
{
// The program's composition root: the main window. It owns every runtime component, the state
// the workflows share and one object per workflow, builds them in order and wires them
// together (main-window.cpp); its status presenter shows the status texts and the tray line,
// and it keeps the activity log they feed. The bridge's calls go to the command router, which
// sends each to its workflow (ALIGN, EDIT) or back to the window (the device's window and status
// commands, the connection). The quit policy decides whether and how the program quits; the engine's reload
// follows a plug-in scan. The Plug-ins pages' actions go to the discovery workflow, whose
// integration choice drives the one ALIGN engine the window owns (alignEngine()).
//
// Threads: everything runs on the message thread except appendActivity, activityText and
// aliveFlag (any thread), and showRuntimeActivity and recordDeviceReportedError (any thread;
// they post). The bridge drops its posted message-thread calls once it has stopped, and
// shutdownRuntime stops it, so a call still queued when the window has gone does nothing.
class MainWindow : public juce::DocumentWindow,
                   private CommandRouter::Window,
                   private workflow::WorkflowHost,
                   private vexmora::editflow::EditWorkflowListener,
                   private alignflow::AlignWindow,
                   private alignflow::EngineAdapterServices::Window,
                   private StatusPresenter::Listener
{
public:
    // Where the program keeps its work and which loopback ports it uses (tests move both), and
    // what the window adds.
    struct Options : ProgramRuntime::Options
    {
        int panelPort = 47152; // where the device listens for "/align-panel"
        // Where "update-check.json" lives (empty: the application settings folder) and the
        // manifest address (empty: VEXMORA_UPDATE_MANIFEST_URL or the update server).
        juce::File settingsFolder;
        juce::String updateManifestUrl;
        juce::String editRegionStem;         // the shared EDIT region's name; empty: the default
        juce::File pluginStateFolder;        // empty: the application settings folder
        juce::Array<juce::File> vst3Folders; // empty: the standard VST3 folders
        juce::File probeProgram;             // empty: the probe beside the executable
    };

    // services is borrowed and outlives the window; it makes the ALIGN engine as the window is built.
    MainWindow (const juce::String& name, Options options, ApplicationServices& services);
    ~MainWindow() override;

    // The status texts, the tray line and the error slots.
    StatusPresenter& status() { return statusPresenter; }
    const StatusPresenter& status() const { return statusPresenter; }
    // The program the window shows.
    ProgramRuntime& programRuntime() { return runtime; }
    const ProgramRuntime& programRuntime() const { return runtime; }

    // Tray
    void showMainWindow();
    // The device's "showActivity": any thread; posts the showing. "edit" and "updates" name
    // their pages, anything else the ALIGN page.
    void showRuntimeActivity (const juce::String& page) override;
    const juce::String& shownPage() const { return currentPage; }
    // The desktop has no tray: say so once and show the window, the only way in left.
    void runWithoutTray();
    // The program was started again while it runs: the window comes to the front.
    void showAfterLaterStart();
    void requestOpenAlignPanel();
    void requestOpenEditPanel();
    // The main view's "clear unfinished changes": asks, then releases the held EDIT clips and
    // moves the unfinished ALIGN records aside.
    void requestReleaseEditHolds();
    // The question's answer (0 "Cancel", 1 "Clear").
    void clearUnfinishedChanges();

    // Nothing, or why the program cannot serve the device (a port it could not bind); the
    // application then ends with its sentence on standard error (or in a message).
    const ProgramRuntime::StartFailure& startupFailure() const { return startFailure; }

    // Quit and shutdown
    bool requestQuit();
    // The system asks whether the session may end (log-off, shut-down): as for a quit request,
    // but a quit is only answered, not carried out (the session's end ends the program); a
    // refusal or the quit question is carried out as for any quit.
    bool mayEndSession();
    void shutdownRuntime();
    void closeButtonPressed() override;
    // The window takes the keyboard focus as it is activated; the keys belong to the view.
    void focusGained (FocusChangeType cause) override;
    void quitIfLiveGone() override;
    // Asks whether Live runs (off the message thread); the answer updates the status and closes
    // an EDIT session whose Live has quit.
    void closeEditSessionIfLiveQuit();

    // Activity log (any thread) and the diagnostics it feeds
    void appendActivity (const records::ActivityEntry& entry) override;
    using workflow::WorkflowHost::appendActivity; // plain text
    juce::String activityText() const;
    const juce::String& publishedDiagnostics() const { return lastPublishedDiagnostics; }
    void refreshDiagnosticsSummary();
    const vexmora::ui::DiagnosticsModel& diagnosticsSummary() const { return diagnosticsModel; }
    juce::String copySupportReport (ClipboardSink& clipboard) const;

    // The main view (the window's content): its actions reach the window.
    vexmora::ui::HelperMainView& mainView() { return view; }

    // The Updates page and the device follow the update checker.
    vexmora::updates::UpdateChecker& updateChecker() { return *updates; }
    const vexmora::ui::UpdateStatusModel& updateStatus() const { return updateModel; }

    // The Troubleshooting page's storage figures.
    void refreshStorageInventory();
    const vexmora::ui::StorageModel& storageStatus() const { return storageModel; }

    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return aliveToken; }
    // The ALIGN engine the window owns (made in the constructor; null only after a failed make):
    // the ALIGN workflow and discovery's integration choice both drive this one adapter.
    vexmora::align::AlignmentEngineAdapter* alignEngine() const { return alignEngineAdapter.get(); }

private:
    // CommandRouter::Window (the rest is public above)
    void pingArrived() override;
    void transportFailed (const juce::String& text) override;
    void bridgeLogAt (const juce::String& text, juce::Time when) override;

    // WorkflowHost (the rest is public above)
    bool isShuttingDown() const override { return shuttingDown.load(); }
    void setLiveConnected (bool connected) override { statusPresenter.setLiveConnected (connected); }
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail) override
    {
        statusPresenter.reportActionError (code, message, detail);
    }
    // CommandRouter::Window: the device's "reportStatus" (any thread; posts).
    void recordDeviceReportedError (const juce::String& product, const juce::String& message) override
    {
        statusPresenter.recordDeviceReportedError (product, message);
    }
    // StatusPresenter::Listener: the diagnostics summary follows the status texts.
    void windowStatusRefreshed() override { refreshDiagnosticsSummary(); }

    void watchLiveProcess();
    void liveProcessChecked (bool running);
    void appendActivityAt (const juce::String& text, juce::Time when);
    void publishDiagnostics();
    // The diagnostics window the main view opens, and the support report it copies to the
    // system clipboard (true when the clipboard holds it).
    void showDiagnosticsWindow();
    bool copySupportReportToClipboard();
    void pushUpdateState();
    void openUpdateLink (bool downloadPage);
    // The Plug-ins pages' requests that open a file chooser first; the chosen file goes to the
    // discovery workflow.
    void requestPluginLocation (const juce::String& integrationId);
    void chooseAraEditorToAdd();
    void createUpdateChecker (const Options& options);
    // What the quit policy decides on, and what the window does with its decision (true: the
    // program quits).
    QuitPolicy::Facts quitFacts() const;
    bool carryOutQuit (const QuitPolicy::Decision& decision);
    void answerQuitQuestion (bool quit);
    bool editSessionIsOpen() const;
    discoveryflow::DiscoveryWorkflow::Options discoveryOptions (const Options& options) const;
    static editflow::EditWorkflow::Options editOptions (const Options& options);
    void editPageChanged (const vexmora::ui::ActivityModel& model, const vexmora::ui::EditWorkflowState& state) override;
    void editHoldsChanged() override;
    // editorWindowShown is left alone on purpose: the EDIT host raises its editor window itself
    // as it shows it (bringWindowToFront on the editor's own handle). A deferred application
    // focus (takeApplicationFocusDeferred) would raise the first showing top-level window in
    // creation order, which is this window whenever it shows, and so put it over the editor.
    void bindEditPage();
    // AlignWindow: the status texts and the ALIGN page follow ALIGN.
    void noteRuntimeMessage (const workflow::RuntimeMessage& message) override { statusPresenter.noteRuntimeMessage (message); }
    void showClipRows (const alignflow::PreparedClipRows& rows) override { statusPresenter.showClipRows (rows); }
    void setBlockingError (const juce::String& text, const juce::String& pluginName) override
    {
        statusPresenter.setBlockingError (text, pluginName);
    }
    void refreshIdleStatus() override { statusPresenter.refreshIdleStatus(); }
    void writeRuntimeLog();
    void bindMainView();
    void bindPluginPages();
    // What discovery asks of ALIGN's engine and of the window, and the scan's news it hears.
    class DiscoverySide;
    bool selectAlignEngineIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error);
    // After a scan result: the engine's block is lifted and its reload runs.
    void afterPluginScanResult();
    // AlignWindow: the views follow ALIGN's session; the logs are diagnostics files (any thread).
    void sessionShown (const vexmora::records::LiveSession* session) override { statusPresenter.refreshWindowStatus (session); }
    void captureLog (const juce::String& line) override;
    void clipImportLog (const juce::String& line) override;
    void alignRenderLog (const juce::String& line) override;
    // EngineAdapterServices::Window: the plug-in's editor window and discovery's active integration.
    std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const override;
    bool isEditorVisible() const override;
    void hideEditor() override;
    void destroyEditor() override { destroyPluginEditorWindow(); }
    bool showEditor (bool& keptWindow) override { return showPluginEditorWindow (keptWindow); }
    void* editorWindowHandle() override;
    bool showPluginEditorWindow (bool& keptWindow);
    void destroyPluginEditorWindow();
    void onAlignEditorClosed();
    void openFileChooser (const juce::String& title, std::function<void (const juce::File&)> chosen);
    // A call the message thread makes later (posted, a dialog's answer, a window's close): it
    // runs only while the window exists and is not shutting down. Calls posted from other
    // threads carry aliveToken instead.
    template <typename Call>
    auto whileRunning (Call call)
    {
        return [safe = juce::Component::SafePointer<MainWindow> (this), call = std::move (call)] (auto&&... args) {
            if (safe != nullptr && ! safe->shuttingDown)
                call (std::forward<decltype (args)> (args)...);
        };
    }

    // Declared in the order they are created (and released in reverse).
    std::unique_ptr<vexmora::align::AlignmentEngineAdapter> alignEngineAdapter;
    std::unique_ptr<alignflow::EngineAdapterServices> alignEngineServices; // what the ALIGN workflow uses of the engine
    // The engine instance's editor: made by the Align press, goes before the engine does.
    std::unique_ptr<PluginEditorWindow> pluginEditorWindow;

    int panelPort = 47152;
    ApplicationServices& services;
    bool shownBefore = false;
    bool trayAbsenceLogged = false;
    juce::String currentPage { "align" };

    ActivityLog activityLog;
    RepeatedLineGate bridgeLogGate { [this] (const juce::String& line, juce::Time when) { appendActivityAt ("\n\nLive bridge: " + line, when); } };
    ProgramRuntime::StartFailure startFailure;
    juce::String lastPublishedDiagnostics;
    vexmora::ui::DiagnosticsModel diagnosticsModel;

    bool liveSeenRunning = false; // Live ran at some point of this run: not running now means it quit
    std::atomic<bool> shuttingDown { false };
    std::shared_ptr<std::atomic<bool>> aliveToken;
    DiagnosticsPublisher diagnosticsPublisher;

    std::unique_ptr<vexmora::updates::UpdateChecker> updates;
    vexmora::ui::UpdateStatusModel updateModel;
    juce::String offeredUpdateVersion;
    vexmora::ui::StorageModel storageModel;

    // The 2-second Live watch; owned, so a shutdown cancels it outright.
    struct LiveWatchTimer : juce::Timer
    {
        explicit LiveWatchTimer (MainWindow& w) : window (w) {}
        void timerCallback() override;
        MainWindow& window;
    };
    LiveWatchTimer liveWatchTimer { *this };
    // The walk of the process list runs on its own thread; its answer only while running.
    LiveProcessCheck liveProcessCheck { [&s = services] { return s.isLiveRunning(); }, [this] (bool running) { liveProcessChecked (running); } };

    std::unique_ptr<DiscoverySide> discoverySide; // outlives the runtime's discovery
    // Before the runtime, which it reads once calls come, so that whatever the runtime's parts
    // report as they go down still finds it.
    StatusPresenter statusPresenter;
    ProgramRuntime runtime;

    std::atomic<discoveryflow::DiscoveryWorkflow*> discoveryForWorkers { nullptr };

    vexmora::ui::HelperMainView view;
    std::unique_ptr<vexmora::ui::DiagnosticsWindow> diagnosticsWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
} // namespace vexmora::shell
