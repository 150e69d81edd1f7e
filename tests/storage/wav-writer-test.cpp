/*
 * Checks the WAV writer by writing buffers and decoding them again, and the copying of channels
 * inside a finished file by comparing bytes. stepCases is the shared table of values with their
 * expected results: one test writes each value alone in a tiny buffer, the next spreads them over
 * a long one, so that both ways through the conversion must agree. The last two tests cover
 * channel copies, first against a file written from copied floats, then for input that must be
 * refused without changing the file.
 */
#include "storage/audio-limits.h"
#include "storage/wav-writer.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>
#include <cmath>

using namespace vexmora::test::audio;

namespace
{
//---------------------------------------------------------------------------------------------
// Bit depths

TEST (AudioBitDepth, NormalisesToSixteenTwentyFourOrThirtyTwo)
{
    // Depths go down to the nearest supported one, never up: 23 becomes 16 and 31 becomes 24. Only
    // values below 16 are raised.
    const std::pair<int, int> cases[] = { { 0, 16 }, { 8, 16 }, { 16, 16 }, { 20, 16 }, { 23, 16 }, { 24, 24 }, { 31, 24 }, { 32, 32 }, { 64, 32 } };
    for (const auto& [bits, expected] : cases)
        EXPECT_EQ (vexmora::storage::normaliseBitDepth (bits), expected) << bits;
}

//---------------------------------------------------------------------------------------------
// Whole buffers

TEST (AudioWavWriter, WritesTheBufferAtTheNormalisedDepthAndRefusesUnwritableShapes)
{
    Scratch dir;
    const auto samples = makeBuffer (3, 700, rampSample);
    const auto file = dir / "three.wav";
    // The requested 20 bits are not a supported depth, so the file is expected to hold 16.
    ASSERT_TRUE (vexmora::storage::writeWavFile (file, samples, 32000.0, 20));
    const auto decoded = decode (file);
    ASSERT_TRUE (decoded.ok);
    EXPECT_EQ (decoded.bits, 16);
    EXPECT_EQ (decoded.rate, 32000.0);
    // The difference must be exactly zero, which works only with ramp values that 16 bits can hold
    // without rounding.
    EXPECT_EQ (maxDifference (decoded.samples, samples, 0), 0.0f);

    // No channels, one channel too many, and a folder that does not exist: the writer reports
    // failure and does not create the folder.
    EXPECT_FALSE (vexmora::storage::writeWavFile (dir / "none.wav", juce::AudioBuffer<float> (0, 10), cd, 16));
    EXPECT_FALSE (vexmora::storage::writeWavFile (dir / "many.wav", juce::AudioBuffer<float> (vexmora::storage::maxWorkingChannels + 1, 10), cd, 16));
    EXPECT_FALSE (vexmora::storage::writeWavFile (dir / "missing-folder/x.wav", samples, cd, 16));
}

// Samples at exact steps of the depth come back unchanged over the whole range, the loud half
// included; samples between two steps go to the nearer one; full scale and beyond clip.
struct StepCase
{
    int bits;
    float written, expected;
};

// The positive end is one step short of 1.0, so 1.5 and infinity come back as 32767/32768 at 16
// bits, while -1.0 itself can be held. NaN becomes silence. Ties go to the even step in both
// directions: 20000.5 gives 20000, but 20001.5 gives 20002.
std::vector<StepCase> stepCases()
{
    // Both steps are powers of two, so multiplying by them is exact and the expected values can be
    // compared for equality. At 5000000 a float still has a spacing of 0.5, which makes the 24-bit
    // tie a real one.
    const auto step16 = 1.0f / 32768.0f;
    const auto step24 = 1.0f / 8388608.0f;
    return {
        { 16, 0.75f, 0.75f },
        { 16, 32767.0f * step16, 32767.0f * step16 },
        { 16, 20001.0f * step16, 20001.0f * step16 },
        { 16, -20001.0f * step16, -20001.0f * step16 },
        { 16, -1.0f, -1.0f },
        { 16, 20000.75f * step16, 20001.0f * step16 },
        { 16, -20000.75f * step16, -20001.0f * step16 },
        { 16, 1.5f, 32767.0f * step16 },
        { 16, 20000.5f * step16, 20000.0f * step16 }, // halves go to the even step
        { 16, 20001.5f * step16, 20002.0f * step16 },
        { 16, -20001.5f * step16, -20002.0f * step16 },
        { 16, -1.5f, -1.0f },
        { 16, std::numeric_limits<float>::infinity(), 32767.0f * step16 },
        { 16, -std::numeric_limits<float>::infinity(), -1.0f },
        { 16, std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { 24, 0.75f, 0.75f },
        { 24, 8388607.0f * step24, 8388607.0f * step24 },
        { 24, 5000001.0f * step24, 5000001.0f * step24 },
        { 24, 5000000.75f * step24, 5000001.0f * step24 },
        { 24, -1.0f, -1.0f },
        { 24, 5000000.5f * step24, 5000000.0f * step24 },
        { 24, std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
}

TEST (AudioWavWriter, IntegerDepthsKeepEveryStepTheyCanHoldAndRoundTheRest)
{
    Scratch dir;
    const auto cases = stepCases();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bits) + " bits, " + juce::String (c.written, 9));
        juce::AudioBuffer<float> buffer (2, 3);
        buffer.clear();
        // The value sits at a different frame in each channel, so swapped channels or a shifted
        // frame would show up as well as wrong rounding.
        buffer.setSample (0, 1, c.written);
        buffer.setSample (1, 2, c.written);
        const auto file = dir / "steps.wav";
        ASSERT_TRUE (vexmora::storage::writeWavFile (file, buffer, cd, c.bits));
        const auto decoded = decode (file);
        ASSERT_TRUE (decoded.ok);
        EXPECT_EQ (decoded.bits, c.bits);
        EXPECT_FALSE (decoded.isFloat);
        EXPECT_EQ (decoded.samples.getSample (0, 1), c.expected);
        EXPECT_EQ (decoded.samples.getSample (1, 2), c.expected);
        // The frames before the value must stay exactly silent; magnitudes are not negative, so a
        // sum of zero means that both are zero.
        EXPECT_EQ (decoded.samples.getMagnitude (0, 0, 1) + decoded.samples.getMagnitude (1, 0, 2), 0.0f);
    }
}
TEST (AudioWavWriter, LongBuffersRoundEverySampleAsShortOnesDo)
{
    // Long runs are converted several samples at a time: each case at every place in such a
    // run, across the writer's blocks and into the short tail, gives the same step.
    Scratch dir;
    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (juce::String (bits) + " bits");
        std::vector<StepCase> cases;
        for (const auto& c : stepCases())
            if (c.bits == bits)
                cases.push_back (c);
        // Three runs of 4096 frames plus 7 leave a remainder that does not fill a group of eight.
        // The table has 15 cases for 16 bits and 7 for 24; both counts are odd, so each case moves
        // through all positions of a group whose size is a power of two.
        const int frames = 3 * 4096 + 7;
        // Adding the channel shifts the second channel by one case, so the two samples of a frame
        // come from different cases.
        const auto at = [&] (int channel, int i) { return cases[(size_t) (i + channel) % cases.size()]; };
        juce::AudioBuffer<float> buffer (2, frames);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (channel, i, at (channel, i).written);
        const auto file = dir / "long.wav";
        ASSERT_TRUE (vexmora::storage::writeWavFile (file, buffer, cd, bits));
        const auto decoded = decode (file);
        ASSERT_TRUE (decoded.ok);
        ASSERT_EQ (decoded.samples.getNumSamples(), frames);
        int wrong = 0;
        // Every mismatch is counted, but only the first five are reported, so that a broken
        // conversion does not flood the output with thousands of lines.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < frames; ++i)
                if (decoded.samples.getSample (channel, i) != at (channel, i).expected && ++wrong <= 5)
                    ADD_FAILURE() << "channel " << channel << " frame " << i << ": " << at (channel, i).written << " came back as "
                                  << decoded.samples.getSample (channel, i);
        EXPECT_EQ (wrong, 0);
    }
}

//---------------------------------------------------------------------------------------------
// Channel copies in a written file

// Copied in the file over more than one block, a channel's samples become the bytes that
// writing the copied floats gives; the others stay as they were.
TEST (AudioWavWriter, AChannelCopiedInTheFileIsTheFileOfTheCopiedFloats)
{
    Scratch dir;
    // One full block and a part of a second, so the copy has to carry on correctly across the
    // block boundary.
    const int frames = vexmora::storage::workingBlockFrames + 1001;
    // Each channel has its own phase, so a copy from or to the wrong channel changes the bytes.
    // The sine values mostly fall between integer steps, which brings rounding into the
    // comparison.
    const auto samples = makeBuffer (3, frames, [] (int channel, int frame) { return std::sin (0.37f * (float) frame + (float) channel) * 0.9f; });
    for (int bits : { 16, 24, 32 })
    {
        SCOPED_TRACE (bits);
        auto copied = samples;
        // The copy is made in floats before writing: channel 0 goes to channel 2, the same as the
        // copyWavChannel call does in the file.
        copied.copyFrom (2, 0, samples, 0, 0, frames);
        const auto file = dir / "copied.wav", expected = dir / "expected.wav";
        ASSERT_TRUE (vexmora::storage::writeWavFile (file, samples, cd, bits));
        ASSERT_TRUE (vexmora::storage::writeWavFile (expected, copied, cd, bits));
        ASSERT_TRUE (vexmora::storage::copyWavChannel (file, 0, { 2 }));
        juce::MemoryBlock got, want;
        ASSERT_TRUE (file.loadFileAsData (got) && expected.loadFileAsData (want));
        // Whole files are compared, so the headers and the two other channels have to match too.
        EXPECT_TRUE (got == want);
    }
}

// A file that is not such a WAV, or a channel it does not have, is refused and left as it was.
TEST (AudioWavWriter, AChannelCopyIsRefusedForAFileOrChannelItCannotBeDoneIn)
{
    Scratch dir;
    const auto wav = dir / "two.wav", text = dir / "notes.wav", cut = dir / "cut.wav";
    ASSERT_TRUE (vexmora::storage::writeWavFile (wav, makeBuffer (2, 100, rampSample), cd, 24));
    ASSERT_TRUE (text.replaceWithText ("RIFF but not audio"));
    juce::MemoryBlock whole;
    ASSERT_TRUE (wav.loadFileAsData (whole));
    ASSERT_TRUE (cut.replaceWithData (whole.getData(), 30)); // ends inside its format chunk
    // A second data chunk after the audio: which one is the audio is not known.
    const auto twoData = dir / "two-data.wav";
    juce::MemoryBlock doubled (whole);
    const char second[] = { 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4 };
    doubled.append (second, sizeof (second));
    // The RIFF size is brought up to date, low byte first at offset 4, so that the second data
    // chunk is the only thing wrong with the file and a bad size cannot be the reason for the
    // refusal.
    const auto riffSize = (juce::uint32) doubled.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (doubled.getData())[4 + i] = (juce::uint8) (riffSize >> (8 * i));
    ASSERT_TRUE (twoData.replaceWithData (doubled.getData(), doubled.getSize()));
    // The two-channel file has channels 0 and 1, so 2 is tried both as target and as source, and
    // -1 as a target below the range.
    const struct
    {
        juce::File file;
        int from;
        std::vector<int> to;
    } cases[] = { { wav, 0, { 2 } }, { wav, 2, { 1 } }, { wav, 0, { -1 } }, { text, 0, { 1 } }, { cut, 0, { 1 } }, { twoData, 0, { 1 } }, { dir / "none.wav", 0, { 1 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " " + juce::String (c.from));
        juce::MemoryBlock before, after;
        // For the file that does not exist both loads leave their blocks empty, so the comparison
        // still holds and would fail if the call had created a file with content.
        c.file.loadFileAsData (before);
        EXPECT_FALSE (vexmora::storage::copyWavChannel (c.file, c.from, c.to));
        c.file.loadFileAsData (after);
        EXPECT_TRUE (before == after);
    }
}
} // namespace
