#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace vexmora::standins
{
class StandinProcessor;

// The stand-ins' editor: the controls of the processor's automation model, placed where that
// model says, plus a status line. Pressing a control here and through automation is the same.
class StandinEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit StandinEditor (StandinProcessor& processor);
    ~StandinEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;

    StandinProcessor& standin;
    juce::OwnedArray<juce::Component> controls;
    std::vector<int> controlIds;
    std::unique_ptr<juce::SliderParameterAttachment> gainAttachment;
    juce::Label status;
};
} // namespace vexmora::standins
