#pragma once

#include "native-lane-buttons.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace vexmora::standins
{
class StandinProcessor;

// The stand-ins' editor: the controls of the processor's automation model, placed where that
// model says, plus a status line. Pressing a control here and through automation is the same.
// The older alignment layout's buttons are real child windows where the system has them
// (NativeLaneButtons), made as soon as the editor is in a window.
class StandinEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit StandinEditor (StandinProcessor& processor);
    ~StandinEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void syncNativeButtons();

    // Tells the editor when its window appears, moves or shows.
    struct WindowWatcher final : juce::ComponentMovementWatcher
    {
        explicit WindowWatcher (StandinEditor& e) : ComponentMovementWatcher (&e), editor (e) {}
        void componentMovedOrResized (bool, bool) override { editor.syncNativeButtons(); }
        void componentPeerChanged() override { editor.syncNativeButtons(); }
        void componentVisibilityChanged() override { editor.syncNativeButtons(); }
        using ComponentMovementWatcher::componentMovedOrResized;
        using ComponentMovementWatcher::componentVisibilityChanged;
        StandinEditor& editor;
    };

    StandinProcessor& standin;
    juce::OwnedArray<juce::Component> controls;
    std::vector<int> controlIds;
    std::unique_ptr<juce::SliderParameterAttachment> gainAttachment;
    juce::Label status;
    std::unique_ptr<NativeLaneButtons> nativeButtons; // the older alignment layout's, where there are such
    std::unique_ptr<WindowWatcher> watcher;
};
} // namespace vexmora::standins
