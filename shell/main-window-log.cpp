// MainWindow: the activity log and what it feeds (the runtime log, the diagnostics window and
// summary, the support report), and the Troubleshooting page's storage figures. Message thread
// unless said.
#include "shell/main-window.h"

#include "core/plain-text.h"
#include "platform/thread-check.h"
#include "shell/diagnostics-logs.h"
#include "shell/diagnostics-summary.h"
#include "shell/storage-inventory-model.h"
#include "storage/storage-inventory.h"
#include "ui/models/status-builders.h"

namespace vexmora::shell
{
void MainWindow::appendActivity (const records::ActivityEntry& entry)
{
    // From any thread this costs the log's lock and at most one posted call.
    activityLog.append (entry);
    diagnosticsPublisher.publishSoon();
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
            if (core::text::trimmed (line).isEmpty())
                continue;
            if (block.isEmpty())
                first = entry.when;
            else
                block << "\n"
                      << formatLogTimeStamp (entry.when) << " ";
            block << core::text::trimmed (line);
        }
    }
    if (block.isNotEmpty())
        appendDiagnosticsLogEntry (runtime.storage().root(), DiagnosticsLog::runtime, block, first);
}

void MainWindow::refreshDiagnosticsSummary()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto snapshot = runtime.bridge().getRuntimeSnapshot();
    const auto leaseNow = runtime.lease().snapshot();
    RuntimeStatusLines lines;
    lines.lifecycleId = snapshot.lifecycleId;
    lines.revision = snapshot.revision;
    lines.deviceClaimed = leaseIsClaimed (leaseNow.owner.isNotEmpty(), leaseNow.stage);

    diagnosticsModel = vexmora::ui::makeDiagnosticsModel (statusPresenter.integrationOverview(), lines.deviceClaimed);
    diagnosticsModel.statusText = runtimeStatusBlock (lines);
    lastPublishedDiagnostics = sanitizedActivityLog (activityLog);
}

juce::String MainWindow::copySupportReport (ClipboardSink& clipboard) const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return shell::copySupportReport (activityLog, clipboard);
}

void MainWindow::showDiagnosticsWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    if (diagnosticsWindow == nullptr)
    {
        diagnosticsWindow = std::make_unique<vexmora::ui::DiagnosticsWindow>();
        // Closing hides the window at once and deletes it on a later turn of the message loop,
        // never from inside its own close handler.
        diagnosticsWindow->onClose = [this] {
            if (diagnosticsWindow != nullptr)
                diagnosticsWindow->setVisible (false);
            juce::MessageManager::callAsync (whileRunning ([this] { diagnosticsWindow.reset(); }));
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

void MainWindow::refreshStorageInventory()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& root = runtime.storage().root();
    if (! root.isDirectory())
    {
        storageModel = makeStorageModel (false, {}, {}, false);
        view.setStorage (storageModel);
        return;
    }
    const auto scan = storage::scanStorageInventory (root);
    // The unfinished EDIT records and ALIGN's; a change in their number redraws every status
    // text that counts them (the pages, the Overview, the diagnostics summary) and the tray.
    const auto editChanges = runtime.edit() != nullptr ? runtime.edit()->unfinishedChangeLines() : juce::StringArray();
    const int records = editChanges.size();
    const auto alignChanges = runtime.align().unfinishedChanges();
    if (statusPresenter.noteUnfinishedCounts (records, alignChanges.clips, runtime.align().isAlignRecoveryUncertain()))
    {
        juce::MessageManager::callAsync (whileRunning ([this] {
            statusPresenter.refreshWindowStatus();
            statusPresenter.pushMenuStatus();
        }));
    }
    storageModel = makeStorageModel (true, scan, editChanges, runtime.edit() != nullptr && runtime.edit()->isUnverifiedThisRun());
    storageModel.unfinishedChanges.addArray (alignChanges.lines);
    view.setStorage (storageModel);
}
} // namespace vexmora::shell
