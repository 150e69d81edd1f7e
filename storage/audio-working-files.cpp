#include "storage/audio-working-files.h"

#include "core/json-text.h"
#include "platform/durable-file.h"
#include "storage/audio-file-info.h"
#include "storage/audio-file-open.h"
#include "storage/audio-resampler.h"
#include "storage/checked-file.h"
#include "storage/wav-pad-byte.h"
#include "storage/wav-writer.h"

#include <cmath>
#include <memory>
#include <new>

juce::AudioFormatManager& storageAudioFormatManager()
{
    struct Formats
    {
        Formats() { manager.registerBasicFormats(); }
        juce::AudioFormatManager manager;
    };
    static Formats formats;
    return formats.manager;
}

namespace vexmora::storage
{
namespace
{
// A hidden sibling that an in-place rewrite fills before it is renamed over the original.
juce::File rewriteSiblingFor (const juce::File& file)
{
    return file.getParentDirectory().getNonexistentChildFile ("." + file.getFileNameWithoutExtension() + ".rewrite", ".wav", false);
}

// The sibling takes the file's place only once its bytes are on the disk.
bool replaceWithSibling (const juce::File& sibling, const juce::File& file)
{
    if (vexmora::platform::syncFileToDisk (sibling) && vexmora::platform::renameFile (sibling, file))
        return true;
    sibling.deleteFile();
    return false;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    return openAudioReader (storageAudioFormatManager(), file);
}

// A reader fit for an in-place rewrite: 1 to maxWorkingFrames frames, 1 to maxWorkingChannels channels.
bool isRewritable (const juce::AudioFormatReader* reader)
{
    return reader != nullptr && reader->lengthInSamples >= 1 && reader->lengthInSamples <= maxWorkingFrames
        && reader->numChannels >= 1 && (int) reader->numChannels <= maxWorkingChannels;
}

// The largest absolute sample of the reader, read in blocks; false when a read fails.
bool readPeak (juce::AudioFormatReader& reader, float& peak)
{
    peak = 0.0f;
    juce::AudioBuffer<float> block ((int) reader.numChannels, workingBlockFrames);
    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += workingBlockFrames)
    {
        const int n = (int) juce::jmin ((juce::int64) workingBlockFrames, reader.lengthInSamples - pos);
        block.clear();
        if (! reader.read (&block, 0, n, pos, true, true))
            return false;
        peak = juce::jmax (peak, block.getMagnitude (0, n));
    }
    return true;
}

juce::String decimal (double value)
{
    return vexmora::json::formatNumber (value);
}
} // namespace

bool prepareWorkingCopy (const juce::File& source, const juce::File& target, juce::int64 startFrame, juce::int64 frameCount,
                         double targetRate, juce::String* error)
{
    auto fail = [error] (const juce::String& why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };

    if (! source.existsAsFile())
        return fail ("the source file is gone");
    if (target == source)
        return fail ("the working copy would replace its own source");
    target.getParentDirectory().createDirectory();

    {
        juce::FileInputStream probe (source);
        if (probe.failedToOpen())
            return fail ("the file is still in use by another program");
    }

    PadRepair repair; // declared before the reader, so the reader is closed first
    repairPadByte (source, repair);
    if (repair.failed)
        return fail ("this file's audio chunk is one byte short and could not be padded for reading");

    auto reader = openReader (repair.fileToRead);
    if (reader == nullptr)
        return fail ("no reader for this audio format");
    const int channels = (int) reader->numChannels;
    const int bits = (int) reader->bitsPerSample;
    if (channels < 1)
        return fail ("the file reports no audio channels");

    // A start at or past the end is a wrong range, never the whole file.
    const juce::int64 length = reader->lengthInSamples;
    const juce::int64 start = juce::jmax ((juce::int64) 0, startFrame);
    juce::int64 count = 0;
    if (start < length)
        count = juce::jmin (length - start, frameCount >= 0 ? frameCount : length);
    if (count < 1 || count > maxWorkingFrames)
        return fail ("the clip range is " + juce::String (count) + " samples of " + juce::String (length) + " (asked for "
                     + juce::String (frameCount) + " from " + juce::String (startFrame) + ")");

    const double readerRate = reader->sampleRate;
    const double rate = targetRate > 0.0 ? targetRate : readerRate;
    const auto noWriter = "no WAV writer for " + juce::String (channels) + " channels at " + juce::String (bits) + " bit";

    if (sameSampleRate (readerRate, rate))
    {
        if (start == 0 && count == length && hasWavFileName (repair.fileToRead))
        {
            reader.reset();
            if (! copyFileChecked (repair.fileToRead, target))
                return fail ("the working copy could not be written");
            return true;
        }

        WavOutput out;
        switch (out.open (target, readerRate, channels, bits))
        {
            case WavOpen::cannotOpenFile: return fail ("the working copy could not be opened for writing");
            case WavOpen::noWriter: return fail (noWriter);
            case WavOpen::ok: break;
        }
        const bool copied = out.get().writeFromAudioReader (*reader, start, count);
        if (! (out.finish() && copied))
            return fail ("the clip range could not be written");
        return true;
    }

    if (channels > maxWorkingChannels)
        return fail ("the converted working copy could not be written");

    const auto convertedFrames = resampledLength (count, readerRate, rate);
    if (convertedFrames < 1)
        return fail ("the sample rate could not be converted from " + decimal (readerRate) + " to " + decimal (rate));

    // Converted block by block straight into the target: the same samples as converting the
    // whole range at once, without holding it.
    WavOutput out;
    if (out.open (target, rate, channels, bits) != WavOpen::ok)
        return fail ("the converted working copy could not be written");
    bool readFailed = false;
    bool written = true;
    try
    {
        juce::int64 readPosition = start;
        StreamResampler resampler (channels, readerRate, rate, count,
                                   [&] (juce::AudioBuffer<float>& dest, int destStart, int frames)
                                   {
                                       const bool ok = reader->read (&dest, destStart, frames, readPosition, true, true);
                                       readPosition += frames;
                                       readFailed = readFailed || ! ok;
                                       return ok;
                                   });
        juce::AudioBuffer<float> block (channels, workingBlockFrames);
        for (juce::int64 done = 0; written && done < convertedFrames; done += workingBlockFrames)
        {
            const int n = (int) juce::jmin ((juce::int64) workingBlockFrames, convertedFrames - done);
            written = resampler.produce (block.getArrayOfWritePointers(), n) && out.write (block, 0, n);
        }
    }
    catch (const std::bad_alloc&)
    {
        written = false;
    }
    written = out.finish() && written;
    if (! written)
    {
        target.deleteFile();
        return fail (readFailed ? "the clip range could not be read" : "the converted working copy could not be written");
    }
    return true;
}

bool padWithSilence (const juce::File& file, juce::int64 leadingFrames, juce::int64 trailingFrames)
{
    if (leadingFrames < 0 || trailingFrames < 0)
        return false;
    if (leadingFrames == 0 && trailingFrames == 0)
        return true;
    if (! hasWavFileName (file) || leadingFrames > maxWorkingFrames || trailingFrames > maxWorkingFrames)
        return false;

    auto reader = openReader (file);
    if (! isRewritable (reader.get()) || leadingFrames + reader->lengthInSamples + trailingFrames > maxWorkingFrames)
        return false;

    // The padded audio goes to a sibling first, streamed block by block; the original is
    // replaced only once the sibling is complete.
    const auto sibling = rewriteSiblingFor (file);
    const int channels = (int) reader->numChannels;
    WavOutput out;
    bool written = out.open (sibling, reader->sampleRate, channels, (int) reader->bitsPerSample) == WavOpen::ok
                   && writeSilence (out.get(), channels, leadingFrames)
                   && out.get().writeFromAudioReader (*reader, 0, reader->lengthInSamples)
                   && writeSilence (out.get(), channels, trailingFrames);
    written = out.finish() && written;
    reader.reset();

    if (! written)
    {
        sibling.deleteFile();
        return false;
    }
    return replaceWithSibling (sibling, file);
}

bool applyGain (const juce::File& file, float gain)
{
    if (! std::isfinite (gain) || ! (gain > 0.0f))
        return false;
    if (std::abs (gain - 1.0f) <= 0.0001f)
        return true;
    if (! hasWavFileName (file))
        return false;

    auto reader = openReader (file);
    if (! isRewritable (reader.get()))
        return false;

    // Scaling by a positive gain keeps the order of magnitudes, so the peak after the gain is
    // the peak times the gain: one pass to measure it, one to write, neither holds the file.
    float peak = 0.0f;
    if (! readPeak (*reader, peak))
        return false;
    const int bits = peak * gain > 1.0f ? 32 : (int) reader->bitsPerSample;

    const auto sibling = rewriteSiblingFor (file);
    const int channels = (int) reader->numChannels;
    WavOutput out;
    bool written = out.open (sibling, reader->sampleRate, channels, bits) == WavOpen::ok;
    if (written)
    {
        juce::AudioBuffer<float> block (channels, workingBlockFrames);
        for (juce::int64 pos = 0; written && pos < reader->lengthInSamples; pos += workingBlockFrames)
        {
            const int n = (int) juce::jmin ((juce::int64) workingBlockFrames, reader->lengthInSamples - pos);
            block.clear();
            written = reader->read (&block, 0, n, pos, true, true);
            block.applyGain (0, n, gain);
            written = written && out.write (block, 0, n);
        }
    }
    written = out.finish() && written;
    reader.reset();

    if (! written)
    {
        sibling.deleteFile();
        return false;
    }
    return replaceWithSibling (sibling, file);
}

float measurePeak (const juce::File& file)
{
    if (! file.existsAsFile())
        return 0.0f;
    PadRepair repair;
    repairPadByte (file, repair);
    if (repair.failed)
        repair.fileToRead = file;

    auto reader = openReader (repair.fileToRead);
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1
        || (int) reader->numChannels > maxWorkingChannels)
        return 0.0f;

    float peak = 0.0f;
    return readPeak (*reader, peak) ? peak : 0.0f;
}

bool sliceInPlace (const juce::File& file, juce::int64 startFrame, juce::int64 frameCount)
{
    if (! hasWavFileName (file))
        return false;
    const auto sibling = file.getSiblingFile (file.getFileNameWithoutExtension() + ".slice.wav");
    sibling.deleteFile();
    if (! prepareWorkingCopy (file, sibling, startFrame, frameCount, 0.0))
    {
        sibling.deleteFile();
        return false;
    }
    return replaceWithSibling (sibling, file);
}
} // namespace vexmora::storage
