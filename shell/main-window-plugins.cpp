// MainWindow: the ALIGN engine's editor window, the integration choice and the engine's reload
// after a plug-in scan, and the file choosers of the Plug-ins pages. Message thread only.
#include "shell/main-window.h"

#include "platform/thread-check.h"
#include "platform/window-focus.h"

namespace vexmora::shell
{
void MainWindow::afterPluginScanResult()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    // The scan decides afresh whether the integration can be used.
    runtime.align().windowEvents().liftEngineBlock();
    const bool loaded = runtime.engineReload().afterScanResult (alignEngineAdapter.get(), statusPresenter.hasBlockingError());
    runtime.align().windowEvents().updatePreparedState();
    statusPresenter.refreshWindowStatus();
    if (loaded)
        statusPresenter.refreshIdleStatus();
}

bool MainWindow::showPluginEditorWindow (bool& keptWindow)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    keptWindow = false;
    auto* instance = alignEngineAdapter != nullptr ? alignEngineAdapter->pluginInstance() : nullptr;
    if (pluginEditorWindow != nullptr && (instance == nullptr || &pluginEditorWindow->shownProcessor() != instance))
        destroyPluginEditorWindow();
    if (instance == nullptr)
        return false;
    if (pluginEditorWindow == nullptr)
    {
        pluginEditorWindow = std::make_unique<PluginEditorWindow> (*instance, whileRunning ([this] { onAlignEditorClosed(); }));
    }
    else
    {
        keptWindow = true;
    }
    pluginEditorWindow->setVisible (true);
    pluginEditorWindow->toFront (true);
    vexmora::platform::bringWindowToFront (pluginEditorWindow->getWindowHandle());
    return pluginEditorWindow->isVisible();
}

void MainWindow::destroyPluginEditorWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto window = std::move (pluginEditorWindow);
    if (window == nullptr)
        return;
    window->clearContentComponent();
    window->dropOnClose();
}

void MainWindow::onAlignEditorClosed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! shuttingDown)
        runtime.align().windowEvents().onAlignEditorClosed();
}

bool MainWindow::selectAlignEngineIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Another plug-in starts from an empty session: nothing of the old one may reach it.
    if (alignEngineAdapter->pluginFileOrIdentifier() != record.description.fileOrIdentifier)
    {
        destroyPluginEditorWindow();
        alignEngineAdapter->resetSession();
        runtime.engineReload().forgetLoadedClips();
    }
    return alignEngineAdapter->selectIntegration (record, error);
}

void MainWindow::requestPluginLocation (const juce::String& integrationId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The idle check is made as the chooser opens, not again when it returns.
    if (runtime.discovery() == nullptr || ! runtime.discovery()->mayChoosePluginLocation (integrationId))
        return;
    openFileChooser ("Choose the exact VST3 bundle", [this, integrationId] (const juce::File& chosen) {
        if (chosen == juce::File() || runtime.discovery() == nullptr)
            return;
        runtime.discovery()->onPluginLocationChosen (integrationId, chosen);
        statusPresenter.refreshMainView();
        statusPresenter.pushMenuStatus();
    });
}

void MainWindow::chooseAraEditorToAdd()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown || runtime.discovery() == nullptr)
        return;
    openFileChooser ("Choose an ARA editor (.vst3)", [this] (const juce::File& chosen) {
        if (runtime.discovery() != nullptr)
            runtime.discovery()->onAraEditorChosen (chosen);
    });
}

void MainWindow::openFileChooser (const juce::String& title, std::function<void (const juce::File&)> chosen)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The answer may come after shutdown began or the window went: then it is dropped.
    services.chooseFile (title, view, whileRunning ([chosen = std::move (chosen)] (const juce::File& file) { chosen (file); }));
}
} // namespace vexmora::shell
