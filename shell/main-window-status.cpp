// MainWindow: the window's showing, the connection's news (the status presenter shows it) and the
// panel message to the device. Message thread unless said.
#include "shell/main-window.h"

#include "bridge/bridge-packets.h"
#include "platform/loopback-socket.h"
#include "platform/termination-signals.h"
#include "platform/thread-check.h"
#include "platform/window-focus.h"

namespace vexmora::shell
{
namespace
{
void sendPanelMessage (int port, const juce::String& action)
{
    // Fire and forget: the device may not listen, and nothing waits for an answer.
    const auto datagram = bridge::buildOscMessage ("/align-panel", action);
    vexmora::platform::loopback::UdpSocket socket;
    juce::String ignored;
    socket.sendTo (port, datagram.data(), datagram.size(), ignored);
}
} // namespace

void MainWindow::requestOpenAlignPanel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    sendPanelMessage (panelPort, "open");
}

void MainWindow::requestOpenEditPanel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    sendPanelMessage (panelPort, "open-edit");
}

//---------------------------------------------------------------------------------------------
void MainWindow::pingArrived()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    bridgeLogGate.note ("ping from Live", juce::Time::getCurrentTime());
    runtime.bridge().setConnectionState (bridge::ConnectionState::ready);
    const bool wasConnected = statusPresenter.isLiveConnected();
    statusPresenter.setLiveConnected (true);
    // A replacement in flight keeps the status it shows.
    if (runtime.state().liveReplacement.isActive() || runtime.align().isAlignRecoveryUncertain())
        return;
    statusPresenter.refreshWindowStatus();
    if (! wasConnected)
        statusPresenter.refreshIdleStatus();
}

void MainWindow::transportFailed (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    statusPresenter.setLiveConnected (false);
    runtime.bridge().setConnectionState (bridge::ConnectionState::disconnected);
    statusPresenter.refreshWindowStatus();
    statusPresenter.reportActionError ("BRIDGE-CONNECTION", "Live connection was lost. Press the same action again; Vexmora will start automatically.",
                                       text);
}

void MainWindow::bridgeLogAt (const juce::String& text, juce::Time when)
{
    // Refused requests and dropped packets are not a lost connection: they only go to the log,
    // a flood of them as a count.
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! shuttingDown)
        bridgeLogGate.note (text, when);
}

void MainWindow::showMainWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    if (! isOnDesktop())
    {
        addToDesktop();
        // Its close button hides it; the system's request to end the program, which reaches it
        // the same way, is the program's.
        vexmora::platform::watchWindowCloses (getWindowHandle());
    }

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
    juce::MessageManager::callAsync ([this, alive = aliveToken, page] {
        if (! alive->load() || shuttingDown)
            return;
        if (auto* peer = getPeer(); peer != nullptr && peer->isMinimised())
            peer->setMinimised (false);
        showMainWindow();
        vexmora::platform::takeApplicationFocusDeferred();
        currentPage = page == "edit" || page == "updates" ? page : juce::String ("align");
        view.showPage (currentPage == "edit"      ? vexmora::ui::RuntimePage::edit
                       : currentPage == "updates" ? vexmora::ui::RuntimePage::updates
                                                  : vexmora::ui::RuntimePage::align);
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

void MainWindow::showAfterLaterStart()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    appendActivity ("\nVexmora was started again: its window comes to the front.");
    showMainWindow();
    // Once the window shown in this turn exists on screen.
    vexmora::platform::takeApplicationFocusDeferred();
}

void MainWindow::focusGained (FocusChangeType)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    view.restoreKeyboardFocus();
}
} // namespace vexmora::shell
