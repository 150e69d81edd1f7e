// The main window's EDIT workflow: created and wired here, its page built from its state.

#include "shell/main-window.h"

#include "discovery/integration-catalog.h"
#include "editflow/edit-bridge-location.h"
#include "platform/thread-check.h"
#include "ui/models/status-builders.h"

void MainWindow::startEdit (const Options& options)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    EditWorkflow::Links links;
    links.activeEditIntegration = [this] { return discoveryWorkflow ? discoveryWorkflow->activeEditIntegration() : std::nullopt; };
    links.editorRows = [this] { return discoveryWorkflow ? discoveryWorkflow->editorRows() : std::vector<vexmora::discovery::DiscoveryRecord>(); };
    links.setEditorChoice = [this] (const juce::String& id) { if (discoveryWorkflow) discoveryWorkflow->setEditorChoice (id); };
    links.defaultEditIntegration = [this] {
        return discoveryWorkflow ? discoveryWorkflow->discovery().defaultIntegration (vexmora::discovery::ProductKind::edit) : juce::String();
    };
    links.setDefaultEditEditor = [this] (const juce::String& id) { if (discoveryWorkflow) discoveryWorkflow->setDefaultEditEditor (id); };
    links.integrationDisplayName = [this] (const juce::String& id, juce::String& version) {
        if (discoveryWorkflow == nullptr)
            return id;
        const auto name = discoveryWorkflow->integrationDisplayName (id, version);
        // An editor the search found or the user added is named as it names itself.
        if (name == id)
            if (const auto found = discoveryWorkflow->editorSearch().findEditor (id))
            {
                if (version.isEmpty())
                    version = found->version;
                return found->name.isNotEmpty() ? found->name : id;
            }
        return name;
    };
    links.foundEditorClass = [this] (const juce::String& id) {
        const auto found = discoveryWorkflow ? discoveryWorkflow->editorSearch().findEditor (id) : std::nullopt;
        return found ? found->araClass : juce::String();
    };
    links.chooseCommitDestination = [this] (const juce::String& setPath, const juce::File& fallback, const juce::String& label) {
        return alignWorkflow.chooseCommitDestination (setPath, fallback, label);
    };
    links.showEditPage = [this] (const ui::ActivityModel& model, const ui::EditWorkflowState& state) { showEditPage (model, state); };
    links.holdsChanged = [this] { refreshWindowStatus(); };
    EditWorkflow::Options editOptions;
    if (options.editRegionStem.isNotEmpty())
        editOptions.regionStem = options.editRegionStem;
    editWorkflow = std::make_unique<EditWorkflow> (static_cast<WorkflowHost&> (*this), sharedState, storageLayout, bridgeServer,
                                                   std::move (links), editOptions);
    editWorkflow->bindEditModule (storageLayout.root().getChildFile ("edit-editor-window.json"));
    alignWorkflow.setEditSide (editWorkflow.get());
    router.setEdit (editWorkflow.get(), [this] (const juce::String& lifecycleId)
    {
        return editWorkflow != nullptr && editWorkflow->acceptsResultFrom (lifecycleId);
    });
    view.onClearUnfinishedChanges = [this] { requestReleaseEditHolds(); };
    view.onRevealEditBridge = [] {
        if (const auto bundle = locateEditBridgePlugin(); bundle != juce::File())
            bundle.revealToUser();
    };
    if (! editSessionOpen)
        editSessionOpen = [this] { return editWorkflow != nullptr && editWorkflow->isSessionOpen(); };
}

void MainWindow::showEditPage (ui::ActivityModel model, const ui::EditWorkflowState& state)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (state.sessionOpen && editWorkflow != nullptr && editWorkflow->editModule() != nullptr)
    {
        const auto spec = editWorkflow->editModule()->sessionSpecCopy();
        view.setEditClip (spec.clipName, spec.trackName, spec.sampleRate > 0.0 ? (double) spec.clipLengthSamples / spec.sampleRate : 0.0);
        if (auto waveform = editWorkflow->sessionWaveform(); waveform.valid)
            view.setEditWaveform (std::move (waveform));
    }
    else
    {
        view.setEditClip ({}, {}, 0.0);
    }
    if (editWorkflow != nullptr && editWorkflow->editModule() != nullptr && editWorkflow->editModule()->bridgeWatch().bridgeAlive())
        editBridgeHeard = true;
    const auto status = integrationOverview();
    ui::makeEditActivityModel (model, status, state);
    // The Overview names the same EDIT and Bridge states as this page.
    view.setOverview (ui::makeOverviewModel (status));
    // The last EDIT error stays until the page's state changes once.
    if (editErrorSlot.text.isNotEmpty())
    {
        const auto signature = statusSignature (model);
        if (editErrorSlot.signature.isEmpty() || editErrorSlot.signature == signature)
        {
            editErrorSlot.signature = signature;
            model.lastError = editErrorSlot.text;
            model.lastErrorTime = editErrorSlot.time;
        }
        else
        {
            editErrorSlot = {};
        }
    }
    view.setEditActivity (model);
}

void MainWindow::requestReleaseEditHolds()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto question = editWorkflow != nullptr ? editWorkflow->releaseQuestion (alignWorkflow.unfinishedChanges().lines) : juce::String();
    if (question.isEmpty())
    {
        refreshStorageInventory();
        return;
    }
    ui::Question ask;
    ask.title = "Clear unfinished changes?";
    ask.message = question;
    ask.choices = { { "Cancel", {} },
                    { "Clear", whileRunning ([this] { clearUnfinishedChanges(); }) } };
    ask.safeChoice = 0;
    askQuestion (std::move (ask));
}

void MainWindow::clearUnfinishedChanges()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown || editWorkflow == nullptr)
        return;
    // ALIGN's records first: it holds the gate while they move, and EDIT's release refuses
    // on the same running operations.
    // A failure shows in the slot of the product whose sentence leads.
    juce::StringArray messages;
    bool cleared = true;
    auto product = RuntimeMessage::Product::align;
    const auto clearOne = [&] (bool ok, const juce::String& message, RuntimeMessage::Product from) {
        cleared = cleared && ok;
        if (messages.isEmpty())
            product = from;
        messages.addIfNotAlreadyThere (message);
    };
    juce::String message;
    if (! alignWorkflow.unfinishedChanges().lines.isEmpty())
        clearOne (alignWorkflow.clearUnfinishedChanges (message), message, RuntimeMessage::Product::align);
    if (! editWorkflow->unfinishedChangeLines().isEmpty() || editWorkflow->isUnverifiedThisRun())
        clearOne (editWorkflow->releaseEditHolds (message), message, RuntimeMessage::Product::edit);
    if (! messages.isEmpty())
    {
        const auto text = messages.joinIntoString (" ");
        noteRuntimeMessage (cleared ? RuntimeMessage::idle (text) : RuntimeMessage::failure (text, product));
    }
    refreshStorageInventory();
}
