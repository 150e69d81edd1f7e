#include "storage/audio-resampler.h"

#include "storage/audio-limits.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace vexmora::storage
{
// Windowed-sinc conversion of one stream of frames, output block by output block. The
// interpolator answers for the input position latency frames behind the last frame it took
// in; feeding it the first latency frames at unit speed first puts output frame 0 on input
// frame 0. Past the end of the input it is fed zeros. Splitting the output into blocks gives
// the same samples as one pass: the interpolators keep their state between blocks and the
// input each block needs is counted with the interpolator's own position arithmetic.
struct StreamResampler::Converter
{
    Converter (int channelCount, double speedRatio, juce::int64 inputFrames, Source inputSource)
        : channels (channelCount), speed (speedRatio), inputLeft (inputFrames), source (std::move (inputSource)),
          interpolators ((size_t) channelCount)
    {
        for (auto& interpolator : interpolators)
            interpolator.reset();
    }

    bool produce (float* const* out, int frames)
    {
        if (! primed)
        {
            std::vector<float> discarded ((size_t) latency);
            if (! fill (latency))
                return false;
            for (int c = 0; c < channels; ++c)
                interpolators[(size_t) c].process (1.0, pending.getReadPointer (c), discarded.data(), latency);
            consume (latency);
            primed = true;
        }

        double position = subSamplePosition;
        int needed = 0;
        for (int i = 0; i < frames; ++i)
        {
            while (position >= 1.0)
            {
                ++needed;
                position -= 1.0;
            }
            position += speed;
        }
        if (! fill (needed))
            return false;
        convertChannels (out, frames);
        subSamplePosition = position;
        consume (needed);
        return true;
    }

    // The channels are independent, and the sinc filter costs some 200 multiplications per
    // output sample: several channels are converted on up to four threads at once.
    void convertChannels (float* const* out, int frames)
    {
        auto convert = [this, out, frames] (int first, int step)
        {
            for (int c = first; c < channels; c += step)
                interpolators[(size_t) c].process (speed, pending.getReadPointer (c), out[c], frames);
        };

        const int lanes = frames >= 1024 ? juce::jlimit (1, 4, juce::jmin (channels, (int) std::thread::hardware_concurrency())) : 1;
        std::vector<std::thread> helpers;
        helpers.reserve ((size_t) lanes); // no allocation may fail once a helper runs: it must be joined
        for (int lane = 1; lane < lanes; ++lane)
        {
            try
            {
                helpers.emplace_back (convert, lane, lanes);
            }
            catch (const std::exception&) // no thread or no memory for one: nothing may leave while helpers run
            {
                convert (lane, lanes); // this thread does the lane itself
            }
        }
        convert (0, lanes);
        for (auto& helper : helpers)
            helper.join();
    }

    // Makes at least frames input frames wait in the pending buffer.
    bool fill (int frames)
    {
        if (pendingFrames >= frames)
            return true;
        if (pending.getNumSamples() < frames)
            pending.setSize (channels, frames, true, false, false);
        const int wanted = frames - pendingFrames;
        const int fromInput = (int) juce::jmin ((juce::int64) wanted, inputLeft);
        if (fromInput > 0 && ! source (pending, pendingFrames, fromInput))
            return false;
        inputLeft -= fromInput;
        for (int c = 0; c < channels; ++c)
            pending.clear (c, pendingFrames + fromInput, wanted - fromInput);
        pendingFrames = frames;
        return true;
    }

    void consume (int frames)
    {
        const int left = pendingFrames - frames;
        for (int c = 0; c < channels && left > 0; ++c)
        {
            float* data = pending.getWritePointer (c);
            std::memmove (data, data + frames, (size_t) left * sizeof (float));
        }
        pendingFrames = left;
    }

    static constexpr int latency = (int) juce::WindowedSincInterpolator::getBaseLatency();
    const int channels;
    const double speed;
    juce::int64 inputLeft;
    Source source;
    std::vector<juce::WindowedSincInterpolator> interpolators;
    juce::AudioBuffer<float> pending;
    int pendingFrames = 0;
    double subSamplePosition = 1.0; // after priming at unit speed, as in the interpolator
    bool primed = false;
};

StreamResampler::StreamResampler (int channels, double inputRate, double outputRate, juce::int64 inputFrames, Source source)
    : converter (std::make_unique<Converter> (channels, inputRate / outputRate, inputFrames, std::move (source)))
{
}

StreamResampler::~StreamResampler() = default;

bool StreamResampler::produce (float* const* out, int frames)
{
    return converter->produce (out, frames);
}
} // namespace vexmora::storage

juce::int64 resampledLength (juce::int64 inputFrames, double inputRate, double outputRate)
{
    if (inputFrames < 1 || ! std::isfinite (inputRate) || ! std::isfinite (outputRate) || ! (inputRate > 0.0) || ! (outputRate > 0.0))
        return -1;
    const double exact = std::nearbyint ((double) inputFrames * outputRate / inputRate); // halves to even
    if (! (exact <= (double) maxWorkingFrames))
        return -1;
    return juce::jmax ((juce::int64) 1, (juce::int64) exact);
}

bool resampleBuffer (const juce::AudioBuffer<float>& input, double inputRate, juce::AudioBuffer<float>& output, double outputRate)
{
    const int inputFrames = input.getNumSamples();
    const int channels = input.getNumChannels();
    const auto outputFrames = resampledLength (inputFrames, inputRate, outputRate);
    if (channels < 1 || outputFrames < 1)
        return false;

    try
    {
        output.setSize (channels, (int) outputFrames, false, true, false);
        output.clear();
        int taken = 0;
        vexmora::storage::StreamResampler resampler (channels, inputRate, outputRate, inputFrames,
                                   [&] (juce::AudioBuffer<float>& dest, int destStart, int frames)
                                   {
                                       for (int c = 0; c < channels; ++c)
                                           dest.copyFrom (c, destStart, input, c, taken, frames);
                                       taken += frames;
                                       return true;
                                   });
        return resampler.produce (output.getArrayOfWritePointers(), (int) outputFrames);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
