#include "storage/audio-file-open.h"

#include "platform/regular-file.h"

#include <cstring>
#include <map>
#include <vector>

namespace
{
// Real files hold a handful of chunks; a file of millions of tiny ones is not audio.
constexpr int maxChunks = 4096;
constexpr juce::int64 minSampleRate = 1000;
constexpr juce::int64 maxSampleRate = 1536000;
// Beyond what any recorder writes; working files have their own, lower limit when written.
constexpr int maxChannels = 256;

constexpr juce::uint32 tag (const char (&name)[5])
{
    return (juce::uint32) (juce::uint8) name[0] | ((juce::uint32) (juce::uint8) name[1] << 8)
         | ((juce::uint32) (juce::uint8) name[2] << 16) | ((juce::uint32) (juce::uint8) name[3] << 24);
}

struct Reader
{
    juce::InputStream& in;
    bool read (void* target, int bytes) { return in.read (target, bytes) == bytes; }
    bool u32 (juce::uint32& value)
    {
        juce::uint8 b[4];
        if (! read (b, 4))
            return false;
        value = (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
        return true;
    }
};

juce::uint16 le16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 le32 (const juce::uint8* p) { return (juce::uint32) le16 (p) | ((juce::uint32) le16 (p + 2) << 16); }
juce::uint64 le64 (const juce::uint8* p) { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }

juce::String checkFormat (const juce::uint8* f, juce::uint32 length)
{
    if (length < 16)
        return "its format chunk is too short";
    auto format = le16 (f);
    const int channels = le16 (f + 2);
    const auto rate = (juce::int64) le32 (f + 4);
    const int blockAlign = le16 (f + 12);
    const int bits = le16 (f + 14);
    if (format == 0xfffe)
    {
        if (length < 40)
            return "its extensible format chunk is too short";
        const int validBits = le16 (f + 18);
        if (validBits > bits)
            return "it claims more valid bits than its samples hold";
        format = le16 (f + 24); // the sub-format's leading tag
    }
    if (format != 1 && format != 3)
        return "its sample format " + juce::String (format) + " is not PCM or floating point";
    if (channels < 1 || channels > maxChannels)
        return "it claims " + juce::String (channels) + " channels";
    if (rate < minSampleRate || rate > maxSampleRate)
        return "it claims a sample rate of " + juce::String (rate) + " Hz";
    const bool bitsFit = format == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32) : (bits == 32 || bits == 64);
    if (! bitsFit)
        return "it claims " + juce::String (bits) + "-bit samples";
    if (blockAlign != channels * bits / 8)
        return "its block size " + juce::String (blockAlign) + " does not match " + juce::String (channels) + " channels of "
             + juce::String (bits) + " bits";
    return {};
}

// Sub-chunks of an "adtl" list must fit inside it and hold their fixed fields.
juce::String checkAdtl (juce::InputStream& in, juce::int64 listEnd)
{
    Reader r { in };
    while (in.getPosition() + 8 <= listEnd)
    {
        juce::uint32 type = 0, length = 0;
        if (! r.u32 (type) || ! r.u32 (length))
            return "its cue list is cut short";
        const auto end = in.getPosition() + (juce::int64) length + (length & 1);
        if (end > listEnd + (length & 1))
            return "a cue label reaches past its list";
        if ((type == tag ("labl") || type == tag ("note")) && length < 4)
            return "a cue label is too short";
        if (type == tag ("ltxt") && length < 20)
            return "a cue region is too short";
        in.setPosition (end);
    }
    return {};
}

juce::String checkWav (juce::InputStream& in, juce::int64 fileSize)
{
    Reader r { in };
    juce::uint32 first = 0, riffSize = 0, wave = 0;
    if (! r.u32 (first) || ! r.u32 (riffSize) || ! r.u32 (wave) || wave != tag ("WAVE"))
        return "it is not a WAVE file";
    const bool rf64 = first == tag ("RF64");
    juce::int64 end = rf64 ? fileSize : juce::jmin (fileSize, (juce::int64) riffSize + 8);
    juce::uint64 rf64DataLength = 0;
    if (rf64)
    {
        juce::uint32 type = 0, length = 0;
        juce::uint8 ds64[28];
        if (! r.u32 (type) || type != tag ("ds64") || ! r.u32 (length) || length < 28 || ! r.read (ds64, 28))
            return "its RF64 size chunk is missing or too short";
        rf64DataLength = le64 (ds64 + 8);
        in.setPosition (20 + (juce::int64) length + (length & 1));
    }

    bool haveFormat = false, haveData = false;
    for (int chunk = 0; in.getPosition() + 8 <= end; ++chunk)
    {
        if (chunk >= maxChunks)
            return "it holds more than " + juce::String (maxChunks) + " chunks";
        juce::uint32 type = 0, length32 = 0;
        if (! r.u32 (type) || ! r.u32 (length32))
            return "a chunk header is cut short";
        const auto start = in.getPosition();
        juce::uint64 length = length32;
        if (rf64 && type == tag ("data") && length32 == 0xffffffffu)
            length = rf64DataLength;
        // The last chunk may lack its pad byte (some programs write that; the copy repairs it).
        if (length > (juce::uint64) (fileSize - start))
            return type == tag ("data") ? juce::String ("its audio data is cut short") : juce::String ("a chunk reaches past the end of the file");
        const auto chunkEnd = start + (juce::int64) length + (juce::int64) (length & 1);

        if (type == tag ("fmt "))
        {
            if (haveFormat)
                return "it has two format chunks";
            juce::HeapBlock<juce::uint8> body ((size_t) juce::jmin<juce::uint64> (length, 64) + 1, true);
            if (! r.read (body.get(), (int) juce::jmin<juce::uint64> (length, 64)))
                return "its format chunk is cut short";
            if (const auto problem = checkFormat (body.get(), (juce::uint32) length); problem.isNotEmpty())
                return problem;
            haveFormat = true;
        }
        else if (type == tag ("data"))
        {
            if (! haveFormat)
                return "its audio data comes before its format";
            haveData = true;
        }
        else if (type == tag ("LIST") && length >= 4)
        {
            juce::uint32 listType = 0;
            if (! r.u32 (listType))
                return "a list chunk is cut short";
            if (listType == tag ("adtl"))
                if (const auto problem = checkAdtl (in, start + (juce::int64) length); problem.isNotEmpty())
                    return problem;
        }
        in.setPosition (chunkEnd);
    }
    if (! haveFormat)
        return "it has no format chunk";
    if (! haveData)
        return "it has no audio data chunk";
    return {};
}

juce::uint16 be16 (const juce::uint8* p) { return (juce::uint16) ((p[0] << 8) | p[1]); }
juce::uint32 be32 (const juce::uint8* p) { return ((juce::uint32) be16 (p) << 16) | be16 (p + 2); }

// The rate of an AIFF common chunk as JUCE's reader decodes its 80-bit number; -1 where that
// reader gives up on it.
juce::int64 aiffRate (const juce::uint8* extended)
{
    if ((extended[0] & 0x80) != 0 || extended[0] <= 0x3f || extended[0] > 0x40 || (extended[0] == 0x40 && extended[1] > 0x1c))
        return -1;
    return (juce::int64) (be32 (extended + 2) >> (16414 - be16 (extended)));
}

juce::String checkAiffCommon (const juce::uint8* c, juce::uint32 length)
{
    if (length < 18 || (length > 18 && length < 22))
        return "its common chunk is too short";
    const int channels = (juce::int16) be16 (c);
    const int bits = (juce::int16) be16 (c + 6);
    const auto rate = aiffRate (c + 8);
    bool floating = false;
    if (length > 18)
    {
        const auto compression = juce::String::fromUTF8 ((const char*) c + 18, 4);
        floating = compression == "fl32" || compression == "FL32";
        if (! floating && compression != "NONE" && compression != "twos" && compression != "sowt")
            return "its compression \"" + compression + "\" is not supported";
    }
    if (channels < 1 || channels > maxChannels)
        return "it claims " + juce::String (channels) + " channels";
    if (rate < minSampleRate || rate > maxSampleRate)
        return "it claims a sample rate of " + juce::String (rate) + " Hz";
    const bool bitsFit = floating ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (! bitsFit)
        return "it claims " + juce::String (bits) + "-bit samples";
    return {};
}

// Bytes the AIFF reader alone is offered (see formatsToTry), read from the stream's start, where
// it is left.
bool isAiff (juce::InputStream& in)
{
    juce::uint8 head[12];
    const bool aiff = in.setPosition (0) && in.read (head, 12) == 12 && std::memcmp (head, "FORM", 4) == 0
                      && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    in.setPosition (0);
    return aiff;
}

// JUCE's AIFF reader trusts its header as its WAV reader does: a frame of no bytes divides by
// zero, a frame wider than its read buffer never advances, and a chunk's claimed size is
// allocated as it stands.
juce::String checkAiff (juce::InputStream& in, juce::int64 fileSize)
{
    juce::uint8 head[12];
    if (in.read (head, 12) != 12)
        return "it is not an AIFF file";
    const auto end = juce::jmin (fileSize, (juce::int64) be32 (head + 4) + 8);

    bool haveCommon = false, haveData = false;
    for (int chunk = 0; in.getPosition() + 8 <= end; ++chunk)
    {
        if (chunk >= maxChunks)
            return "it holds more than " + juce::String (maxChunks) + " chunks";
        juce::uint8 header[8];
        if (in.read (header, 8) != 8)
            return "a chunk header is cut short";
        const auto length = be32 (header + 4);
        const auto start = in.getPosition();
        const bool data = std::memcmp (header, "SSND", 4) == 0;
        if ((juce::int64) length > fileSize - start)
            return data ? juce::String ("its audio data is cut short") : juce::String ("a chunk reaches past the end of the file");

        if (std::memcmp (header, "COMM", 4) == 0)
        {
            if (haveCommon)
                return "it has two common chunks";
            juce::uint8 body[22] = {};
            const int wanted = (int) juce::jmin<juce::uint32> (length, (juce::uint32) sizeof (body));
            if (in.read (body, wanted) != wanted)
                return "its common chunk is cut short";
            if (const auto problem = checkAiffCommon (body, length); problem.isNotEmpty())
                return problem;
            haveCommon = true;
        }
        else if (data)
        {
            if (! haveCommon)
                return "its audio data comes before its format";
            juce::uint8 offset[4];
            if (length < 8 || in.read (offset, 4) != 4)
                return "its audio data chunk is too short";
            if (be32 (offset) > length - 8)
                return "its audio data starts past its chunk";
            haveData = true;
        }
        in.setPosition (start + (juce::int64) length + (juce::int64) (length & 1));
    }
    if (! haveCommon)
        return "it has no common chunk";
    if (! haveData)
        return "it has no audio data chunk";
    return {};
}

// Where a FLAC stream starts: after an ID3 tag when one comes first (its size is syncsafe); -1
// when the bytes are no FLAC stream. Read from the stream's start, where it is left.
juce::int64 flacStart (juce::InputStream& in)
{
    juce::uint8 head[10] = {};
    const auto got = in.setPosition (0) ? in.read (head, 10) : 0;
    juce::int64 start = 0;
    if (got == 10 && std::memcmp (head, "ID3", 3) == 0)
        start = 10 + (juce::int64) (((head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f));
    char magic[4] = {};
    const bool flac = in.setPosition (start) && in.read (magic, 4) == 4 && std::memcmp (magic, "fLaC", 4) == 0;
    in.setPosition (0);
    return flac ? start : -1;
}

// JUCE's FLAC reader takes the stream's length from its header and gives silence for whatever
// its frames do not hold: a 42-byte file may claim hours, and a copy of it would be hours of
// silence. A frame takes at least this many bytes (header, a constant subframe, CRC) and holds
// at most a block of 65536 samples.
constexpr juce::int64 minFlacFrameBytes = 10;
constexpr juce::int64 maxFlacBlockFrames = 65536;

juce::String checkFlac (juce::InputStream& in, juce::int64 fileSize, juce::int64 start)
{
    in.setPosition (start + 4);
    bool last = false, haveInfo = false;
    juce::uint64 claimed = 0;
    for (int block = 0; ! last; ++block)
    {
        if (block >= maxChunks)
            return "it holds more than " + juce::String (maxChunks) + " metadata blocks";
        juce::uint8 header[4];
        if (in.read (header, 4) != 4)
            return "its metadata is cut short";
        last = (header[0] & 0x80) != 0;
        const auto length = (juce::int64) ((header[1] << 16) | (header[2] << 8) | header[3]);
        const auto at = in.getPosition();
        if (length > fileSize - at)
            return "a metadata block reaches past the end of the file";
        if ((header[0] & 0x7f) == 0)
        {
            juce::uint8 info[34];
            if (length < 34 || in.read (info, 34) != 34)
                return "its stream info is too short";
            juce::uint64 packed = 0;
            for (int i = 10; i < 18; ++i)
                packed = (packed << 8) | info[i];
            claimed = packed & ((juce::uint64 (1) << 36) - 1);
            haveInfo = true;
        }
        in.setPosition (at + length);
    }
    if (! haveInfo)
        return "it has no stream info";
    const auto most = (fileSize - in.getPosition()) / minFlacFrameBytes * maxFlacBlockFrames;
    if (claimed > (juce::uint64) most)
        return "it claims " + juce::String ((juce::int64) claimed) + " samples but its " + juce::String (fileSize - in.getPosition())
             + " bytes of audio hold at most " + juce::String (most);
    return {};
}

// One open file read by both the header check and the reader. Every byte the check read is
// kept and served again from memory to whoever reads that range later, so what the reader
// decodes is what was checked, even when the file changes in place meanwhile. Reads past the
// end the file had when opened give silence rather than less data.
class PinnedStream final : public juce::InputStream
{
public:
    explicit PinnedStream (std::unique_ptr<juce::InputStream> source) : inner (std::move (source)), length (inner->getTotalLength()) {}

    void stopPinning() { pinning = false; }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, length, newPosition);
        return position == newPosition;
    }

    int read (void* destination, int bytes) override
    {
        const auto wanted = (int) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, bytes), length - position);
        if (wanted == 0)
            return 0;
        auto* target = static_cast<char*> (destination);
        int got = inner->setPosition (position) ? inner->read (target, wanted) : 0;
        std::memset (target + juce::jmax (0, got), 0, (size_t) (wanted - juce::jmax (0, got)));
        overlayPinned (position, target, wanted);
        if (pinning)
            pin (position, target, wanted);
        position += wanted;
        return wanted;
    }

private:
    // Pinned ranges never overlap: a new one swallows those it touches.
    void overlayPinned (juce::int64 start, char* target, int count) const
    {
        const auto end = start + count;
        auto it = pinned.upper_bound (start);
        if (it != pinned.begin())
            --it;
        for (; it != pinned.end() && it->first < end; ++it)
        {
            const auto rangeEnd = it->first + (juce::int64) it->second.size();
            const auto from = juce::jmax (start, it->first), to = juce::jmin (end, rangeEnd);
            if (from < to)
                std::memcpy (target + (from - start), it->second.data() + (from - it->first), (size_t) (to - from));
        }
    }

    void pin (juce::int64 start, const char* bytes, int count)
    {
        auto first = start, last = start + count;
        auto it = pinned.upper_bound (start);
        if (it != pinned.begin())
            --it;
        std::vector<std::pair<juce::int64, std::vector<char>>> touched;
        while (it != pinned.end() && it->first <= last)
        {
            if (it->first + (juce::int64) it->second.size() >= first)
            {
                first = juce::jmin (first, it->first);
                last = juce::jmax (last, it->first + (juce::int64) it->second.size());
                touched.emplace_back (it->first, std::move (it->second));
                it = pinned.erase (it);
            }
            else
                ++it;
        }
        std::vector<char> merged ((size_t) (last - first));
        for (const auto& [at, data] : touched)
            std::memcpy (merged.data() + (at - first), data.data(), data.size());
        std::memcpy (merged.data() + (start - first), bytes, (size_t) count);
        pinned.emplace (first, std::move (merged));
    }

    std::unique_ptr<juce::InputStream> inner;
    juce::int64 length;
    juce::int64 position = 0;
    bool pinning = true;
    std::map<juce::int64, std::vector<char>> pinned;
};

// JUCE's Ogg reader takes its length from the position the last page states and gives silence
// for whatever the packets do not hold. A Vorbis packet takes at least two bytes with its
// lacing and decodes at most 4096 samples: a stream claiming more than that per byte lies.
constexpr juce::int64 maxVorbisFramesPerByte = 2048;

juce::String oggLengthProblem (juce::AudioFormatReader& reader)
{
    if (reader.getFormatName() != "Ogg-Vorbis file" || reader.input == nullptr)
        return {};
    const auto bytes = reader.input->getTotalLength();
    const auto most = bytes * maxVorbisFramesPerByte;
    if (reader.lengthInSamples <= most)
        return {};
    return "it claims " + juce::String (reader.lengthInSamples) + " samples but its " + juce::String (bytes) + " bytes hold at most "
         + juce::String (most);
}

juce::String problemOf (vexmora::platform::FileFailure failure)
{
    using vexmora::platform::FileFailure;
    switch (failure)
    {
        case FileFailure::missing: return "it does not exist";
        case FileFailure::notRegular: return "it is not a regular file";
        case FileFailure::noPermission: return "it may not be read";
        case FileFailure::nameTooLong: return "its path is too long";
        case FileFailure::none:
        case FileFailure::diskFull:
        case FileFailure::other: break;
    }
    return "it cannot be opened";
}

// The checked stream, positioned at its start and no longer pinning; nullptr with the reason
// when the file cannot be opened or its WAV header is refused.
std::unique_ptr<PinnedStream> openChecked (const juce::File& file, juce::String& problem, vexmora::platform::FileFailure* failure)
{
    auto opened = vexmora::platform::openRegularFileForReading (file);
    if (failure != nullptr)
        *failure = opened.failure;
    if (opened.stream == nullptr)
    {
        problem = problemOf (opened.failure);
        return nullptr;
    }
    auto stream = std::make_unique<PinnedStream> (std::move (opened.stream));
    char magic[4] = {};
    // Shorter than any format: the readers refuse it on their own.
    const bool got = stream->read (magic, 4) == 4;
    stream->setPosition (0);
    if (got && (std::memcmp (magic, "RIFF", 4) == 0 || std::memcmp (magic, "RF64", 4) == 0))
        problem = checkWav (*stream, stream->getTotalLength());
    else if (got && std::memcmp (magic, "FORM", 4) == 0 && isAiff (*stream))
        problem = checkAiff (*stream, stream->getTotalLength());
    else if (const auto flac = got ? flacStart (*stream) : -1; flac >= 0)
        problem = checkFlac (*stream, stream->getTotalLength(), flac);
    if (problem.isNotEmpty())
        return nullptr;
    stream->stopPinning();
    stream->setPosition (0);
    return stream;
}
// The readers that may be offered the file, by its first bytes. Offering any file to every
// reader lets the FLAC reader, which hunts through the whole stream for its sync code, read a
// huge file of something else to its end on the calling thread: a format known by its leading
// bytes goes to its own reader only, and other files only to readers not known that way.
std::vector<juce::AudioFormat*> formatsToTry (juce::AudioFormatManager& formats, juce::InputStream& stream)
{
    juce::uint8 head[12] = {};
    stream.setPosition (0);
    const auto got = stream.read (head, (int) sizeof (head));
    const auto startsWith = [&] (const char* magic, int at = 0)
    { return got >= at + 4 && std::memcmp (head + at, magic, 4) == 0; };

    const char* name = nullptr;
    if (startsWith ("RIFF") || startsWith ("RF64"))
        name = "WAV file";
    else if (isAiff (stream))
        name = "AIFF file";
    else if (startsWith ("OggS"))
        name = "Ogg-Vorbis file";
    else if (flacStart (stream) >= 0) // an ID3 tag may stand before a FLAC stream
        name = "FLAC file";

    static const juce::StringArray knownByTheirBytes { "WAV file", "AIFF file", "FLAC file", "Ogg-Vorbis file" };
    std::vector<juce::AudioFormat*> chosen;
    for (auto* format : formats)
        if (name != nullptr ? format->getFormatName() == name : ! knownByTheirBytes.contains (format->getFormatName()))
            chosen.push_back (format);
    return chosen;
}
} // namespace

juce::String wavHeaderProblem (const juce::File& file)
{
    juce::String problem;
    openChecked (file, problem, nullptr);
    return problem;
}

std::unique_ptr<juce::AudioFormatReader> openAudioReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                          juce::String* problem, vexmora::platform::FileFailure* failure)
{
    juce::String refused;
    auto stream = openChecked (file, refused, failure);
    if (stream == nullptr)
    {
        if (problem != nullptr)
            *problem = refused;
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (auto* format : formatsToTry (formats, *stream))
    {
        stream->setPosition (0);
        reader.reset (format->createReaderFor (stream.get(), false));
        if (reader != nullptr)
        {
            stream.release(); // the reader owns it now
            break;
        }
    }
    if (reader == nullptr)
    {
        if (problem != nullptr)
            *problem = "no reader knows its format";
        return nullptr;
    }
    if (const auto claim = oggLengthProblem (*reader); claim.isNotEmpty())
    {
        if (problem != nullptr)
            *problem = claim;
        return nullptr;
    }
    return reader;
}

