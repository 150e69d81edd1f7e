#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace vexmora::storage
{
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

// The overview of integer PCM audio built from the samples as they are written, block by block,
// equal to what WaveformOverviewCache::compute reads back from the finished file. Only for
// audio at least as long as the overview is wide (shorter audio shares frames between columns)
// and at a whole number of hertz (all a WAV header holds). Samples are left-justified 32-bit ints, as JUCE's readers and writers pass them, and count
// only down to the written depth. One thread at a time.
class WaveformOverviewBuilder
{
public:
    WaveformOverviewBuilder (juce::int64 totalFrames, int channels, double sampleRate, int writtenBits);

    static bool canBuild (juce::int64 totalFrames, int channels, double sampleRate, int writtenBits);

    void addInts (const int* const* channelData, int frames);
    void addSilence (juce::int64 frames);
    // Valid once exactly totalFrames were added.
    WaveformOverview finish() const;

private:
    void addRun (const int* const* channelData, int frames); // null data: silence
    juce::int64 length, position = 0, columnEnd = 0;
    int column = 0, measured, mask;
    int low = 0, high = 0;
    bool columnStarted = false;
    WaveformOverview overview;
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
} // namespace vexmora::storage
