#include "storage/audio-limits.h"
#include "storage/audio-resampler.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace vexmora::test::audio;

namespace
{
//---------------------------------------------------------------------------------------------
// Resampling

TEST (AudioResample, LengthIsTheRoundedRateRatioOfTheInput)
{
    struct Case
    {
        int frames;
        double from, to;
        int expected;
    };
    const Case cases[] = {
        { 1000, 44100.0, 48000.0, 1088 },
        { 1, 48000.0, 8000.0, 1 },
        { 44100, 44100.0, 48000.0, 48000 },
        { 48000, 48000.0, 44100.0, 44100 },
        { 7, 44100.0, 44100.0, 7 },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> in (2, c.frames), out;
        in.clear();
        ASSERT_TRUE (resampleBuffer (in, c.from, out, c.to));
        EXPECT_EQ (out.getNumSamples(), c.expected) << c.frames << " at " << c.from;
        EXPECT_EQ (out.getNumChannels(), 2);
    }

    juce::AudioBuffer<float> in (1, 10), out;
    in.clear();
    EXPECT_FALSE (resampleBuffer (in, 0.0, out, 48000.0));
    EXPECT_FALSE (resampleBuffer (in, 44100.0, out, -1.0));
    EXPECT_FALSE (resampleBuffer (in, 44100.0, out, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (resampleBuffer (juce::AudioBuffer<float> (1, 0), 44100.0, out, 48000.0));
    EXPECT_EQ (resampledLength (maxWorkingFrames, 8000.0, 48000.0), -1); // would not fit a buffer
}

TEST (AudioResample, ClicksLandWhereTheRateRatioPutsThemWithoutLatency)
{
    struct Case
    {
        double from, to;
        int frames, click;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 4410, 1000 },
        { 48000.0, 44100.0, 4800, 1088 },
        { 44100.0, 48000.0, 4410, 0 },
        { 44100.0, 48000.0, 4410, 4400 }, // near the end: the tail survives
        { 44100.0, 96000.0, 150, 30 },    // shorter than the interpolator's history
        { 44100.0, 44100.0, 2000, 1500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to) + " click " + juce::String (c.click));
        juce::AudioBuffer<float> in (1, c.frames), out;
        in.clear();
        in.setSample (0, c.click, 1.0f);
        ASSERT_TRUE (resampleBuffer (in, c.from, out, c.to));
        const int expected = juce::roundToInt (c.click * c.to / c.from);
        EXPECT_NEAR (peakIndex (out, 0), expected, 1);
        EXPECT_GT (std::abs (out.getSample (0, peakIndex (out, 0))), 0.5f);
    }
}

TEST (AudioResample, AClickOnAWholeOutputFrameLandsExactlyOnIt)
{
    // Where the rate ratio maps the click onto a whole output frame there is no rounding to
    // excuse a frame of drift: the click is that frame, at its full level.
    struct Case
    {
        double from, to;
        int click, expected;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 441, 480 },  { 44100.0, 48000.0, 3087, 3360 }, { 48000.0, 44100.0, 480, 441 },
        { 44100.0, 88200.0, 1000, 2000 }, { 96000.0, 48000.0, 2000, 1000 },  { 44100.0, 44100.0, 1500, 1500 },
        { 44100.0, 44100.0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to) + " click " + juce::String (c.click));
        juce::AudioBuffer<float> in (1, 4410), out;
        in.clear();
        in.setSample (0, c.click, 1.0f);
        ASSERT_TRUE (resampleBuffer (in, c.from, out, c.to));
        EXPECT_EQ (peakIndex (out, 0), c.expected);
        EXPECT_NEAR (out.getSample (0, c.expected), 1.0f, 1e-3f);
    }
}

TEST (AudioResample, SameRateReproducesTheInput)
{
    const auto in = makeBuffer (2, 3000, [] (int c, int i) { return 0.5f * std::sin (0.01f * (float) i + (float) c); });
    juce::AudioBuffer<float> out;
    ASSERT_TRUE (resampleBuffer (in, cd, out, cd));
    ASSERT_EQ (out.getNumSamples(), 3000);
    // Without the latency removed every frame would be 100 frames late, far off the 1.5 %
    // passband ripple of the interpolator itself.
    EXPECT_LT (maxDifference (out, in, 0), 0.01f);
}
} // namespace
