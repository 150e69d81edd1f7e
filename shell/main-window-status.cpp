// MainWindow: the status texts (error slots, progress line, the ALIGN page's model, the sidebar's
// Live line, the tray), the window's showing, the connection's news and the panel message to the
// device. Message thread unless said.
#include "shell/main-window.h"

#include "core/plain-text.h"
#include "bridge/bridge-packets.h"
#include "editflow/edit-bridge-location.h"
#include "platform/loopback-socket.h"
#include "platform/termination-signals.h"
#include "platform/thread-check.h"
#include "platform/window-focus.h"
#include "ui/models/status-builders.h"
#include "ui/models/user-facing-message.h"

namespace
{
constexpr int transientMenuStatusMs = 20000;

void sendPanelMessage (int port, const juce::String& action)
{
    // Fire and forget: the device may not listen, and nothing waits for an answer.
    const auto datagram = buildOscMessage ("/align-panel", action);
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

void MainWindow::ErrorSlot::showOn (vexmora::ui::ActivityModel& model)
{
    if (text.isEmpty())
        return;
    const auto shown = statusSignature (model);
    if (signature.isEmpty())
        signature = shown;
    if (signature != shown)
    {
        *this = {};
        return;
    }
    model.lastError = text;
    model.lastErrorTime = time;
}

void MainWindow::fillErrorSlot (bool editSlot, const juce::String& message)
{
    auto& slot = editSlot ? editErrorSlot : alignErrorSlot;
    slot.text = vexmora::ui::userFacingMessage (message);
    slot.time = juce::Time::currentTimeMillis();
    slot.signature.clear();
}

void MainWindow::reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    fillErrorSlot (code.startsWith ("EDIT"), message);
    if (runtime.edit() != nullptr)
        runtime.edit()->refreshEditStatus();
    refreshMainView();
    pushMenuStatus();
    appendActivity ("\n[" + code + "] " + (detail.isNotEmpty() ? detail : message));
}

void MainWindow::noteRuntimeMessage (const RuntimeMessage& message)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    using Kind = RuntimeMessage::Kind;
    if (message.kind == Kind::progress)
        alignProgressText = message.text;
    else if (message.kind != Kind::refresh)
    {
        alignProgressText.clear();
        if (message.kind == Kind::failure)
            fillErrorSlot (message.product == RuntimeMessage::Product::edit, message.text);
    }
    refreshMainView();
    pushMenuStatus();
}

void MainWindow::recordDeviceReportedError (const juce::String& product, const juce::String& message)
{
    const auto text = vexmora::text::trimmed (message).substring (0, 2000);
    if (text.isEmpty() || (product != "align" && product != "edit"))
        return;
    juce::MessageManager::callAsync ([this, alive = aliveToken, product, text] {
        if (! alive->load() || shuttingDown)
            return;
        fillErrorSlot (product == "edit", text);
        appendActivity ("\n[" + product.toUpperCase() + " device] " + text);
        refreshWindowStatus();
    });
}

juce::String MainWindow::statusSignature (const vexmora::ui::ActivityModel& model)
{
    juce::String signature;
    for (const auto& step : model.steps)
        signature << step.title << "|" << step.stateText << "|" << static_cast<int> (step.state) << ";";
    if (model.blocked)
        signature << "blocked";
    return signature + "|" + model.bridgeState;
}

void MainWindow::refreshWindowStatus (const vexmora::records::LiveSession* given)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto session = given != nullptr ? *given : runtime.bridge().getSession();

    // The view's Live line takes the device-connected flag as its code: the mark is green only
    // while the device is connected, not merely while Live runs.
    liveLineText = liveConnected ? "Connected to Live" : liveRunning ? "Add the Vexmora device"
                                                                     : "Ableton Live is not open";

    juce::String stage;
    if (blockingError.isNotEmpty())
        stage = blockingError;
    else if (liveConnected)
        stage = runtime.align().isAlignCommitted()   ? "Committed"
                : runtime.align().isAlignReverted()  ? "Reverted"
                : session.hasGuide && session.hasDub ? "Ready to align"
                : session.hasGuide                   ? "Set Dub"
                                                     : "Set Guide";
    else
        stage = liveRunning ? "Waiting for the Vexmora device" : "Waiting for Ableton Live";

    // The engine's integration, else the discovery default; discovery's record names it.
    juce::String integrationId, version, integrationText;
    if (alignEngineAdapter != nullptr && alignEngineAdapter->hasIntegration())
    {
        const auto& selected = alignEngineAdapter->selectedIntegration();
        integrationId = juce::String (selected.integrationId);
        version = juce::String (selected.version);
    }
    else if (runtime.discovery() != nullptr)
        integrationId = runtime.discovery()->discovery().defaultIntegration (vexmora::discovery::ProductKind::align);
    if (integrationId.isNotEmpty() && runtime.discovery() != nullptr)
    {
        integrationText = integrationId;
        for (const auto& r : runtime.discovery()->discovery().snapshot())
            if (juce::String (r.integrationId) == integrationId)
            {
                if (r.displayName.isNotEmpty())
                    integrationText = r.displayName;
                if (version.isEmpty())
                    version = r.qualifiedVersion.isNotEmpty() && r.state != vexmora::discovery::IntegrationState::unsupportedVersion
                                  ? r.qualifiedVersion
                                  : r.description.version;
                break;
            }
    }

    const bool ready = liveConnected && session.hasGuide && session.hasDub && session.guide.confirmed && session.dub.confirmed;
    storedAlignModel.stageText = stage;
    storedAlignModel.panelStatus = vexmora::ui::panelStatusText (liveConnected, ready);
    storedAlignModel.panelMatches = ready;
    storedAlignModel.integrationName = integrationText.isNotEmpty() ? integrationText : integrationId;
    storedAlignModel.integrationVersion = version;
    storedAlignModel.technicalDetails = "Stage: " + stage + "\nIntegration: " + (integrationId.isNotEmpty() ? integrationId : "None")
                                        + (version.isNotEmpty() ? " " + version : juce::String()) + "\nState revision: "
                                        + juce::String ((juce::int64) runtime.bridge().getRuntimeSnapshot().revision)
                                        + "\nM4L acknowledgement: " + (ready ? "current" : "pending");
    guideSet = session.hasGuide;
    dubSet = session.hasDub;
    // ALIGN writes its records inside an operation, whose end changes this answer: only then is
    // every session folder counted again (and by the storage inventory).
    const bool uncertainNow = runtime.align().isAlignRecoveryUncertain();
    if (alignUncertainAtCount != uncertainNow)
    {
        alignUncertainAtCount = uncertainNow;
        unfinishedAlignClips = runtime.align().unfinishedChanges().clips;
    }

    refreshMainView();
    refreshDiagnosticsSummary();
}

void MainWindow::refreshMainView()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    vexmora::ui::AlignWorkflowState workflow;
    workflow.guideSet = guideSet;
    workflow.dubSet = dubSet;
    workflow.progressText = alignProgressText;
    workflow.committed = runtime.align().isAlignCommitted();
    workflow.reverted = runtime.align().isAlignReverted();
    // An unfinished record on disk counts as well, also before anything latched the flag.
    workflow.recoveryUncertain = runtime.align().isAlignRecoveryUncertain();

    auto model = storedAlignModel;
    vexmora::ui::makeAlignActivityModel (model, integrationOverview(), workflow);

    alignErrorSlot.showOn (model);
    shownAlignModel = model;
    view.setAlignActivity (model);
    view.setLiveConnection (sidebarLiveCode(), liveLineText);
    view.setOverview (vexmora::ui::makeOverviewModel (integrationOverview()));
}

void MainWindow::refreshIdleStatus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (runtime.state().alignOperationGate.isBusy() || runtime.state().liveReplacement.isActive())
        return;
    if (runtime.align().isAlignRecoveryUncertain())
        noteRuntimeMessage (RuntimeMessage::blocked (alignUncertainSentence()));
    else if (blockingError.isNotEmpty())
        noteRuntimeMessage (RuntimeMessage::blocked (blockingError));
    else
    {
        alignProgressText.clear();
        refreshMainView();
        pushMenuStatus();
    }
}

namespace
{
void showClipRow (vexmora::ui::ClipRow& row, const PreparedClipRow& prepared)
{
    switch (prepared.state)
    {
        case PreparedClipRow::State::empty: row.clear(); break;
        case PreparedClipRow::State::busy: row.setBusy (prepared.text); break;
        case PreparedClipRow::State::error: row.setError (prepared.text); break;
        case PreparedClipRow::State::ready:
            row.setClip (prepared.name, prepared.detail, prepared.seconds);
            row.setWaveform (prepared.overview);
            break;
    }
}
} // namespace

void MainWindow::showClipRows (const PreparedClipRows& rows)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& page = view.alignPage;
    showClipRow (page.firstRow(), rows.guide);
    showClipRow (page.secondRow(), rows.dub);
    page.setClipRowCount ((int) rows.extraDubs.size());
    for (int i = 0; i < (int) rows.extraDubs.size() && i < page.extraRowCount(); ++i)
        showClipRow (page.extraRow (i), rows.extraDubs[(size_t) i]);
}

//---------------------------------------------------------------------------------------------
void MainWindow::pingArrived()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    bridgeLogGate.note ("ping from Live", juce::Time::getCurrentTime());
    runtime.bridge().setConnectionState (bridge::ConnectionState::ready);
    const bool wasConnected = liveConnected;
    setLiveConnected (true);
    // A replacement in flight keeps the status it shows.
    if (runtime.state().liveReplacement.isActive() || runtime.align().isAlignRecoveryUncertain())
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
    runtime.bridge().setConnectionState (bridge::ConnectionState::disconnected);
    refreshWindowStatus();
    reportActionError ("BRIDGE-CONNECTION", "Live connection was lost. Press the same action again; Vexmora will start automatically.",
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
        setMenuStatus (vexmora::ui::readinessSummary (integrationOverview()));
    }
    else
    {
        setMenuStatus (transientMenuStatus);
    }
    if (liveConnectedListener)
        liveConnectedListener (liveConnected);
}

void MainWindow::focusGained (FocusChangeType)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    view.restoreKeyboardFocus();
}

vexmora::ui::ProductStatus MainWindow::integrationOverview() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    vexmora::ui::ProductStatus status;
    status.deviceConnected = liveConnected;
    status.liveOpen = liveRunning;
    status.unfinishedChanges = unfinishedEditRecords + unfinishedAlignClips;
    status.editBridgeFileFound = locateEditBridgePlugin() != juce::File();
    if (runtime.discovery() != nullptr)
    {
        // A Bridge heard in Live in this run is installed, wherever its bundle lies.
        const auto* module = runtime.edit() != nullptr ? runtime.edit()->editModule() : nullptr;
        status.editBridgeInstalled = runtime.discovery()->isEditBridgeInstalled() || editBridgeHeard
                                     || (module != nullptr && module->bridgeWatch().bridgeAlive());
        using vexmora::discovery::IntegrationState;
        using vexmora::discovery::ProductKind;
        for (const auto& r : runtime.discovery()->discovery().snapshot())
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
    if (runtime.discovery() != nullptr && ! status.editReady)
    {
        if (const auto active = runtime.discovery()->activeEditIntegration())
        {
            status.editReady = true;
            status.editName = active->displayName;
        }
    }
    // What blocks ALIGN now, else why discovery's choice cannot be used.
    const bool blocked = blockingError.isNotEmpty();
    const auto problem = blocked ? blockingError : runtime.discovery() != nullptr ? runtime.discovery()->alignProblem()
                                                                                  : juce::String();
    const auto problemPlugin = blocked ? blockingPluginName : runtime.discovery() != nullptr ? runtime.discovery()->alignProblemPlugin()
                                                                                             : juce::String();
    if (problem.isNotEmpty())
    {
        status.alignProblem = vexmora::ui::pluginFailureReason (problem);
        if (problemPlugin.isNotEmpty())
            status.alignName = problemPlugin;
    }
    return status;
}
