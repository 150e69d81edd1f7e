// The main window and the EDIT workflow: its page news goes to the status presenter; the main
// view's "clear unfinished changes" asks, then clears ALIGN's records and EDIT's holds.

#include "shell/main-window.h"

#include "discovery/integration-catalog.h"
#include "editflow/edit-bridge-location.h"
#include "platform/thread-check.h"

namespace vexmora::shell
{
editflow::EditWorkflow::Options MainWindow::editOptions (const Options& options)
{
    editflow::EditWorkflow::Options editOptions;
    if (options.editRegionStem.isNotEmpty())
        editOptions.regionStem = options.editRegionStem;
    return editOptions;
}

void MainWindow::editPageChanged (const vexmora::ui::ActivityModel& model, const vexmora::ui::EditWorkflowState& state)
{
    statusPresenter.showEditPage (model, state);
}

void MainWindow::editHoldsChanged()
{
    statusPresenter.refreshWindowStatus();
}

bool MainWindow::editSessionIsOpen() const
{
    // Nothing is open until the EDIT workflow exists.
    return services.isEditSessionOpen (runtime.edit() != nullptr && runtime.edit()->isSessionOpen());
}

void MainWindow::bindEditPage()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    runtime.edit()->addListener (*this);
    view.onClearUnfinishedChanges = [this] { requestReleaseEditHolds(); };
    view.onRevealEditBridge = [] {
        if (const auto bundle = editflow::locateEditBridgePlugin(); bundle != juce::File())
            bundle.revealToUser();
    };
}

void MainWindow::requestReleaseEditHolds()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto question = runtime.edit() != nullptr ? runtime.edit()->releaseQuestion (runtime.align().unfinishedChanges().lines) : juce::String();
    if (question.isEmpty())
    {
        refreshStorageInventory();
        return;
    }
    vexmora::ui::Question ask;
    ask.title = "Clear unfinished changes?";
    ask.message = question;
    ask.choices = { { "Cancel", {} },
                    { "Clear", whileRunning ([this] { clearUnfinishedChanges(); }) } };
    ask.safeChoice = 0;
    services.askQuestion (std::move (ask), isShowing() ? this : nullptr);
}

void MainWindow::clearUnfinishedChanges()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown || runtime.edit() == nullptr)
        return;
    // ALIGN's records first: it holds the gate while they move, and EDIT's release refuses
    // on the same running operations.
    // A failure shows in the slot of the product whose sentence leads.
    juce::StringArray messages;
    bool cleared = true;
    auto product = workflow::RuntimeMessage::Product::align;
    const auto clearOne = [&] (bool ok, const juce::String& message, workflow::RuntimeMessage::Product from) {
        cleared = cleared && ok;
        if (messages.isEmpty())
            product = from;
        messages.addIfNotAlreadyThere (message);
    };
    juce::String message;
    if (! runtime.align().unfinishedChanges().lines.isEmpty())
        clearOne (runtime.align().clearUnfinishedChanges (message), message, workflow::RuntimeMessage::Product::align);
    if (! runtime.edit()->unfinishedChangeLines().isEmpty() || runtime.edit()->isUnverifiedThisRun())
        clearOne (runtime.edit()->releaseEditHolds (message), message, workflow::RuntimeMessage::Product::edit);
    if (! messages.isEmpty())
    {
        const auto text = messages.joinIntoString (" ");
        statusPresenter.noteRuntimeMessage (cleared ? workflow::RuntimeMessage::idle (text) : workflow::RuntimeMessage::failure (text, product));
    }
    refreshStorageInventory();
}
} // namespace vexmora::shell
