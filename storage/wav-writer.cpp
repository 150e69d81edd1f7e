#include "storage/wav-writer.h"

#include "storage/audio-limits.h"
#include "storage/checked-file.h"

#include <cmath>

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

namespace vexmora::storage
{
WavOpen WavOutput::open (const juce::File& file, double sampleRate, int channels, int bits)
{
    if (channels < 1 || channels > maxWorkingChannels)
        return WavOpen::noWriter;
    CheckedFile target (file);
    if (! target.isOpen())
        return WavOpen::cannotOpenFile;

    failed = target.failureFlag();
    auto stream = target.release();
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, normaliseBitDepth (bits), {}, 0));
    if (writer == nullptr)
        return WavOpen::noWriter;
    stream.release(); // now owned by the writer
    return WavOpen::ok;
}

// Integer depths are rounded here, at the written depth: the writer's own conversion scales by
// 2^31 - 1 and then drops the low bits, which puts every sample above half scale one step low,
// so audio read from an integer file would not come back as it was.
bool WavOutput::write (const juce::AudioBuffer<float>& buffer, int start, int frames)
{
    if (writer->isFloatingPoint())
        return writer->writeFromAudioSampleBuffer (buffer, start, frames);

    const int channels = buffer.getNumChannels();
    const int bits = writer->getBitsPerSample();
    const double steps = std::ldexp (1.0, bits - 1);
    const double lowest = -steps, highest = steps - 1.0;
    const double justify = std::ldexp (1.0, 32 - bits); // the writer takes left-justified ints
    // Adding and taking away 1.5 × 2^52 rounds any smaller magnitude to the nearest integer,
    // halves to even, as nearbyint does, without a library call per sample.
    const double rounder = 6755399441055744.0;
    constexpr int chunk = 4096;
    ints.resize ((size_t) (channels * chunk));
    std::vector<const int*> pointers ((size_t) channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
        pointers[(size_t) c] = ints.data() + (size_t) c * chunk;

    for (int done = 0; done < frames; done += chunk)
    {
        const int n = juce::jmin (chunk, frames - done);
        for (int c = 0; c < channels; ++c)
        {
            const float* in = buffer.getReadPointer (c, start + done);
            int* out = ints.data() + (size_t) c * chunk;
            for (int i = 0; i < n; ++i)
            {
                double step = (double) in[i] * steps;
                step = step > highest ? highest : (step < lowest ? lowest : step);
                step = (step + rounder) - rounder;
                out[i] = step == step ? (int) (step * justify) : 0; // NaN is silence
            }
        }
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
    return ! *failed;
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
