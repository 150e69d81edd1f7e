#include "storage/audio-working-files.h"
#include "platform/regular-file.h"

#include "core/json-text.h"
#include "platform/durable-file.h"
#include "storage/audio-file-info.h"
#include "storage/audio-file-open.h"
#include "storage/audio-layout.h"
#include "storage/audio-resampler.h"
#include "storage/checked-file.h"
#include "storage/wav-pad-byte.h"
#include "storage/wav-writer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace vexmora::storage
{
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
} // namespace vexmora::storage

namespace vexmora::storage
{
namespace
{
// A hidden sibling that an in-place rewrite fills before it is renamed over the original.
juce::File rewriteSiblingFor (const juce::File& file)
{
    return file.getParentDirectory().getNonexistentChildFile ("." + file.getFileNameWithoutExtension() + ".rewrite", ".wav", false);
}

void tellCause (platform::FileFailure* why, platform::FileFailure cause)
{
    if (why != nullptr)
        *why = cause == platform::FileFailure::none ? platform::FileFailure::other : cause;
}

// The sibling takes the file's place only once its bytes are on the disk.
bool replaceWithSibling (const juce::File& sibling, const juce::File& file, platform::FileFailure* why = nullptr)
{
    if (vexmora::platform::syncFileToDisk (sibling) && vexmora::platform::renameFile (sibling, file))
        return true;
    tellCause (why, platform::lastFileFailure());
    sibling.deleteFile();
    return false;
}

// The end of an in-place rewrite through a sibling: the original stays unless all was written.
bool finishRewrite (WavOutput& out, bool written, const juce::File& sibling, const juce::File& file, platform::FileFailure* why)
{
    written = out.finish() && written;
    if (! written)
    {
        if (out.failure() != platform::FileFailure::none)
            tellCause (why, out.failure());
        sibling.deleteFile();
        return false;
    }
    return replaceWithSibling (sibling, file, why);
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

// A copy byte for byte only of a plain integer WAV that was read as such from the same open
// file: whatever its name, other bytes go through the writer (a float file too, whose samples
// are checked on the way).
bool isVerbatimWav (const AudioLayout* layout)
{
    return layout != nullptr && layout->container == AudioContainer::wav && ! layout->floating && layout->trailingDamage.isEmpty();
}

// The copy, read as the source was, states the same audio.
bool holdsLayout (const juce::File& copy, const AudioLayout& expected)
{
    auto opened = vexmora::platform::openRegularFileForReading (copy);
    AudioLayout found;
    return opened.stream != nullptr && readAudioLayout (*opened.stream, found).isEmpty() && found.container == expected.container
           && found.channels == expected.channels && found.bits == expected.bits && found.floating == expected.floating
           && found.sampleRate == expected.sampleRate && found.frames == expected.frames && found.dataStart == expected.dataStart;
}

juce::String decimal (double value)
{
    return core::json::formatNumber (value);
}
} // namespace

namespace
{
// A source opened for a working copy, with the range and rates the copy uses.
struct WorkingSource
{
    PadRepair repair; // declared before the reader, so the reader is closed first
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool refused = false; // the bytes were refused for good: why names the file
    juce::int64 start = 0, count = 0, length = 0, convertedFrames = 0;
    double readerRate = 0.0, rate = 0.0;
    int channels = 0, bits = 0;

    bool converts() const { return ! sameSampleRate (readerRate, rate); }
    juce::int64 outputFrames() const { return converts() ? convertedFrames : count; }
    double outputRate() const { return converts() ? rate : readerRate; }
};

bool openWorkingSource (const juce::File& source, juce::int64 startFrame, juce::int64 frameCount, double targetRate, WorkingSource& src,
                        juce::String& why, const std::function<bool()>& keepGoing = {})
{
    bool ogg = false;
    {
        // Opened without waiting: a FIFO or a device named as a clip must not hang the import.
        const auto probe = vexmora::platform::openRegularFileForReading (source);
        if (probe.stream == nullptr)
        {
            why = probe.failure == vexmora::platform::FileFailure::notRegular ? "it is not a regular file"
                                                                              : "the file is still in use by another program";
            return false;
        }
        char head[4] = {};
        ogg = probe.stream->read (head, 4) == 4 && std::memcmp (head, "OggS", 4) == 0;
    }

    repairPadByte (source, src.repair);
    if (src.repair.failed)
    {
        why = "this file's audio chunk is one byte short and could not be padded for reading";
        return false;
    }

    juce::String problem;
    src.reader = openAudioReader (storageAudioFormatManager(), src.repair.fileToRead, &problem, nullptr, keepGoing);
    if (src.reader == nullptr)
    {
        why = audioFileRefusal (source, problem);
        // An Ogg file is refused for what its pages hold, which no second attempt changes.
        src.refused = ogg;
        return false;
    }
    src.channels = (int) src.reader->numChannels;
    src.bits = (int) src.reader->bitsPerSample;
    if (src.channels < 1)
    {
        why = "the file reports no audio channels";
        return false;
    }

    // A start at or past the end is a wrong range, never the whole file.
    src.length = src.reader->lengthInSamples;
    src.start = juce::jmax ((juce::int64) 0, startFrame);
    if (src.start < src.length)
        src.count = juce::jmin (src.length - src.start, frameCount >= 0 ? frameCount : src.length);
    if (src.count < 1 || src.count > maxWorkingFrames)
    {
        why = "the clip range is " + juce::String (src.count) + " samples of " + juce::String (src.length) + " (asked for "
              + juce::String (frameCount) + " from " + juce::String (startFrame) + ")";
        return false;
    }

    src.readerRate = src.reader->sampleRate;
    src.rate = targetRate > 0.0 ? targetRate : src.readerRate;
    if (! src.converts())
        return true;
    if (src.channels > maxWorkingChannels)
    {
        why = "the converted working copy could not be written";
        return false;
    }
    src.convertedFrames = resampledLength (src.count, src.readerRate, src.rate);
    if (src.convertedFrames < 1)
    {
        why = "the sample rate could not be converted from " + decimal (src.readerRate) + " to " + decimal (src.rate);
        return false;
    }
    return true;
}

// A copy that is synced at its end has its bytes sent on to the disk every few megabytes as it
// grows, while the rest is still being made: the sync then waits for the last few only.
class WritebackPacer
{
public:
    WritebackPacer (const juce::File& fileToSync, int channels, int bits, bool synced)
        : file (fileToSync), bytesPerFrame (synced ? (juce::int64) channels * normaliseBitDepth (bits) / 8 : 0)
    {
    }

    void wrote (juce::int64 frames)
    {
        unsent += frames * bytesPerFrame;
        if (unsent >= batchBytes)
        {
            vexmora::platform::startWritingToDisk (file); // only a head start: the sync decides
            unsent = 0;
        }
    }

private:
    static constexpr juce::int64 batchBytes = 8 << 20;
    juce::File file;
    juce::int64 bytesPerFrame;
    juce::int64 unsent = 0;
};

// What a floating-point reader gives must be numbers: a NaN or an infinity would reach the
// plug-ins and Live as it is.
bool allFinite (const float* const* channels, int channelCount, int frames)
{
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (channels[c][i]))
                return false;
    return true;
}

// As the writer turns floats into its integers when it copies from a reader.
void floatsToInts (int* samples, int frames)
{
    const auto* floats = reinterpret_cast<const float*> (samples);
    for (int i = 0; i < frames; ++i)
    {
        const double sample = floats[i];
        samples[i] = sample <= -1.0  ? std::numeric_limits<int>::min()
                     : sample >= 1.0 ? std::numeric_limits<int>::max()
                                     : juce::roundToInt (std::numeric_limits<int>::max() * sample);
    }
}

// The reader's range straight into the writer, as writeFromAudioReader does, handing the ints
// to the overview on the way when there is one. notNumbers is set when the reader gave samples
// that are not numbers (the copy then fails).
bool copyFrames (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer, juce::int64 start, juce::int64 count,
                 std::optional<WaveformOverviewBuilder>& overview, WritebackPacer& pacer, const std::function<bool()>& keepGoing,
                 bool& notNumbers)
{
    const auto goOn = [&keepGoing] { return ! keepGoing || keepGoing(); };
    if (reader.usesFloatingPointData != writer.isFloatingPoint())
        overview.reset();
    const int channels = (int) writer.getNumChannels();
    std::vector<int> ints ((size_t) channels * (size_t) workingBlockFrames);
    std::vector<int*> pointers ((size_t) channels + 1, nullptr);
    for (int c = 0; c < channels; ++c)
        pointers[(size_t) c] = ints.data() + (size_t) c * (size_t) workingBlockFrames;
    for (juce::int64 done = 0; done < count; done += workingBlockFrames)
    {
        const int n = (int) juce::jmin ((juce::int64) workingBlockFrames, count - done);
        if (! goOn() || ! reader.read (pointers.data(), channels, start + done, n, false))
            return false;
        if (reader.usesFloatingPointData)
        {
            if (! allFinite (reinterpret_cast<float* const*> (pointers.data()), channels, n))
            {
                notNumbers = true;
                return false;
            }
            if (! writer.isFloatingPoint())
                for (int c = 0; c < channels; ++c)
                    floatsToInts (pointers[(size_t) c], n);
        }
        if (overview.has_value())
            overview->addInts (pointers.data(), n);
        if (! writer.write (const_cast<const int**> (pointers.data()), n))
            return false;
        pacer.wrote (n);
    }
    return true;
}

bool writeSilenceInto (WavOutput& out, int channels, juce::int64 frames, std::optional<WaveformOverviewBuilder>& overview,
                       juce::int64 framesInOverview)
{
    if (overview.has_value())
        overview->addSilence (framesInOverview);
    return writeSilence (out.get(), channels, frames);
}
} // namespace

WorkingCopyPlan planWorkingCopy (const juce::File& source, juce::int64 startFrame, juce::int64 frameCount, double targetRate,
                                 juce::String* error)
{
    WorkingCopyPlan plan;
    juce::String why;
    WorkingSource src;
    if (! source.existsAsFile())
        why = "the source file is gone";
    else if (openWorkingSource (source, startFrame, frameCount, targetRate, src, why))
    {
        plan.ok = true;
        plan.frames = src.outputFrames();
        plan.sampleRate = src.outputRate();
        plan.channels = src.channels;
        plan.writtenBits = normaliseBitDepth (src.bits);
    }
    if (error != nullptr)
        *error = why;
    return plan;
}

bool prepareWorkingCopy (const juce::File& source, const juce::File& target, juce::int64 startFrame, juce::int64 frameCount,
                         double targetRate, juce::String* error)
{
    return prepareWorkingCopy (source, target, startFrame, frameCount, targetRate, WorkingCopyLayout(), error);
}

bool prepareWorkingCopy (const juce::File& source, const juce::File& target, juce::int64 startFrame, juce::int64 frameCount,
                         double targetRate, const WorkingCopyLayout& layout, juce::String* error)
{
    auto fail = [error] (const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    const auto failWriting = [&] (const juce::String& why, platform::FileFailure cause) {
        if (layout.problem != nullptr)
            *layout.problem = { true, cause == platform::FileFailure::none ? platform::FileFailure::other : cause };
        return fail (why);
    };

    // Once asked and told to stop, the copy stays stopped (and is not counted as a write failure).
    bool stopRequested = false;
    const auto stopped = [&] {
        stopRequested = stopRequested || (layout.keepGoing && ! layout.keepGoing());
        return stopRequested;
    };

    if (layout.overview != nullptr)
        *layout.overview = {};
    if (layout.problem != nullptr)
        *layout.problem = {};
    if (layout.sourceInfo != nullptr)
        *layout.sourceInfo = {};
    if (! source.existsAsFile())
        return fail ("the source file is gone");
    if (target == source)
        return fail ("the working copy would replace its own source");
    if (layout.outerLead < 0 || layout.innerLead < 0 || layout.innerTrail < 0 || layout.outerTrail < 0)
        return fail ("the silence around the clip is negative");
    if (const auto made = platform::createFolder (target.getParentDirectory()); made != platform::FileFailure::none)
        return failWriting ("the working folder could not be created", made);

    if (layout.leftOut != nullptr)
        layout.leftOut->clear();
    WorkingSource src;
    juce::String why;
    const auto refuse = [&] (const juce::String& sentence) {
        if (layout.problem != nullptr)
            layout.problem->refused = true;
        return fail (sentence);
    };
    const bool sourceOpened = openWorkingSource (source, startFrame, frameCount, targetRate, src, why, layout.keepGoing);
    if (layout.sourceInfo != nullptr && src.reader != nullptr)
        *layout.sourceInfo = { src.reader->sampleRate, (int) src.reader->bitsPerSample, (int) src.reader->numChannels, src.reader->lengthInSamples };
    if (! sourceOpened)
        return stopped() ? fail ("the copy was stopped: nobody waits for it") : src.refused ? refuse (why)
                                                                                            : fail (why);
    auto& reader = src.reader;
    if (const auto* checkedAs = checkedLayout (*reader); checkedAs != nullptr && checkedAs->trailingDamage.isNotEmpty() && layout.leftOut != nullptr)
        *layout.leftOut = source.getFileName() + ": " + checkedAs->trailingDamage + "; its audio is read without it";
    const int channels = src.channels;
    const int bits = src.bits;
    const auto lead = layout.outerLead + layout.innerLead;
    const auto trail = layout.innerTrail + layout.outerTrail;
    if (lead > maxWorkingFrames || trail > maxWorkingFrames || lead + src.outputFrames() + trail > maxWorkingFrames)
        return fail ("the clip with its silence is longer than a working file may be");
    const bool padded = lead > 0 || trail > 0;
    // A padded file is the one the padding in place writes: its header from a reader of the
    // copy, which gives back whole hertz.
    const auto headerRate = [padded] (double rate) { return padded ? (double) (juce::uint32) rate : rate; };

    std::optional<WaveformOverviewBuilder> overview;
    const auto overviewFrames = layout.innerLead + src.outputFrames() + layout.innerTrail;
    if (layout.overview != nullptr
        && WaveformOverviewBuilder::canBuild (overviewFrames, channels, src.outputRate(), normaliseBitDepth (bits)))
        overview.emplace (overviewFrames, channels, src.outputRate(), normaliseBitDepth (bits));

    const auto noWriter = "no WAV writer for " + juce::String (channels) + " channels at " + juce::String (bits) + " bit";
    bool nonFinite = false;
    const auto finished = [&] (bool written, const juce::String& failure, const WavOutput& out) {
        // A copy with silence stands for the placed clip: it counts only once it is on the disk.
        const bool synced = ! written || ! padded || vexmora::platform::syncFileToDisk (target);
        if (const auto changed = checkedReadProblem (*reader); changed.isNotEmpty())
        {
            target.deleteFile();
            return refuse (audioFileRefusal (source, changed));
        }
        if (! written || ! synced)
        {
            // The writer's own cause first; a sync that failed says its own; else the reading failed.
            const auto cause = out.failure() != platform::FileFailure::none ? out.failure()
                               : ! synced                                   ? platform::lastFileFailure()
                                                                            : platform::FileFailure::none;
            target.deleteFile();
            if (nonFinite)
                return refuse (failure);
            return cause != platform::FileFailure::none || ! synced ? failWriting (failure, cause) : fail (failure);
        }
        if (overview.has_value() && layout.overview != nullptr)
            *layout.overview = overview->finish();
        return true;
    };

    const auto notNumbers = source.getFileName() + " holds samples that are not numbers";
    if (! src.converts())
    {
        auto* checked = checkedFileStream (*reader);
        const auto* checkedAs = checkedLayout (*reader);
        if (! padded && src.start == 0 && src.count == src.length && checked != nullptr && isVerbatimWav (checkedAs))
        {
            // The bytes of the open the reader checked, not of a second open by path.
            platform::FileFailure cause = platform::FileFailure::none;
            if (! copyStreamChecked (*checked, target, &cause, layout.keepGoing))
                return stopped() ? fail ("the copy was stopped: nobody waits for it") : failWriting ("the working copy could not be written", cause);
            if (! holdsLayout (target, *checkedAs))
            {
                target.deleteFile();
                return fail ("the working copy does not hold the audio its source was read as");
            }
            return true;
        }

        WavOutput out;
        WritebackPacer pacer (target, channels, bits, padded);
        switch (out.open (target, headerRate (src.readerRate), channels, bits))
        {
            case WavOpen::cannotOpenFile: return failWriting ("the working copy could not be opened for writing", out.failure());
            case WavOpen::noWriter: return fail (noWriter);
            case WavOpen::ok: break;
        }
        bool copied = writeSilenceInto (out, channels, lead, overview, layout.innerLead)
                      && copyFrames (*reader, out.get(), src.start, src.count, overview, pacer, layout.keepGoing, nonFinite)
                      && writeSilenceInto (out, channels, trail, overview, layout.innerTrail);
        copied = out.finish() && copied;
        return finished (copied,
                         stopped()   ? "the copy was stopped: nobody waits for it"
                         : nonFinite ? notNumbers
                                     : "the clip range could not be written",
                         out);
    }

    // Converted block by block straight into the target: the same samples as converting the
    // whole range at once, without holding it.
    WavOutput out;
    WritebackPacer pacer (target, channels, bits, padded);
    if (const auto opened = out.open (target, headerRate (src.rate), channels, bits); opened != WavOpen::ok)
        return opened == WavOpen::cannotOpenFile ? failWriting ("the converted working copy could not be written", out.failure())
                                                 : fail ("the converted working copy could not be written");
    if (overview.has_value())
        out.observeInts ([&overview] (const int* const* data, int frames) { overview->addInts (data, frames); });
    bool readFailed = false;
    bool written = writeSilenceInto (out, channels, lead, overview, layout.innerLead);
    try
    {
        juce::int64 readPosition = src.start;
        StreamResampler resampler (channels, src.readerRate, src.rate, src.count,
                                   [&] (juce::AudioBuffer<float>& dest, int destStart, int frames) {
                                       bool ok = reader->read (&dest, destStart, frames, readPosition, true, true);
                                       readPosition += frames;
                                       readFailed = readFailed || ! ok;
                                       for (int c = 0; ok && c < dest.getNumChannels(); ++c)
                                       {
                                           const float* samples = dest.getReadPointer (c, destStart);
                                           if (! allFinite (&samples, 1, frames))
                                           {
                                               nonFinite = true;
                                               ok = false;
                                           }
                                       }
                                       return ok;
                                   });
        juce::AudioBuffer<float> block (channels, workingBlockFrames);
        for (juce::int64 done = 0; written && done < src.convertedFrames; done += workingBlockFrames)
        {
            if (stopped())
            {
                written = false;
                break;
            }
            const int n = (int) juce::jmin ((juce::int64) workingBlockFrames, src.convertedFrames - done);
            written = resampler.produce (block.getArrayOfWritePointers(), n) && out.write (block, 0, n);
            pacer.wrote (n);
        }
    }
    catch (const std::bad_alloc&)
    {
        written = false;
    }
    written = written && writeSilenceInto (out, channels, trail, overview, layout.innerTrail);
    written = out.finish() && written;
    return finished (written,
                     stopped()    ? "the copy was stopped: nobody waits for it"
                     : readFailed ? "the clip range could not be read"
                     : nonFinite  ? notNumbers
                                  : "the converted working copy could not be written",
                     out);
}

bool padWithSilence (const juce::File& file, juce::int64 leadingFrames, juce::int64 trailingFrames, platform::FileFailure* why)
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
    reader.reset();
    return finishRewrite (out, written, sibling, file, why);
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
    reader.reset();
    return finishRewrite (out, written, sibling, file, nullptr);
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

bool sliceInPlace (const juce::File& file, juce::int64 startFrame, juce::int64 frameCount, platform::FileFailure* why)
{
    if (! hasWavFileName (file))
        return false;
    const auto sibling = file.getSiblingFile (file.getFileNameWithoutExtension() + ".slice.wav");
    sibling.deleteFile();
    WorkingCopyProblem problem;
    WorkingCopyLayout layout;
    layout.problem = &problem;
    if (! prepareWorkingCopy (file, sibling, startFrame, frameCount, 0.0, layout))
    {
        if (problem.writing)
            tellCause (why, problem.cause);
        sibling.deleteFile();
        return false;
    }
    return replaceWithSibling (sibling, file, why);
}
} // namespace vexmora::storage
