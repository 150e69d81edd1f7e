#include "shell/plugin-editor-window.h"

#include "platform/thread-check.h"
#include "ui/theme.h"

PluginEditorWindow::PluginEditorWindow (juce::AudioProcessor& processorToShow, std::function<void()> closeFunction)
    : juce::DocumentWindow (processorToShow.getName(), ui::currentPalette().windowBackground, juce::DocumentWindow::allButtons, true),
      processor (processorToShow), onClose (std::move (closeFunction))
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setUsingNativeTitleBar (true);
    int width = 400, height = 120;
    if (auto* shown = processor.createEditorIfNeeded())
    {
        setContentOwned (shown, true);
        setResizable (shown->isResizable(), false);
        width = juce::jmax (400, shown->getWidth());
        height = juce::jmax (120, shown->getHeight());
    }
    else
    {
        auto* label = new juce::Label ({}, "This plugin has no editor.");
        label->setJustificationType (juce::Justification::centred);
        label->setSize (400, 120);
        setContentOwned (label, false);
    }
    centreWithSize (width, height);
    setVisible (true);
}

PluginEditorWindow::~PluginEditorWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The editor must go before the processor it belongs to.
    clearContentComponent();
}

void PluginEditorWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setVisible (false);
    if (onClose)
        onClose();
}

juce::AudioProcessorEditor* PluginEditorWindow::editor() const
{
    return dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent());
}
