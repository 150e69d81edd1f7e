#include "shell/main-window.h"

#include "platform/platform.h"
#include "shell/diagnostics-logs.h"
#include "shell/diagnostics-summary.h"
#include "storage/live-folders.h"

namespace
{
constexpr int liveWatchIntervalMs = 2000;
} // namespace

MainWindow::MainWindow (const juce::String& name, const juce::File& storageRoot)
    : juce::DocumentWindow (name, juce::Colour (0xff1e1f22), juce::DocumentWindow::allButtons, false),
      juce::Thread ("VST3 scan"),
      storageLayout (storageRoot),
      aliveToken (std::make_shared<std::atomic<bool>> (true)),
      diagnosticsPublisher ([this] { publishDiagnostics(); }, aliveToken, [this] { return shuttingDown.load(); })
{

    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (920, 600, 1360, 900);

    appendActivity ("Vexmora 1.0.1 started; storage folder " + storageLayout.root().getFullPathName());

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
    quitRequested = true;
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
    // Without a device lease no device has owned the program in this run, so it never ends by
    // itself.
}

void MainWindow::watchLiveProcess()
{
    if (shuttingDown)
        return;
    if (isVisible() || liveRunning)
        closeEditSessionIfLiveQuit();

    juce::Timer::callAfterDelay (liveWatchIntervalMs, [this, alive = aliveToken]
    {
        if (alive->load() && ! shuttingDown)
            watchLiveProcess();
    });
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
    timed ("device lease stopped", [] {});
    timed ("bridge stopped", [] {});
    timed ("scanner stopped", [this] { stopThread (-1); });
    timed ("editor closed", [] {});
    timed ("ARA closed and plugin destroyed", [] {});
    appendActivity ("\nVexmora stopped.");
}

//---------------------------------------------------------------------------------------------
void MainWindow::appendActivity (const juce::String& text)
{
    activityLog.append (text);
    diagnosticsPublisher.publishSoon();

    // A copy of every entry goes to the runtime log, so a run can be followed from outside.
    if (auto entry = text.trim(); entry.isNotEmpty())
        appendDiagnosticsLogEntry (storageLayout.root(), DiagnosticsLog::runtime, entry, juce::Time::getCurrentTime());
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
    // The diagnostics window and the Troubleshooting page show the sanitised log once they exist.
    lastPublishedDiagnostics = sanitizedActivityLog (activityLog);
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
