#include "shell/main-window.h"

#include "platform/thread-check.h"
#include "platform/live-process.h"
#include "platform/window-focus.h"
#include "shell/diagnostics-logs.h"
#include "shell/diagnostics-summary.h"
#include "core/json-text.h"
#include "shell/storage-inventory-model.h"
#include "storage/storage-inventory.h"
#include "ui/models/status-builders.h"

namespace
{
constexpr int liveWatchIntervalMs = 2000;
constexpr int transientMenuStatusMs = 20000;
const juce::String defaultUpdateManifestUrl ("https://updates.vexmora.app/updates/manifest.json");

void showNativeQuitQuestion (const juce::MessageBoxOptions& options, std::function<void (int)> answered)
{
    juce::NativeMessageBox::showAsync (options, std::move (answered));
}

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
    showQuitQuestion = options.showQuitQuestion ? options.showQuitQuestion : showNativeQuitQuestion;
    editSessionOpen = options.editSessionOpen;
    panelPort = options.panelPort;

    LiveBridgeServer::TransportOptions transport;
    transport.commandPort = options.commandPort;
    transport.devicePort = options.devicePort;
    bridgeServer.setTransportOptions (transport);
    bridgeServer.setHelperVersion ("1.0.1");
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

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (920, 600, 1360, 900);
    setContentNonOwned (&view, true);
    view.setShowing (false);
    bindMainView();

    createUpdateChecker (options);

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
    appendActivity ("\nVexmora 1.0.1 started; storage folder " + storageLayout.root().getFullPathName());

    noteRuntimeMessage (3, "Starting up");
    refreshWindowStatus();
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
    discoveryOptions.helperAppFile = storageLayout.root().getChildFile ("helper-app.txt");
    DiscoveryWorkflow::Links links;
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
    discoveryWorkflow = std::make_unique<DiscoveryWorkflow> (static_cast<WorkflowHost&> (*this), sharedState, discoveryOptions, std::move (links));
    discoveryWorkflow->start();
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
    updates = std::make_unique<vexmora::updates::UpdateChecker> (settings.getChildFile ("update-check.json"), address.url, "1.0.1");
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
    // The EDIT workflow's unfinished records; a change in their number refreshes the window status.
    const auto editChanges = editWorkflow != nullptr ? editWorkflow->unfinishedChangeLines() : juce::StringArray();
    const int records = editChanges.size();
    if (records != unfinishedEditRecords)
    {
        unfinishedEditRecords = records;
        juce::MessageManager::callAsync ([this, alive = aliveToken]
        {
            if (alive->load() && ! shuttingDown)
                pushMenuStatus();
        });
    }
    storageModel = makeStorageModel (true, scan, editChanges, editWorkflow != nullptr && editWorkflow->isUnverifiedThisRun());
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
    if (sharedState.replacementPending || sharedState.replacementFinishing || sharedState.recoveryUncertain)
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
    const juce::ScopedLock sl (sharedState.replacementLock);
    if (sharedState.replacementFinishing)
    {
        setTransientMenuStatus ("ALIGN is finishing a change in Live. Quit when it is done.");
        return true;
    }
    if (sharedState.alignOperationGate.isBusy() && ! sharedState.replacementPending)
    {
        setTransientMenuStatus ("ALIGN is busy. Quit when the current step is done.");
        return true;
    }
    replacementWasPending = sharedState.replacementPending;
    unfinished = sharedState.recoveryUncertain;
    return false;
}

void MainWindow::quitNow (bool replacementWasPending, bool unfinished)
{
    {
        const juce::ScopedLock sl (sharedState.replacementLock);
        sharedState.quitRequested = true;
    }
    if (replacementWasPending)
        noteRuntimeMessage (5, "ALIGN is waiting for Live. Audio was kept; quitting now is safe. Restart Vexmora to continue.");
    else if (unfinished)
        noteRuntimeMessage (5, "ALIGN recovery is uncertain. Audio was kept; quitting is safe. Restart Vexmora to continue.");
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
        const auto question = juce::MessageBoxOptions()
                                  .withIconType (juce::MessageBoxIconType::WarningIcon)
                                  .withTitle ("Quit Vexmora?")
                                  .withMessage ("An EDIT session is open.\n\nQuitting discards any edits you have not committed. "
                                                "Commit them first to keep them.")
                                  .withButton ("Keep Editing")
                                  .withButton ("Quit and Discard");
        showQuitQuestion (question, [this, alive = aliveToken] (int button)
        {
            if (alive->load() && ! shuttingDown)
                answerQuitQuestion (button);
        });
        return false;
    }
    quitNow (pending, unfinished);
    return true;
}

void MainWindow::answerQuitQuestion (int button)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The question may have stood for a while: ALIGN may have started a step meanwhile.
    bool pending = false, unfinished = false;
    if (button != 1 || quitRefused (pending, unfinished))
    {
        quitQuestionOpen = false;
        return;
    }
    quitNow (pending, unfinished);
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
    if (sharedState.alignOperationGate.isBusy() || sharedState.replacementPending || editSessionIsOpen()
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
    timed ("scanner stopped", [this] { discoveryWorkflow->shutdown(); });
    timed ("editor closed", [] {});
    timed ("ARA closed and plugin destroyed", [] {});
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
    status.unfinishedChanges = unfinishedEditRecords;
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
