#include "storage/audio-working-files.h"

#include "storage/audio-file-info.h"
#include "core/json-text.h"
#include "storage/storage-layout.h"

#if JUCE_WINDOWS
 #include "platform/platform.h"
#else
 #include <fcntl.h>
 #include <unistd.h>
#endif

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <exception>
#include <thread>
#include <vector>

namespace
{
constexpr int wavStreamBufferBytes = 32768;
constexpr int blockFrames = 8192;

//---------------------------------------------------------------------------------------------
// A file output that remembers every failed write, seek or flush, including the last flush
// that runs when its owner (an audio writer) deletes it; the owner never reports that one.
class CheckedFileOutput final : public juce::OutputStream
{
public:
    CheckedFileOutput (std::unique_ptr<juce::FileOutputStream> stream, std::shared_ptr<bool> failedFlag)
        : inner (std::move (stream)), failed (std::move (failedFlag))
    {
    }

    ~CheckedFileOutput() override
    {
        inner->flush();
        noteStatus();
    }

    void flush() override
    {
        inner->flush();
        noteStatus();
    }

    bool setPosition (juce::int64 position) override { return noteResult (inner->setPosition (position)); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool write (const void* data, size_t numBytes) override { return noteResult (inner->write (data, numBytes)); }

private:
    bool noteResult (bool ok)
    {
        if (! ok)
            *failed = true;
        noteStatus();
        return ok;
    }

    void noteStatus()
    {
        if (inner->getStatus().failed())
            *failed = true;
    }

    std::unique_ptr<juce::FileOutputStream> inner;
    std::shared_ptr<bool> failed;
};

// A fresh file opened for writing through a 32768-byte buffer; finish() closes it and says
// whether every byte reached the disk.
class CheckedFile
{
public:
    explicit CheckedFile (const juce::File& file)
    {
        file.deleteFile();
        auto fileStream = std::make_unique<juce::FileOutputStream> (file, wavStreamBufferBytes);
        if (! fileStream->failedToOpen())
            stream = std::make_unique<CheckedFileOutput> (std::move (fileStream), failed);
    }

    bool isOpen() const { return stream != nullptr; }
    juce::OutputStream& output() { return *stream; }
    std::unique_ptr<juce::OutputStream> release() { return std::move (stream); }
    std::shared_ptr<bool> failureFlag() const { return failed; }

    bool finish()
    {
        if (stream == nullptr)
            return false;
        stream.reset();
        return ! *failed;
    }

private:
    std::shared_ptr<bool> failed = std::make_shared<bool> (false);
    std::unique_ptr<CheckedFileOutput> stream;
};

enum class WavOpen
{
    ok,
    cannotOpenFile,
    noWriter
};

// A WAV writer on a fresh file; the file is complete once finish() returned true.
class WavOutput
{
public:
    WavOpen open (const juce::File& file, double sampleRate, int channels, int bits)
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

    juce::AudioFormatWriter& get() { return *writer; }

    // Writes frames of the buffer. Integer depths are rounded here, at the written depth: the
    // writer's own conversion scales by 2^31 - 1 and then drops the low bits, which puts every
    // sample above half scale one step low, so audio read from an integer file would not come
    // back as it was.
    bool write (const juce::AudioBuffer<float>& buffer, int start, int frames)
    {
        if (writer->isFloatingPoint())
            return writer->writeFromAudioSampleBuffer (buffer, start, frames);

        const int channels = buffer.getNumChannels();
        const int bits = writer->getBitsPerSample();
        const double steps = std::ldexp (1.0, bits - 1);
        const double justify = std::ldexp (1.0, 32 - bits); // the writer takes left-justified ints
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
                    const double x = std::isnan (in[i]) ? 0.0 : (double) in[i];
                    const double step = juce::jlimit (-steps, steps - 1.0, std::nearbyint (x * steps));
                    out[i] = (int) (step * justify);
                }
            }
            if (! writer->write (pointers.data(), n))
                return false;
        }
        return true;
    }

    bool finish()
    {
        if (writer == nullptr)
            return false;
        writer.reset();
        return ! *failed;
    }

private:
    std::shared_ptr<bool> failed;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<int> ints;
};

bool writeSilence (juce::AudioFormatWriter& writer, int channels, juce::int64 frames)
{
    juce::AudioBuffer<float> zeros (channels, blockFrames);
    zeros.clear();
    while (frames > 0)
    {
        const int n = (int) juce::jmin (frames, (juce::int64) blockFrames);
        if (! writer.writeFromAudioSampleBuffer (zeros, 0, n))
            return false;
        frames -= n;
    }
    return true;
}

bool copyFileChecked (const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in (source);
    if (in.failedToOpen())
        return false;
    CheckedFile out (target);
    if (! out.isOpen())
        return false;
    const auto total = in.getTotalLength();
    const bool copied = out.output().writeFromInputStream (in, -1) == total;
    const bool ok = out.finish() && copied;
    if (! ok)
        target.deleteFile();
    return ok;
}

// A hidden sibling that an in-place rewrite fills before it is renamed over the original.
juce::File rewriteSiblingFor (const juce::File& file)
{
    return file.getParentDirectory().getNonexistentChildFile ("." + file.getFileNameWithoutExtension() + ".rewrite", ".wav", false);
}

// Makes the file's bytes durable. Some file systems report a failed write only here, and a
// rename over the original must never follow a sibling whose data did not reach the disk.
bool syncToDisk (const juce::File& file)
{
   #if JUCE_WINDOWS
    juce::ignoreUnused (file);
    return true;
   #else
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync (fd) == 0;
    return (::close (fd) == 0) && synced;
   #endif
}

bool replaceWithSibling (const juce::File& sibling, const juce::File& file)
{
    if (syncToDisk (sibling) && sibling.replaceFileIn (file))
        return true;
    sibling.deleteFile();
    return false;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (storageAudioFormatManager().createReaderFor (file));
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
    juce::AudioBuffer<float> block ((int) reader.numChannels, blockFrames);
    for (juce::int64 pos = 0; pos < reader.lengthInSamples; pos += blockFrames)
    {
        const int n = (int) juce::jmin ((juce::int64) blockFrames, reader.lengthInSamples - pos);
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

// The file to read instead of a WAV whose last chunk lacks its pad byte.
struct PadRepair
{
    std::unique_ptr<juce::TemporaryFile> temporary;
    juce::File fileToRead;
    bool failed = false;
};

void repairPadByte (const juce::File& source, PadRepair& repair)
{
    repair.fileToRead = source;
    if (! isWavMissingPadByte (source))
        return;
    repair.temporary = std::make_unique<juce::TemporaryFile> (".wav");
    if (writePaddedWavCopy (source, repair.temporary->getFile()))
        repair.fileToRead = repair.temporary->getFile();
    else
        repair.failed = true;
}

// Windowed-sinc conversion of one stream of frames, output block by output block. The
// interpolator answers for the input position latency frames behind the last frame it took
// in; feeding it the first latency frames at unit speed first puts output frame 0 on input
// frame 0. Past the end of the input it is fed zeros. Splitting the output into blocks gives
// the same samples as one pass: the interpolators keep their state between blocks and the
// input each block needs is counted with the interpolator's own position arithmetic.
class StreamResampler
{
public:
    // Reads the next frames of the input, in order, into dest at destStart.
    using Source = std::function<bool (juce::AudioBuffer<float>& dest, int destStart, int frames)>;

    StreamResampler (int channelCount, double speedRatio, juce::int64 inputFrames, Source inputSource)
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

private:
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

bool isAsciiLetter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

//---------------------------------------------------------------------------------------------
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

int normaliseBitDepth (int bits)
{
    if (bits >= 32)
        return 32;
    if (bits < 24)
        return 16;
    return 24;
}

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
        StreamResampler resampler (channels, inputRate / outputRate, inputFrames,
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

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth)
{
    WavOutput out;
    if (out.open (file, sampleRate, buffer.getNumChannels(), bitDepth) != WavOpen::ok)
        return false;
    const bool written = out.write (buffer, 0, buffer.getNumSamples());
    return out.finish() && written;
}

bool hasWavFileName (const juce::File& file)
{
    return file.hasFileExtension (".wav;.wave");
}

bool isWavMissingPadByte (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;
    const juce::int64 length = in.getTotalLength();
    if (length < 44)
        return false;

    char riff[12];
    if (in.read (riff, 12) != 12 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
        return false;

    // 64-bit positions throughout: a chunk size near 4 GiB must not wrap the walk back.
    juce::int64 position = 12;
    juce::int64 lastDataStart = -1;
    juce::int64 lastSize = 0;
    while (position + 8 <= length)
    {
        unsigned char header[8];
        if (! in.setPosition (position) || in.read (header, 8) != 8)
            return false;
        const juce::int64 size = (juce::int64) juce::ByteOrder::littleEndianInt (header + 4);
        lastDataStart = position + 8;
        lastSize = size;
        const juce::int64 next = lastDataStart + size + (size % 2);
        if (next >= length)
            break;
        position = next;
    }
    return lastDataStart >= 0 && (lastSize % 2) == 1 && lastDataStart + lastSize == length;
}

bool writePaddedWavCopy (const juce::File& source, const juce::File& target)
{
    if (source == target)
        return false;
    juce::FileInputStream in (source);
    if (in.failedToOpen() || in.getTotalLength() <= 43)
        return false;

    unsigned char header[8];
    if (in.read (header, 8) != 8)
        return false;
    const juce::uint32 riffSize = juce::ByteOrder::littleEndianInt (header + 4);
    if (riffSize == 0xffffffffu)
        return false; // one more byte would wrap the 32-bit size
    const juce::uint32 paddedSize = riffSize + 1;
    for (int i = 0; i < 4; ++i)
        header[4 + i] = (unsigned char) ((paddedSize >> (8 * i)) & 0xffu);

    CheckedFile out (target);
    if (! out.isOpen())
        return false;
    const auto rest = in.getTotalLength() - 8;
    const char zero = 0;
    const bool written = out.output().write (header, 8) && out.output().writeFromInputStream (in, -1) == rest
                         && out.output().write (&zero, 1);
    const bool ok = out.finish() && written;
    if (! ok)
        target.deleteFile();
    return ok;
}

//---------------------------------------------------------------------------------------------
ClipPathRules hostClipPathRules()
{
    ClipPathRules rules;
   #if JUCE_WINDOWS
    rules.isAbsolutePath = [] (const juce::String& text) { return vexmora::platform::isWindowsAbsolutePath (text); };
    rules.driveRoot = [] (const juce::String& drive) { return juce::File (drive + "\\"); };
   #else
    rules.isAbsolutePath = [] (const juce::String& text) { return text.startsWithChar ('/'); };
    rules.driveRoot = [] (const juce::String&) { return juce::File(); }; // no drive letters here
   #endif
    return rules;
}

bool isSeparatorlessDrivePath (const juce::String& text)
{
    return text.length() >= 3 && isAsciiLetter (text[0]) && text[1] == ':' && ! text.containsChar ('/') && ! text.containsChar ('\\');
}

juce::File resolveClipFileReference (const juce::String& pathText)
{
    return resolveClipFileReference (pathText, hostClipPathRules());
}

juce::File resolveClipFileReference (const juce::String& pathText, const ClipPathRules& rules)
{
    const auto text = pathText.trim();
    if (isSeparatorlessDrivePath (text))
    {
        const auto base = rules.driveRoot ? rules.driveRoot (text.substring (0, 2)) : juce::File();
        if (base == juce::File() || ! base.isDirectory())
            return {};
        juce::Array<juce::File> results;
        int budget = 4000;
        findFileBySeparatorlessPath (base, text.substring (2), results, budget);
        return results.size() == 1 && budget >= 0 ? results.getFirst() : juce::File();
    }

    if (rules.isAbsolutePath && rules.isAbsolutePath (text))
    {
        juce::File file (text);
        if (file.existsAsFile())
            return file;
    }
    return {};
}

void findFileBySeparatorlessPath (const juce::File& folder, const juce::String& remainder, juce::Array<juce::File>& results, int& budget)
{
    if (results.size() >= 2)
        return;
    if (--budget < 0)
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::yes))
    {
        const auto& file = entry.getFile();
        const auto name = file.getFileName();
        if (entry.isDirectory())
        {
            if (name.length() < remainder.length() && remainder.startsWithIgnoreCase (name))
                findFileBySeparatorlessPath (file, remainder.substring (name.length()), results, budget);
        }
        else if (name.equalsIgnoreCase (remainder))
        {
            results.add (file);
        }

        if (results.size() >= 2 || budget < 0)
            break;
    }
}

//---------------------------------------------------------------------------------------------
namespace vexmora::storage
{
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
        StreamResampler resampler (channels, readerRate / rate, count,
                                   [&] (juce::AudioBuffer<float>& dest, int destStart, int frames)
                                   {
                                       const bool ok = reader->read (&dest, destStart, frames, readPosition, true, true);
                                       readPosition += frames;
                                       readFailed = readFailed || ! ok;
                                       return ok;
                                   });
        juce::AudioBuffer<float> block (channels, blockFrames);
        for (juce::int64 done = 0; written && done < convertedFrames; done += blockFrames)
        {
            const int n = (int) juce::jmin ((juce::int64) blockFrames, convertedFrames - done);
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
        juce::AudioBuffer<float> block (channels, blockFrames);
        for (juce::int64 pos = 0; written && pos < reader->lengthInSamples; pos += blockFrames)
        {
            const int n = (int) juce::jmin ((juce::int64) blockFrames, reader->lengthInSamples - pos);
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

//---------------------------------------------------------------------------------------------
bool StorageLayout::prepareWorkingCopy (const juce::File& source, const juce::File& target, juce::int64 startFrame,
                                        juce::int64 frameCount, double targetRate, juce::String* error) const
{
    return vexmora::storage::prepareWorkingCopy (source, target, startFrame, frameCount, targetRate, error);
}

bool StorageLayout::padWithSilence (const juce::File& file, juce::int64 leadingFrames, juce::int64 trailingFrames) const
{
    return vexmora::storage::padWithSilence (file, leadingFrames, trailingFrames);
}

bool StorageLayout::applyGain (const juce::File& file, float gain) const
{
    return vexmora::storage::applyGain (file, gain);
}

float StorageLayout::measurePeak (const juce::File& file) const
{
    return vexmora::storage::measurePeak (file);
}

bool StorageLayout::sliceInPlace (const juce::File& file, juce::int64 startFrame, juce::int64 frameCount) const
{
    return vexmora::storage::sliceInPlace (file, startFrame, frameCount);
}
