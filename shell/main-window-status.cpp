// MainWindow: the status texts (error slots, progress line, the ALIGN page's model, the sidebar's
// Live line) and the panel message to the device. Message thread unless said.
#include "shell/main-window.h"

#include "bridge/bridge-packets.h"
#include "platform/loopback-socket.h"
#include "platform/thread-check.h"
#include "ui/models/status-builders.h"
#include "ui/models/user-facing-message.h"

namespace
{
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

void MainWindow::fillErrorSlot (bool editSlot, const juce::String& message)
{
    auto& slot = editSlot ? editErrorSlot : alignErrorSlot;
    slot.text = ui::userFacingMessage (message);
    slot.time = juce::Time::currentTimeMillis();
    slot.signature.clear();
}

void MainWindow::reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    fillErrorSlot (code.startsWith ("EDIT"), message);
    if (editWorkflow != nullptr)
        editWorkflow->refreshEditStatus();
    refreshMainView();
    pushMenuStatus();
    appendActivity ("\n[" + code + "] " + (detail.isNotEmpty() ? detail : message));
}

void MainWindow::noteRuntimeMessage (int kind, const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (kind == 3)
    {
        if (text.contains ("VocAlign") || text.contains ("aligned"))
            alignProgressText = text;
    }
    else
    {
        alignProgressText.clear();
        if (kind == 5 && text != blockingError && ! text.containsIgnoreCase ("recovery is uncertain"))
            fillErrorSlot (text.startsWith ("EDIT"), text);
    }
    refreshMainView();
    pushMenuStatus();
}

void MainWindow::recordDeviceReportedError (const juce::String& product, const juce::String& message)
{
    const auto text = message.trim().substring (0, 2000);
    if (text.isEmpty() || (product != "align" && product != "edit"))
        return;
    juce::MessageManager::callAsync ([this, alive = aliveToken, product, text]
    {
        if (! alive->load() || shuttingDown)
            return;
        fillErrorSlot (product == "edit", text);
        appendActivity ("\n[" + product.toUpperCase() + " device] " + text);
        refreshWindowStatus();
    });
}

juce::String MainWindow::statusSignature (const ui::ActivityModel& model)
{
    juce::String signature;
    for (const auto& step : model.steps)
        signature << step.title << "|" << step.stateText << "|" << static_cast<int> (step.state) << ";";
    if (model.blocked)
        signature << "blocked";
    return signature + "|" + model.bridgeState;
}

void MainWindow::refreshWindowStatus (const bridge::LiveSession* given)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto session = given != nullptr ? *given : bridgeServer.getSession();

    // The view's Live line takes the device-connected flag as its code: the mark is green only
    // while the device is connected, not merely while Live runs.
    liveLineText = liveConnected ? "Connected to Live" : liveRunning ? "Add the Vexmora device" : "Ableton Live is not open";

    juce::String stage;
    if (blockingError.isNotEmpty())
        stage = blockingError;
    else if (liveConnected)
        stage = alignWorkflow.isAlignCommitted() ? "Committed"
              : alignWorkflow.isAlignReverted()  ? "Reverted"
              : session.hasGuide && session.hasDub ? "Ready to align"
              : session.hasGuide ? "Set Dub"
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
    else if (discoveryWorkflow != nullptr)
        integrationId = discoveryWorkflow->discovery().defaultIntegration (vexmora::discovery::ProductKind::align);
    if (integrationId.isNotEmpty() && discoveryWorkflow != nullptr)
    {
        integrationText = integrationId;
        for (const auto& r : discoveryWorkflow->discovery().snapshot())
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
    storedAlignModel.panelStatus = ui::panelStatusText (liveConnected, ready);
    storedAlignModel.panelMatches = ready;
    storedAlignModel.integrationName = integrationText.isNotEmpty() ? integrationText : integrationId;
    storedAlignModel.integrationVersion = version;
    storedAlignModel.technicalDetails = "Stage: " + stage + "\nIntegration: " + (integrationId.isNotEmpty() ? integrationId : "None")
                                        + (version.isNotEmpty() ? " " + version : juce::String()) + "\nState revision: "
                                        + juce::String ((juce::int64) bridgeServer.getRuntimeSnapshot().revision)
                                        + "\nM4L acknowledgement: " + (ready ? "current" : "pending");
    guideSet = session.hasGuide;
    dubSet = session.hasDub;
    // ALIGN writes its records inside an operation, whose end changes this answer: only then is
    // every session folder counted again (and by the storage inventory).
    const int uncertainNow = alignWorkflow.isAlignRecoveryUncertain() ? 1 : 0;
    if (uncertainNow != alignUncertainAtCount)
    {
        alignUncertainAtCount = uncertainNow;
        unfinishedAlignClips = alignWorkflow.unfinishedChanges().clips;
    }

    refreshMainView();
    refreshDiagnosticsSummary();
}

void MainWindow::refreshMainView()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ui::AlignWorkflowState workflow;
    workflow.guideSet = guideSet;
    workflow.dubSet = dubSet;
    workflow.progressText = alignProgressText;
    workflow.committed = alignWorkflow.isAlignCommitted();
    workflow.reverted = alignWorkflow.isAlignReverted();
    // An unfinished record on disk counts as well, also before anything latched the flag.
    workflow.recoveryUncertain = sharedState.recoveryUncertain || alignWorkflow.isAlignRecoveryUncertain();

    auto model = storedAlignModel;
    ui::makeAlignActivityModel (model, integrationOverview(), workflow);

    // An error stays while the page shows the state it was raised against.
    if (alignErrorSlot.text.isNotEmpty())
    {
        const auto signature = statusSignature (model);
        if (alignErrorSlot.signature.isEmpty())
            alignErrorSlot.signature = signature;
        if (alignErrorSlot.signature == signature)
        {
            model.lastError = alignErrorSlot.text;
            model.lastErrorTime = alignErrorSlot.time;
        }
        else
        {
            alignErrorSlot.text.clear();
            alignErrorSlot.signature.clear();
        }
    }
    shownAlignModel = model;
    view.setAlignActivity (model);
    view.setLiveConnection (sidebarLiveCode(), liveLineText);
    view.setOverview (ui::makeOverviewModel (integrationOverview()));
}

void MainWindow::refreshIdleStatus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (sharedState.alignOperationGate.isBusy() || sharedState.liveReplacement.isActive())
        return;
    if (alignWorkflow.isAlignRecoveryUncertain())
        noteRuntimeMessage (5, alignUncertainSentence());
    else if (blockingError.isNotEmpty())
        noteRuntimeMessage (5, blockingError);
    else
    {
        alignProgressText.clear();
        refreshMainView();
        pushMenuStatus();
    }
}

namespace
{
void showClipRow (ui::ClipRow& row, const PreparedClipRow& prepared)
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
