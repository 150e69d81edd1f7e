/*
 * Runs the working-copy and in-place audio operations on real files and checks what ends up on
 * disk. Each test owns a Scratch folder, writes a source there with known samples, calls one or
 * more operations, then decodes the result or compares its bytes with a snapshot taken beforehand.
 * Tests share no state, but rows inside one test often reuse the same file names, so a source has
 * to be rewritten, or a target deleted, before the next row can mean anything. Failing calls are
 * held to two promises: an exact error sentence where the operation reports one, and a disk that
 * looks as it did before.
 */
#include "storage/audio-working-files.h"
#include "storage/audio-resampler.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace vexmora::test::audio;
namespace ops = vexmora::storage;
using vexmora::test::FileSizeLimit;

namespace
{
//---------------------------------------------------------------------------------------------
// Ranges

struct RangeCase
{
    // May be negative: the copy then begins at frame 0 and the count is not shortened, so -5 with
    // 100 asked gives frames 0 to 99, not 95 frames.
    juce::int64 start;
    // -1 means up to the end of the file, so 10 with -1 on 1000 frames gives 990. A count that
    // reaches past the end is cut: 990 with 100 gives 10. A count of 0 is a failure, not an empty
    // copy.
    juce::int64 count;
    int expectedFrames; // -1: the copy fails
    // Source frame that must appear as frame 0 of the copy; rows that fail do not use it.
    int expectedOffset;
    const char* error;
};

TEST (AudioWorkingCopy, RangeRulesTakeWhatWasAskedOrFailWithTheClipRangeSentence)
{
    Scratch dir;
    const auto source = dir / "clip.wav";
    const auto samples = makeBuffer (2, 1000, rampSample);
    writeWav (source, samples, cd, 16);

    // The error sentence repeats the start and count as they were asked, before any clamping, so
    // -1 appears in it as -1. Start 1000 is the first one outside a file of 1000 frames.
    const RangeCase cases[] = {
        { -5, 100, 100, 0, "" },
        { 10, -1, 990, 10, "" },
        { 990, 100, 10, 990, "" },
        { 0, 1000, 1000, 0, "" },
        { 1000, 10, -1, 0, "the clip range is 0 samples of 1000 (asked for 10 from 1000)" },
        { 5000, -1, -1, 0, "the clip range is 0 samples of 1000 (asked for -1 from 5000)" },
        { 10, 0, -1, 0, "the clip range is 0 samples of 1000 (asked for 0 from 10)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " / " + juce::String (c.count));
        const auto target = dir / "out/copy.wav";
        // Removes the copy of the row before; otherwise the check that a failing row leaves no
        // target would find that older file.
        target.deleteFile();
        juce::String error;
        // A rate of 0.0 keeps the rate of the source, so only the range decides the result here.
        const bool ok = ops::prepareWorkingCopy (source, target, c.start, c.count, 0.0, &error);
        if (c.expectedFrames < 0)
        {
            EXPECT_FALSE (ok);
            EXPECT_EQ (error, juce::String (c.error));
            EXPECT_FALSE (target.exists());
            continue;
        }
        ASSERT_TRUE (ok) << error;
        const auto copy = decode (target);
        ASSERT_TRUE (copy.ok);
        EXPECT_EQ (copy.samples.getNumSamples(), c.expectedFrames);
        EXPECT_EQ (copy.samples.getNumChannels(), 2);
        EXPECT_EQ (copy.bits, 16);
        // The offset applies to the second buffer: for the row starting at 990, frame 0 of the
        // copy is compared with source frame 990. A difference of exactly zero is possible because
        // neither the rate nor the 16-bit depth changes.
        EXPECT_EQ (maxDifference (copy.samples, samples, c.expectedOffset), 0.0f);
    }
}

TEST (AudioWorkingCopy, AnEmptyFileFailsWhateverRangeWasAsked)
{
    Scratch dir;
    const auto source = dir / "empty.wav";
    writeWav (source, juce::AudioBuffer<float> (1, 0), cd, 16);
    // Whole file, a range from the start and a range beyond it: with no frames at all, each one
    // ends in the same sentence, and only the echoed numbers differ.
    const std::pair<juce::int64, juce::int64> ranges[] = { { 0, -1 }, { 0, 10 }, { 3, 5 } };
    for (const auto& [start, count] : ranges)
    {
        juce::String error;
        EXPECT_FALSE (ops::prepareWorkingCopy (source, dir / "copy.wav", start, count, 0.0, &error));
        EXPECT_EQ (error, "the clip range is 0 samples of 0 (asked for " + juce::String (count) + " from " + juce::String (start) + ")");
    }
}

TEST (AudioWorkingCopy, RefusesMissingUnreadableAndSelfTargetedSources)
{
    Scratch dir;
    const auto text = dir / "notes.wav";
    text.replaceWithText ("not audio at all, but long enough to be opened and looked at by every reader");
    const auto real = dir / "real.wav";
    writeWav (real, makeBuffer (1, 100, rampSample), cd, 16);
    const auto before = bytesOf (real);
    const auto wide = dir / "wide.wav";
    // One channel more than a working file may have. The source itself is written and readable, so
    // the refusal has to come from the side that writes the copy.
    writeWav (wide, makeBuffer (vexmora::storage::maxWorkingChannels + 1, 100, rampSample), cd, 32);

    struct Case
    {
        juce::File source, target;
        const char* error;
    };
    // The third row names one file as both source and target; it must be refused before anything
    // is opened for writing, since the target's old content is also the only source.
    const Case cases[] = {
        { dir / "gone.wav", dir / "a.wav", "the source file is gone" },
        { text, dir / "b.wav", "notes.wav cannot be read: no reader knows its format" },
        { real, real, "the working copy would replace its own source" },
        { wide, dir / "d.wav", "the converted working copy could not be written" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        // 48000 differs from the rate of the fixtures, so the file with too many channels takes
        // the converting path, and that is why its message speaks of the converted copy.
        EXPECT_FALSE (ops::prepareWorkingCopy (c.source, c.target, 0, -1, 48000.0, &error));
        EXPECT_EQ (error, juce::String (c.error));
    }
    // Compared after all the rows, so it also covers the one that aimed the copy at its own
    // source.
    EXPECT_EQ (bytesOf (real), before);
    EXPECT_FALSE (ops::prepareWorkingCopy (dir / "gone.wav", dir / "c.wav", 0, -1, 0.0)); // no error text asked for
}

TEST (AudioWorkingCopy, WholeWavAtItsRateIsCopiedByteForByteAndAiffIsReencoded)
{
    Scratch dir;
    const auto samples = makeBuffer (2, 3000, rampSample);
    const auto wav = dir / "clip.wav";
    const auto aiff = dir / "clip.aif";
    writeWav (wav, samples, 48000.0, 24);
    writeAiff (aiff, samples, 48000.0, 24);

    // A target rate that rounds to the file's own whole rate counts as the same rate.
    for (double rate : { 0.0, 48000.0, 48000.3 })
    {
        // The same target is used for all three rates, so the second and third pass also show that
        // an existing copy is replaced.
        const auto copy = dir / "copy.wav";
        ASSERT_TRUE (ops::prepareWorkingCopy (wav, copy, 0, -1, rate));
        EXPECT_EQ (bytesOf (copy), bytesOf (wav)) << rate;
    }

    const auto fromAiff = dir / "from-aiff.wav";
    ASSERT_TRUE (ops::prepareWorkingCopy (aiff, fromAiff, 0, -1, 0.0));
    const auto written = bytesOf (fromAiff);
    // Stops the test on a file shorter than four bytes, because memcmp below would read past the
    // end of the block.
    ASSERT_GE (written.getSize(), (size_t) 4);
    // An AIFF file begins with FORM, so finding RIFF here shows that the container was changed and
    // the source bytes were not simply carried over.
    EXPECT_EQ (std::memcmp (written.getData(), "RIFF", 4), 0);
    const auto decoded = decode (fromAiff);
    ASSERT_TRUE (decoded.ok);
    EXPECT_EQ (decoded.bits, 24);
    EXPECT_EQ (decoded.rate, 48000.0);
    EXPECT_EQ (maxDifference (decoded.samples, samples, 0), 0.0f);
}

// The bytes decide what a file is, not its name: only a file read as a plain WAV is copied byte
// for byte. An AIFF, FLAC or Ogg file named ".wav" was copied as it was into the working copy,
// which nothing then read as audio; a WAV named otherwise is still a WAV.
TEST (AudioWorkingCopy, OnlyTheBytesOfAWavAreCopiedAsTheyAreWhateverTheName)
{
    Scratch dir;
    const auto samples = makeBuffer (2, 3000, rampSample);
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::WavAudioFormat wav;
    const struct
    {
        juce::AudioFormat* format;
        // Whether the copy must have the very bytes of its source; the name it is stored under has
        // no say in it.
        bool verbatim;
    } kinds[] = { { &aiff, false }, { &flac, false }, { &ogg, false }, { &wav, true } };
    for (const auto& kind : kinds)
    {
        for (const char* name : { "named.wav", "named.aif" })
        {
            SCOPED_TRACE (kind.format->getFormatName() + " as " + name);
            const auto source = dir / name;
            ASSERT_TRUE (vexmora::test::writeAudioFile (*kind.format, source, samples, 48000.0, 16));
            const auto copy = dir / "copy.wav";
            juce::String error;
            // The whole range at the file's own rate is asked for, which is the one request a byte
            // copy can answer. The format found in the bytes is then all that decides between
            // copying and re-encoding.
            ASSERT_TRUE (ops::prepareWorkingCopy (source, copy, 0, -1, 48000.0, &error)) << error;
            const auto written = bytesOf (copy);
            ASSERT_GE (written.getSize(), (size_t) 4);
            EXPECT_EQ (std::memcmp (written.getData(), "RIFF", 4), 0);
            // Checks both directions: a WAV has to match its source byte for byte, and for the
            // three other formats a match is the failure.
            EXPECT_EQ (written == bytesOf (source), kind.verbatim);
            const auto decoded = decode (copy);
            ASSERT_TRUE (decoded.ok);
            EXPECT_EQ (decoded.samples.getNumChannels(), 2);
            EXPECT_EQ (decoded.rate, 48000.0);
            // Ogg Vorbis is lossy, so its decoded samples differ from the ones written; its
            // channels and rate are still checked above. AIFF and FLAC lose nothing at 16 bits and
            // must match exactly.
            if (kind.format != &ogg)
            {
                EXPECT_EQ (maxDifference (decoded.samples, samples, 0), 0.0f);
            }
        }
    }
}

// A float file may hold NaNs and infinities, which the plug-ins and Live would play or compute
// with: such a file is refused, whichever way it is copied, and no working copy is left.
TEST (AudioWorkingCopy, FloatSamplesThatAreNotNumbersAreRefused)
{
    Scratch dir;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    // One row for each way a copy is made: the same rate without silence copies bytes, a lead of
    // 4800 frames (0.1 s at 48 kHz) forces a rewrite, and 44100 forces a conversion. The byte copy
    // needs the check as well, though it has no need to decode samples for its own work.
    const struct
    {
        const char* name;
        double rate;
        juce::int64 lead;
    } ways[] = { { "at its own rate", 48000.0, 0 }, { "padded", 48000.0, 4800 }, { "converted", 44100.0, 0 } };
    for (const float value : bad)
        for (const auto& way : ways)
        {
            SCOPED_TRACE (juce::String (value) + " " + way.name);
            const auto source = dir / "clip.wav";
            auto samples = makeBuffer (2, 20000, rampSample);
            // A single bad sample in the second channel, three quarters of the way in, so looking
            // at the first channel or only at the start of the file would miss it.
            samples.setSample (1, 15000, value);
            // 32 bits gives a float file here. Integer samples have no way to hold a NaN or an
            // infinity, so a lower depth would lose the value being tested.
            writeWav (source, samples, 48000.0, 32);
            const auto copy = dir / "copy.wav";
            ops::WorkingCopyProblem problem;
            ops::WorkingCopyLayout layout;
            layout.outerLead = way.lead;
            // The layout holds only a pointer, so the problem object has to outlive the call.
            layout.problem = &problem;
            juce::String error;
            EXPECT_FALSE (ops::prepareWorkingCopy (source, copy, 0, -1, way.rate, layout, &error));
            EXPECT_EQ (error, "clip.wav holds samples that are not numbers");
            // The two flags tell the caller which side failed: refused means the source is at
            // fault, writing would mean the target could not be written.
            EXPECT_TRUE (problem.refused);
            EXPECT_FALSE (problem.writing);
            EXPECT_FALSE (copy.exists());
        }
}

// A WAV whose audio is whole but whose metadata after it is cut short (a broadcast or iXML
// chunk of a recorder) is read without that chunk, and the caller learns what was left out.
TEST (AudioWorkingCopy, ABrokenChunkAfterWholeAudioIsLeftOutAndNamed)
{
    Scratch dir;
    const auto source = dir / "take.wav";
    const auto samples = makeBuffer (2, 3000, rampSample);
    writeWav (source, samples, 48000.0, 16);
    juce::MemoryBlock bytes = bytesOf (source);
    // A chunk header is a four-letter name and a little-endian 32-bit size: 0x5a + 0x02 × 256 = 90
    // + 512 = 602.
    const char bext[] = { 'b', 'e', 'x', 't', 0x5a, 0x02, 0, 0 }; // 602 bytes claimed, 40 follow
    bytes.append (bext, sizeof (bext));
    bytes.append (std::vector<char> (40, 'b').data(), 40);
    // A RIFF size counts everything after the name and the size field themselves, hence the 8. It
    // is stored at byte 4 and brought up to date here, so the outer size agrees with the file and
    // the appended chunk is the only broken part.
    const auto riffSize = (juce::uint32) (bytes.getSize() - 8);
    bytes.copyFrom (&riffSize, 4, 4);
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto copy = dir / "copy.wav";
    juce::String leftOut, error;
    ops::WorkingCopyLayout layout;
    layout.leftOut = &leftOut;
    ASSERT_TRUE (ops::prepareWorkingCopy (source, copy, 0, -1, 0.0, layout, &error)) << error;
    EXPECT_EQ (leftOut, "take.wav: its \"bext\" chunk after the audio reaches past the end of the file; its audio is read without it");
    // The whole file at its own rate would normally be copied byte for byte; here that would carry
    // the broken chunk along, so the copy has to differ from the source while its samples stay
    // equal.
    EXPECT_NE (bytesOf (copy), bytes);
    const auto decoded = decode (copy);
    ASSERT_TRUE (decoded.ok);
    EXPECT_EQ (maxDifference (decoded.samples, samples, 0), 0.0f);
}

// A copy nobody waits for any more stops between blocks, fails with its own words and leaves no
// target, whichever way it copies: byte for byte, padded with silence, or converted.
TEST (AudioWorkingCopy, ACopyNobodyWaitsForStopsAndLeavesNothing)
{
    Scratch dir;
    const auto wav = dir / "clip.wav";
    // Ten seconds, or 480000 × 2 × 3 = 2.88 MB of samples, which leaves each way of copying enough
    // blocks to ask more than once.
    writeWav (wav, makeBuffer (2, 480000, rampSample), 48000.0, 24);
    const struct
    {
        const char* name;
        double rate;
        juce::int64 lead;
    } ways[] = { { "byte for byte", 48000.0, 0 }, { "padded", 48000.0, 4800 }, { "converted", 44100.0, 0 } };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        const auto copy = dir / "copy.wav";
        int asked = 0;
        ops::WorkingCopyLayout layout;
        layout.outerLead = way.lead;
        // Says yes to the first question and no from the second on, so the copy is stopped after
        // it has begun and not before. The counter starts again at 0 for each way.
        layout.keepGoing = [&] { return ++asked < 2; };
        juce::String error;
        EXPECT_FALSE (ops::prepareWorkingCopy (wav, copy, 0, -1, way.rate, layout, &error));
        // Looks for the sentence inside the error instead of comparing the whole text, so words
        // around it are allowed.
        EXPECT_TRUE (error.contains ("the copy was stopped: nobody waits for it")) << error;
        EXPECT_GE (asked, 2);
        EXPECT_FALSE (copy.exists());
    }
}

TEST (AudioBitDepth, WrittenCopiesKeepTheNormalisedDepthOfTheSource)
{
    Scratch dir;
    struct Case
    {
        int sourceBits;
        double targetRate;
        // The rows that keep the rate start at frame 5 because a whole WAV at its own rate would
        // be copied as bytes, and an 8-bit file would then stay at 8 bits.
        juce::int64 start;
        // 8 bits rise to 16, while 16 and 24 stay as they are and 32 is written as float. The rule
        // is the same with and without a rate conversion.
        int writtenBits;
        bool isFloat;
    };
    const Case cases[] = {
        { 8, 48000.0, 0, 16, false }, // resampled
        { 16, 48000.0, 0, 16, false },
        { 24, 48000.0, 0, 24, false },
        { 32, 48000.0, 0, 32, true },
        { 8, 0.0, 5, 16, false }, // a part of the file at its own rate goes through the writer
        { 24, 0.0, 5, 24, false },
        { 32, 0.0, 5, 32, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sourceBits) + " bits to " + juce::String (c.targetRate));
        const auto source = dir / ("in-" + juce::String (c.sourceBits) + ".wav");
        writeWav (source, makeBuffer (1, 441, rampSample), cd, c.sourceBits);
        const auto target = dir / "out.wav";
        juce::String error;
        ASSERT_TRUE (ops::prepareWorkingCopy (source, target, c.start, -1, c.targetRate, &error)) << error;
        const auto decoded = decode (target);
        ASSERT_TRUE (decoded.ok);
        EXPECT_EQ (decoded.bits, c.writtenBits);
        EXPECT_EQ (decoded.isFloat, c.isFloat);
        EXPECT_EQ (decoded.rate, c.targetRate > 0 ? c.targetRate : cd);
        // 441 frames at 44.1 kHz last 10 ms, which is 480 frames at 48 kHz. Without a conversion,
        // starting at frame 5 leaves 441 - 5 = 436.
        EXPECT_EQ (decoded.samples.getNumSamples(), c.targetRate > 0 ? 480 : 441 - (int) c.start);
    }
}

//---------------------------------------------------------------------------------------------
// Conversion inside a working copy

TEST (AudioResample, AWorkingCopyAtAnotherRateKeepsTheClickInPlace)
{
    Scratch dir;
    juce::AudioBuffer<float> samples (2, 4410);
    samples.clear();
    samples.setSample (0, 1000, 0.9f);
    samples.setSample (1, 1000, -0.9f);
    const auto source = dir / "click.wav";
    writeWav (source, samples, cd, 24);

    const auto target = dir / "click-48k.wav";
    juce::String error;
    ASSERT_TRUE (ops::prepareWorkingCopy (source, target, 0, -1, 48000.0, &error)) << error;
    const auto decoded = decode (target);
    ASSERT_TRUE (decoded.ok);
    EXPECT_EQ (decoded.rate, 48000.0);
    EXPECT_EQ (decoded.samples.getNumSamples(), 4800);
    // The click moves from frame 1000 to 1000 × 48000 / 44100 = 1088.4, so 1088 is the nearest
    // frame. A filter delay left in the output would push it out of the one-frame tolerance.
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (peakIndex (decoded.samples, c), 1088, 1);
}

TEST (AudioResample, AConvertedWorkingCopyHoldsExactlyTheSamplesOfAWholeBufferConversion)
{
    Scratch dir;
    // The fixed seed gives the same noise on every run, so a mismatch can be reproduced.
    juce::Random random (7);
    const auto samples = makeBuffer (2, 50000, [&] (int, int) { return random.nextFloat() - 0.5f; });
    // A small step up, a step down to less than half the rate, and a twelvefold step up.
    const std::pair<double, double> rates[] = { { 44100.0, 48000.0 }, { 48000.0, 22050.0 }, { 8000.0, 96000.0 } };
    for (const auto& [from, to] : rates)
    {
        SCOPED_TRACE (juce::String (from) + " -> " + juce::String (to));
        const auto source = dir / "noise.wav";
        writeWav (source, samples, from, 32);
        const auto target = dir / "converted.wav";
        juce::String error;
        ASSERT_TRUE (ops::prepareWorkingCopy (source, target, 123, 45678, to, &error)) << error;

        // The range is cut out before it is converted as one buffer. Equality with the file
        // therefore means two things: splitting the work into blocks leaves no trace, and the
        // frames just outside the range do not leak into its edges through the filter.
        juce::AudioBuffer<float> range (2, 45678), whole;
        for (int c = 0; c < 2; ++c)
            range.copyFrom (c, 0, samples, c, 123, 45678);
        ASSERT_TRUE (vexmora::storage::resampleBuffer (range, from, whole, to));

        const auto decoded = decode (target);
        ASSERT_TRUE (decoded.ok);
        EXPECT_TRUE (decoded.isFloat);
        ASSERT_EQ (decoded.samples.getNumSamples(), whole.getNumSamples());
        // Zero is a fair demand because both the source and the copy are 32-bit float, so no
        // rounding to an integer depth comes between the two conversions.
        EXPECT_EQ (maxDifference (decoded.samples, whole, 0), 0.0f);
    }
}

TEST (AudioResample, ChannelsConvertedTogetherEqualEachChannelConvertedAlone)
{
    // Several channels are converted at once; each must come out exactly as it does alone.
    Scratch dir;
    juce::Random random (11);
    const int channels = 6;
    // The generator is asked anew for every sample, so the channels hold different noise and an
    // exchange of two channels would show.
    const auto samples = makeBuffer (channels, 30000, [&] (int, int) { return random.nextFloat() - 0.5f; });
    const auto source = dir / "six.wav";
    writeWav (source, samples, cd, 32);
    const auto target = dir / "six-48k.wav";
    juce::String error;
    ASSERT_TRUE (ops::prepareWorkingCopy (source, target, 0, -1, 48000.0, &error)) << error;
    const auto streamed = decode (target);
    ASSERT_TRUE (streamed.ok);

    juce::AudioBuffer<float> together;
    ASSERT_TRUE (vexmora::storage::resampleBuffer (samples, cd, together, 48000.0));
    ASSERT_EQ (streamed.samples.getNumSamples(), together.getNumSamples());
    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE (c);
        juce::AudioBuffer<float> alone (1, samples.getNumSamples()), converted;
        alone.copyFrom (0, 0, samples, c, 0, samples.getNumSamples());
        ASSERT_TRUE (vexmora::storage::resampleBuffer (alone, cd, converted, 48000.0));
        ASSERT_EQ (converted.getNumSamples(), together.getNumSamples());
        // Compares three results frame by frame: the channel alone, the same channel converted in
        // memory with the others, and the one that went through the working copy. The first
        // mismatch ends the test with its frame index.
        for (int i = 0; i < converted.getNumSamples(); ++i)
        {
            ASSERT_EQ (together.getSample (c, i), converted.getSample (0, i)) << i;
            ASSERT_EQ (streamed.samples.getSample (c, i), converted.getSample (0, i)) << i;
        }
    }
}

//---------------------------------------------------------------------------------------------
// Gain

TEST (AudioGain, RefusesUnusableGainsAndLeavesNearUnityAlone)
{
    Scratch dir;
    const auto file = dir / "clip.wav";
    writeWav (file, makeBuffer (2, 500, rampSample), cd, 16);
    const auto before = bytesOf (file);
    const auto modified = file.getLastModificationTime();

    // A gain within 0.00005 of 1 counts as success although nothing is written; zero, negative,
    // infinite and NaN gains fail. In both cases the file must stay untouched.
    const std::pair<float, bool> cases[] = {
        { 1.00005f, true },
        { 0.99995f, true },
        { 0.0f, false },
        { -0.5f, false },
        { std::numeric_limits<float>::infinity(), false },
        { std::numeric_limits<float>::quiet_NaN(), false },
    };
    for (const auto& [gain, ok] : cases)
    {
        EXPECT_EQ (ops::applyGain (file, gain), ok) << gain;
        EXPECT_EQ (bytesOf (file), before) << gain;
    }
    // Equal bytes alone would not reveal a rewrite with identical content, so the modification
    // time is compared too, once after all the gains.
    EXPECT_EQ (file.getLastModificationTime(), modified);
}

TEST (AudioGain, ScalesEverySampleAndSwitchesToFloatAboveFullScale)
{
    Scratch dir;
    struct Case
    {
        float gain;
        int bits;
        bool isFloat;
    };
    const Case cases[] = {
        { 0.5f, 24, false },
        { 1.5f, 24, false }, // 0.5 × 1.5 stays below full scale
        { 4.0f, 32, true },  // 0.5 × 4 = 2.0 is kept as float
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gain);
        // More than one block, with the peak in the second channel of a later block.
        auto samples = makeBuffer (2, 20000, [] (int ch, int i) { return 0.25f * std::sin (0.003f * (float) i + (float) ch); });
        // At a gain of 4 the sine alone reaches only about 0.25 × 4 = 1.0; it is this late sample
        // that goes clearly beyond full scale. The choice between 24-bit and float must therefore
        // rest on the peak of the whole file.
        samples.setSample (1, 17000, 0.5f);
        const auto file = dir / "clip.wav";
        writeWav (file, samples, cd, 24);
        // Read back before the gain, because writing at 24 bits has already rounded the samples;
        // the expected values are built from what the file really holds.
        const auto original = decode (file);

        ASSERT_TRUE (ops::applyGain (file, c.gain));
        const auto scaled = decode (file);
        ASSERT_TRUE (scaled.ok);
        EXPECT_EQ (scaled.bits, c.bits);
        EXPECT_EQ (scaled.isFloat, c.isFloat);
        EXPECT_EQ (scaled.rate, cd);
        ASSERT_EQ (scaled.samples.getNumSamples(), 20000);
        auto expected = original.samples;
        expected.applyGain (c.gain);
        // 8388608 is 2 to the power of 23, the full scale of 24-bit samples, so the result may
        // differ by less than two of its steps.
        EXPECT_LT (maxDifference (scaled.samples, expected, 0), 2.0f / 8388608.0f);
        EXPECT_NEAR (scaled.samples.getSample (1, 17000), 0.5f * c.gain, 1e-6f);
        // No intermediate file with "rewrite" in its name may remain beside the result.
        EXPECT_TRUE (dir.path().findChildFiles (juce::File::findFiles, false, "*rewrite*").isEmpty());
    }
}

//---------------------------------------------------------------------------------------------
// Padding

TEST (AudioPad, AddsSilenceAroundTheAudioInPlace)
{
    Scratch dir;
    const auto samples = makeBuffer (2, 9000, rampSample); // more than one block
    struct Case
    {
        juce::int64 leading, trailing;
    };
    // Covers silence on both sides, on one side only, and silence longer than the 9000 frames of
    // audio. The first row gives 100 + 9000 + 50 = 9150 frames.
    const Case cases[] = { { 100, 50 }, { 0, 20000 }, { 12345, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.leading) + " + " + juce::String (c.trailing));
        const auto file = dir / "clip.wav";
        writeWav (file, samples, 48000.0, 24);
        ASSERT_TRUE (ops::padWithSilence (file, c.leading, c.trailing));
        const auto padded = decode (file);
        ASSERT_TRUE (padded.ok);
        EXPECT_EQ (padded.bits, 24);
        EXPECT_EQ (padded.rate, 48000.0);
        ASSERT_EQ (padded.samples.getNumSamples(), (int) (c.leading + 9000 + c.trailing));
        // Takes the largest magnitude over both channels; a side without silence measures zero
        // frames and gives 0, so the rows with a 0 pass here too.
        EXPECT_EQ (padded.samples.getMagnitude (0, (int) c.leading), 0.0f);
        EXPECT_EQ (padded.samples.getMagnitude ((int) c.leading + 9000, (int) c.trailing), 0.0f);
        juce::AudioBuffer<float> middle (2, 9000);
        for (int ch = 0; ch < 2; ++ch)
            middle.copyFrom (ch, 0, padded.samples, ch, (int) c.leading, 9000);
        EXPECT_EQ (maxDifference (middle, samples, 0), 0.0f);
    }
}

// A copy written with its silence in one pass holds the bytes of the copy padded in place
// afterwards (first the inner silence, then the outer), and its overview is the one read back
// from the file before the outer silence.
TEST (AudioPlacedCopy, EqualsTheCopyPaddedAfterwardsByteForByteWithTheSameOverview)
{
    Scratch dir;
    // Loud enough to reach full scale (and past it, where a conversion rings), with a DC step.
    const auto loud = [] (int channel, int frame) {
        // Reaches 1.02 + 0.05 = 1.07 at first and -1.02 - 0.1 = -1.12 after frame 30000. Integer
        // files have to clip at both ends, and both routes to the copy must clip alike. Sources of
        // 30000 frames or fewer never get to the step.
        return (float) (1.02 * std::sin (0.0031 * frame * (channel + 1)) + (frame > 30000 ? -0.1 : 0.05));
    };
    struct Case
    {
        const char* name;
        int channels, frames, bits;
        double rate, target;
        // Silence lengths are frames at the rate of the copy, not of the source. From the outside
        // in, the file reads outerLead, innerLead, audio, innerTrail, outerTrail.
        juce::int64 start, count, outerLead, innerLead, innerTrail, outerTrail;
        // False where the overview is not made while copying: a float file, a clip with fewer
        // frames than the overview has columns, or a rate that is not a whole number. The copy
        // itself must still succeed and match.
        bool overviewBuilt;
    };
    const Case cases[] = {
        { "whole 16-bit file, outer only", 2, 50000, 16, 48000.0, 48000.0, 0, -1, 7000, 0, 0, 123, true },
        { "24-bit range, inner and outer", 2, 50000, 24, 48000.0, 0.0, 1000, 30000, 11, 2500, 3000, 0, true },
        { "8-bit mono, inner only", 1, 20000, 8, 22050.0, 22050.0, 0, -1, 0, 100, 100, 0, true },
        { "44.1 to 48 kHz, all four", 2, 60000, 16, 44100.0, 48000.0, 0, -1, 4096, 9000, 17, 8193, true },
        { "96 to 48 kHz 24-bit range, no silence", 2, 60000, 24, 96000.0, 48000.0, 5, 40000, 0, 0, 0, 0, true },
        { "float file: no overview on the way", 2, 20000, 32, 48000.0, 48000.0, 0, -1, 300, 0, 0, 300, false },
        { "shorter than the overview is wide", 2, 300, 16, 48000.0, 48000.0, 0, -1, 10, 20, 30, 40, false },
        { "a rate of no whole hertz: no overview on the way", 2, 20000, 16, 48000.0, 44100.5, 0, -1, 10, 0, 0, 10, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = dir / "source.wav";
        writeWav (source, makeBuffer (c.channels, c.frames, loud), c.rate, c.bits);

        const auto longWay = dir / "long.wav";
        longWay.deleteFile();
        // The reference is made in three steps whose order matters: copy, inner silence, outer
        // silence. The overview is computed between the last two, so it covers the inner silence
        // and not the outer.
        ASSERT_TRUE (ops::prepareWorkingCopy (source, longWay, c.start, c.count, c.target));
        ASSERT_TRUE (ops::padWithSilence (longWay, c.innerLead, c.innerTrail));
        const auto expectedOverview = vexmora::storage::WaveformOverviewCache().compute (longWay);
        ASSERT_TRUE (ops::padWithSilence (longWay, c.outerLead, c.outerTrail));

        const auto placed = dir / "placed.wav";
        placed.deleteFile();
        vexmora::storage::WaveformOverview overview;
        // Filled by position, so the order of the layout's members matters: the four silence
        // lengths from the front of the file to its end, then the overview to fill in.
        ops::WorkingCopyLayout layout { c.outerLead, c.innerLead, c.innerTrail, c.outerTrail, &overview };
        juce::String error;
        ASSERT_TRUE (ops::prepareWorkingCopy (source, placed, c.start, c.count, c.target, layout, &error)) << error;
        EXPECT_TRUE (bytesOf (placed) == bytesOf (longWay));

        // The plan is given no layout and so counts the frames of the audio alone, after range and
        // conversion; the four silences are added here. For the first row that is 50000 + 7000 +
        // 123 = 57123.
        const auto plan = ops::planWorkingCopy (source, c.start, c.count, c.target);
        ASSERT_TRUE (plan.ok);
        EXPECT_EQ (plan.frames + c.outerLead + c.innerLead + c.innerTrail + c.outerTrail, decode (placed).samples.getNumSamples());

        ASSERT_EQ (overview.valid, c.overviewBuilt);
        if (! c.overviewBuilt)
            continue;
        ASSERT_TRUE (expectedOverview.valid);
        EXPECT_EQ (overview.minimums, expectedOverview.minimums);
        EXPECT_EQ (overview.maximums, expectedOverview.maximums);
        EXPECT_EQ (overview.durationSeconds, expectedOverview.durationSeconds);
        EXPECT_EQ (overview.sampleRate, expectedOverview.sampleRate);
        EXPECT_EQ (overview.channels, expectedOverview.channels);
    }
}

// A placed copy that cannot be made says why and leaves no file where it was going.
TEST (AudioPlacedCopy, AFailedCopyLeavesNoFile)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    Scratch dir;
    const auto source = dir / "source.wav";
    writeWav (source, makeBuffer (2, 48000, rampSample), 44100.0, 16);
    vexmora::test::writeText (dir / "text.wav", "not audio");
    const auto target = dir / "placed.wav";
    struct Case
    {
        const char* name;
        juce::File from;
        ops::WorkingCopyLayout layout;
        const char* reason;
    };
    // The last row asks for silence that is one frame over the limit even before the clip is
    // counted. Bad silence lengths are reported with sentences of their own, not as a failed
    // write.
    const Case cases[] = {
        { "not audio", dir / "text.wav", { 10, 0, 0, 10 }, "text.wav cannot be read: no reader knows its format" },
        { "negative silence", source, { -1, 0, 0, 0 }, "the silence around the clip is negative" },
        { "too long with its silence", source, { vexmora::storage::maxWorkingFrames, 0, 0, 1 }, "the clip with its silence is longer than a working file may be" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        EXPECT_FALSE (ops::prepareWorkingCopy (c.from, target, 0, -1, 48000.0, c.layout, &error));
        EXPECT_EQ (error, c.reason);
        EXPECT_FALSE (target.exists());
    }

    // A full disk part way through the conversion.
    juce::String error;
    {
        // The conversion yields about 48000 × 48000 / 44100 = 52245 frames of 4 bytes, some 209
        // KB, so a limit of 64 KB is hit well after writing has begun. The block ends the limit
        // before the checks that follow.
        FileSizeLimit limit (64 * 1024);
        ASSERT_TRUE (limit.isActive());
        EXPECT_FALSE (ops::prepareWorkingCopy (source, target, 0, -1, 48000.0, { 1000, 0, 0, 1000 }, &error));
    }
    EXPECT_EQ (error, "the converted working copy could not be written");
    EXPECT_FALSE (target.exists());
}

TEST (AudioPad, RefusesBadCountsAndNonWavNames)
{
    Scratch dir;
    const auto wav = dir / "clip.wav";
    const auto aiff = dir / "clip.aif";
    writeWav (wav, makeBuffer (1, 100, rampSample), cd, 16);
    writeAiff (aiff, makeBuffer (1, 100, rampSample), cd, 16);
    const auto wavBytes = bytesOf (wav);
    const auto aiffBytes = bytesOf (aiff);

    // Nothing to add is a success decided before the file is looked at: this one does not exist
    // and would be refused for its name.
    EXPECT_TRUE (ops::padWithSilence (dir / "never-opened.aif", 0, 0));
    EXPECT_FALSE (ops::padWithSilence (wav, -1, 10));
    EXPECT_FALSE (ops::padWithSilence (wav, 10, -1));
    // The silence alone exceeds the longest working file by one frame, whatever the clip's own
    // length.
    EXPECT_FALSE (ops::padWithSilence (wav, vexmora::storage::maxWorkingFrames, 1));
    EXPECT_FALSE (ops::padWithSilence (aiff, 10, 10)); // WAV data never goes under an AIFF name
    EXPECT_FALSE (ops::applyGain (aiff, 0.5f));
    EXPECT_FALSE (ops::sliceInPlace (aiff, 0, 10));
    EXPECT_FALSE (ops::padWithSilence (dir / "absent.wav", 10, 10));
    EXPECT_EQ (bytesOf (wav), wavBytes);
    EXPECT_EQ (bytesOf (aiff), aiffBytes);
}

//---------------------------------------------------------------------------------------------
// A write that fails half-way (a full disk, simulated by a file-size limit)

TEST (AudioInPlace, AFailedWriteLeavesTheOriginalIntact)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    Scratch dir;
    const auto file = dir / "take.wav";
    writeWav (file, makeBuffer (2, 200000, rampSample), cd, 24); // 1.2 MB
    const auto before = bytesOf (file);

    struct Case
    {
        const char* name;
        std::function<bool()> run;
    };
    // Each operation has to write far more than the 256 KB allowed: even the shorter slice needs
    // 150000 × 6 = 900000 bytes. The last row shows that a slice over the whole file is written
    // too, not skipped as already done.
    const Case cases[] = {
        { "pad", [&] { return ops::padWithSilence (file, 1000, 1000); } },
        { "gain", [&] { return ops::applyGain (file, 0.5f); } },
        { "slice", [&] { return ops::sliceInPlace (file, 10, 150000); } },
        { "slice whole", [&] { return ops::sliceInPlace (file, 0, -1); } },
    };
    for (const auto& c : cases)
    {
        bool ok = true;
        {
            FileSizeLimit limit (256 * 1024);
            ok = c.run();
        }
        EXPECT_FALSE (ok) << c.name;
        EXPECT_EQ (bytesOf (file), before) << c.name;
        // Only take.wav may be left. Hidden files are not part of this count, so the next check
        // searches for names that begin with a dot.
        EXPECT_EQ (dir.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1) << c.name;
        EXPECT_TRUE (dir.path().findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << c.name;
    }

    juce::String error;
    {
        FileSizeLimit limit (256 * 1024);
        // Whole file, own rate: this is the byte copy, and its message lacks the word "converted"
        // that the resampling path uses.
        EXPECT_FALSE (ops::prepareWorkingCopy (file, dir / "copy.wav", 0, -1, 0.0, &error));
    }
    EXPECT_EQ (error, "the working copy could not be written");
}

//---------------------------------------------------------------------------------------------
// Peak and slice

TEST (AudioPeak, IsTheLargestMagnitudeOverAllChannelsOrZero)
{
    Scratch dir;
    auto samples = makeBuffer (2, 20000, [] (int, int i) { return 0.1f * std::sin (0.01f * (float) i); });
    // The peak is negative, in the second channel and near the end, so a signed maximum, a look at
    // one channel or a scan of the first block would each return about 0.1.
    samples.setSample (1, 19000, -0.75f);
    const auto loud = dir / "loud.wav";
    writeWav (loud, samples, cd, 32);
    const auto text = dir / "text.wav";
    text.replaceWithText ("no audio in here, just some words that are long enough to look at");
    const auto empty = dir / "empty.wav";
    writeWav (empty, juce::AudioBuffer<float> (1, 0), cd, 16);

    // A file that cannot be read, one without frames and one that is absent all give 0, the same
    // as silence, so a caller cannot tell these cases apart by the value.
    const std::pair<juce::File, float> cases[] = {
        { loud, 0.75f },
        { text, 0.0f },
        { empty, 0.0f },
        { dir / "absent.wav", 0.0f },
    };
    for (const auto& [file, peak] : cases)
        EXPECT_FLOAT_EQ (ops::measurePeak (file), peak) << file.getFileName();
}

TEST (AudioSlice, CutsTheFileToTheRangeOrLeavesItAsItWas)
{
    Scratch dir;
    const auto samples = makeBuffer (2, 1000, rampSample);
    const auto file = dir / "render.wav";

    writeWav (file, samples, cd, 16);
    // The second number is a count, not an end: frames 100 to 299 remain, and frame 0 of the
    // result is compared with source frame 100.
    ASSERT_TRUE (ops::sliceInPlace (file, 100, 200));
    auto cut = decode (file);
    ASSERT_TRUE (cut.ok);
    EXPECT_EQ (cut.samples.getNumSamples(), 200);
    EXPECT_EQ (maxDifference (cut.samples, samples, 100), 0.0f);
    EXPECT_FALSE (file.getSiblingFile ("render.slice.wav").exists());

    // Restores the full 1000 frames, since the slice above left only 200; start 1000 is then
    // exactly the first frame that does not exist.
    writeWav (file, samples, cd, 16);
    const auto before = bytesOf (file);
    EXPECT_FALSE (ops::sliceInPlace (file, 1000, 10)); // start past the end
    EXPECT_EQ (bytesOf (file), before);
    EXPECT_FALSE (file.getSiblingFile ("render.slice.wav").exists());
}
} // namespace
