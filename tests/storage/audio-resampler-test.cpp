#include "storage/audio-limits.h"
#include "storage/audio-resampler.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <iterator>
#include <vector>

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
        ASSERT_TRUE (vexmora::storage::resampleBuffer (in, c.from, out, c.to));
        EXPECT_EQ (out.getNumSamples(), c.expected) << c.frames << " at " << c.from;
        EXPECT_EQ (out.getNumChannels(), 2);
    }

    juce::AudioBuffer<float> in (1, 10), out;
    in.clear();
    EXPECT_FALSE (vexmora::storage::resampleBuffer (in, 0.0, out, 48000.0));
    EXPECT_FALSE (vexmora::storage::resampleBuffer (in, 44100.0, out, -1.0));
    EXPECT_FALSE (vexmora::storage::resampleBuffer (in, 44100.0, out, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (vexmora::storage::resampleBuffer (juce::AudioBuffer<float> (1, 0), 44100.0, out, 48000.0));
    EXPECT_EQ (vexmora::storage::resampledLength (vexmora::storage::maxWorkingFrames, 8000.0, 48000.0), -1); // would not fit a buffer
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
        { 44100.0, 96000.0, 150, 30 },    // shorter than the filter
        { 44100.0, 44100.0, 2000, 1500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to) + " click " + juce::String (c.click));
        juce::AudioBuffer<float> in (1, c.frames), out;
        in.clear();
        in.setSample (0, c.click, 1.0f);
        ASSERT_TRUE (vexmora::storage::resampleBuffer (in, c.from, out, c.to));
        const int expected = juce::roundToInt (c.click * c.to / c.from);
        EXPECT_NEAR (peakIndex (out, 0), expected, 1);
        EXPECT_GT (std::abs (out.getSample (0, peakIndex (out, 0))), 0.5f);
    }
}

TEST (AudioResample, AClickOnAWholeOutputFrameLandsExactlyOnIt)
{
    // Where the rate ratio maps the click onto a whole output frame there is no rounding to
    // excuse a frame of drift: the click is that frame. Its level is that of the ideal
    // band-limited click: whole going up, scaled by the rate ratio going down (the energy
    // above the new Nyquist frequency is filtered out), less under 1 % of filter roll-off. On
    // the very first frame the filter starts from nothing and gives a few percent less.
    struct Case
    {
        double from, to;
        int click, expected;
        double tolerance;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 441, 480, 0.01 },
        { 44100.0, 48000.0, 3087, 3360, 0.01 },
        { 48000.0, 44100.0, 480, 441, 0.01 },
        { 44100.0, 88200.0, 1000, 2000, 0.01 },
        { 96000.0, 48000.0, 2000, 1000, 0.01 },
        { 44100.0, 44100.0, 1500, 1500, 0.01 },
        { 44100.0, 44100.0, 0, 0, 0.01 },
        { 44100.0, 48000.0, 0, 0, 0.06 },
        { 48000.0, 44100.0, 0, 0, 0.06 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to) + " click " + juce::String (c.click));
        juce::AudioBuffer<float> in (1, 4410), out;
        in.clear();
        in.setSample (0, c.click, 1.0f);
        ASSERT_TRUE (vexmora::storage::resampleBuffer (in, c.from, out, c.to));
        EXPECT_EQ (peakIndex (out, 0), c.expected);
        const double ideal = juce::jmin (1.0, c.to / c.from);
        EXPECT_NEAR (out.getSample (0, c.expected), ideal, c.tolerance * ideal);
    }
}

TEST (AudioResample, AStreamGivesTheSamplesOfOnePassHoweverItsOutputIsSplit)
{
    juce::Random random (3);
    const int channels = 3, frames = 40000;
    const auto in = makeBuffer (channels, frames, [&] (int, int) { return random.nextFloat() - 0.5f; });
    juce::AudioBuffer<float> whole;
    ASSERT_TRUE (vexmora::storage::resampleBuffer (in, cd, whole, 48000.0));

    int taken = 0;
    vexmora::storage::StreamResampler stream (channels, cd, 48000.0, frames,
                                              [&] (juce::AudioBuffer<float>& dest, int destStart, int n) {
                                                  for (int c = 0; c < channels; ++c)
                                                      dest.copyFrom (c, destStart, in, c, taken, n);
                                                  taken += n;
                                                  return true;
                                              });
    juce::AudioBuffer<float> split (channels, whole.getNumSamples());
    const int pieces[] = { 1, 7, 1000, 4093, 8192, 17 };
    int done = 0;
    for (int i = 0; done < split.getNumSamples(); ++i)
    {
        const int n = juce::jmin (pieces[i % 6], split.getNumSamples() - done);
        float* out[channels];
        for (int c = 0; c < channels; ++c)
            out[c] = split.getWritePointer (c, done);
        ASSERT_TRUE (stream.produce (out, n));
        done += n;
    }
    EXPECT_EQ (taken, frames);
    EXPECT_EQ (maxDifference (split, whole, 0), 0.0f);
}

TEST (AudioResample, AStreamWhoseSourceFailsFailsAndStopsCleanly)
{
    // The source fails while the conversion of the blocks before it is under way.
    for (const int failingCall : { 1, 2, 3 })
    {
        SCOPED_TRACE (failingCall);
        int calls = 0;
        vexmora::storage::StreamResampler stream (2, cd, 48000.0, 200000,
                                                  [&] (juce::AudioBuffer<float>& dest, int destStart, int n) {
                                                      dest.clear (destStart, n);
                                                      return ++calls != failingCall;
                                                  });
        juce::AudioBuffer<float> out (2, 4096);
        bool failed = false;
        for (int i = 0; i < 100 && ! failed; ++i)
            failed = ! stream.produce (out.getArrayOfWritePointers(), 4096);
        EXPECT_TRUE (failed);
        EXPECT_FALSE (stream.produce (out.getArrayOfWritePointers(), 1)); // stays failed
        EXPECT_EQ (calls, failingCall);
    }
}

//---------------------------------------------------------------------------------------------
// Quality against the ideal signal generated at the target rate

constexpr double toneAmplitude = 0.5;
constexpr double tonePhase = 0.3;

double tone (double frequency, double rate, int frame)
{
    return toneAmplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * frame / rate + tonePhase);
}

// What one converted tone is, measured away from the edges (where the signal starts and stops
// abruptly): its level against the ideal tone's, the ideal tone's power over the power of
// everything else, and the power of the whole output against the input tone's.
struct ToneFigures
{
    double levelDb = 0.0;
    double snrDb = 0.0;
    double powerDb = 0.0;
};

ToneFigures measureTone (const juce::AudioBuffer<float>& out, int channel, double frequency, double rate)
{
    const int frames = out.getNumSamples();
    const int first = frames / 10, last = frames - frames / 10;
    // Least-squares fit of sine and cosine at the frequency: the output's level at it.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0, signal = 0, residual = 0, power = 0;
    for (int m = first; m < last; ++m)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * m / rate + tonePhase;
        const double s = std::sin (phase), c = std::cos (phase), y = out.getSample (channel, m);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
        const double ideal = toneAmplitude * s;
        signal += ideal * ideal;
        residual += (y - ideal) * (y - ideal);
        power += y * y;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    const double inputPower = toneAmplitude * toneAmplitude / 2.0 * (last - first);
    return { 20.0 * std::log10 (std::hypot (a, b) / toneAmplitude), 10.0 * std::log10 (signal / juce::jmax (residual, 1e-300)),
             10.0 * std::log10 (juce::jmax (power, 1e-300) / inputPower) };
}

TEST (AudioResampleQuality, TonesAndAClickMatchTheIdealSignalAtTheTargetRate)
{
    // Audible tones up to 20 kHz keep their level and come out as clean as 24 bits can hold;
    // a tone above the target's Nyquist frequency (there is one only when converting down)
    // must vanish, not fold back into the audible band; a click stays where it was in time.
    const double audible[] = { 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 20000.0 };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int clickFrames[] = { 2000, 23456, 40001 }; // inside the shortest input (one second at 44.1 kHz)

    for (const double from : rates)
        for (const double to : rates)
        {
            if (from == to)
                continue;
            SCOPED_TRACE (juce::String (from) + " -> " + juce::String (to));
            std::vector<double> tones (std::begin (audible), std::end (audible));
            const int audibleCount = (int) tones.size();
            if (to < from)
                tones.push_back ((to / 2.0 + from / 2.0) / 2.0); // half-way between the two Nyquist frequencies
            if (to < from && from > 2.0 * to)
                tones.push_back (to + 1000.0); // would fold back to 1 kHz
            const int channels = (int) tones.size() + 1;
            const int clickChannel = channels - 1;

            const int frames = (int) from; // one second
            juce::AudioBuffer<float> in (channels, frames), out;
            in.clear();
            for (int c = 0; c < (int) tones.size(); ++c)
                for (int i = 0; i < frames; ++i)
                    in.setSample (c, i, (float) tone (tones[(size_t) c], from, i));
            for (const int click : clickFrames)
                in.setSample (clickChannel, click, 1.0f);

            ASSERT_TRUE (vexmora::storage::resampleBuffer (in, from, out, to));
            ASSERT_EQ (out.getNumSamples(), vexmora::storage::resampledLength (frames, from, to));

            for (int c = 0; c < (int) tones.size(); ++c)
            {
                const double frequency = tones[(size_t) c];
                SCOPED_TRACE (juce::String (frequency) + " Hz");
                const auto figures = measureTone (out, c, frequency, to);
                if (c < audibleCount)
                {
                    EXPECT_NEAR (figures.levelDb, 0.0, 0.01);
                    if (frequency < 16000.0)
                    {
                        EXPECT_GE (figures.snrDb, 100.0);
                    }
                }
                else
                {
                    EXPECT_LE (figures.powerDb, -100.0);
                }
            }

            // Each click is the largest sample near where the ratio puts it, within one frame.
            const int reach = (int) std::ceil (to / 100.0); // 10 ms either side
            for (const int click : clickFrames)
            {
                const double expected = click * to / from;
                const int centre = (int) std::lround (expected);
                int best = centre - reach;
                for (int m = centre - reach; m <= centre + reach; ++m)
                    if (std::abs (out.getSample (clickChannel, m)) > std::abs (out.getSample (clickChannel, best)))
                        best = m;
                EXPECT_LE (std::abs (best - expected), 1.0) << "click at " << click;
            }
        }
}

TEST (AudioResample, SameRateReproducesTheInput)
{
    const auto in = makeBuffer (2, 3000, [] (int c, int i) { return 0.5f * std::sin (0.01f * (float) i + (float) c); });
    juce::AudioBuffer<float> out;
    ASSERT_TRUE (vexmora::storage::resampleBuffer (in, cd, out, cd));
    ASSERT_EQ (out.getNumSamples(), 3000);
    // Nothing late, nothing filtered: the input comes back.
    EXPECT_LT (maxDifference (out, in, 0), 1e-6f);
}
} // namespace
