#include "storage/waveform-overview.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>

using namespace vexmora::test::audio;

namespace
{
TEST (WaveformOverview, ColumnsHoldTheLowestAndHighestSampleOfTheFirstTwoChannels)
{
    Scratch dir;
    // Left rises from -0.5 to 0.5 over the file; right is 0.25 in the first half, -0.75 in the second.
    const int frames = 48000;
    writeWav (dir / "stereo.wav", makeBuffer (2, frames, [frames] (int c, int i) {
                  if (c == 0)
                      return -0.5f + (float) i / (float) frames;
                  return i < frames / 2 ? 0.25f : -0.75f;
              }),
              48000.0, 32);
    // A third channel louder than the others is not measured.
    writeWav (dir / "six.wav", makeBuffer (6, 4800, [] (int c, int) { return c < 2 ? 0.1f * (float) (c + 1) : 0.9f; }), 44100.0, 32);
    writeWav (dir / "mono.wav", makeBuffer (1, 4800, [] (int, int i) { return i % 2 == 0 ? 0.5f : -0.25f; }), 44100.0, 16);

    vexmora::storage::WaveformOverviewCache cache;
    const auto stereo = cache.compute (dir / "stereo.wav");
    ASSERT_TRUE (stereo.valid);
    ASSERT_EQ (stereo.minimums.size(), (size_t) 480);
    ASSERT_EQ (stereo.maximums.size(), (size_t) 480);
    EXPECT_EQ (stereo.channels, 2);
    EXPECT_DOUBLE_EQ (stereo.durationSeconds, 1.0);
    EXPECT_EQ (stereo.sampleRate, 48000.0);
    EXPECT_NEAR (stereo.minimums[0], -0.5f, 1e-6f);    // left's lowest
    EXPECT_NEAR (stereo.maximums[0], 0.25f, 1e-6f);    // right's constant
    EXPECT_NEAR (stereo.minimums[479], -0.75f, 1e-6f); // right's constant
    EXPECT_NEAR (stereo.maximums[479], 0.5f - 1.0f / 48000.0f, 1e-6f);

    const auto six = cache.compute (dir / "six.wav");
    ASSERT_TRUE (six.valid);
    EXPECT_EQ (six.channels, 6);
    for (size_t i : { (size_t) 0, (size_t) 239, (size_t) 479 })
    {
        EXPECT_NEAR (six.minimums[i], 0.1f, 1e-6f);
        EXPECT_NEAR (six.maximums[i], 0.2f, 1e-6f);
    }

    const auto mono = cache.compute (dir / "mono.wav");
    ASSERT_TRUE (mono.valid);
    EXPECT_EQ (mono.channels, 1);
    EXPECT_FLOAT_EQ (mono.minimums[100], -0.25f);
    EXPECT_FLOAT_EQ (mono.maximums[100], 0.5f);
}

TEST (WaveformOverview, ClampsToFullScaleAndReadsAtLeastOneFramePerColumn)
{
    Scratch dir;
    // Ten frames: several columns read the same frame.
    writeWav (dir / "short.wav", makeBuffer (1, 10, [] (int, int i) { return i == 9 ? 1.5f : (float) i / 10.0f; }), 44100.0, 32);
    vexmora::storage::WaveformOverviewCache cache;
    const auto overview = cache.compute (dir / "short.wav");
    ASSERT_TRUE (overview.valid);
    ASSERT_EQ (overview.maximums.size(), (size_t) 480);
    for (int column : { 0, 47, 48, 96, 431, 432, 479 })
    {
        const int frame = (int) ((double) column * 10.0 / 480.0);
        const float expected = frame == 9 ? 1.0f : (float) frame / 10.0f;
        EXPECT_NEAR (overview.maximums[(size_t) column], expected, 1e-6f) << column;
        EXPECT_NEAR (overview.minimums[(size_t) column], frame == 9 ? 1.0f : (float) frame / 10.0f, 1e-6f) << column;
    }
}

TEST (WaveformOverview, UnreadableEmptyAndMissingFilesGiveInvalidOverviews)
{
    Scratch dir;
    (dir / "words.wav").replaceWithText ("these words are not audio, whatever the name says they are");
    writeWav (dir / "empty.wav", juce::AudioBuffer<float> (2, 0), 44100.0, 16);

    vexmora::storage::WaveformOverviewCache cache;
    for (const char* name : { "words.wav", "empty.wav", "absent.wav" })
    {
        const auto overview = cache.get (dir / name);
        EXPECT_FALSE (overview.valid) << name;
        EXPECT_TRUE (overview.minimums.empty()) << name;
        EXPECT_EQ (overview.channels, 0) << name;
    }
    // The missing file left no entry; the two that exist are cached with their invalid overviews.
    ASSERT_EQ (cache.entries().size(), (size_t) 2);
    EXPECT_EQ (cache.entries()[0].path, (dir / "words.wav").getFullPathName());
    EXPECT_FALSE (cache.entries()[0].overview.valid);
    EXPECT_EQ (cache.entries()[1].path, (dir / "empty.wav").getFullPathName());
}

std::vector<juce::String> cachedNames (const vexmora::storage::WaveformOverviewCache& cache)
{
    std::vector<juce::String> names;
    for (const auto& entry : cache.entries())
        names.push_back (juce::File (entry.path).getFileName());
    return names;
}

TEST (WaveformOverviewCache, KeepsTheLastEightInsertedAndEvictsTheOldestEvenWhenUsed)
{
    Scratch dir;
    for (int i = 1; i <= 9; ++i)
        writeWav (dir / ("f" + juce::String (i) + ".wav"), makeBuffer (1, 480, [i] (int, int) { return 0.1f * (float) i; }), 44100.0, 16);

    vexmora::storage::WaveformOverviewCache cache;
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE (cache.get (dir / ("f" + juce::String (i) + ".wav")).valid);
    cache.get (dir / "f1.wav"); // a use does not refresh the entry
    EXPECT_EQ (cachedNames (cache), (std::vector<juce::String> { "f1.wav", "f2.wav", "f3.wav", "f4.wav", "f5.wav", "f6.wav", "f7.wav", "f8.wav" }));

    const auto ninth = cache.get (dir / "f9.wav");
    EXPECT_NEAR (ninth.maximums[0], 0.9f, 1e-4f);
    EXPECT_EQ (cachedNames (cache), (std::vector<juce::String> { "f2.wav", "f3.wav", "f4.wav", "f5.wav", "f6.wav", "f7.wav", "f8.wav", "f9.wav" }));

    cache.get (dir / "f1.wav"); // back in as the newest, pushing out f2
    EXPECT_EQ (cachedNames (cache).front(), "f3.wav");
    EXPECT_EQ (cachedNames (cache).back(), "f1.wav");
}

TEST (WaveformOverviewCache, RecomputesATouchedFileInPlace)
{
    Scratch dir;
    const auto a = dir / "a.wav";
    const auto b = dir / "b.wav";
    const auto level = [] (float v) { return makeBuffer (1, 4800, [v] (int, int) { return v; }); };
    writeWav (a, level (0.25f), 44100.0, 16);
    writeWav (b, level (0.5f), 44100.0, 16);

    const juce::int64 stamp = 1700000000000; // a whole second
    vexmora::test::setModificationTimeMs (a, stamp);

    vexmora::storage::WaveformOverviewCache cache;
    EXPECT_NEAR (cache.get (a).maximums[10], 0.25f, 1e-4f);
    cache.get (b);

    // New content of the same size under the old time: the cached overview stays.
    writeWav (a, level (0.75f), 44100.0, 16);
    vexmora::test::setModificationTimeMs (a, stamp);
    EXPECT_NEAR (cache.get (a).maximums[10], 0.25f, 1e-4f);

    // A new time makes the next lookup read the file again, in the same place in the list;
    // a rewrite within the same second has a new time too.
    vexmora::test::setModificationTimeMs (a, stamp + 300);
    EXPECT_NEAR (cache.get (a).maximums[10], 0.75f, 1e-4f);
    EXPECT_EQ (cachedNames (cache), (std::vector<juce::String> { "a.wav", "b.wav" }));

    // So does a new size under the same time.
    writeWav (a, makeBuffer (1, 9600, [] (int, int) { return -0.5f; }), 44100.0, 16);
    vexmora::test::setModificationTimeMs (a, stamp + 300);
    const auto resized = cache.get (a);
    EXPECT_NEAR (resized.minimums[10], -0.5f, 1e-4f);
    EXPECT_NEAR (resized.durationSeconds, 9600.0 / 44100.0, 1e-9);
    EXPECT_EQ (cachedNames (cache), (std::vector<juce::String> { "a.wav", "b.wav" }));
}
} // namespace
