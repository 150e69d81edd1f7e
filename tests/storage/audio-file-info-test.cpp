#include "storage/audio-file-info.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>
#include <limits>

using namespace vexmora::test::audio;

namespace
{
TEST (AudioFileFacts, AreWhatTheReaderReportsOrAllZero)
{
    Scratch dir;
    writeWav (dir / "stereo.wav", makeBuffer (2, 1234, rampSample), 44100.0, 24);
    writeAiff (dir / "mono.aif", makeBuffer (1, 77, rampSample), 96000.0, 16);
    writeWav (dir / "float.wav", makeBuffer (6, 10, rampSample), 48000.0, 32);
    (dir / "words.wav").replaceWithText ("these words are not audio, whatever the name says they are");
    (dir / "folder.wav").createDirectory();

    struct Case
    {
        const char* name;
        double rate;
        int bits, channels;
        juce::int64 frames;
    };
    const Case cases[] = {
        { "stereo.wav", 44100.0, 24, 2, 1234 },
        { "mono.aif", 96000.0, 16, 1, 77 },
        { "float.wav", 48000.0, 32, 6, 10 },
        { "words.wav", 0.0, 0, 0, 0 },
        { "folder.wav", 0.0, 0, 0, 0 },
        { "absent.wav", 0.0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto info = readAudioFileInfo (dir / c.name);
        EXPECT_EQ (info.sampleRate, c.rate) << c.name;
        EXPECT_EQ (info.bitDepth, c.bits) << c.name;
        EXPECT_EQ (info.channels, c.channels) << c.name;
        EXPECT_EQ (info.frames, c.frames) << c.name;
    }
}

TEST (AudioFileFacts, RatesAreTheSameWhenTheyRoundToTheSameWholeHertz)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double a, b;
        bool same;
    };
    const Case cases[] = {
        { 48000.0, 48000.0, true },  { 48000.0, 0.0, false },    { 0.0, 0.0, false },
        { -44100.0, -44100.0, false }, { 44100.0, 44100.3, true }, { 44100.0, 44101.0, false },
        { 47999.5, 48000.0, true },  // halves go to the even neighbour
        { 48000.5, 48000.0, true },  { 48001.5, 48002.0, true }, { 48000.6, 48000.0, false },
        { nan, 48000.0, false },     { inf, inf, false },        { 1e12, 1e12, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (sameSampleRate (c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ (sameSampleRate (c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST (AudioFileFacts, FilesMatchWhenEverySampleIsWithinTolerance)
{
    Scratch dir;
    const auto base = makeBuffer (2, 70000, [] (int c, int i) { return 0.001f * (float) ((i + c) % 200) / 200.0f; });
    writeWav (dir / "base.wav", base, 48000.0, 32);

    struct Variant
    {
        const char* name;
        int channels, frames;
        double rate;
        float offsetAt69000;
        bool matches;
    };
    const Variant variants[] = {
        { "same.wav", 2, 70000, 48000.0, 0.0f, true },
        { "other-rate.wav", 2, 70000, 44100.0, 0.0f, true },
        { "within.wav", 2, 70000, 48000.0, 2e-7f, true },
        { "beyond.wav", 2, 70000, 48000.0, 3e-7f, false },   // in the second 65536-frame block
        { "mono.wav", 1, 70000, 48000.0, 0.0f, false },
        { "shorter.wav", 2, 69999, 48000.0, 0.0f, false },
    };
    for (const auto& v : variants)
    {
        auto samples = makeBuffer (v.channels, v.frames, [&] (int c, int i) { return base.getSample (c, i); });
        samples.setSample (v.channels - 1, 69000, samples.getSample (v.channels - 1, 69000) + v.offsetAt69000);
        writeWav (dir / v.name, samples, v.rate, 32);
        EXPECT_EQ (audioFilesMatch (dir / "base.wav", dir / v.name), v.matches) << v.name;
        EXPECT_EQ (audioFilesMatch (dir / v.name, dir / "base.wav"), v.matches) << v.name;
    }

    // The same audio in another encoding matches too: 24-bit steps are within the tolerance.
    writeAiff (dir / "base.aif", base, 48000.0, 24);
    EXPECT_TRUE (audioFilesMatch (dir / "base.wav", dir / "base.aif"));

    writeWav (dir / "empty-a.wav", juce::AudioBuffer<float> (2, 0), 48000.0, 16);
    writeWav (dir / "empty-b.wav", juce::AudioBuffer<float> (2, 0), 44100.0, 24);
    EXPECT_TRUE (audioFilesMatch (dir / "empty-a.wav", dir / "empty-b.wav"));
    EXPECT_FALSE (audioFilesMatch (dir / "base.wav", dir / "absent.wav"));
    EXPECT_FALSE (audioFilesMatch (dir / "absent.wav", dir / "absent.wav"));
}
} // namespace
