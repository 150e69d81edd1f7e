#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vexmora::shell
{
// The window that shows a hosted plug-in's editor (the ALIGN engine's instance). Closing it
// only hides it and tells the owner; the owner deletes it.
// Threads: message thread only.
class PluginEditorWindow : public juce::DocumentWindow
{
public:
    PluginEditorWindow (juce::AudioProcessor& processor, std::function<void()> onClose);
    ~PluginEditorWindow() override;

    void closeButtonPressed() override;

    juce::AudioProcessor& shownProcessor() const { return processor; }
    // The editor the window made, or null when the plug-in has none.
    juce::AudioProcessorEditor* editor() const;
    void dropOnClose() { onClose = nullptr; }

private:
    juce::AudioProcessor& processor;
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindow)
};
} // namespace vexmora::shell
