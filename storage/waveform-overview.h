#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <vector>

// The small picture of a file's audio drawn in a clip row: per column the lowest and highest
// sample of its first two channels.
struct WaveformOverview
{
    std::vector<float> minimums;
    std::vector<float> maximums;
    double durationSeconds = 0.0;
    double sampleRate = 0.0;
    int channels = 0;
    bool valid = false;
};

// The overviews of the last eight files asked for, each recomputed when its file's size or
// modification time changes. Message thread only.
class WaveformOverviewCache
{
public:
    static constexpr int columns = 480;
    static constexpr size_t maxEntries = 8;

    struct Entry
    {
        juce::String path;
        juce::int64 modifiedMilliseconds = 0;
        juce::int64 size = 0;
        WaveformOverview overview;
    };

    WaveformOverviewCache();

    WaveformOverview get (const juce::File& file);
    WaveformOverview compute (const juce::File& file);

    // In order of insertion, the oldest first.
    const std::vector<Entry>& entries() const { return list; }

private:
    juce::AudioFormatManager formats;
    std::vector<Entry> list;
};
