/*
 * Reduces audio to a fixed row of columns, each holding the lowest and highest level, by two
 * routes meant to agree. The cache decodes a finished file on request and keeps the result under
 * its path; the builder is fed blocks in file order and carries an unfinished column from one call
 * to the next. Both cut columns with the same truncating formula and clamp to -1..1, so a change
 * to either route must be made in the other. Check canBuild before constructing a builder.
 */
#include "storage/waveform-overview.h"

#include "storage/audio-file-open.h"

#include "platform/durable-file.h"
#include "platform/thread-check.h"

#include <cmath>
#include <limits>
#include <memory>

namespace vexmora::storage
{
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
    // Time and size are taken before decoding, so a file rewritten during compute keeps its older
    // stamp here and is computed again on the next request.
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
    // An invalid overview is stored too: a file that cannot be read is not tried again until its
    // stamp changes or the entry is evicted.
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
        // With 100 frames, columns 0 to 4 all start at frame 0, and the first four also end there;
        // the minimum of one frame makes each of them show that frame instead of an empty range.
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
        // Floating-point files can hold samples beyond full scale, so the levels are clamped.
        overview.minimums[(size_t) i] = juce::jlimit (-1.0f, 1.0f, low);
        overview.maximums[(size_t) i] = juce::jlimit (-1.0f, 1.0f, high);
    }
    overview.valid = true;
    return overview;
}

//---------------------------------------------------------------------------------------------
namespace
{
constexpr int overviewColumns = WaveformOverviewCache::columns;

// Must stay the same expression as in compute, truncation included: for 1000 frames the columns
// start at 0, 2, 4, 6, 8, 10, 12.
juce::int64 columnStart (int i, juce::int64 length)
{
    return (juce::int64) ((double) i * (double) length / (double) overviewColumns);
}
} // namespace

namespace
{
// Lowest and highest of the values joined into lo and hi; eight lanes at a time, so the compiler
// may use vector instructions.
void extremes (const int* data, int n, int& lo, int& hi)
{
    constexpr int lanes = 8;
    int i = 0;
    if (n >= lanes)
    {
        // The lanes are seeded from the first eight values and the loop then reads those again,
        // which cannot change a minimum or maximum. With n = 19 the lanes cover 16 values and the
        // tail loop the last three.
        int l[lanes], h[lanes];
        for (int k = 0; k < lanes; ++k)
            l[k] = h[k] = data[k];
        for (; i + lanes <= n; i += lanes)
            for (int k = 0; k < lanes; ++k)
            {
                l[k] = l[k] < data[i + k] ? l[k] : data[i + k];
                h[k] = h[k] > data[i + k] ? h[k] : data[i + k];
            }
        for (int k = 0; k < lanes; ++k)
        {
            lo = juce::jmin (lo, l[k]);
            hi = juce::jmax (hi, h[k]);
        }
    }
    for (; i < n; ++i)
    {
        lo = juce::jmin (lo, data[i]);
        hi = juce::jmax (hi, data[i]);
    }
}
} // namespace

// At least one frame per column keeps every column non-empty, which addRun relies on to advance.
// 32 bits is refused because that depth is written as float.
bool WaveformOverviewBuilder::canBuild (juce::int64 totalFrames, int channels, double sampleRate, int writtenBits)
{
    // The header holds a whole number of hertz: any other rate would read back as another one.
    return totalFrames >= overviewColumns && channels >= 1 && sampleRate > 0.0 && sampleRate < 4294967296.0
           && sampleRate == std::floor (sampleRate) && writtenBits >= 8 && writtenBits < 32;
}

// The mask clears the bits below the written depth: 24 bits gives 0xffffff00, 16 bits 0xffff0000.
// Limiting the depth to 8..31 keeps the shift between 1 and 24.
WaveformOverviewBuilder::WaveformOverviewBuilder (juce::int64 totalFrames, int channels, double sampleRate, int writtenBits)
    : length (totalFrames), measured (juce::jmin (2, channels)),
      // The reader gives back only the written depth: the bits below it are dropped, as the writer drops them.
      mask ((int) (~0u << (32 - juce::jlimit (8, 31, writtenBits))))
{
    overview.sampleRate = sampleRate;
    overview.channels = channels;
    overview.durationSeconds = (double) length / sampleRate;
    overview.minimums.assign ((size_t) overviewColumns, 0.0f);
    overview.maximums.assign ((size_t) overviewColumns, 0.0f);
    // columnEnd is the first frame after the current column.
    columnEnd = columnStart (1, length);
}

// channelData must not be null here, since addRun takes null for silence.
void WaveformOverviewBuilder::addInts (const int* const* channelData, int frames)
{
    addRun (channelData, frames);
}

void WaveformOverviewBuilder::addSilence (juce::int64 frames)
{
    while (frames > 0)
    {
        // addRun counts in int, so long silence is passed on in pieces of at most 2^30 frames.
        const int n = (int) juce::jmin (frames, (juce::int64) 1 << 30);
        addRun (nullptr, n);
        frames -= n;
    }
}

void WaveformOverviewBuilder::addRun (const int* const* channelData, int frames)
{
    int offset = 0;
    while (offset < frames && column < overviewColumns)
    {
        // A run stops at the end of the block or of the column, whichever comes first. With 1000
        // frames in total, a first block of 3 closes column 0 at frame 2 and leaves one frame in
        // column 1 for the next call to continue.
        const int n = (int) juce::jmin ((juce::int64) (frames - offset), columnEnd - position);
        int lo = 0, hi = 0;
        if (channelData == nullptr)
        {
            lo = hi = 0;
        }
        else
        {
            // Dropping the low bits keeps the order of values, so the extremes are masked once.
            lo = hi = channelData[0][offset];
            for (int c = 0; c < measured; ++c)
                extremes (channelData[c] + offset, n, lo, hi);
            lo &= mask;
            hi &= mask;
        }
        if (n > 0)
        {
            // The first run of a column replaces the old extremes; joining them would let the
            // previous column's levels leak into this one.
            low = columnStarted ? juce::jmin (low, lo) : lo;
            high = columnStarted ? juce::jmax (high, hi) : hi;
            columnStarted = true;
        }
        offset += n;
        position += n;
        if (position == columnEnd)
        {
            // As the reader's levels: each channel's ints scaled to floats, then the union.
            const auto scale = [] (int v) { return (float) v / (float) std::numeric_limits<int>::max(); };
            // As a float the largest int rounds to 2^31, so the most negative sample gives exactly
            // -1.
            const float lowF = scale (low), highF = juce::jmax (scale (high), scale (low));
            overview.minimums[(size_t) column] = juce::jlimit (-1.0f, 1.0f, lowF);
            overview.maximums[(size_t) column] = juce::jlimit (-1.0f, 1.0f, highF);
            columnStarted = false;
            ++column;
            columnEnd = column < overviewColumns ? columnStart (column + 1, length) : length;
        }
    }
    // Frames beyond the last column are not measured but still counted, so position passes length
    // and finish() reports the overview invalid.
    position += frames - offset;
}

WaveformOverview WaveformOverviewBuilder::finish() const
{
    // Works on a copy, so calling it early does no harm: the result is marked invalid and adding
    // can go on.
    auto result = overview;
    result.valid = position == length && column == overviewColumns;
    return result;
}
} // namespace vexmora::storage
