// MainWindow: quitting (the user's quit through the quit policy, the quit on its own once Live's
// device has gone), Live's process watch and the timed shutdown. Message thread only.
#include "shell/main-window.h"

#include "platform/termination-signals.h"
#include "platform/thread-check.h"
#include "platform/window-focus.h"

namespace vexmora::shell
{
namespace
{
constexpr int liveWatchIntervalMs = 2000;
} // namespace

QuitPolicy::Facts MainWindow::quitFacts() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    QuitPolicy::Facts facts;
    const auto& replacement = runtime.state().liveReplacement;
    facts.replacementFinishing = replacement.isFinishing();
    facts.alignBusy = runtime.state().alignOperationGate.isBusy();
    facts.replacementPending = replacement.isPending();
    facts.recoveryUncertain = runtime.state().alignUncertainty.isLatched();
    facts.editSessionOpen = editSessionIsOpen();
    return facts;
}

bool MainWindow::carryOutQuit (const QuitPolicy::Decision& decision)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    switch (decision.verdict)
    {
        case QuitPolicy::Verdict::refuse:
            // Without a tray (or from a terminal's Ctrl+C) the tray text is seen by nobody: the
            // log says why the program stays.
            appendActivity ("\nQuit refused: " + decision.refusal);
            statusPresenter.setTransientMenuStatus (decision.refusal);
            return false;
        case QuitPolicy::Verdict::stay:
            return false;
        case QuitPolicy::Verdict::ask:
        {
            vexmora::platform::bringOwnWindowToFront();
            services.askQuestion (QuitPolicy::question (whileRunning ([this] (bool quit) { answerQuitQuestion (quit); })), isShowing() ? this : nullptr);
            return false;
        }
        case QuitPolicy::Verdict::quit:
            break;
    }
    runtime.state().liveReplacement.markQuitRequested();
    if (decision.farewell.has_value())
        statusPresenter.noteRuntimeMessage (*decision.farewell);
    services.quitApplication();
    return true;
}

bool MainWindow::requestQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (runtime.state().liveReplacement.isQuitRequested())
        return true; // already on its way: a further request says nothing again
    return carryOutQuit (runtime.quitPolicy().request (quitFacts()));
}

bool MainWindow::mayEndSession()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (runtime.state().liveReplacement.isQuitRequested())
        return true;
    const auto decision = runtime.quitPolicy().request (quitFacts());
    if (decision.verdict == QuitPolicy::Verdict::quit)
        return true;
    carryOutQuit (decision);
    return false;
}

void MainWindow::answerQuitQuestion (bool quit)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    carryOutQuit (runtime.quitPolicy().answer (quit, quitFacts()));
}

void MainWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The system's request to end the program reaches this window too (taskkill sends it to
    // every window): the program's quit answers it, and hiding the window first would only
    // wait on the desktop.
    if (vexmora::platform::systemCloseInProgress())
        return;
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
    const auto snapshot = runtime.lease().snapshot();
    QuitPolicy::DeviceGone facts;
    facts.leaseExpired = snapshot.stage == bridge::DeviceLease::Stage::expired;
    facts.leaseOwned = snapshot.owner.isNotEmpty();
    facts.ownerSeen = runtime.connection().hasSeenLeaseOwner();
    facts.windowVisible = isVisible();
    facts.work.alignBusy = runtime.state().alignOperationGate.isBusy();
    facts.work.replacementPending = runtime.state().liveReplacement.isPending();
    facts.work.editSessionOpen = editSessionIsOpen();
    facts.work.recoveryUncertain = runtime.state().alignUncertainty.isLatched();
    if (! QuitPolicy::quitsOnItsOwn (facts))
        return;
    appendActivity ("\nThe Live device has gone and nothing is left to do; Vexmora quits.");
    services.quitApplication();
}

void MainWindow::LiveWatchTimer::timerCallback()
{
    stopTimer();
    window.watchLiveProcess();
}

void MainWindow::watchLiveProcess()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    if (isVisible() || statusPresenter.isLiveRunning() || editSessionIsOpen())
        closeEditSessionIfLiveQuit();

    liveWatchTimer.startTimer (liveWatchIntervalMs);
}

void MainWindow::closeEditSessionIfLiveQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown || statusPresenter.isLiveConnected())
        return;
    liveProcessCheck.request();
}

void MainWindow::liveProcessChecked (bool running)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown || statusPresenter.isLiveConnected())
        return;
    if (running != statusPresenter.isLiveRunning())
    {
        statusPresenter.setLiveRunning (running);
        liveSeenRunning = liveSeenRunning || running;
        appendActivity (running ? "\nAbleton Live is running." : "\nAbleton Live is not running.");
        statusPresenter.refreshWindowStatus();
        statusPresenter.refreshMainView();
    }
    // An EDIT session whose Live has quit is closed (and the program may then end on its own).
    // Where Live was never seen running its process cannot be told apart, and nothing closes.
    if (running || ! liveSeenRunning || runtime.edit() == nullptr)
        return;
    runtime.edit()->closeSessionAfterLiveQuit();
}

void MainWindow::shutdownRuntime()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown.exchange (true))
        return;
    bridgeLogGate.flushAll(); // the counts of lines left out reach the log before it closes
    aliveToken->store (false);
    liveWatchTimer.stopTimer();
    liveProcessCheck.stop();
    statusPresenter.shutdown();

    const double start = juce::Time::getMillisecondCounterHiRes();
    auto timed = [start] (const char* step, auto&& work) {
        const double stepStart = juce::Time::getMillisecondCounterHiRes();
        work();
        const double now = juce::Time::getMillisecondCounterHiRes();
        juce::Logger::writeToLog ("ALIGN shutdown: " + juce::String (step) + " " + juce::String (now - stepStart, 1)
                                  + " ms; total " + juce::String (now - start, 1) + " ms");
    };

    // The steps without work yet are logged all the same: the EDIT module, the plug-in scanner,
    // the editor window and the ALIGN engine take their places when they are built.
    timed ("EDIT runtime released", [this] { if (runtime.edit() != nullptr) runtime.edit()->shutdown(); });
    timed ("device lease stopped", [this] { runtime.lease().stop(); });
    timed ("bridge stopped", [this] { runtime.bridge().stop(); });
    discoveryForWorkers = nullptr;
    timed ("scanner stopped", [this] { runtime.discovery()->shutdown(); });
    timed ("editor closed", [this] { destroyPluginEditorWindow(); });
    timed ("ARA closed and plugin destroyed", [this] {
        if (alignEngineAdapter != nullptr)
            alignEngineAdapter->shutdown();
    });
    appendActivity ("\nVexmora stopped.");
    writeRuntimeLog();
}
} // namespace vexmora::shell
