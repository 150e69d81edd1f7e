// MainWindow: construction and wiring. The constructor builds every runtime part in order and
// links them; what each part then does lives in the main-window-*.cpp files and in the classes
// the window owns (the command router, the quit policy, the engine's reload, the workflows).
#include "shell/main-window.h"

#include "editflow/edit-bridge-location.h"
#include "platform/test-limits.h"
#include "platform/thread-check.h"
#include "shell/diagnostics-logs.h"
#include "core/version.h"
#include "ui/models/status-builders.h"

namespace vexmora::shell
{
namespace
{
const juce::String defaultUpdateManifestUrl ("https://updates.vexmora.app/updates/manifest.json");
} // namespace

class MainWindow::DiscoverySide : public discoveryflow::DiscoveryWorkflow::Align,
                                  public discoveryflow::DiscoveryWorkflow::Window,
                                  public discoveryflow::DiscoveryWorkflow::Listener
{
public:
    explicit DiscoverySide (MainWindow& w) : window (w) {}

    // Align: the work state is the workflow's; the rest is the engine's.
    workflow::AlignWorkState alignWorkState() const override { return window.runtime.align().alignWorkState(); }
    // The plug-in's editor window joins this once the window shows it.
    bool alignSessionActive() const override { return engine() != nullptr && engine()->hasAraDocument(); }
    bool selectAlignIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error) override
    {
        if (engine() == nullptr)
        {
            error = "ALIGN engine adapter is unavailable.";
            return false;
        }
        return window.selectAlignEngineIntegration (record, error);
    }
    juce::String alignPluginFileOrIdentifier() const override { return engine() != nullptr ? engine()->pluginFileOrIdentifier() : juce::String(); }
    bool alignHasIntegration() const override { return engine() != nullptr && engine()->hasIntegration(); }

    // Window: the bridge's status board, the activity log and the Plug-ins page.
    bool isEditSessionOpen() const override { return window.editSessionIsOpen(); }
    void setModuleDetail (records::ProductKind product, const juce::String& id) override
    {
        window.runtime.bridge().setModuleDetail (product, id);
    }
    void setAlignIntegrationStatus (const juce::String& id, const juce::String& version, records::IntegrationState state,
                                    records::IntegrationCompatibility compatibility, const juce::String& message) override
    {
        window.runtime.bridge().setAlignIntegrationStatus (id, version, state, compatibility, message);
    }
    std::pair<juce::String, juce::String> runtimeAlignIntegration() const override
    {
        const auto align = window.runtime.bridge().getRuntimeSnapshot().align;
        return { juce::String (align.integrationId), juce::String (align.integrationVersion) };
    }
    void markConnectionStarting() override
    {
        if (! window.statusPresenter.isLiveConnected())
            window.runtime.bridge().setConnectionState (bridge::ConnectionState::starting);
    }
    juce::String storageInventory() const override { return window.runtime.storage().describeInventory() + "\r\n"; }
    void replaceActivityLog (const juce::String& report) override
    {
        window.activityLog.replace (report);
        window.diagnosticsPublisher.publishSoon();
    }
    void showPluginPage (const vexmora::ui::PluginPageModel& model) override
    {
        window.view.setPluginModel (model);
        window.refreshDiagnosticsSummary();
        window.view.setOverview (vexmora::ui::makeOverviewModel (window.statusPresenter.integrationOverview()));
        // A search that found an editor, or one added or removed, changes what EDIT can do.
        window.statusPresenter.refreshEditPage();
    }

    // Listener: a scan result may lift the engine's block and reload it.
    void scanResultApplied() override { window.afterPluginScanResult(); }

private:
    vexmora::align::AlignmentEngineAdapter* engine() const { return window.alignEngineAdapter.get(); }

    MainWindow& window;
};

// The engine exists before anything that can reach it: the status texts, the pages, the bridge
// and the scan.
MainWindow::MainWindow (const juce::String& name, Options options, ApplicationServices& applicationServices)
    : juce::DocumentWindow (name, juce::Colour (0xff1e1f22), juce::DocumentWindow::allButtons, false),
      alignEngineAdapter (applicationServices.makeAlignEngine()),
      panelPort (options.panelPort),
      services (applicationServices),
      aliveToken (std::make_shared<std::atomic<bool>> (true)),
      diagnosticsPublisher ([this] { publishDiagnostics(); }, aliveToken, [this] { return shuttingDown.load(); }),
      statusPresenter (runtime, view, alignEngineAdapter.get(), *this),
      runtime (options, static_cast<workflow::WorkflowHost&> (*this), static_cast<CommandRouter::Window&> (*this), static_cast<alignflow::AlignWindow&> (*this))
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    statusPresenter.addListener (*this);
    alignEngineServices = std::make_unique<alignflow::EngineAdapterServices> (*alignEngineAdapter, static_cast<alignflow::EngineAdapterServices::Window&> (*this));
    runtime.align().setEngine (alignEngineServices.get());

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (920, 600, 1360, 900);
    setContentNonOwned (&view, true);
    view.setShowing (false);
    bindMainView();

    createUpdateChecker (options);

    discoverySide = std::make_unique<DiscoverySide> (*this);
    runtime.addWorkflows (discoveryOptions (options), *discoverySide, *discoverySide, editOptions (options));
    runtime.discovery()->addListener (*discoverySide);
    discoveryForWorkers = runtime.discovery();
    bindPluginPages();
    bindEditPage();

    // Only what is true is logged: a port that is taken is reported with its cause, and the
    // application ends on a start failure (startupFailure), after the line that it started.
    startFailure = runtime.start();
    // Its own line when the update checker has already noted its test address.
    const auto newLine = activityLog.copy().isEmpty() ? juce::String() : juce::String ("\n");
    const auto started = records::ActivityEntry() << "Vexmora " << juce::String (core::versionText()) << " started; storage folder "
                                                  << records::ActivityEntry::path (runtime.storage().root());
    if (! startFailure.failed())
    {
        appendActivity (newLine + "Live bridge listening on 127.0.0.1:" + juce::String (runtime.bridge().boundTcpPort()));
        appendActivity (records::ActivityEntry() << "\n"
                                                 << started);
    }
    else
    {
        appendActivity (records::ActivityEntry() << newLine << started);
        appendActivity ("\n[BRIDGE-CONNECTION] " + startFailure.detail + " Vexmora cannot reach the Live device and quits.");
    }

    statusPresenter.noteRuntimeMessage (workflow::RuntimeMessage::refresh ("Starting up"));
    statusPresenter.refreshWindowStatus();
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

discoveryflow::DiscoveryWorkflow::Options MainWindow::discoveryOptions (const Options& options) const
{
    discoveryflow::DiscoveryWorkflow::Options discoveryOptions;
    discoveryOptions.discovery.stateFolder = options.pluginStateFolder != juce::File() ? options.pluginStateFolder
                                                                                       : storage::applicationSettingsFolder();
    discoveryOptions.discovery.vst3Folders = options.vst3Folders;
    discoveryOptions.discovery.probeProgram = options.probeProgram;
    discoveryOptions.storageRoot = runtime.storage().root();
    // The EDIT Bridge's own places (the VST3 folders and Live's User Library) unless a test gave
    // its own plug-in folders, which then hold it.
    if (options.vst3Folders.isEmpty())
        for (const auto& candidate : editflow::editBridgeInstallCandidates())
            discoveryOptions.editBridgeInstallCandidates.add (candidate);
    return discoveryOptions;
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

void MainWindow::createUpdateChecker (const Options& options)
{
    const auto address = options.updateManifestUrl.isNotEmpty()
                             ? vexmora::updates::ManifestAddress { options.updateManifestUrl, {} }
                             : vexmora::updates::resolveUpdateManifestUrl (defaultUpdateManifestUrl);
    const auto settings = options.settingsFolder != juce::File() ? options.settingsFolder : storage::applicationSettingsFolder();
    updates = std::make_unique<vexmora::updates::UpdateChecker> (settings.getChildFile ("update-check.json"), address.url, core::versionText());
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
    view.onRevealAudioFiles = [this] {
        // JUCE shows a missing folder's parent instead; without the folder the page says why.
        if (const auto& root = runtime.storage().root(); root.isDirectory())
            services.revealToUser (root);
        else
            refreshStorageInventory();
    };
    statusPresenter.refreshMainView();
}

// The Plug-ins and Default Plug-ins pages: every action goes to the discovery workflow; the two
// that need a file ask for it first.
void MainWindow::bindPluginPages()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Discovery exists by now and outlives the view's calls.
    auto toDiscovery = [this] (auto action) {
        return [this, &discovery = *runtime.discovery(), action] (auto&&... args) {
            if (! shuttingDown)
                action (discovery, args...);
        };
    };
    view.onSearchPlugins = toDiscovery ([] (discoveryflow::DiscoveryWorkflow& d) { d.requestPluginScan(); });
    view.onChoosePluginLocation = [this] (const juce::String& id) { requestPluginLocation (id); };
    view.onUseStandardLocation = toDiscovery ([] (discoveryflow::DiscoveryWorkflow& d, const juce::String& id) { d.useAutomaticPluginLocation (id); });
    view.onAlignDefaultChosen = toDiscovery ([] (discoveryflow::DiscoveryWorkflow& d, const juce::String& id) { d.setDefaultAlignIntegration (id); });
    view.onEditDefaultChosen = toDiscovery ([] (discoveryflow::DiscoveryWorkflow& d, const juce::String& id) { d.setDefaultEditEditor (id); });
    view.onFindMoreEditors = toDiscovery ([] (discoveryflow::DiscoveryWorkflow& d) { d.requestAraEditorSearch(); });
    view.onAddEditor = [this] { chooseAraEditorToAdd(); };
    view.onRemoveFoundEditor = toDiscovery ([] (discoveryflow::DiscoveryWorkflow& d, const juce::String& id) { d.removeManualEditor (id); });
}
} // namespace vexmora::shell
