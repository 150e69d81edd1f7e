#pragma once

// Audio fixtures made by the tests themselves: files of known content written with JUCE's
// own writers, a folder of their own per test, and readers to check what was written.

#include "support/audio-file-fixtures.h"
#include "support/test-support.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vexmora::test::audio
{
// A folder that belongs to this process and test alone, even under parallel ctest.
using Scratch = vexmora::test::TempFolder;

constexpr double cd = 44100.0;

inline juce::AudioBuffer<float> makeBuffer (int channels, int frames, std::function<float (int channel, int frame)> sample)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, sample (c, i));
    return buffer;
}

// A ramp that differs per channel and frame and is exact in 16 bits.
inline float rampSample (int channel, int frame)
{
    return (float) (((frame * 7 + channel * 1000) % 20000) - 10000) / 32768.0f;
}

using vexmora::test::writeWav;

inline void writeAiff (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    juce::AiffAudioFormat aiff;
    ASSERT_TRUE (vexmora::test::writeAudioFile (aiff, file, buffer, rate, bits)) << file.getFullPathName();
}

// What a file holds, read back whole.
struct Decoded
{
    bool ok = false;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> samples;
};

inline Decoded decode (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Decoded d;
    if (reader == nullptr)
        return d;
    d.rate = reader->sampleRate;
    d.bits = (int) reader->bitsPerSample;
    d.isFloat = reader->usesFloatingPointData;
    d.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    d.ok = reader->read (&d.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return d;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Largest difference between the buffer and frames [offset, offset + frames) of the reference.
inline float maxDifference (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& reference, int offset)
{
    float worst = 0.0f;
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (actual.getSample (c, i) - reference.getSample (c, offset + i)));
    return worst;
}

// Index of the largest absolute sample of a channel.
inline int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    int best = 0;
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}
} // namespace vexmora::test::audio
