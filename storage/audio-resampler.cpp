#include "storage/audio-resampler.h"

#include "storage/audio-limits.h"

#include <soxr.h>

#include <cmath>
#include <new>
#include <vector>

namespace vexmora::storage
{
namespace
{
// libsoxr's high-quality preset: 20-bit precision, linear phase (every frequency delayed alike,
// and the library removes that delay, so output frame 0 is input frame 0), stop band from the
// lower Nyquist frequency. The steep filter moves the pass band's edge from 91 % to 98 % of that
// Nyquist (at 44.1 kHz: 21.7 kHz instead of 20.1 kHz), with under 0.01 dB of ripple below it.
soxr_quality_spec_t qualitySpec()
{
    return soxr_quality_spec (SOXR_HQ | SOXR_LINEAR_PHASE | SOXR_STEEP_FILTER, 0);
}
} // namespace

// One libsoxr stream over all channels, fed from the source a block at a time. The library
// keeps its own history between calls, so splitting the output into blocks gives the same
// samples as one pass. Once the input is exhausted the library is told so and drained; what
// it gives beyond the exact length is dropped, and what it gives short of it is silence.
struct StreamResampler::Converter
{
    Converter (int channelCount, double inputRate, double outputRate, juce::int64 inputFrames, Source inputSource)
        : channels (channelCount), inputLeft (inputFrames), source (std::move (inputSource)),
          input (channelCount, workingBlockFrames), inputPointers ((size_t) channelCount),
          outputPointers ((size_t) channelCount)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const auto quality = qualitySpec();
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        resampler = soxr_create (inputRate, outputRate, (unsigned) channelCount, &error, &io, &quality, &runtime);
        if (error != nullptr && resampler != nullptr)
        {
            soxr_delete (resampler);
            resampler = nullptr;
        }
    }

    ~Converter()
    {
        if (resampler != nullptr)
            soxr_delete (resampler);
    }

    bool produce (float* const* out, int frames)
    {
        if (resampler == nullptr || failed)
            return false;

        int done = 0;
        while (done < frames)
        {
            if (drained)
            {
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::clear (out[c] + done, frames - done);
                return true;
            }
            if (inputAvailable == 0 && inputLeft > 0 && ! readInput())
                return false;

            for (int c = 0; c < channels; ++c)
                outputPointers[(size_t) c] = out[c] + done;
            size_t used = 0, made = 0;
            soxr_error_t error = nullptr;
            if (inputAvailable > 0)
            {
                for (int c = 0; c < channels; ++c)
                    inputPointers[(size_t) c] = input.getReadPointer (c, inputOffset);
                error = soxr_process (resampler, inputPointers.data(), (size_t) inputAvailable, &used,
                                      outputPointers.data(), (size_t) (frames - done), &made);
                inputOffset += (int) used;
                inputAvailable -= (int) used;
            }
            else
            {
                // No more input: a null input tells the library to flush what it holds.
                error = soxr_process (resampler, nullptr, 0, nullptr, outputPointers.data(), (size_t) (frames - done), &made);
                drained = made == 0;
            }
            if (error != nullptr)
            {
                failed = true;
                return false;
            }
            done += (int) made;
        }
        return true;
    }

    bool readInput()
    {
        const int n = (int) juce::jmin ((juce::int64) workingBlockFrames, inputLeft);
        if (! source (input, 0, n))
        {
            failed = true;
            return false;
        }
        inputLeft -= n;
        inputOffset = 0;
        inputAvailable = n;
        return true;
    }

    const int channels;
    juce::int64 inputLeft;
    Source source;
    soxr_t resampler = nullptr;
    juce::AudioBuffer<float> input;
    int inputOffset = 0;
    int inputAvailable = 0;
    std::vector<const void*> inputPointers;
    std::vector<void*> outputPointers;
    bool drained = false;
    bool failed = false;
};

StreamResampler::StreamResampler (int channels, double inputRate, double outputRate, juce::int64 inputFrames, Source source)
    : converter (std::make_unique<Converter> (channels, inputRate, outputRate, inputFrames, std::move (source)))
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
