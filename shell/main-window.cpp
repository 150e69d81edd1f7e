// MainWindow: construction and wiring. The constructor builds every runtime part in order and
// links them; what each part then does lives in the main-window-*.cpp files and in the classes
// the window owns (the command router, the quit policy, the engine's reload, the workflows).
#include "shell/main-window.h"

#include "align/vocalign-adapter.h"
#include "editflow/edit-bridge-location.h"
#include "platform/live-process.h"
#include "platform/test-limits.h"
#include "platform/thread-check.h"
#include "shell/diagnostics-logs.h"
#include "core/version.h"
#include "ui/models/status-builders.h"

namespace
{
const juce::String defaultUpdateManifestUrl ("https://updates.vexmora.app/updates/manifest.json");
} // namespace

MainWindow::MainWindow (const juce::String& name) : MainWindow (name, Options()) {}

MainWindow::MainWindow (const juce::String& name, Options options)
    : juce::DocumentWindow (name, juce::Colour (0xff1e1f22), juce::DocumentWindow::allButtons, false),
      aliveToken (std::make_shared<std::atomic<bool>> (true)),
      diagnosticsPublisher ([this] { publishDiagnostics(); }, aliveToken, [this] { return shuttingDown.load(); }),
      runtime (options, static_cast<WorkflowHost&> (*this), static_cast<CommandRouter::Window&> (*this), static_cast<AlignWindow&> (*this))
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    quitApplication = options.quitApplication ? options.quitApplication : [] { juce::JUCEApplicationBase::quit(); };
    askQuestion = options.askQuestion ? options.askQuestion : [this] (vexmora::ui::Question question) {
        vexmora::ui::QuestionDialog::ask (std::move (question), isShowing() ? this : nullptr);
    };
    editSessionOpen = options.editSessionOpen;
    liveProcessRuns = options.isLiveRunning ? options.isLiveRunning : [] { return vexmora::platform::isLiveRunning(); };
    panelPort = options.panelPort;
    chooseFile = options.chooseFile;

    // Both timers are the window's own and stop as it shuts down.
    liveWatchTimer.onTick = [this] {
        if (! shuttingDown)
            watchLiveProcess();
    };

    // Returns the tray to the readiness summary once a transient text has expired.
    transientStatusTimer.onTick = [this] {
        if (! shuttingDown)
            pushMenuStatus();
    };

    // The engine exists before anything that can reach it: the pages, the bridge and the scan.
    alignEngineAdapter = options.makeAlignEngine ? options.makeAlignEngine() : std::make_unique<vexmora::align::VocAlignAdapter>();
    alignEngineServices = std::make_unique<EngineAdapterServices> (*alignEngineAdapter, static_cast<EngineAdapterServices::Window&> (*this));
    runtime.align().setEngine (alignEngineServices.get());

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (920, 600, 1360, 900);
    setContentNonOwned (&view, true);
    view.setShowing (false);
    bindMainView();

    createUpdateChecker (options);
    bindPluginPages();

    runtime.addWorkflows (discoveryOptions (options), discoveryLinks(), editOptions (options));
    discoveryForWorkers = runtime.discovery();
    bindEditPage();
    installLeaseErrorReport();

    // Only what is true is logged: a port that is taken is reported with its cause, and the
    // application ends on a start failure (startupFailure).
    startFailure = runtime.start();
    // Its own line when the update checker has already noted its test address.
    const auto newLine = activityLog.copy().isEmpty() ? juce::String() : juce::String ("\n");
    if (startFailure.isEmpty())
        appendActivity (newLine + "Live bridge listening on 127.0.0.1:" + juce::String (runtime.bridge().boundTcpPort()));
    else
        appendActivity (newLine + "[BRIDGE-CONNECTION] " + startFailure + " Vexmora cannot reach the Live device and quits.");
    appendActivity (ActivityEntry() << "\nVexmora " << juce::String (vexmora::versionText()) << " started; storage folder " << ActivityEntry::path (runtime.storage().root()));

    noteRuntimeMessage (RuntimeMessage::refresh ("Starting up"));
    refreshWindowStatus();
    runtime.align().windowEvents().updatePreparedState();
    setVisible (false);

    runtime.discovery()->start();

    juce::MessageManager::callAsync (whileRunning ([this] {
        closeEditSessionIfLiveQuit();
        watchLiveProcess();
    }));
}

MainWindow::~MainWindow()
{
    diagnosticsWindow.reset();
    clearContentComponent();
    shutdownRuntime();
    aliveToken.reset();
}

DiscoveryWorkflow::Options MainWindow::discoveryOptions (const Options& options) const
{
    DiscoveryWorkflow::Options discoveryOptions;
    discoveryOptions.discovery.stateFolder = options.pluginStateFolder != juce::File() ? options.pluginStateFolder
                                                                                       : applicationSettingsFolder();
    discoveryOptions.discovery.vst3Folders = options.vst3Folders;
    discoveryOptions.discovery.probeProgram = options.probeProgram;
    discoveryOptions.helperAppFile = runtime.storage().root().getChildFile ("helper-app.txt");
    // The EDIT Bridge's own places (the VST3 folders and Live's User Library) unless a test gave
    // its own plug-in folders, which then hold it.
    if (options.vst3Folders.isEmpty())
        for (const auto& candidate : ::editBridgeInstallCandidates())
            discoveryOptions.editBridgeInstallCandidates.add (candidate);
    return discoveryOptions;
}

DiscoveryWorkflow::Links MainWindow::discoveryLinks()
{
    using vexmora::discovery::DiscoveryRecord;
    DiscoveryWorkflow::Links links;
    // Discovery keys its refusal texts by the work state's number.
    links.alignWorkState = [this] { return runtime.align().alignWorkState(); };
    links.editSessionOpen = [this] { return editSessionIsOpen(); };
    // The plug-in's editor window joins this once the window shows it.
    links.alignSessionActive = [this] { return alignEngineAdapter != nullptr && alignEngineAdapter->hasAraDocument(); };
    if (alignEngineAdapter != nullptr)
    {
        links.selectAlignIntegration = [this] (const DiscoveryRecord& record, juce::String& error) {
            return selectAlignEngineIntegration (record, error);
        };
        links.alignPluginFileOrIdentifier = [this] { return alignEngineAdapter->pluginFileOrIdentifier(); };
        links.alignHasIntegration = [this] { return alignEngineAdapter->hasIntegration(); };
    }
    links.runtimeAlignIntegration = [this] {
        const auto align = runtime.bridge().getRuntimeSnapshot().align;
        return std::make_pair (juce::String (align.integrationId), juce::String (align.integrationVersion));
    };
    links.markConnectionStarting = [this] {
        if (! liveConnected)
            runtime.bridge().setConnectionState (bridge::ConnectionState::starting);
    };
    // The EDIT workflow is made before discovery starts and outlives the scan thread.
    links.recountEditHolds = [this] { runtime.edit()->heldClipCount (true); };
    links.prepareEditForScanResult = [this] {
        if (runtime.edit()->editModule() != nullptr)
            runtime.edit()->editModule()->setSessionFolder (runtime.edit()->editFolder());
        // A warped preparation's lock left on disk is never forgotten while the program runs.
        runtime.edit()->restoreWarpedPreparationLock();
    };
    links.setModuleDetail = [this] (vexmora::discovery::ProductKind product, const juce::String& id) { runtime.bridge().setModuleDetail (product, id); };
    links.setAlignIntegrationStatus = [this] (const juce::String& id, const juce::String& version, vexmora::discovery::IntegrationState state,
                                              vexmora::discovery::IntegrationCompatibility compatibility, const juce::String& message) { runtime.bridge().setAlignIntegrationStatus (id, version, state, compatibility, message); };
    links.publishEditAvailability = [this] { runtime.edit()->publishEditAvailability(); };
    links.storageInventory = [this] { return runtime.storage().describeInventory() + "\r\n"; };
    links.replaceActivityLog = [this] (const juce::String& report) {
        activityLog.replace (report);
        diagnosticsPublisher.publishSoon();
    };
    links.showPluginPage = [this] (const vexmora::ui::PluginPageModel& model) {
        view.setPluginModel (model);
        refreshDiagnosticsSummary();
        view.setOverview (vexmora::ui::makeOverviewModel (integrationOverview()));
    };
    links.scanResultApplied = [this] { afterPluginScanResult(); };
    return links;
}

std::optional<vexmora::discovery::DiscoveryRecord> MainWindow::activeAlignIntegration() const
{
    // Bridge workers ask this while the scan may still be starting: they see the discovery
    // workflow only once it exists, and the bridge stops before it goes.
    auto* discovery = discoveryForWorkers.load();
    return discovery != nullptr ? discovery->activeAlignIntegration() : std::nullopt;
}

bool MainWindow::isEditorVisible() const
{
    return pluginEditorWindow != nullptr && pluginEditorWindow->isVisible();
}

void MainWindow::hideEditor()
{
    if (pluginEditorWindow != nullptr)
        pluginEditorWindow->setVisible (false);
}

void* MainWindow::editorWindowHandle()
{
    // The capture automation reads the editor component the window made.
    return pluginEditorWindow != nullptr ? static_cast<void*> (pluginEditorWindow->editor()) : nullptr;
}

// The logs are files under the storage root; any thread writes them.
void MainWindow::captureLog (const juce::String& line)
{
    appendCaptureLogFile (runtime.storage().root(), line);
}

void MainWindow::clipImportLog (const juce::String& line)
{
    appendClipImportLogFile (runtime.storage().root(), line);
}

void MainWindow::alignRenderLog (const juce::String& line)
{
    appendAlignRenderLog (runtime.storage().root(), line);
}

void MainWindow::installLeaseErrorReport()
{
    // The lease's changes go to the device connection. Its error runs on the lease thread and
    // only posts; the posted call finds the alive token false once the window is shutting down
    // or gone.
    runtime.lease().setOnError ([this] (const juce::String& text) {
        juce::MessageManager::callAsync ([this, alive = aliveToken, text] {
            if (! alive->load() || shuttingDown)
                return;
            appendActivity ("\n\n[DEVICE-LEASE] " + text);
            noteRuntimeMessage (RuntimeMessage::failure ("ALIGN could not start its device runtime.lease(). Restart Vexmora, then reload the device."));
        });
    });
}

void MainWindow::createUpdateChecker (const Options& options)
{
    const auto address = options.updateManifestUrl.isNotEmpty()
                             ? vexmora::updates::ManifestAddress { options.updateManifestUrl, {} }
                             : vexmora::updates::resolveUpdateManifestUrl (defaultUpdateManifestUrl);
    const auto settings = options.settingsFolder != juce::File() ? options.settingsFolder : applicationSettingsFolder();
    updates = std::make_unique<vexmora::updates::UpdateChecker> (settings.getChildFile ("update-check.json"), address.url, vexmora::versionText());
    if (address.logText.isNotEmpty())
        appendActivity ("\n" + address.logText);
    updates->onLog = [this] (const juce::String& line) { appendActivity ("\n" + line); };
    updates->onStateChanged = [this] { pushUpdateState(); };
    updates->start();
}

void MainWindow::bindMainView()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    view.onAlign = [this] {
        if (! shuttingDown)
            runtime.align().windowEvents().pressAlign();
    };
    view.onExportAligned = [this] {
        if (! shuttingDown)
            runtime.align().windowEvents().exportAlignedAudio();
    };
    view.onOpenAlignPanel = [this] { requestOpenAlignPanel(); };
    view.onOpenEditPanel = [this] { requestOpenEditPanel(); };
    view.onShowDiagnosticsWindow = [this] { showDiagnosticsWindow(); };
    view.onCopySupportReport = [this] { return copySupportReportToClipboard(); };
    view.onTroubleshootingShown = [this] {
        refreshDiagnosticsSummary();
        view.setDiagnostics (diagnosticsModel);
        refreshStorageInventory();
    };
    view.onCheckForUpdates = [this] { if (updates != nullptr) updates->checkNow(); };
    view.onOpenDownloadPage = [this] { openUpdateLink (true); };
    view.onOpenReleaseNotes = [this] { openUpdateLink (false); };
    view.onRevealAudioFiles = [this] { runtime.storage().root().revealToUser(); };
    refreshMainView();
}

// The Plug-ins and Default Plug-ins pages: every action goes to the discovery workflow; the two
// that need a file ask for it first.
void MainWindow::bindPluginPages()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto toDiscovery = [this] (auto action) {
        return [this, action] (auto&&... args) {
            if (runtime.discovery() != nullptr && ! shuttingDown)
                action (*runtime.discovery(), args...);
        };
    };
    view.onSearchPlugins = toDiscovery ([] (DiscoveryWorkflow& d) { d.requestPluginScan(); });
    view.onChoosePluginLocation = [this] (const juce::String& id) { requestPluginLocation (id); };
    view.onUseStandardLocation = toDiscovery ([] (DiscoveryWorkflow& d, const juce::String& id) { d.useAutomaticPluginLocation (id); });
    view.onAlignDefaultChosen = toDiscovery ([] (DiscoveryWorkflow& d, const juce::String& id) { d.setDefaultAlignIntegration (id); });
    view.onEditDefaultChosen = toDiscovery ([] (DiscoveryWorkflow& d, const juce::String& id) { d.setDefaultEditEditor (id); });
    view.onFindMoreEditors = toDiscovery ([] (DiscoveryWorkflow& d) { d.requestAraEditorSearch(); });
    view.onAddEditor = [this] { chooseAraEditorToAdd(); };
    view.onRemoveFoundEditor = toDiscovery ([] (DiscoveryWorkflow& d, const juce::String& id) { d.removeManualEditor (id); });
}
