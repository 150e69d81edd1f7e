#pragma once

#include "storage/waveform-overview.h"
#include "ui/waveform-preview.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexmora::ui
{
// One clip of a workflow: the lane, the clip's name or a status sentence, its length, and the
// waveform preview below.
// Threads: message thread only.
class ClipRow : public juce::Component,
                public juce::SettableTooltipClient
{
public:
    enum State
    {
        empty = 0,
        busy = 1,
        ready = 2,
        error = 3
    };

    ClipRow (const juce::String& laneText, const juce::String& emptyText);

    void setBusy (const juce::String& statusText);
    void setClip (const juce::String& name, const juce::String& detail, double seconds);
    void clear();
    void setError (const juce::String& statusText);
    void setWaveform (storage::WaveformOverview overview);
    void setAccent (bool accent);
    int getPreferredHeight() const;

    int getState() const { return state; }
    const juce::Label& laneLabel() const { return lane; }
    const juce::Label& nameLabel() const { return name; }
    const juce::Label& lengthLabel() const { return length; }
    WaveformPreview& preview() { return waveform; }
    // Colours again after a palette change.
    void restyle();

    void resized() override;

private:
    void update();
    // Busy or error: a status sentence in place of the clip, no waveform.
    void setStatus (int state, const juce::String& text);

    juce::Label lane, name, length;
    juce::String laneText, emptyText;
    juce::String clipName, clipDetail, statusText;
    double seconds = 0.0;
    int state = empty;
    WaveformPreview waveform;
};
} // namespace vexmora::ui
