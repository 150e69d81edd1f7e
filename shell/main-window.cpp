#include "shell/main-window.h"

#include "platform/platform.h"
#include "shell/diagnostics-logs.h"
#include "shell/diagnostics-summary.h"
#include "storage/live-folders.h"
#include "ui/models/status-builders.h"

namespace
{
constexpr int liveWatchIntervalMs = 2000;
} // namespace

namespace
{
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
      juce::Thread ("VST3 scan"),
      storageLayout (options.storageRoot),
      lease (leaseOptions (options)),
      dubTrackMemory (storageLayout.root().getChildFile ("dub-tracks.json")),
      aliveToken (std::make_shared<std::atomic<bool>> (true)),
      diagnosticsPublisher ([this] { publishDiagnostics(); }, aliveToken, [this] { return shuttingDown.load(); })
{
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

    installBridgeCallbacks();

    // The lease listens before the bridge accepts commands, so a command right after start
    // finds it running.
    lease.start();
    bridgeServer.start();
    appendActivity ("Live bridge listening on 127.0.0.1:" + juce::String (options.commandPort));
    appendActivity ("\nVexmora 1.0.1 started; storage folder " + storageLayout.root().getFullPathName());

    setVisible (false);
    startThread();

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

void MainWindow::installBridgeCallbacks()
{
    bridgeServer.setHandler (bridgeHandler);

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

// The bridge posts the message-thread calls; one still queued when the window has gone finds
// the alive token false and does nothing.
void MainWindow::BridgeHandler::sessionEditArrived (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                                    bridge::PreparationTicket ticket)
{
    if (alive())
        window.handleLiveSessionChange (request, candidate, ticket);
}

void MainWindow::BridgeHandler::transportFailed (const juce::String& text)
{
    if (! alive() || window.shuttingDown)
        return;
    window.setLiveConnected (false);
    window.bridgeServer.setConnectionState (bridge::ConnectionState::disconnected);
    window.reportActionError ("BRIDGE-CONNECTION",
                              "Live connection was lost. Press the same action again; Vexmora will start automatically.", text);
}

void MainWindow::BridgeHandler::pingArrived()
{
    if (! alive() || window.shuttingDown)
        return;
    window.appendActivity ("\n\nLive bridge: ping from Live");
    window.bridgeServer.setConnectionState (bridge::ConnectionState::ready);
    window.setLiveConnected (true);
}

bool MainWindow::BridgeHandler::validateLease (const juce::String& lifecycleId, juce::String& message)
{
    return window.lease.validate (lifecycleId, message);
}

bool MainWindow::BridgeHandler::validateResultLease (const juce::String& lifecycleId, juce::String& message)
{
    const juce::ScopedLock sl (window.replacementLock);
    if (window.replacementPending && lifecycleId.isNotEmpty() && lifecycleId == window.replacementOwner)
        return true;
    message = "This Live device did not start the pending replacement. Files were kept.";
    return false;
}

// No ALIGN or EDIT workflow answers yet.
bridge::CommandResponse MainWindow::BridgeHandler::handleAction (const bridge::CommandRequest&, const bridge::LiveSession&,
                                                                 bridge::CommandResponse reply)
{
    reply.error = "Action handler not configured.";
    return reply;
}

// Refused requests and dropped packets are not a lost connection: they only go to the log.
void MainWindow::BridgeHandler::bridgeLog (const juce::String& text)
{
    if (alive() && ! window.shuttingDown)
        window.appendActivity ("\n\nLive bridge: " + text);
}

void MainWindow::handleLiveSessionChange (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                          LiveBridgeServer::PreparationTicket ticket)
{
    // Until the ALIGN workflow imports the clips, a session edit is kept as the device sent it.
    if (shuttingDown)
    {
        bridgeServer.completePreparation (ticket, request.id, request.cmd, request.sessionId, bridgeServer.getSession(), false,
                                          "ALIGN is shutting down.");
        return;
    }
    setLiveConnected (true);
    appendActivity ("\nLive session: " + request.cmd + " (Guide " + (candidate.hasGuide ? "set" : "not set") + ", "
                    + juce::String (candidate.dubCount()) + " Dub" + (candidate.dubCount() == 1 ? "" : "s") + ")");
    bridgeServer.completePreparation (ticket, request.id, request.cmd, request.sessionId, candidate, true, {});
}

void MainWindow::applyLeaseStateUpdate()
{
    const auto snapshot = lease.snapshot();
    bridgeServer.setLeaseStatus (snapshot.owner, snapshot.present, snapshot.generation);

    if (snapshot.owner.isNotEmpty())
        leaseOwnerSeen = true;
    if (snapshot.owner != lastLeaseOwner)
    {
        appendActivity (snapshot.owner.isNotEmpty() ? "\nALIGN device lease: owned by a Live device."
                                                    : "\nALIGN device lease: no Live device owns ALIGN.");
        if (snapshot.owner.isEmpty() && lastLeaseOwner.isNotEmpty())
            setLiveConnected (false);
    }
    lastLeaseOwner = snapshot.owner;
    lastLeaseGeneration = snapshot.generation;
    quitIfLiveGone();
}

void MainWindow::reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    appendActivity ("\n[" + code + "] " + (detail.isNotEmpty() ? detail : message));
    setMenuStatus (message);
}

void MainWindow::setLiveConnected (bool connected)
{
    if (liveConnected == connected)
        return;
    liveConnected = connected;
    if (liveConnectedListener)
        liveConnectedListener (connected);
}

//---------------------------------------------------------------------------------------------
void MainWindow::setMenuStatusListener (std::function<void (const juce::String&)> listener)
{
    menuStatusListener = std::move (listener);
    if (menuStatusListener)
        menuStatusListener (menuStatus);
}

void MainWindow::setLiveConnectedListener (std::function<void (bool)> listener)
{
    liveConnectedListener = std::move (listener);
    if (liveConnectedListener)
        liveConnectedListener (liveConnected);
}

void MainWindow::setMenuStatus (const juce::String& text)
{
    menuStatus = text;
    if (menuStatusListener)
        menuStatusListener (text);
}

void MainWindow::showMainWindow()
{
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
    appendActivity ("\nOpen ALIGN requested; the Live device is not connected.");
}

void MainWindow::requestOpenEditPanel()
{
    appendActivity ("\nOpen EDIT requested; the Live device is not connected.");
}

//---------------------------------------------------------------------------------------------
bool MainWindow::requestQuit()
{
    {
        const juce::ScopedLock sl (replacementLock);
        if (replacementFinishing)
        {
            setMenuStatus ("ALIGN is finishing a change in Live. Quit when it is done.");
            return false;
        }
        if (alignOperationGate.isBusy() && ! replacementPending)
        {
            setMenuStatus ("ALIGN is busy. Quit when the current step is done.");
            return false;
        }
        quitRequested = true;
    }
    juce::JUCEApplicationBase::quit();
    return true;
}

void MainWindow::closeButtonPressed()
{
    setVisible (false);
    removeFromDesktop();
    quitIfLiveGone();
}

void MainWindow::quitIfLiveGone()
{
    if (shuttingDown)
        return;
    const auto snapshot = lease.snapshot();
    if (! (snapshot.stage == DeviceLease::Stage::expired && snapshot.owner.isEmpty() && leaseOwnerSeen && ! isVisible()))
        return;
    if (alignOperationGate.isBusy() || replacementPending || recoveryUncertain)
        return;
    appendActivity ("\nThe Live device has gone and nothing is left to do; Vexmora quits.");
    juce::JUCEApplicationBase::quit();
}

void MainWindow::watchLiveProcess()
{
    if (shuttingDown)
        return;
    if (isVisible() || liveRunning)
        closeEditSessionIfLiveQuit();

    liveWatchTimer.startTimer (liveWatchIntervalMs);
}

void MainWindow::closeEditSessionIfLiveQuit()
{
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
    if (shuttingDown.exchange (true))
        return;
    aliveToken->store (false);
    liveWatchTimer.stopTimer();
    cancelPendingUpdate();

    const double start = juce::Time::getMillisecondCounterHiRes();
    auto timed = [start] (const char* step, auto&& work)
    {
        const double stepStart = juce::Time::getMillisecondCounterHiRes();
        work();
        const double now = juce::Time::getMillisecondCounterHiRes();
        juce::Logger::writeToLog ("ALIGN shutdown: " + juce::String (step) + " " + juce::String (now - stepStart, 1)
                                  + " ms; total " + juce::String (now - start, 1) + " ms");
    };

    timed ("EDIT runtime released", [] {});
    timed ("device lease stopped", [this] { lease.stop(); });
    timed ("bridge stopped", [this] { bridgeServer.stop(); });
    timed ("scanner stopped", [this] { stopThread (-1); });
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

void MainWindow::publishDiagnosticsSoon()
{
    diagnosticsPublisher.publishSoon();
}

void MainWindow::publishDiagnostics()
{
    writeRuntimeLog();
    // The diagnostics window and the Troubleshooting page show the sanitised log once they exist.
    lastPublishedDiagnostics = sanitizedActivityLog (activityLog);
}

// A copy of every activity entry goes to the runtime log, so a run can be followed from outside;
// written on the message thread, in the coalesced publish.
void MainWindow::writeRuntimeLog()
{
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
    ui::ProductStatus status;
    status.deviceConnected = liveConnected;
    status.liveOpen = liveRunning;
    return status;
}

void MainWindow::refreshDiagnosticsSummary()
{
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
    return ::copySupportReport (activityLog, clipboard);
}

void MainWindow::appendClipImportLog (const juce::String& text)
{
    appendClipImportLogFile (storageLayout.root(), text);
}

void MainWindow::appendCaptureLog (const juce::String& text)
{
    appendCaptureLogFile (storageLayout.root(), text);
}

juce::File MainWindow::chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder,
                                                const juce::String& label)
{
    return ::chooseCommitDestination (setPath, fallbackFolder, label, storageLayout.root(), liveOwnFolders(),
                                      [this] (const juce::String& line) { appendActivity (line); });
}

void MainWindow::run()
{
    // The discovery pass runs here once plug-in discovery is wired in; one cycle per start.
}

void MainWindow::handleAsyncUpdate() {}
