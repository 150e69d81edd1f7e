#include "storage/audio-file-info.h"

#include "storage/audio-file-open.h"

#include <cmath>
#include <memory>

juce::AudioFormatManager& sharedAudioFormatManager()
{
    struct Formats
    {
        Formats() { manager.registerBasicFormats(); }
        juce::AudioFormatManager manager;
    };
    static Formats formats;
    return formats.manager;
}

AudioFileInfo readAudioFileInfo (const juce::File& file)
{
    AudioFileInfo info;
    if (! file.existsAsFile())
        return info;
    auto reader = openAudioReader (sharedAudioFormatManager(), file);
    if (reader == nullptr)
        return info;
    info.sampleRate = reader->sampleRate;
    info.bitDepth = (int) reader->bitsPerSample;
    info.channels = (int) reader->numChannels;
    info.frames = reader->lengthInSamples;
    return info;
}

bool sameSampleRate (double a, double b)
{
    // Rates beyond any int are not rates; rounding them would be undefined.
    constexpr double largest = 2147483647.0;
    if (! (a > 0.0) || ! (b > 0.0) || ! (a < largest) || ! (b < largest))
        return false;
    return juce::roundToInt (a) == juce::roundToInt (b);
}

bool audioFilesMatch (const juce::File& first, const juce::File& second)
{
    constexpr int block = 65536;
    const float tolerance = std::ldexp (1.0f, -22);

    auto& formats = sharedAudioFormatManager();
    auto a = openAudioReader (formats, first);
    auto b = openAudioReader (formats, second);
    if (a == nullptr || b == nullptr)
        return false;

    const int channels = (int) a->numChannels;
    if (channels < 1 || a->numChannels != b->numChannels || a->lengthInSamples != b->lengthInSamples
        || a->lengthInSamples < 0)
        return false;

    juce::AudioBuffer<float> bufferA (channels, block);
    juce::AudioBuffer<float> bufferB (channels, block);
    for (juce::int64 pos = 0; pos < a->lengthInSamples; pos += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, a->lengthInSamples - pos);
        if (! a->read (&bufferA, 0, n, pos, true, true) || ! b->read (&bufferB, 0, n, pos, true, true))
            return false;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = bufferA.getReadPointer (c);
            const float* y = bufferB.getReadPointer (c);
            for (int i = 0; i < n; ++i)
                if (! (std::abs (x[i] - y[i]) <= tolerance))
                    return false;
        }
    }
    return true;
}
