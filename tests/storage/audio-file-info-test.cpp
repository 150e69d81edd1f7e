/*
 * Checks what is read from an audio file (rate, bit depth, channels, frames), when two sample
 * rates count as the same, and when two files count as the same audio. Most tests write small
 * files into a scratch folder and run a table of cases over them. The tables of pairs ask each
 * question both ways round, as the order of the arguments must not change the answer. The last
 * test also edits sample bytes in place, to stand exactly on and just past the tolerance.
 */
#include "storage/audio-file-info.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <memory>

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
    // Text under an audio name, a folder and a missing file all give zeros, so the caller cannot
    // tell them apart by the result.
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
        const auto info = vexmora::storage::readAudioFileInfo (dir / c.name);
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
    // Rates are rounded before they are compared: 44100.3 becomes 44100 and matches, 48000.6
    // becomes 48001 and does not match 48000. Zero, negative, infinite and NaN rates match
    // nothing, not even themselves, and neither does 1e12, which is too large for a 32-bit int.
    const Case cases[] = {
        { 48000.0, 48000.0, true },
        { 48000.0, 0.0, false },
        { 0.0, 0.0, false },
        { -44100.0, -44100.0, false },
        { 44100.0, 44100.3, true },
        { 44100.0, 44101.0, false },
        { 47999.5, 48000.0, true }, // halves go to the even neighbour
        { 48000.5, 48000.0, true },
        { 48001.5, 48002.0, true },
        { 48000.6, 48000.0, false },
        { nan, 48000.0, false },
        { inf, inf, false },
        { 1e12, 1e12, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (vexmora::storage::sameSampleRate (c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ (vexmora::storage::sameSampleRate (c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST (AudioFileFacts, FilesMatchWhenEverySampleIsWithinTolerance)
{
    Scratch dir;
    // The samples stay below 0.001, where neighbouring floats are about 1e-10 apart, so offsets of
    // 2e-7 and 3e-7 survive the addition. Near 1.0 the gap is about 6e-8, which would blur the two
    // cases.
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
    // The tolerance of 2^-22, about 2.4e-7, lies between the two offsets. The rate plays no part
    // in a match, but the channel count and the length do.
    const Variant variants[] = {
        { "same.wav", 2, 70000, 48000.0, 0.0f, true },
        { "other-rate.wav", 2, 70000, 44100.0, 0.0f, true },
        { "within.wav", 2, 70000, 48000.0, 2e-7f, true },
        { "beyond.wav", 2, 70000, 48000.0, 3e-7f, false }, // in the second 65536-frame block
        { "mono.wav", 1, 70000, 48000.0, 0.0f, false },
        { "shorter.wav", 2, 69999, 48000.0, 0.0f, false },
    };
    for (const auto& v : variants)
    {
        auto samples = makeBuffer (v.channels, v.frames, [&] (int c, int i) { return base.getSample (c, i); });
        // The last channel is changed, at a frame past 65536, so a comparison that stopped after
        // the first channel or the first block would miss it. The shortest variant has 69999
        // frames, so frame 69000 exists in each.
        samples.setSample (v.channels - 1, 69000, samples.getSample (v.channels - 1, 69000) + v.offsetAt69000);
        writeWav (dir / v.name, samples, v.rate, 32);
        EXPECT_EQ (vexmora::storage::audioFilesMatch (dir / "base.wav", dir / v.name), v.matches) << v.name;
        EXPECT_EQ (vexmora::storage::audioFilesMatch (dir / v.name, dir / "base.wav"), v.matches) << v.name;
    }

    // The same audio in another encoding matches too: 24-bit steps are within the tolerance.
    writeAiff (dir / "base.aif", base, 48000.0, 24);
    EXPECT_TRUE (vexmora::storage::audioFilesMatch (dir / "base.wav", dir / "base.aif"));

    writeWav (dir / "empty-a.wav", juce::AudioBuffer<float> (2, 0), 48000.0, 16);
    writeWav (dir / "empty-b.wav", juce::AudioBuffer<float> (2, 0), 44100.0, 24);
    // Two readable files without frames match although their rates and depths differ.
    EXPECT_TRUE (vexmora::storage::audioFilesMatch (dir / "empty-a.wav", dir / "empty-b.wav"));
    EXPECT_FALSE (vexmora::storage::audioFilesMatch (dir / "base.wav", dir / "absent.wav"));
    // A file that cannot be read matches nothing, not even itself under the same path.
    EXPECT_FALSE (vexmora::storage::audioFilesMatch (dir / "absent.wav", dir / "absent.wav"));
}

// Adds steps to the 24-bit sample of a frame and channel, in place: a change a writer could not
// be trusted to make exactly.
void nudge24BitSample (const juce::File& file, int channels, int frame, int channel, int steps)
{
    juce::MemoryBlock bytes;
    // ASSERT leaves only this function, so after a failure here the calling test goes on.
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* data = static_cast<unsigned char*> (bytes.getData());
    int start = -1;
    // The first 12 bytes are the RIFF header, and chunks follow it. A chunk starts with a
    // four-letter name and a four-byte size, so the samples begin 8 bytes after the name. The
    // search goes byte by byte and takes the first hit, so no earlier chunk may contain the word
    // "data".
    for (size_t i = 12; i + 8 <= bytes.getSize() && start < 0; ++i)
        if (std::memcmp (data + i, "data", 4) == 0)
            start = (int) i + 8;
    ASSERT_GE (start, 0);
    // Channels are interleaved at three bytes a sample: frame 69000, channel 1 of 2 lies (69000 *
    // 2 + 1) * 3 = 414003 bytes into the samples.
    auto* sample = data + start + (frame * channels + channel) * 3;
    // The bytes are little-endian and joined without a sign. That does no harm, as only the low 24
    // bits are written back: -1 is 0xffffff, and one step more gives 0x1000000, stored as 0.
    const int value = (int) (sample[0] | (sample[1] << 8) | (sample[2] << 16)) + steps;
    for (int b = 0; b < 3; ++b)
        sample[b] = (unsigned char) ((value >> (8 * b)) & 0xff);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

TEST (AudioFileFacts, WavFilesOfOneEncodingMatchByTheirSamplesWhateverTheirHeaders)
{
    // Files of one encoding are compared as bytes where they can be; the answer must stay the
    // sample comparison's: other headers, other rates and differences within the tolerance
    // still match.
    Scratch dir;
    const auto base = makeBuffer (2, 70000, rampSample); // exact in 16 bits
    writeWav (dir / "base.wav", base, 48000.0, 24);

    {
        // A "bext" chunk before the samples moves them to another offset.
        juce::StringPairArray metadata;
        metadata.set (juce::WavAudioFormat::bwavDescription, "moved");
        auto stream = std::make_unique<juce::FileOutputStream> (dir / "moved.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 24, metadata, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream only once it has been created. Releasing it before the check
        // above would leak the stream when creation fails.
        stream.release();
        // The writer goes at the end of this block, which completes the header and closes the file
        // before it is read below.
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (base, 0, base.getNumSamples()));
    }
    // Shows that the extra chunk was really written; without it the moved cases would test no
    // other offset.
    ASSERT_NE (bytesOf (dir / "moved.wav").getSize(), bytesOf (dir / "base.wav").getSize());

    struct Variant
    {
        const char* name;
        int steps; // 24-bit steps added to one sample of the second block
        bool matches;
    };
    // One 24-bit step is 2^-23 of full scale, so two steps are 2^-22 and still match, while three
    // are about 3.6e-7 and do not.
    const Variant variants[] = {
        { "moved.wav", 0, true },
        { "one-step.wav", 1, true },
        { "two-steps.wav", 2, true }, // 2^-22, the tolerance itself
        { "three-steps.wav", 3, false },
        { "moved-three-steps.wav", 3, false },
    };
    for (const auto& v : variants)
    {
        const auto file = dir / v.name;
        // Only moved.wav exists by now. The others start as copies, of moved.wav when their name
        // begins with "moved" and of base.wav otherwise, which works because moved.wav itself is
        // never nudged.
        if (! file.existsAsFile())
        {
            ASSERT_TRUE ((juce::String (v.name).startsWith ("moved") ? dir / "moved.wav" : dir / "base.wav").copyFileTo (file));
        }
        if (v.steps != 0)
            nudge24BitSample (file, 2, 69000, 1, v.steps);
        EXPECT_EQ (vexmora::storage::audioFilesMatch (dir / "base.wav", file), v.matches) << v.name;
        EXPECT_EQ (vexmora::storage::audioFilesMatch (file, dir / "base.wav"), v.matches) << v.name;
    }

    // Another encoding of the same samples is decoded and matches.
    writeWav (dir / "base-16.wav", base, 48000.0, 16);
    EXPECT_TRUE (vexmora::storage::audioFilesMatch (dir / "base.wav", dir / "base-16.wav"));
}
} // namespace
