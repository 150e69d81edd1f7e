#include "storage/wav-writer.h"

#include "storage/audio-layout.h"
#include "storage/audio-limits.h"
#include "storage/checked-file.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexmora::storage
{
int normaliseBitDepth (int bits)
{
    if (bits >= 32)
        return 32;
    if (bits < 24)
        return 16;
    return 24;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth)
{
    vexmora::storage::WavOutput out;
    if (out.open (file, sampleRate, buffer.getNumChannels(), bitDepth) != vexmora::storage::WavOpen::ok)
        return false;
    const bool written = out.write (buffer, 0, buffer.getNumSamples());
    return out.finish() && written;
}

bool hasWavFileName (const juce::File& file)
{
    return file.hasFileExtension (".wav;.wave");
}
} // namespace vexmora::storage

namespace vexmora::storage
{
WavOpen WavOutput::open (const juce::File& file, double sampleRate, int channels, int bits)
{
    if (channels < 1 || channels > maxWorkingChannels)
        return WavOpen::noWriter;
    CheckedFile target (file);
    outcome = target.outcome();
    if (! target.isOpen())
        return WavOpen::cannotOpenFile;

    auto stream = target.release();
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, normaliseBitDepth (bits), {}, 0));
    if (writer == nullptr)
        return WavOpen::noWriter;
    stream.release(); // now owned by the writer
    return WavOpen::ok;
}

namespace
{
// One channel's floats as left-justified ints at the written depth: scaled to steps, clipped to
// the depth's range, rounded to the nearest step (halves to even), NaN as silence.
void floatsToSteps (const float* in, int* out, int frames, int bits)
{
    const float steps = std::ldexp (1.0f, bits - 1); // scaling by a power of two is exact
    const float lowest = -steps, highest = steps - 1.0f;
    const int shift = 32 - bits; // the writer takes left-justified ints
    int i = 0;
#if defined(__SSE2__)
    // Four at a time: the conversion rounds as the scalar code below does (the default
    // rounding mode, nearest with halves to even), and the range is clipped before it.
    const __m128 scale = _mm_set1_ps (steps), low = _mm_set1_ps (lowest), high = _mm_set1_ps (highest);
    for (; i + 4 <= frames; i += 4)
    {
        const __m128 step = _mm_mul_ps (_mm_loadu_ps (in + i), scale);
        const __m128 number = _mm_cmpord_ps (step, step);
        const __m128 clipped = _mm_max_ps (_mm_min_ps (step, high), low);
        const __m128i rounded = _mm_and_si128 (_mm_cvtps_epi32 (clipped), _mm_castps_si128 (number));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_slli_epi32 (rounded, shift));
    }
#endif
    for (; i < frames; ++i)
    {
        float step = in[i] * steps;
        step = step > highest ? highest : (step < lowest ? lowest : step);
        out[i] = step == step ? (int) ((unsigned int) (int) std::nearbyint (step) << shift) : 0;
    }
}
} // namespace

// Integer depths are rounded here, at the written depth: the writer's own conversion scales by
// 2^31 - 1 and then drops the low bits, which puts every sample above half scale one step low,
// so audio read from an integer file would not come back as it was.
bool WavOutput::write (const juce::AudioBuffer<float>& buffer, int start, int frames)
{
    if (writer->isFloatingPoint())
        return writer->writeFromAudioSampleBuffer (buffer, start, frames);

    const int channels = buffer.getNumChannels();
    const int bits = writer->getBitsPerSample();
    constexpr int chunk = 4096;
    ints.resize ((size_t) (channels * chunk));
    std::vector<const int*> pointers ((size_t) channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
        pointers[(size_t) c] = ints.data() + (size_t) c * chunk;

    for (int done = 0; done < frames; done += chunk)
    {
        const int n = juce::jmin (chunk, frames - done);
        for (int c = 0; c < channels; ++c)
            floatsToSteps (buffer.getReadPointer (c, start + done), ints.data() + (size_t) c * chunk, n, bits);
        if (intObserver)
            intObserver (pointers.data(), n);
        if (! writer->write (pointers.data(), n))
            return false;
    }
    return true;
}

bool WavOutput::finish()
{
    if (writer == nullptr)
        return false;
    writer.reset();
    return ! outcome->failed;
}

platform::FileFailure WavOutput::failure() const
{
    if (outcome == nullptr)
        return platform::FileFailure::other;
    return outcome->failed ? outcome->cause : platform::FileFailure::none;
}

bool writeSilence (juce::AudioFormatWriter& writer, int channels, juce::int64 frames)
{
    juce::AudioBuffer<float> zeros (channels, workingBlockFrames);
    zeros.clear();
    while (frames > 0)
    {
        const int n = (int) juce::jmin (frames, (juce::int64) workingBlockFrames);
        if (! writer.writeFromAudioSampleBuffer (zeros, 0, n))
            return false;
        frames -= n;
    }
    return true;
}
} // namespace vexmora::storage

namespace vexmora::storage
{
bool copyWavChannel (const juce::File& file, int from, const std::vector<int>& to, platform::FileFailure* why)
{
    auto fail = [why] (platform::FileFailure cause) {
        if (why != nullptr)
            *why = cause;
        return false;
    };
    juce::FileInputStream in (file);
    AudioLayout layout;
    if (! in.openedOk())
        return fail (platform::lastFileFailure());
    if (readWavLayout (in, layout).isNotEmpty() || from < 0 || from >= layout.channels)
        return fail (platform::FileFailure::other);
    for (auto channel : to)
        if (channel < 0 || channel >= layout.channels)
            return fail (platform::FileFailure::other);

    juce::FileOutputStream out (file, workingFileBufferBytes);
    if (! out.openedOk())
        return fail (platform::lastFileFailure());
    const int frameBytes = layout.frameBytes();
    const int sampleBytes = layout.bits / 8;
    const auto frames = layout.frames;
    std::vector<char> block ((size_t) workingBlockFrames * (size_t) frameBytes);
    for (juce::int64 done = 0; done < frames; done += workingBlockFrames)
    {
        const auto n = (int) juce::jmin ((juce::int64) workingBlockFrames, frames - done);
        const auto position = layout.dataStart + done * frameBytes;
        const int bytes = n * frameBytes;
        if (! in.setPosition (position) || in.read (block.data(), bytes) != bytes)
            return fail (platform::FileFailure::other);
        for (int i = 0; i < n; ++i)
        {
            auto* frame = block.data() + (size_t) i * (size_t) frameBytes;
            for (auto channel : to)
                std::memcpy (frame + channel * sampleBytes, frame + from * sampleBytes, (size_t) sampleBytes);
        }
        if (! out.setPosition (position) || ! out.write (block.data(), (size_t) bytes))
            return fail (platform::lastFileFailure());
    }
    out.flush();
    if (out.getStatus().failed())
        return fail (platform::lastFileFailure());
    return true;
}
} // namespace vexmora::storage
