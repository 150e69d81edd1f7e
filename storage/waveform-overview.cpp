#include "storage/waveform-overview.h"

#include "storage/audio-file-open.h"

#include "platform/durable-file.h"
#include "platform/thread-check.h"

#include <memory>

WaveformOverviewCache::WaveformOverviewCache()
{
    formats.registerBasicFormats();
}

WaveformOverview WaveformOverviewCache::get (const juce::File& file)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! file.existsAsFile())
        return {};

    const auto path = file.getFullPathName();
    // To the millisecond (JUCE reads whole seconds here): a rewrite of the same size within the
    // same second is a change too.
    const auto modified = vexmora::platform::modificationTimeMs (file);
    const auto size = file.getSize();

    for (auto& entry : list)
    {
        if (entry.path != path)
            continue;
        if (entry.modifiedMilliseconds != modified || entry.size != size)
        {
            entry.overview = compute (file);
            entry.modifiedMilliseconds = modified;
            entry.size = size;
        }
        return entry.overview;
    }

    // Insertion order decides eviction; a lookup does not refresh an entry.
    if (list.size() >= maxEntries)
        list.erase (list.begin());
    list.push_back ({ path, modified, size, compute (file) });
    return list.back().overview;
}

WaveformOverview WaveformOverviewCache::compute (const juce::File& file)
{
    WaveformOverview overview;
    auto reader = openAudioReader (formats, file);
    // A reader without channels has nothing to measure.
    if (reader == nullptr || reader->lengthInSamples <= 0 || ! (reader->sampleRate > 0.0) || reader->numChannels < 1)
        return overview;

    const auto length = reader->lengthInSamples;
    overview.sampleRate = reader->sampleRate;
    overview.channels = (int) reader->numChannels;
    overview.durationSeconds = (double) length / reader->sampleRate;
    overview.minimums.assign ((size_t) columns, 0.0f);
    overview.maximums.assign ((size_t) columns, 0.0f);

    const int measured = juce::jmin (2, (int) reader->numChannels);
    for (int i = 0; i < columns; ++i)
    {
        const auto start = (juce::int64) ((double) i * (double) length / (double) columns);
        const auto end = (juce::int64) ((double) (i + 1) * (double) length / (double) columns);
        const auto count = juce::jmax ((juce::int64) 1, end - start);

        juce::Range<float> levels[2];
        reader->readMaxLevels (start, count, levels, measured);

        float low = levels[0].getStart();
        float high = levels[0].getEnd();
        for (int c = 1; c < measured; ++c)
        {
            low = juce::jmin (low, levels[c].getStart());
            high = juce::jmax (high, levels[c].getEnd());
        }
        high = juce::jmax (high, low);
        overview.minimums[(size_t) i] = juce::jlimit (-1.0f, 1.0f, low);
        overview.maximums[(size_t) i] = juce::jlimit (-1.0f, 1.0f, high);
    }
    overview.valid = true;
    return overview;
}
