#include "shell/main-window.h"

#include "align/vocalign-adapter.h"
#include "editflow/edit-bridge-location.h"
#include "platform/thread-check.h"
#include "platform/live-process.h"
#include "platform/window-focus.h"
#include "shell/align-reload-guard.h"
#include "shell/diagnostics-logs.h"
#include "shell/diagnostics-summary.h"
#include "core/json-text.h"
#include "core/version.h"
#include "shell/storage-inventory-model.h"
#include "storage/audio-file-info.h"
#include "storage/storage-inventory.h"
#include "ui/models/status-builders.h"

namespace
{
constexpr int liveWatchIntervalMs = 2000;
constexpr int transientMenuStatusMs = 20000;
const juce::String defaultUpdateManifestUrl ("https://updates.vexmora.app/updates/manifest.json");

DeviceLease::Options leaseOptions (const MainWindow::Options& options)
{
    DeviceLease::Options o;
    o.listenPort = options.leasePort;
    o.defaultReplyPort = options.leaseReplyPort;
    return o;
}
} // namespace

MainWindow::MainWindow (const juce::String& name) : MainWindow (name, Options()) {}

MainWindow::MainWindow (const juce::String& name, Options options)
    : juce::DocumentWindow (name, juce::Colour (0xff1e1f22), juce::DocumentWindow::allButtons, false),
      storageLayout (options.storageRoot),
      lease (leaseOptions (options)),
      aliveToken (std::make_shared<std::atomic<bool>> (true)),
      diagnosticsPublisher ([this] { publishDiagnostics(); }, aliveToken, [this] { return shuttingDown.load(); }),
      alignWorkflow (*this, sharedState, storageLayout, bridgeServer, lease)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    quitApplication = options.quitApplication ? options.quitApplication : [] { juce::JUCEApplicationBase::quit(); };
    askQuestion = options.askQuestion ? options.askQuestion : [this] (ui::Question question)
    {
        ui::QuestionDialog::ask (std::move (question), isShowing() ? this : nullptr);
    };
    editSessionOpen = options.editSessionOpen;
    panelPort = options.panelPort;
    chooseFile = options.chooseFile;

    LiveBridgeServer::TransportOptions transport;
    transport.commandPort = options.commandPort;
    transport.devicePort = options.devicePort;
    bridgeServer.setTransportOptions (transport);
    bridgeServer.setHelperVersion (vexmora::versionText());
    bridgeServer.setTraceFile (storageLayout.diagnosticsFolder().getChildFile ("vexmora-native-trace.log"));
    lease.setLogFile (storageLayout.diagnosticsFolder().getChildFile ("vexmora-lease.log"));

    liveWatchTimer.onTick = [this, alive = aliveToken]
    {
        if (alive->load() && ! shuttingDown)
            watchLiveProcess();
    };

    // Returns the tray to the readiness summary once a transient text has expired.
    transientStatusTimer.onTick = [this, alive = aliveToken]
    {
        if (alive->load() && ! shuttingDown)
            pushMenuStatus();
    };

    // The engine exists before anything that can reach it: the pages, the bridge and the scan.
    alignEngineAdapter = options.makeAlignEngine ? options.makeAlignEngine() : std::make_unique<vexmora::align::VocAlignAdapter>();
    auto engineWindow = alignEditorWindowServices();
    // Bridge workers ask this while the scan may still be starting: they see the discovery
    // workflow only once it exists, and the bridge stops before it goes.
    engineWindow.activeAlignIntegration = [this]() -> std::optional<vexmora::discovery::DiscoveryRecord>
    {
        auto* discovery = discoveryForWorkers.load();
        return discovery != nullptr ? discovery->activeAlignIntegration() : std::nullopt;
    };
    alignEngineServices = std::make_unique<EngineAdapterServices> (*alignEngineAdapter, std::move (engineWindow));
    alignWorkflow.setEngine (alignEngineServices.get());

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (920, 600, 1360, 900);
    setContentNonOwned (&view, true);
    view.setShowing (false);
    bindMainView();

    createUpdateChecker (options);
    bindPluginPages();

    alignWorkflow.setWindowHooks (alignWindowHooks());
    startEdit (options);
    bridgeServer.setHandler (*this);
    installLeaseCallbacks();

    // The lease listens before the bridge accepts commands, so a command right after start
    // finds it running.
    // Only what is true is logged: a port that is taken is reported with its cause, and the
    // application ends on a start failure (startupFailure).
    if (! lease.start())
        startFailure = lease.startFailure();
    else if (! bridgeServer.start())
        startFailure = bridgeServer.startFailure();
    // Its own line when the update checker has already noted its test address.
    const auto newLine = activityLog.copy().isEmpty() ? juce::String() : juce::String ("\n");
    if (startFailure.isEmpty())
        appendActivity (newLine + "Live bridge listening on 127.0.0.1:" + juce::String (bridgeServer.boundTcpPort()));
    else
        appendActivity (newLine + "[BRIDGE-CONNECTION] " + startFailure + " Vexmora cannot reach the Live device and quits.");
    appendActivity ("\nVexmora " + juce::String (vexmora::versionText()) + " started; storage folder " + storageLayout.root().getFullPathName());

    noteRuntimeMessage (3, "Starting up");
    refreshWindowStatus();
    alignWorkflow.updatePreparedState();
    setVisible (false);

    startDiscovery (options);

    juce::MessageManager::callAsync ([this, alive = aliveToken]
    {
        if (! alive->load())
            return;
        closeEditSessionIfLiveQuit();
        watchLiveProcess();
    });
}

MainWindow::~MainWindow()
{
    diagnosticsWindow.reset();
    clearContentComponent();
    shutdownRuntime();
    aliveToken.reset();
}

void MainWindow::startDiscovery (const Options& options)
{
    DiscoveryWorkflow::Options discoveryOptions;
    discoveryOptions.discovery.stateFolder = options.pluginStateFolder != juce::File() ? options.pluginStateFolder
                                                                                      : applicationSettingsFolder();
    discoveryOptions.discovery.vst3Folders = options.vst3Folders;
    discoveryOptions.discovery.probeProgram = options.probeProgram;
    discoveryOptions.helperAppFile = storageLayout.root().getChildFile ("helper-app.txt");
    // The EDIT Bridge's own places (the VST3 folders and Live's User Library) unless a test gave
    // its own plug-in folders, which then hold it.
    if (options.vst3Folders.isEmpty())
        for (const auto& candidate : ::editBridgeInstallCandidates())
            discoveryOptions.editBridgeInstallCandidates.add (candidate);
    discoveryWorkflow = std::make_unique<DiscoveryWorkflow> (static_cast<WorkflowHost&> (*this), sharedState, discoveryOptions, discoveryLinks());
    discoveryForWorkers = discoveryWorkflow.get();
    discoveryWorkflow->start();
}

DiscoveryWorkflow::Links MainWindow::discoveryLinks()
{
    using vexmora::discovery::DiscoveryRecord;
    DiscoveryWorkflow::Links links;
    links.alignWorkState = [this] { return alignWorkState(); };
    links.editSessionOpen = [this] { return editSessionIsOpen(); };
    // The plug-in's editor window joins this once the window shows it.
    links.alignSessionActive = [this] { return alignEngineAdapter != nullptr && alignEngineAdapter->hasAraDocument(); };
    if (alignEngineAdapter != nullptr)
    {
        links.selectAlignIntegration = [this] (const DiscoveryRecord& record, juce::String& error)
        {
            return selectAlignEngineIntegration (record, error);
        };
        links.alignPluginFileOrIdentifier = [this] { return alignEngineAdapter->pluginFileOrIdentifier(); };
        links.alignHasIntegration = [this] { return alignEngineAdapter->hasIntegration(); };
    }
    links.runtimeAlignIntegration = [this]
    {
        const auto align = bridgeServer.getRuntimeSnapshot().align;
        return std::make_pair (juce::String (align.integrationId), juce::String (align.integrationVersion));
    };
    links.markConnectionStarting = [this]
    {
        if (! liveConnected)
            bridgeServer.setConnectionState (bridge::ConnectionState::starting);
    };
    // The EDIT workflow is made before discovery starts and outlives the scan thread.
    links.recountEditHolds = [this] { if (editWorkflow != nullptr) editWorkflow->heldClipCount (true); };
    links.prepareEditForScanResult = [this]
    {
        if (editWorkflow == nullptr)
            return;
        if (editWorkflow->editModule() != nullptr)
            editWorkflow->editModule()->setSessionFolder (editWorkflow->editFolder());
        // A warped preparation's lock left on disk is never forgotten while the program runs.
        editWorkflow->restoreWarpedPreparationLock();
    };
    links.setModuleDetail = [this] (vexmora::discovery::ProductKind product, const juce::String& id) { bridgeServer.setModuleDetail (product, id); };
    links.setAlignIntegrationStatus = [this] (const juce::String& id, const juce::String& version, vexmora::discovery::IntegrationState state,
                                              vexmora::discovery::IntegrationCompatibility compatibility, const juce::String& message)
    { bridgeServer.setAlignIntegrationStatus (id, version, state, compatibility, message); };
    links.editSessionOpen = [this] { return editSessionIsOpen(); };
    links.publishEditAvailability = [this] { if (editWorkflow != nullptr) editWorkflow->publishEditAvailability(); };
    links.storageInventory = [this] { return storageLayout.describeInventory() + "\r\n"; };
    links.replaceActivityLog = [this] (const juce::String& report)
    {
        activityLog.replace (report);
        diagnosticsPublisher.publishSoon();
    };
    links.showPluginPage = [this] (const ui::PluginPageModel& model)
    {
        view.setPluginModel (model);
        refreshDiagnosticsSummary();
        view.setOverview (ui::makeOverviewModel (integrationOverview()));
    };
    links.scanResultApplied = [this] { afterPluginScanResult(); };
    return links;
}

EngineAdapterServices::Window MainWindow::alignEditorWindowServices()
{
    EngineAdapterServices::Window w;
    w.isEditorVisible = [this] { return pluginEditorWindow != nullptr && pluginEditorWindow->isVisible(); };
    w.hideEditor = [this]
    {
        if (pluginEditorWindow != nullptr)
            pluginEditorWindow->setVisible (false);
    };
    w.destroyEditor = [this] { destroyPluginEditorWindow(); };
    w.showEditor = [this] (bool& keptWindow) { return showPluginEditorWindow (keptWindow); };
    // The capture automation reads the editor component the window made.
    w.editorWindowHandle = [this]() -> void*
    {
        return pluginEditorWindow != nullptr ? static_cast<void*> (pluginEditorWindow->editor()) : nullptr;
    };
    return w;
}

bool MainWindow::showPluginEditorWindow (bool& keptWindow)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    keptWindow = false;
    auto* instance = alignEngineAdapter != nullptr ? alignEngineAdapter->pluginInstance() : nullptr;
    if (pluginEditorWindow != nullptr && (instance == nullptr || &pluginEditorWindow->shownProcessor() != instance))
        destroyPluginEditorWindow();
    if (instance == nullptr)
        return false;
    if (pluginEditorWindow == nullptr)
    {
        pluginEditorWindow = std::make_unique<PluginEditorWindow> (*instance, [this, alive = aliveToken]
        {
            if (alive->load())
                onAlignEditorClosed();
        });
    }
    else
    {
        keptWindow = true;
    }
    pluginEditorWindow->setVisible (true);
    pluginEditorWindow->toFront (true);
    vexmora::platform::bringWindowToFront (pluginEditorWindow->getWindowHandle());
    return pluginEditorWindow->isVisible();
}

void MainWindow::destroyPluginEditorWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto window = std::move (pluginEditorWindow);
    if (window == nullptr)
        return;
    window->clearContentComponent();
    window->dropOnClose();
}

void MainWindow::onAlignEditorClosed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! shuttingDown)
        alignWorkflow.onAlignEditorClosed();
}

bool MainWindow::selectAlignEngineIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Another plug-in starts from an empty session: nothing of the old one may reach it.
    if (alignEngineAdapter->pluginFileOrIdentifier() != record.description.fileOrIdentifier)
    {
        destroyPluginEditorWindow();
        alignEngineAdapter->resetSession();
        engineSelectionKey.clear();
    }
    return alignEngineAdapter->selectIntegration (record, error);
}

int MainWindow::alignWorkState() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return alignWorkflow.alignWorkState();
}

namespace
{
// Which clips a session names, as far as the engine's load goes.
juce::String engineSelectionKeyOf (const bridge::LiveSession& session, const juce::String& recoveryKey)
{
    if (! session.hasGuide || ! session.hasDub)
        return {};
    auto clip = [] (const bridge::LiveClip& c)
    {
        return c.filePath + "@" + juce::String (c.startBeats, 4) + "+" + juce::String (c.lengthBeats, 4) + "#" + c.lifecycleId;
    };
    return recoveryKey + "|" + clip (session.guide) + "|" + clip (session.dub);
}
} // namespace

void MainWindow::afterPluginScanResult()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    // The scan decides afresh whether the integration can be used.
    alignWorkflow.liftEngineBlock();
    const auto session = bridgeServer.getSession();
    const auto key = session.dub.lifecycleId.isNotEmpty()   ? session.dub.lifecycleId
                     : session.guide.lifecycleId.isNotEmpty() ? session.guide.lifecycleId
                                                              : juce::String ("legacy");
    AlignReloadInputs in;
    in.alignWorkState = alignWorkState();
    in.blocked = blockingError.isNotEmpty();
    in.hasGuide = session.hasGuide;
    in.hasDub = session.hasDub;
    in.dubCount = session.dubCount();
    in.selectionKey = engineSelectionKeyOf (session, key);
    // A ready engine holds the clips this window loaded last, or, when it loaded none, those the
    // ALIGN workflow loaded for the session's latest edit: the session's own.
    in.loadedKey = ! (alignEngineAdapter != nullptr && alignEngineAdapter->isSessionReady()) ? juce::String()
                   : engineSelectionKey.isNotEmpty()                                          ? engineSelectionKey
                                                                                              : in.selectionKey;

    bool failed = false;
    if (alignEngineAdapter != nullptr && alignEngineReloadDue (in))
    {
        const auto guide = storageLayout.sessionGuideFile (session, key);
        const auto dub = storageLayout.sessionDubFile (session, key);
        if (guide.existsAsFile() && dub.existsAsFile())
        {
            juce::String error;
            if (! alignWorkflow.checkSampleRates (session, error))
            {
                failed = true;
                reportActionError ("AUDIO-RATE", error, error);
            }
            else if (alignEngineAdapter->prepareSession (guide, dub, session.sampleRate > 0.0 ? session.sampleRate : readAudioFileInfo (dub).sampleRate,
                                                         error))
            {
                engineSelectionKey = in.selectionKey;
                appendActivity ("\n\n" + alignEngineAdapter->lastMessage());
            }
            else
            {
                failed = true;
                alignWorkflow.noteEngineLoad (false, error);
                reportActionError ("VOCALIGN-LOAD", "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.",
                                   error.isNotEmpty() ? error : alignEngineAdapter->lastMessage());
            }
        }
    }
    alignWorkflow.updatePreparedState();
    refreshWindowStatus();
    if (! failed)
        refreshIdleStatus();
}

AlignWindowHooks MainWindow::alignWindowHooks()
{
    // The ALIGN engine, the EDIT workflow and the clip rows are attached here once they exist.
    AlignWindowHooks hooks;
    hooks.showRuntimeActivity = [this] (const juce::String& page) { showRuntimeActivity (page); };
    hooks.recordDeviceReportedError = [this] (const juce::String& product, const juce::String& failure)
    {
        recordDeviceReportedError (product, failure);
    };
    hooks.noteRuntimeMessage = [this] (int kind, const juce::String& text) { noteRuntimeMessage (kind, text); };
    hooks.captureLog = [root = storageLayout.root()] (const juce::String& line) { appendCaptureLogFile (root, line); };
    hooks.clipImportLog = [root = storageLayout.root()] (const juce::String& line) { appendClipImportLogFile (root, line); };
    hooks.alignRenderLog = [root = storageLayout.root()] (const juce::String& line) { appendAlignRenderLog (root, line); };
    hooks.sessionShown = [this] (const bridge::LiveSession* session) { refreshWindowStatus (session); };
    hooks.showClipRows = [this] (const PreparedClipRows& rows) { showClipRows (rows); };
    hooks.setBlockingError = [this] (const juce::String& text) { blockingError = text; };
    hooks.refreshIdleStatus = [this] { refreshIdleStatus(); };
    return hooks;
}

void MainWindow::installLeaseCallbacks()
{
    // Both run on the lease thread and only post; the posted call finds the alive token false
    // once the window is shutting down or gone.
    lease.setOnStatusChanged ([this]
    {
        juce::MessageManager::callAsync ([this, alive = aliveToken]
        {
            if (alive->load() && ! shuttingDown)
                applyLeaseStateUpdate();
        });
    });

    lease.setOnError ([this] (const juce::String& text)
    {
        juce::MessageManager::callAsync ([this, alive = aliveToken, text]
        {
            if (! alive->load() || shuttingDown)
                return;
            appendActivity ("\n\n[DEVICE-LEASE] " + text);
            noteRuntimeMessage (5, "ALIGN could not start its device lease. Restart Vexmora, then reload the device.");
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

void MainWindow::pushUpdateState()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    const auto snapshot = updates->snapshot();
    ui::UpdateStatusModel model;
    model.state = static_cast<ui::UpdateState> (snapshot.state);
    model.checking = snapshot.checking;
    model.lastChecked = snapshot.lastChecked.toMilliseconds();
    if (snapshot.state == 2)
    {
        model.version = snapshot.version;
        model.summary = snapshot.summary;
        model.hasNotes = snapshot.notesUrl.isNotEmpty();
        model.requirements = "Needs " + snapshot.minimumOs + " or later and " + snapshot.minimumLive + " or later.";
    }
    updateModel = model;
    view.setUpdateState (model);

    const auto offered = snapshot.state == 2 ? snapshot.version : juce::String();
    if (offered == offeredUpdateVersion)
        return;
    offeredUpdateVersion = offered;
    bridgeServer.setUpdateVersion (offered);
    auto* push = new juce::DynamicObject();
    push->setProperty ("v", 1);
    push->setProperty ("ok", true);
    push->setProperty ("cmd", "updateState");
    push->setProperty ("push", true);
    push->setProperty ("updateAvailable", offered);
    bridgeServer.sendToDevice (vexmora::json::toOneLine (juce::var (push)));
}

void MainWindow::openUpdateLink (bool downloadPage)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto snapshot = updates->snapshot();
    const auto address = downloadPage ? snapshot.downloadUrl : snapshot.notesUrl;
    if (address.startsWith ("https://"))
        juce::URL (address).launchInDefaultBrowser();
}

void MainWindow::refreshStorageInventory()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& root = storageLayout.root();
    if (! root.isDirectory())
    {
        storageModel = makeStorageModel (false, {}, {}, false);
        view.setStorage (storageModel);
        return;
    }
    const auto scan = scanStorageInventory (root);
    // The unfinished EDIT records and ALIGN's; a change in their number refreshes the status
    // board and the tray.
    const auto editChanges = editWorkflow != nullptr ? editWorkflow->unfinishedChangeLines() : juce::StringArray();
    const int records = editChanges.size();
    const auto alignChanges = alignWorkflow.unfinishedChanges();
    alignUncertainAtCount = alignWorkflow.isAlignRecoveryUncertain() ? 1 : 0;
    if (records != unfinishedEditRecords || alignChanges.clips != unfinishedAlignClips)
    {
        unfinishedEditRecords = records;
        unfinishedAlignClips = alignChanges.clips;
        juce::MessageManager::callAsync ([this, alive = aliveToken]
        {
            if (! alive->load() || shuttingDown)
                return;
            refreshDiagnosticsSummary();
            pushMenuStatus();
        });
    }
    storageModel = makeStorageModel (true, scan, editChanges, editWorkflow != nullptr && editWorkflow->isUnverifiedThisRun());
    storageModel.unfinishedChanges.addArray (alignChanges.lines);
    view.setStorage (storageModel);
}

//---------------------------------------------------------------------------------------------
// What the bridge asks, routed to the workflow it belongs to.

bool MainWindow::admitSessionEdit (const bridge::CommandRequest& request, juce::String& message)
{
    return alignWorkflow.admitSelectionChange (request, message);
}

bridge::CommandResponse MainWindow::handleAction (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                                  bridge::CommandResponse reply)
{
    return handleLiveBridgeAction (request, session, std::move (reply));
}

bridge::CommandResponse MainWindow::handleLiveBridgeAction (const bridge::CommandRequest& request,
                                                            const bridge::LiveSession& session, bridge::CommandResponse reply)
{
    return alignWorkflow.handleLiveBridgeAction (request, session, std::move (reply));
}

bool MainWindow::validateLease (const juce::String& lifecycleId, juce::String& message)
{
    return lease.validate (lifecycleId, message);
}

bool MainWindow::validateResultLease (const juce::String& lifecycleId, juce::String& message)
{
    // A replacement handed over for EDIT is finished by its device even after the watchdog.
    if (editWorkflow != nullptr && editWorkflow->acceptsResultFrom (lifecycleId))
        return true;
    return alignWorkflow.validateResultLease (lifecycleId, message);
}

void MainWindow::rejectReplacementResult (const bridge::CommandRequest& request, const juce::String& reason)
{
    alignWorkflow.rejectReplacementFinalization (request, reason);
}

void MainWindow::sessionEditArrived (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                     bridge::PreparationTicket ticket)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    alignWorkflow.handleLiveSessionChange (request, candidate, ticket);
}

void MainWindow::pingArrived()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    bridgeLogGate.note ("ping from Live", juce::Time::getCurrentTime());
    bridgeServer.setConnectionState (bridge::ConnectionState::ready);
    const bool wasConnected = liveConnected;
    setLiveConnected (true);
    // A replacement in flight keeps the status it shows.
    if (sharedState.liveReplacement.isActive() || alignWorkflow.isAlignRecoveryUncertain())
        return;
    refreshWindowStatus();
    if (! wasConnected)
        refreshIdleStatus();
}

void MainWindow::transportFailed (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    setLiveConnected (false);
    bridgeServer.setConnectionState (bridge::ConnectionState::disconnected);
    refreshWindowStatus();
    reportActionError ("BRIDGE-CONNECTION", "Live connection was lost. Press the same action again; Vexmora will start automatically.",
                       text);
}

void MainWindow::bridgeLog (const juce::String& text)
{
    bridgeLogAt (text, juce::Time::getCurrentTime());
}

void MainWindow::bridgeLogAt (const juce::String& text, juce::Time when)
{
    // Refused requests and dropped packets are not a lost connection: they only go to the log,
    // a flood of them as a count.
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! shuttingDown)
        bridgeLogGate.note (text, when);
}

void MainWindow::applyLeaseStateUpdate()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    alignWorkflow.applyLeaseStateUpdate();
}

//---------------------------------------------------------------------------------------------
void MainWindow::setLiveConnected (bool connected)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (liveConnected == connected)
        return;
    liveConnected = connected;
    refreshMainView();
    if (liveConnectedListener)
        liveConnectedListener (connected);
}

void MainWindow::setMenuStatusListener (std::function<void (const juce::String&)> listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    menuStatusListener = std::move (listener);
    if (menuStatusListener)
        menuStatusListener (menuStatus);
}

void MainWindow::setLiveConnectedListener (std::function<void (bool)> listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    liveConnectedListener = std::move (listener);
    if (liveConnectedListener)
        liveConnectedListener (liveConnected);
}

void MainWindow::setMenuStatus (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    menuStatus = text;
    if (menuStatusListener)
        menuStatusListener (text);
}

void MainWindow::showMainWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    if (! isOnDesktop())
        addToDesktop();

    // The limits are the content's: the native frame comes on top.
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto native = peer->getFrameSizeIfPresent())
            frame = *native;
    setResizeLimits (920 + frame.getLeftAndRight(), 600 + frame.getTopAndBottom(), 1360 + frame.getLeftAndRight(),
                     900 + frame.getTopAndBottom());

    if (! shownBefore)
    {
        shownBefore = true;
        centreWithSize (980, 680);
    }
    closeEditSessionIfLiveQuit();
    view.setShowing (true);
    vexmora::platform::bringOwnWindowToFront();
    setVisible (true);
    toFront (true);
}

void MainWindow::showRuntimeActivity (const juce::String& page)
{
    juce::MessageManager::callAsync ([this, alive = aliveToken, page]
    {
        if (! alive->load() || shuttingDown)
            return;
        if (auto* peer = getPeer(); peer != nullptr && peer->isMinimised())
            peer->setMinimised (false);
        showMainWindow();
        vexmora::platform::takeApplicationFocusDeferred();
        currentPage = page == "edit" || page == "updates" ? page : juce::String ("align");
        view.showPage (currentPage == "edit"      ? ui::RuntimePage::edit
                       : currentPage == "updates" ? ui::RuntimePage::updates
                                                  : ui::RuntimePage::align);
    });
}

void MainWindow::runWithoutTray()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! trayAbsenceLogged)
    {
        trayAbsenceLogged = true;
        appendActivity ("\nNo system tray on this desktop: Vexmora runs without a tray icon and shows its window.");
    }
    showMainWindow();
}

void MainWindow::setTransientMenuStatus (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    transientMenuStatus = text;
    transientMenuExpiry = juce::Time::currentTimeMillis() + transientMenuStatusMs;
    pushMenuStatus();
    transientStatusTimer.startTimer (transientMenuStatusMs + 500);
}

void MainWindow::pushMenuStatus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (transientMenuStatus.isEmpty() || juce::Time::currentTimeMillis() >= transientMenuExpiry)
    {
        transientMenuStatus.clear();
        setMenuStatus (ui::readinessSummary (integrationOverview()));
    }
    else
    {
        setMenuStatus (transientMenuStatus);
    }
    if (liveConnectedListener)
        liveConnectedListener (liveConnected);
}

//---------------------------------------------------------------------------------------------
bool MainWindow::quitRefused (bool& replacementWasPending, bool& unfinished)
{
    const auto& replacement = sharedState.liveReplacement;
    if (replacement.isFinishing())
    {
        setTransientMenuStatus ("ALIGN is finishing a change in Live. Quit when it is done.");
        return true;
    }
    if (sharedState.alignOperationGate.isBusy() && ! replacement.isPending())
    {
        setTransientMenuStatus ("ALIGN is busy. Quit when the current step is done.");
        return true;
    }
    replacementWasPending = replacement.isPending();
    unfinished = sharedState.recoveryUncertain;
    return false;
}

void MainWindow::quitNow (bool replacementWasPending, bool unfinished)
{
    sharedState.liveReplacement.markQuitRequested();
    if (replacementWasPending)
        noteRuntimeMessage (5, "ALIGN is waiting for Live. Audio was kept; quitting now is safe. Restart Vexmora to continue.");
    else if (unfinished)
        noteRuntimeMessage (5, "ALIGN recovery is uncertain. Audio was kept; quitting is safe. Next time, check the Dubs in Live, then use "
                               "Troubleshooting > Clear unfinished changes.");
    quitApplication();
}

bool MainWindow::requestQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    bool pending = false, unfinished = false;
    if (quitRefused (pending, unfinished))
        return false;

    // An open EDIT session asks first; a second quit while the question shows quits.
    if (! quitQuestionOpen && editSessionIsOpen())
    {
        quitQuestionOpen = true;
        vexmora::platform::bringOwnWindowToFront();
        ui::Question question;
        question.title = "Quit Vexmora?";
        question.message = "An EDIT session is open.\n\nQuitting discards any edits you have not committed. "
                           "Commit them first to keep them.";
        const auto answered = [this, alive = aliveToken] (bool quit)
        {
            if (alive->load() && ! shuttingDown)
                answerQuitQuestion (quit);
        };
        question.choices = { { "Keep Editing", [answered] { answered (false); } },
                             { "Quit and Discard", [answered] { answered (true); } } };
        question.safeChoice = 0;
        question.closingAnswers = false;
        askQuestion (std::move (question));
        return false;
    }
    quitNow (pending, unfinished);
    return true;
}

void MainWindow::answerQuitQuestion (bool quit)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The question may have stood for a while: ALIGN may have started a step meanwhile.
    bool pending = false, unfinished = false;
    if (! quit || quitRefused (pending, unfinished))
    {
        quitQuestionOpen = false;
        return;
    }
    quitNow (pending, unfinished);
}

void MainWindow::focusGained (FocusChangeType)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    view.restoreKeyboardFocus();
}

void MainWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setVisible (false);
    view.setShowing (false);
    removeFromDesktop();
    quitIfLiveGone();
}

void MainWindow::quitIfLiveGone()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    const auto snapshot = lease.snapshot();
    if (! (snapshot.stage == DeviceLease::Stage::expired && snapshot.owner.isEmpty() && alignWorkflow.hasSeenLeaseOwner() && ! isVisible()))
        return;
    if (sharedState.alignOperationGate.isBusy() || sharedState.liveReplacement.isPending() || editSessionIsOpen()
        || sharedState.recoveryUncertain)
        return;
    appendActivity ("\nThe Live device has gone and nothing is left to do; Vexmora quits.");
    quitApplication();
}

void MainWindow::watchLiveProcess()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    if (isVisible() || liveRunning || editSessionIsOpen())
        closeEditSessionIfLiveQuit();

    liveWatchTimer.startTimer (liveWatchIntervalMs);
}

void MainWindow::closeEditSessionIfLiveQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown || liveConnected)
        return;
    const bool running = vexmora::platform::isLiveRunning();
    if (running != liveRunning)
    {
        liveRunning = running;
        appendActivity (running ? "\nAbleton Live is running." : "\nAbleton Live is not running.");
        refreshWindowStatus();
        refreshMainView();
    }
}

void MainWindow::shutdownRuntime()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown.exchange (true))
        return;
    bridgeLogGate.flushAll(); // the counts of lines left out reach the log before it closes
    aliveToken->store (false);
    liveWatchTimer.stopTimer();
    transientStatusTimer.stopTimer();

    const double start = juce::Time::getMillisecondCounterHiRes();
    auto timed = [start] (const char* step, auto&& work)
    {
        const double stepStart = juce::Time::getMillisecondCounterHiRes();
        work();
        const double now = juce::Time::getMillisecondCounterHiRes();
        juce::Logger::writeToLog ("ALIGN shutdown: " + juce::String (step) + " " + juce::String (now - stepStart, 1)
                                  + " ms; total " + juce::String (now - start, 1) + " ms");
    };

    // The steps without work yet are logged all the same: the EDIT module, the plug-in scanner,
    // the editor window and the ALIGN engine take their places when they are built.
    timed ("EDIT runtime released", [this] { if (editWorkflow != nullptr) editWorkflow->shutdown(); });
    timed ("device lease stopped", [this] { lease.stop(); });
    timed ("bridge stopped", [this] { bridgeServer.stop(); });
    discoveryForWorkers = nullptr;
    timed ("scanner stopped", [this] { discoveryWorkflow->shutdown(); });
    timed ("editor closed", [this] { destroyPluginEditorWindow(); });
    timed ("ARA closed and plugin destroyed", [this]
    {
        if (alignEngineAdapter != nullptr)
            alignEngineAdapter->shutdown();
    });
    appendActivity ("\nVexmora stopped.");
    writeRuntimeLog();
}

//---------------------------------------------------------------------------------------------
void MainWindow::appendActivity (const juce::String& text)
{
    appendActivityAt (text, juce::Time::getCurrentTime());
}

void MainWindow::appendActivityAt (const juce::String& text, juce::Time when)
{
    // From any thread this costs the log's lock and at most one posted call.
    activityLog.append (text, when);
    diagnosticsPublisher.publishSoon();
}

juce::String MainWindow::activityText() const
{
    return activityLog.copy();
}

void MainWindow::publishDiagnostics()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    writeRuntimeLog();
    // The diagnostics window and the Troubleshooting page show the sanitised log once they exist.
    lastPublishedDiagnostics = sanitizedActivityLog (activityLog);
    view.setTechnicalDetails (lastPublishedDiagnostics);
    if (diagnosticsWindow != nullptr)
        diagnosticsWindow->setText (lastPublishedDiagnostics);
}

// A copy of every activity entry goes to the runtime log, so a run can be followed from outside;
// written on the message thread, in the coalesced publish.
void MainWindow::writeRuntimeLog()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // One write per publish; every line carries the time its entry was made.
    juce::String block;
    juce::Time first;
    for (const auto& entry : activityLog.takeUnwritten())
    {
        for (const auto& line : juce::StringArray::fromLines (entry.text))
        {
            if (line.trim().isEmpty())
                continue;
            if (block.isEmpty())
                first = entry.when;
            else
                block << "\n" << formatLogTimeStamp (entry.when) << " ";
            block << line.trim();
        }
    }
    if (block.isNotEmpty())
        appendDiagnosticsLogEntry (storageLayout.root(), DiagnosticsLog::runtime, block, first);
}

ui::ProductStatus MainWindow::integrationOverview() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ui::ProductStatus status;
    status.deviceConnected = liveConnected;
    status.liveOpen = liveRunning;
    status.unfinishedChanges = unfinishedEditRecords + unfinishedAlignClips;
    status.editBridgeFileFound = locateEditBridgePlugin() != juce::File();
    if (discoveryWorkflow != nullptr)
    {
        // A Bridge heard in Live in this run is installed, wherever its bundle lies.
        const auto* module = editWorkflow != nullptr ? editWorkflow->editModule() : nullptr;
        status.editBridgeInstalled = discoveryWorkflow->isEditBridgeInstalled() || editBridgeHeard
                                     || (module != nullptr && module->bridgeWatch().bridgeAlive());
        using vexmora::discovery::IntegrationState;
        using vexmora::discovery::ProductKind;
        for (const auto& r : discoveryWorkflow->discovery().snapshot())
        {
            const bool counts = r.state == IntegrationState::supported || r.state == IntegrationState::ready
                                || (r.product == ProductKind::align && r.state == IntegrationState::unsupportedVersion);
            if (! counts)
                continue;
            auto& found = r.product == ProductKind::align ? status.alignReady : status.editReady;
            if (! found)
            {
                found = true;
                (r.product == ProductKind::align ? status.alignName : status.editName) = r.displayName;
            }
        }
    }
    // An editor the user added (not in the catalog) serves EDIT as well as a catalog one.
    if (discoveryWorkflow != nullptr && ! status.editReady)
    {
        if (const auto active = discoveryWorkflow->activeEditIntegration())
        {
            status.editReady = true;
            status.editName = active->displayName;
        }
    }
    // What blocks ALIGN now, else why discovery's choice cannot be used.
    const auto problem = blockingError.isNotEmpty() ? blockingError
                         : discoveryWorkflow != nullptr ? discoveryWorkflow->alignProblem()
                                                        : juce::String();
    if (problem.isNotEmpty())
    {
        status.alignProblem = ui::pluginFailureReason (problem);
        if (problem.containsIgnoreCase ("VocAlign"))
            status.alignName = "VocAlign";
    }
    return status;
}

void MainWindow::refreshDiagnosticsSummary()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto snapshot = bridgeServer.getRuntimeSnapshot();
    const auto leaseNow = lease.snapshot();
    RuntimeStatusLines lines;
    lines.lifecycleId = snapshot.lifecycleId;
    lines.revision = snapshot.revision;
    lines.deviceClaimed = leaseIsClaimed (leaseNow.owner.isNotEmpty(), leaseNow.stage);

    diagnosticsModel = ui::makeDiagnosticsModel (integrationOverview(), lines.deviceClaimed);
    diagnosticsModel.statusText = runtimeStatusBlock (lines);
    lastPublishedDiagnostics = sanitizedActivityLog (activityLog);
}

juce::String MainWindow::copySupportReport (ClipboardSink& clipboard) const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return ::copySupportReport (activityLog, clipboard);
}

//---------------------------------------------------------------------------------------------
// The main view: what it shows and where its user actions go.

void MainWindow::bindMainView()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    view.onAlign = [this]
    {
        if (! shuttingDown)
            alignWorkflow.pressAlign();
    };
    view.onExportAligned = [this]
    {
        if (! shuttingDown)
            alignWorkflow.exportAlignedAudio();
    };
    view.onOpenAlignPanel = [this] { requestOpenAlignPanel(); };
    view.onOpenEditPanel = [this] { requestOpenEditPanel(); };
    view.onShowDiagnosticsWindow = [this] { showDiagnosticsWindow(); };
    view.onCopySupportReport = [this] { return copySupportReportToClipboard(); };
    view.onTroubleshootingShown = [this]
    {
        refreshDiagnosticsSummary();
        view.setDiagnostics (diagnosticsModel);
        refreshStorageInventory();
    };
    view.onCheckForUpdates = [this] { if (updates != nullptr) updates->checkNow(); };
    view.onOpenDownloadPage = [this] { openUpdateLink (true); };
    view.onOpenReleaseNotes = [this] { openUpdateLink (false); };
    view.onRevealAudioFiles = [this] { storageLayout.root().revealToUser(); };
    refreshMainView();
}

// The Plug-ins and Default Plug-ins pages: every action goes to the discovery workflow; the two
// that need a file ask for it first.
void MainWindow::bindPluginPages()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto toDiscovery = [this] (auto action)
    {
        return [this, action] (auto&&... args)
        {
            if (discoveryWorkflow != nullptr && ! shuttingDown)
                action (*discoveryWorkflow, args...);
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

void MainWindow::requestPluginLocation (const juce::String& integrationId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The idle check is made as the chooser opens, not again when it returns.
    if (discoveryWorkflow == nullptr || ! discoveryWorkflow->mayChoosePluginLocation (integrationId))
        return;
    openFileChooser ("Choose the exact VST3 bundle", [this, integrationId] (const juce::File& chosen)
    {
        if (chosen == juce::File() || discoveryWorkflow == nullptr)
            return;
        discoveryWorkflow->onPluginLocationChosen (integrationId, chosen);
        refreshMainView();
        pushMenuStatus();
    });
}

void MainWindow::chooseAraEditorToAdd()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown || discoveryWorkflow == nullptr)
        return;
    openFileChooser ("Choose an ARA editor (.vst3)", [this] (const juce::File& chosen)
    {
        if (discoveryWorkflow != nullptr)
            discoveryWorkflow->onAraEditorChosen (chosen);
    });
}

void MainWindow::openFileChooser (const juce::String& title, std::function<void (const juce::File&)> chosen)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The answer may come after shutdown began or the window went: then it is dropped.
    auto guarded = [this, alive = aliveToken, chosen = std::move (chosen)] (const juce::File& file)
    {
        if (alive->load() && ! shuttingDown)
            chosen (file);
    };
    if (chooseFile)
    {
        chooseFile (title, std::move (guarded));
        return;
    }
    fileChooser = std::make_unique<juce::FileChooser> (title, juce::File(), "*.vst3", true, true, &view);
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::canSelectDirectories;
    fileChooser->launchAsync (flags, [guarded = std::move (guarded)] (const juce::FileChooser& chooser) { guarded (chooser.getResult()); });
}

void MainWindow::showDiagnosticsWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    if (diagnosticsWindow == nullptr)
    {
        diagnosticsWindow = std::make_unique<ui::DiagnosticsWindow>();
        // Closing hides the window at once and deletes it on a later turn of the message loop,
        // never from inside its own close handler.
        diagnosticsWindow->onClose = [this, alive = aliveToken]
        {
            if (diagnosticsWindow != nullptr)
                diagnosticsWindow->setVisible (false);
            juce::MessageManager::callAsync ([this, alive]
            {
                if (alive->load())
                    diagnosticsWindow.reset();
            });
        };
    }
    diagnosticsWindow->setText (sanitizedActivityLog (activityLog));
    diagnosticsWindow->setVisible (true);
    diagnosticsWindow->toFront (true);
}

bool MainWindow::copySupportReportToClipboard()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    SystemClipboardSink clipboard;
    const auto report = copySupportReport (clipboard);
    return report.isNotEmpty() && juce::SystemClipboard::getTextFromClipboard() == report;
}
