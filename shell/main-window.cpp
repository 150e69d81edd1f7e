#include "shell/main-window.h"

#include "platform/thread-check.h"
#include "platform/live-process.h"
#include "platform/window-focus.h"
#include "shell/diagnostics-logs.h"
#include "shell/diagnostics-summary.h"
#include "ui/models/status-builders.h"

namespace
{
constexpr int liveWatchIntervalMs = 2000;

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

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (920, 600, 1360, 900);

    alignWorkflow.setWindowHooks (alignWindowHooks());
    bridgeServer.setHandler (*this);
    installLeaseCallbacks();

    // The lease listens before the bridge accepts commands, so a command right after start
    // finds it running.
    lease.start();
    bridgeServer.start();
    appendActivity ("Live bridge listening on 127.0.0.1:" + juce::String (options.commandPort));
    appendActivity ("\nVexmora 1.0.1 started; storage folder " + storageLayout.root().getFullPathName());

    setVisible (false);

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
    shutdownRuntime();
    aliveToken.reset();
}

AlignWindowHooks MainWindow::alignWindowHooks()
{
    // The ALIGN engine, the EDIT workflow and the clip rows are attached here once they exist.
    AlignWindowHooks hooks;
    hooks.showRuntimeActivity = [this] (const juce::String&)
    {
        juce::MessageManager::callAsync ([this, alive = aliveToken]
        {
            if (alive->load() && ! shuttingDown)
                showMainWindow();
        });
    };
    hooks.recordDeviceReportedError = [this] (const juce::String& product, const juce::String& failure)
    {
        appendActivity ("\n[DEVICE] " + (product.isNotEmpty() ? product : juce::String ("ALIGN")) + ": " + failure);
    };
    hooks.noteRuntimeMessage = [this] (int, const juce::String& text) { setMenuStatus (text); };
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
            setMenuStatus ("ALIGN could not start its device lease. Restart Vexmora, then reload the device.");
        });
    });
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
    // The EDIT commands go to the EDIT workflow here once it exists.
    return alignWorkflow.handleLiveBridgeAction (request, session, std::move (reply));
}

bool MainWindow::validateLease (const juce::String& lifecycleId, juce::String& message)
{
    return lease.validate (lifecycleId, message);
}

bool MainWindow::validateResultLease (const juce::String& lifecycleId, juce::String& message)
{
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
    appendActivity ("\n\nLive bridge: ping from Live");
    bridgeServer.setConnectionState (bridge::ConnectionState::ready);
    setLiveConnected (true);
}

void MainWindow::transportFailed (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    setLiveConnected (false);
    bridgeServer.setConnectionState (bridge::ConnectionState::disconnected);
    reportActionError ("BRIDGE-CONNECTION", "Live connection was lost. Press the same action again; Vexmora will start automatically.",
                       text);
}

void MainWindow::bridgeLog (const juce::String& text)
{
    // Refused requests and dropped packets are not a lost connection: they only go to the log.
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! shuttingDown)
        appendActivity ("\n\nLive bridge: " + text);
}

void MainWindow::applyLeaseStateUpdate()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    alignWorkflow.applyLeaseStateUpdate();
}

//---------------------------------------------------------------------------------------------
void MainWindow::reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    appendActivity ("\n[" + code + "] " + (detail.isNotEmpty() ? detail : message));
    setMenuStatus (message);
}

void MainWindow::setLiveConnected (bool connected)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (liveConnected == connected)
        return;
    liveConnected = connected;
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
    closeEditSessionIfLiveQuit();
    if (! isOnDesktop())
        addToDesktop();
    setVisible (true);
    vexmora::platform::bringOwnWindowToFront();
}

void MainWindow::requestOpenAlignPanel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    appendActivity ("\nOpen ALIGN requested; the Live device is not connected.");
}

void MainWindow::requestOpenEditPanel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    appendActivity ("\nOpen EDIT requested; the Live device is not connected.");
}

//---------------------------------------------------------------------------------------------
bool MainWindow::requestQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    {
        const juce::ScopedLock sl (sharedState.replacementLock);
        if (sharedState.replacementFinishing)
        {
            setMenuStatus ("ALIGN is finishing a change in Live. Quit when it is done.");
            return false;
        }
        if (sharedState.alignOperationGate.isBusy() && ! sharedState.replacementPending)
        {
            setMenuStatus ("ALIGN is busy. Quit when the current step is done.");
            return false;
        }
    }
    juce::JUCEApplicationBase::quit();
    return true;
}

void MainWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setVisible (false);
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
    if (sharedState.alignOperationGate.isBusy() || sharedState.replacementPending || sharedState.recoveryUncertain)
        return;
    appendActivity ("\nThe Live device has gone and nothing is left to do; Vexmora quits.");
    juce::JUCEApplicationBase::quit();
}

void MainWindow::watchLiveProcess()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    if (isVisible() || liveRunning)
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
    }
}

void MainWindow::shutdownRuntime()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown.exchange (true))
        return;
    aliveToken->store (false);
    liveWatchTimer.stopTimer();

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
    timed ("EDIT runtime released", [] {});
    timed ("device lease stopped", [this] { lease.stop(); });
    timed ("bridge stopped", [this] { bridgeServer.stop(); });
    timed ("scanner stopped", [] {});
    timed ("editor closed", [] {});
    timed ("ARA closed and plugin destroyed", [] {});
    appendActivity ("\nVexmora stopped.");
    writeRuntimeLog();
}

//---------------------------------------------------------------------------------------------
void MainWindow::appendActivity (const juce::String& text)
{
    // From a worker this costs the log's lock and at most one posted call.
    activityLog.append (text);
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
}

// A copy of every activity entry goes to the runtime log, so a run can be followed from outside;
// written on the message thread, in the coalesced publish.
void MainWindow::writeRuntimeLog()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (activityLog.takeUnwritten()))
        if (line.trim().isNotEmpty())
            lines.add (line.trim());
    if (lines.isEmpty())
        return;

    // One write per publish: every line carries the stamp the writer puts before the first.
    const auto now = juce::Time::getCurrentTime();
    appendDiagnosticsLogEntry (storageLayout.root(), DiagnosticsLog::runtime,
                               lines.joinIntoString ("\n" + formatLogTimeStamp (now) + " "), now);
}

ui::ProductStatus MainWindow::integrationOverview() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ui::ProductStatus status;
    status.deviceConnected = liveConnected;
    status.liveOpen = liveRunning;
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
