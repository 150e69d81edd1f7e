#pragma once

#include "storage/waveform-overview.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace vexmora::ui
{
// The waveform of one clip, or a status text in its place.
// Threads: message thread only.
class WaveformPreview : public juce::Component
{
public:
    enum State
    {
        empty = 0,
        busy = 1,
        loaded = 2,
        error = 3
    };

    void setWaveform (storage::WaveformOverview overview);
    void setStatus (int state, const juce::String& text);
    void clear();
    void setAccent (bool shouldAccent);
    bool hasAccent() const { return accent; }
    int getState() const { return state; }
    const juce::String& getStatusText() const { return statusText; }
    void paint (juce::Graphics&) override;

private:
    std::vector<float> minimums, maximums;
    double duration = 0.0, sampleRate = 0.0;
    int channels = 0;
    bool valid = false;
    int state = empty;
    juce::String statusText;
    bool accent = false;
};
} // namespace vexmora::ui
