/*
 * Reads the basic properties of an audio file and decides whether two files hold the same samples.
 * Both jobs open their files through one shared format manager. The comparison first checks
 * channel count and length, then walks both files in blocks, taking equal bytes as proof where the
 * encodings allow it and decoding the other blocks. It ignores the sample rate, for which there is
 * a separate test.
 */
#include "storage/audio-file-info.h"

#include "storage/audio-file-open.h"
#include "storage/audio-layout.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace vexmora::storage
{
juce::AudioFormatManager& sharedAudioFormatManager()
{
    struct Formats
    {
        Formats() { manager.registerBasicFormats(); }
        juce::AudioFormatManager manager;
    };
    // Built on the first call, and C++ makes other threads wait until the constructor has
    // registered the formats, so no caller gets a half-filled manager.
    static Formats formats;
    return formats.manager;
}

namespace
{
std::atomic<AudioFileInfoReadObserver> readObserver { nullptr };
}

void observeAudioFileInfoReads (AudioFileInfoReadObserver observer) { readObserver.store (observer); }

AudioFileInfo readAudioFileInfo (const juce::File& file, const std::function<bool()>& keepGoing)
{
    // The pointer is loaded once, so clearing the observer from another thread cannot make this
    // call go through null. It runs before the existence check and so is told of missing files
    // too.
    if (auto* observer = readObserver.load())
        observer (file);
    AudioFileInfo info;
    if (! file.existsAsFile())
        return info;
    auto reader = openAudioReader (sharedAudioFormatManager(), file, nullptr, nullptr, keepGoing);
    // A missing file and one that cannot be opened give the same result: the info as it was
    // constructed.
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
    // Written as negated comparisons so that NaN, for which every comparison is false, is refused
    // along with zero, negative and infinite rates.
    if (! (a > 0.0) || ! (b > 0.0) || ! (a < largest) || ! (b < largest))
        return false;
    // Rates match when they round to the same whole number: 44099.8 and 44100.3 do, 44100.3 and
    // 44100.7 do not.
    return juce::roundToInt (a) == juce::roundToInt (b);
}

namespace
{
constexpr int matchBlockFrames = 65536;

const juce::String& wavFormatName()
{
    static const juce::String name = juce::WavAudioFormat().getFormatName();
    return name;
}

// Where a WAVE stream's sample bytes start, when they hold at least the bytes asked for; -1
// otherwise (the caller then decodes instead).
juce::int64 wavSampleBytesStart (juce::InputStream& in, juce::int64 bytesNeeded)
{
    vexmora::storage::AudioLayout layout;
    // Parsing moves the position of the stream that the reader also uses, which is why
    // audioFilesMatch seeks before each byte read.
    if (vexmora::storage::readWavLayout (in, layout).isNotEmpty() || layout.frames * layout.frameBytes() < bytesNeeded)
        return -1;
    return layout.dataStart;
}

// Decodes frames [position, position + frames) of both readers and compares every sample.
bool samplesMatch (juce::AudioFormatReader& a, juce::AudioFormatReader& b, juce::int64 position, int frames,
                   juce::AudioBuffer<float>& bufferA, juce::AudioBuffer<float>& bufferB)
{
    // 2^-22 is about two steps of 24-bit audio, while a single 16-bit step, 2^-15, is 128 times
    // larger and counts as a difference.
    const float tolerance = std::ldexp (1.0f, -22);
    const int channels = (int) a.numChannels;
    // Allocated at the first block that needs decoding, and at full block size even if that block
    // is short, so later blocks fit. Files whose bytes all match never pay for it.
    if (bufferA.getNumSamples() < frames)
    {
        bufferA.setSize (channels, matchBlockFrames);
        bufferB.setSize (channels, matchBlockFrames);
    }
    if (! a.read (&bufferA, 0, frames, position, true, true) || ! b.read (&bufferB, 0, frames, position, true, true))
        return false;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = bufferA.getReadPointer (c);
        const float* y = bufferB.getReadPointer (c);
        // The negated test makes a NaN difference a mismatch.
        for (int i = 0; i < frames; ++i)
            if (! (std::abs (x[i] - y[i]) <= tolerance))
                return false;
    }
    return true;
}
} // namespace

bool audioFilesMatch (const juce::File& first, const juce::File& second)
{
    auto& formats = sharedAudioFormatManager();
    auto a = openAudioReader (formats, first);
    auto b = openAudioReader (formats, second);
    if (a == nullptr || b == nullptr)
        return false;

    const int channels = (int) a->numChannels;
    const juce::int64 frames = a->lengthInSamples;
    // Two files of zero frames with equal channel counts pass this check, skip the loop and match.
    if (channels < 1 || a->numChannels != b->numChannels || frames != b->lengthInSamples || frames < 0)
        return false;

    // Two WAV files of one sample format hold equal samples wherever their bytes are equal:
    // blocks are compared as bytes, and only a block whose bytes differ is decoded (samples
    // within the tolerance still match).
    const bool sameEncoding = a->getFormatName() == wavFormatName() && b->getFormatName() == wavFormatName()
                              && a->bitsPerSample == b->bitsPerSample && a->usesFloatingPointData == b->usesFloatingPointData
                              && a->bitsPerSample % 8 == 0 && a->input != nullptr && b->input != nullptr;
    // Bytes per frame across all channels: 24-bit stereo gives 2 * 3 = 6.
    const int frameBytes = channels * (int) (a->bitsPerSample / 8);
    juce::int64 startA = -1, startB = -1;
    if (sameEncoding && frameBytes > 0)
    {
        startA = wavSampleBytesStart (*a->input, frames * frameBytes);
        startB = wavSampleBytesStart (*b->input, frames * frameBytes);
    }
    // One start of -1 is enough to have every block decoded, in both files.
    const bool compareBytes = startA >= 0 && startB >= 0;

    juce::HeapBlock<char> bytesA, bytesB;
    if (compareBytes)
    {
        bytesA.malloc ((size_t) matchBlockFrames * (size_t) frameBytes);
        bytesB.malloc ((size_t) matchBlockFrames * (size_t) frameBytes);
    }
    juce::AudioBuffer<float> bufferA, bufferB;
    for (juce::int64 pos = 0; pos < frames; pos += matchBlockFrames)
    {
        // The last block may be short: 100000 frames are compared as 65536 and then 34464.
        const int n = (int) juce::jmin ((juce::int64) matchBlockFrames, frames - pos);
        if (compareBytes)
        {
            // A failed seek or short read is not a mismatch; like differing bytes, it leaves the
            // decision to the decoded samples.
            const int size = n * frameBytes;
            if (a->input->setPosition (startA + pos * frameBytes) && b->input->setPosition (startB + pos * frameBytes)
                && a->input->read (bytesA.get(), size) == size && b->input->read (bytesB.get(), size) == size
                && std::memcmp (bytesA.get(), bytesB.get(), (size_t) size) == 0)
                continue;
        }
        if (! samplesMatch (*a, *b, pos, n, bufferA, bufferB))
            return false;
    }
    return true;
}
} // namespace vexmora::storage
