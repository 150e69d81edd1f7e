#include "storage/audio-layout.h"

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace vexmora::storage
{
namespace
{
// Real files hold a handful of chunks; a file of millions of tiny ones is not audio.
constexpr int maxChunks = 4096;
constexpr juce::int64 minSampleRate = 1000;
constexpr juce::int64 maxSampleRate = 1536000;
// Beyond what any recorder writes; working files have their own, lower limit when written.
constexpr int maxChannels = 256;

juce::uint16 le16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 le32 (const juce::uint8* p) { return (juce::uint32) le16 (p) | ((juce::uint32) le16 (p + 2) << 16); }
juce::uint64 le64 (const juce::uint8* p) { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }
juce::uint16 be16 (const juce::uint8* p) { return (juce::uint16) ((p[0] << 8) | p[1]); }
juce::uint32 be32 (const juce::uint8* p) { return ((juce::uint32) be16 (p) << 16) | be16 (p + 2); }

bool readBytes (juce::InputStream& in, void* target, int bytes) { return in.read (target, bytes) == bytes; }

bool readLe32 (juce::InputStream& in, juce::uint32& value)
{
    juce::uint8 b[4];
    if (! readBytes (in, b, 4))
        return false;
    value = le32 (b);
    return true;
}

juce::String tooMany (juce::uint64 count, const char* what)
{
    return "it holds " + juce::String ((juce::int64) count) + " " + what + " (at most " + juce::String (maxMarkers) + " are read)";
}

// A chunk's type as text, its four letters where they are printable.
juce::String chunkName (juce::uint32 type)
{
    juce::String name;
    for (int i = 0; i < 4; ++i)
    {
        const auto c = (juce::juce_wchar) ((type >> (8 * i)) & 0xffu);
        name << (c >= 0x20 && c < 0x7f ? juce::String::charToString (c) : juce::String ("?"));
    }
    return "\"" + name + "\"";
}

juce::String checkRate (juce::int64 rate)
{
    if (rate < minSampleRate || rate > maxSampleRate)
        return "it claims a sample rate of " + juce::String (rate) + " Hz";
    return {};
}

juce::String checkChannels (int channels)
{
    if (channels < 1 || channels > maxChannels)
        return "it claims " + juce::String (channels) + " channels";
    return {};
}

juce::String checkFormat (const juce::uint8* f, juce::uint64 length, AudioLayout& layout)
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
    if (auto problem = checkChannels (channels); problem.isNotEmpty())
        return problem;
    if (auto problem = checkRate (rate); problem.isNotEmpty())
        return problem;
    const bool bitsFit = format == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32) : (bits == 32 || bits == 64);
    if (! bitsFit)
        return "it claims " + juce::String (bits) + "-bit samples";
    if (blockAlign != channels * bits / 8)
        return "its block size " + juce::String (blockAlign) + " does not match " + juce::String (channels) + " channels of "
               + juce::String (bits) + " bits";
    layout.channels = channels;
    layout.sampleRate = rate;
    layout.bits = bits;
    layout.floating = format == 3;
    return {};
}

// Sub-chunks of an "adtl" list must fit inside it and hold their fixed fields; only so many.
juce::String checkAdtl (juce::InputStream& in, juce::int64 listEnd)
{
    juce::uint32 entries = 0;
    while (in.getPosition() + 8 <= listEnd)
    {
        juce::uint32 type = 0, length = 0;
        if (! readLe32 (in, type) || ! readLe32 (in, length))
            return "its cue list is cut short";
        const auto end = in.getPosition() + (juce::int64) length + (length & 1);
        if (end > listEnd + (length & 1))
            return "a cue label reaches past its list";
        if ((type == chunkTag ("labl") || type == chunkTag ("note")) && length < 4)
            return "a cue label is too short";
        if (type == chunkTag ("ltxt") && length < 20)
            return "a cue region is too short";
        if (++entries > maxMarkers)
            return "its cue list holds more than " + juce::String (maxMarkers) + " labels";
        in.setPosition (end);
    }
    return {};
}

// The count a metadata chunk starts its table with (at `at` in its body), refused beyond the bound.
juce::String checkCount (juce::InputStream& in, const RiffChunk& chunk, int at, const char* what)
{
    if (chunk.size < (juce::uint64) at + 4)
        return {};
    juce::uint32 count = 0;
    if (! in.setPosition (chunk.start + at) || ! readLe32 (in, count))
        return "a chunk header is cut short";
    return count > maxMarkers ? tooMany (count, what) : juce::String();
}
} // namespace

juce::String walkWavChunks (juce::InputStream& in, const std::function<juce::String (const RiffChunk&)>& visit)
{
    const auto fileSize = in.getTotalLength();
    juce::uint32 first = 0, riffSize = 0, wave = 0;
    if (! in.setPosition (0) || ! readLe32 (in, first) || ! readLe32 (in, riffSize) || ! readLe32 (in, wave) || wave != chunkTag ("WAVE")
        || (first != chunkTag ("RIFF") && first != chunkTag ("RF64")))
        return "it is not a WAVE file";
    const bool rf64 = first == chunkTag ("RF64");
    const juce::int64 end = rf64 ? fileSize : juce::jmin (fileSize, (juce::int64) riffSize + 8);
    juce::uint64 rf64DataSize = 0;
    if (rf64)
    {
        juce::uint32 type = 0, length = 0;
        juce::uint8 ds64[28];
        if (! readLe32 (in, type) || type != chunkTag ("ds64") || ! readLe32 (in, length) || length < 28 || ! readBytes (in, ds64, 28))
            return "its RF64 size chunk is missing or too short";
        rf64DataSize = le64 (ds64 + 8);
        in.setPosition (20 + (juce::int64) length + (length & 1));
    }

    bool sawData = false;
    for (int count = 0; in.getPosition() + 8 <= end; ++count)
    {
        if (count >= maxChunks)
            return "it holds more than " + juce::String (maxChunks) + " chunks";
        RiffChunk chunk;
        if (! readLe32 (in, chunk.type) || ! readLe32 (in, chunk.ownSize))
            return "a chunk header is cut short";
        chunk.start = in.getPosition();
        chunk.size = chunk.ownSize;
        if (rf64 && chunk.type == chunkTag ("data"))
        {
            // Readers take an RF64 file's data size from "ds64" whatever the chunk says: a chunk
            // size of its own that differs would hide the rest of the file from one of them.
            if (chunk.ownSize != rf64SizeInDs64 && chunk.ownSize != rf64DataSize)
                return "its audio data chunk states " + juce::String (chunk.ownSize) + " bytes but its RF64 size chunk states "
                       + juce::String ((juce::int64) rf64DataSize);
            chunk.size = rf64DataSize;
        }
        if (chunk.type == chunkTag ("data"))
        {
            // Readers differ on which of two they play: the one heard may not be the one shown.
            if (sawData)
                return "it has two audio data chunks";
            sawData = true;
        }
        if (auto problem = visit (chunk); problem.isNotEmpty())
            return problem;
        // The last chunk may lack its pad byte (some programs write that; the copy repairs it).
        if (chunk.size > (juce::uint64) (fileSize - chunk.start))
            break;
        in.setPosition (chunk.start + (juce::int64) chunk.size + (juce::int64) (chunk.size & 1));
    }
    return {};
}

// A recorder states this data size until it has finished the file.
const char* const recordingUnfinished = "its audio data has no size yet (it states 0xFFFFFFFF bytes): it is a recording still being written";

juce::String readWavLayout (juce::InputStream& in, AudioLayout& layout)
{
    const auto fileSize = in.getTotalLength();
    bool haveFormat = false, haveData = false;
    juce::int64 dataBytes = 0;
    juce::uint32 first = 0;
    const bool rf64 = in.setPosition (0) && readLe32 (in, first) && first == chunkTag ("RF64");
    juce::int64 walked = 12; // where the walk stopped
    auto problem = walkWavChunks (in, [&] (const RiffChunk& chunk) -> juce::String {
        walked = chunk.start + (juce::int64) chunk.size + (juce::int64) (chunk.size & 1);
        const bool data = chunk.type == chunkTag ("data");
        if (chunk.size > (juce::uint64) (fileSize - chunk.start))
        {
            if (data && ! rf64 && chunk.ownSize == rf64SizeInDs64)
                return recordingUnfinished;
            if (data)
                return "its audio data is cut short";
            // Metadata cut short after whole audio: the audio is read, the rest of the file not.
            if (haveData && chunk.type != chunkTag ("fmt "))
            {
                layout.trailingDamage = "its " + chunkName (chunk.type) + " chunk after the audio reaches past the end of the file";
                return {};
            }
            return "a chunk reaches past the end of the file";
        }
        if (chunk.type == chunkTag ("fmt "))
        {
            if (haveFormat)
                return "it has two format chunks";
            juce::uint8 body[65] = {};
            const auto wanted = (int) juce::jmin<juce::uint64> (chunk.size, 64);
            if (! readBytes (in, body, wanted))
                return "its format chunk is cut short";
            haveFormat = true;
            return checkFormat (body, chunk.size, layout);
        }
        if (data)
        {
            if (! haveFormat)
                return "its audio data comes before its format";
            haveData = true;
            layout.dataStart = chunk.start;
            dataBytes = (juce::int64) chunk.size;
            return {};
        }
        if (chunk.type == chunkTag ("cue "))
            return checkCount (in, chunk, 0, "cue points");
        if (chunk.type == chunkTag ("smpl"))
            return checkCount (in, chunk, 28, "sampler loops");
        if (chunk.type == chunkTag ("LIST") && chunk.size >= 4)
        {
            juce::uint32 listType = 0;
            if (! readLe32 (in, listType))
                return "a list chunk is cut short";
            if (listType == chunkTag ("adtl"))
                return checkAdtl (in, chunk.start + (juce::int64) chunk.size);
        }
        return {};
    });
    if (problem.isNotEmpty())
        return problem;
    if (! haveFormat)
        return "it has no format chunk";
    if (! haveData)
    {
        // A RIFF size made from the unset data size wraps round and ends before the data chunk.
        juce::uint32 type = 0, size = 0;
        if (in.setPosition (walked) && readLe32 (in, type) && readLe32 (in, size) && type == chunkTag ("data") && size == rf64SizeInDs64)
            return recordingUnfinished;
        return "it has no audio data chunk";
    }
    layout.container = rf64 ? AudioContainer::rf64 : AudioContainer::wav;
    layout.frames = dataBytes / layout.frameBytes();
    return {};
}

namespace
{
// The rate of an AIFF common chunk as JUCE's reader decodes its 80-bit number; -1 where that
// reader gives up on it.
juce::int64 aiffRate (const juce::uint8* extended)
{
    if ((extended[0] & 0x80) != 0 || extended[0] <= 0x3f || extended[0] > 0x40 || (extended[0] == 0x40 && extended[1] > 0x1c))
        return -1;
    return (juce::int64) (be32 (extended + 2) >> (16414 - be16 (extended)));
}

juce::String checkAiffCommon (const juce::uint8* c, juce::uint32 length, AudioLayout& layout, juce::int64& claimedFrames)
{
    if (length < 18 || (length > 18 && length < 22))
        return "its common chunk is too short";
    const int channels = (juce::int16) be16 (c);
    const int bits = (juce::int16) be16 (c + 6);
    const auto rate = aiffRate (c + 8);
    bool floating = false, littleEndian = false;
    if (length > 18)
    {
        const auto compression = juce::String::fromUTF8 ((const char*) c + 18, 4);
        floating = compression == "fl32" || compression == "FL32";
        littleEndian = compression == "sowt";
        if (! floating && ! littleEndian && compression != "NONE" && compression != "twos")
            return "its compression \"" + compression + "\" is not supported";
    }
    if (auto problem = checkChannels (channels); problem.isNotEmpty())
        return problem;
    if (auto problem = checkRate (rate); problem.isNotEmpty())
        return problem;
    const bool bitsFit = floating ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (! bitsFit)
        return "it claims " + juce::String (bits) + "-bit samples";
    layout.channels = channels;
    layout.bits = bits;
    layout.sampleRate = rate;
    layout.floating = floating;
    layout.littleEndian = littleEndian;
    std::memcpy (layout.aiffRate, c + 8, sizeof (layout.aiffRate));
    claimedFrames = be32 (c + 2);
    return {};
}

bool isAiff (juce::InputStream& in)
{
    juce::uint8 head[12];
    return in.setPosition (0) && in.read (head, 12) == 12 && std::memcmp (head, "FORM", 4) == 0
           && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
}

juce::String readAiffLayout (juce::InputStream& in, AudioLayout& layout)
{
    const auto fileSize = in.getTotalLength();
    juce::uint8 head[12];
    if (! in.setPosition (0) || in.read (head, 12) != 12)
        return "it is not an AIFF file";
    const auto end = juce::jmin (fileSize, (juce::int64) be32 (head + 4) + 8);

    bool haveCommon = false, haveData = false;
    juce::int64 claimedFrames = 0, dataBytes = 0;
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
            if (const auto problem = checkAiffCommon (body, length, layout, claimedFrames); problem.isNotEmpty())
                return problem;
            haveCommon = true;
        }
        else if (data)
        {
            if (! haveCommon)
                return "its audio data comes before its format";
            if (haveData)
                return "it has two audio data chunks";
            juce::uint8 offset[4];
            if (length < 8 || in.read (offset, 4) != 4)
                return "its audio data chunk is too short";
            if (be32 (offset) > length - 8)
                return "its audio data starts past its chunk";
            layout.dataStart = start + 8 + be32 (offset);
            dataBytes = (juce::int64) length - 8 - be32 (offset);
            haveData = true;
        }
        else if (std::memcmp (header, "MARK", 4) == 0 && length >= 2)
        {
            juce::uint8 count[2];
            if (in.read (count, 2) != 2)
                return "a chunk header is cut short";
            if (be16 (count) > maxMarkers)
                return tooMany (be16 (count), "markers");
        }
        in.setPosition (start + (juce::int64) length + (juce::int64) (length & 1));
    }
    if (! haveCommon)
        return "it has no common chunk";
    if (! haveData)
        return "it has no audio data chunk";
    layout.container = AudioContainer::aiff;
    // As many frames as the common chunk claims and the sample bytes hold.
    layout.frames = juce::jmin (claimedFrames, dataBytes / layout.frameBytes());
    return {};
}

// Where a FLAC stream starts: after an ID3 tag when one comes first (its size is syncsafe); -1
// when the bytes are no FLAC stream.
juce::int64 flacStart (juce::InputStream& in)
{
    juce::uint8 head[10] = {};
    const auto got = in.setPosition (0) ? in.read (head, 10) : 0;
    juce::int64 start = 0;
    if (got == 10 && std::memcmp (head, "ID3", 3) == 0)
        start = 10 + (juce::int64) (((head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f));
    char magic[4] = {};
    const bool flac = in.setPosition (start) && in.read (magic, 4) == 4 && std::memcmp (magic, "fLaC", 4) == 0;
    return flac ? start : -1;
}

// A frame takes at least this many bytes (header, a constant subframe, CRC) and holds at most a
// block of 65536 samples.
constexpr juce::int64 minFlacFrameBytes = 10;
constexpr juce::int64 maxFlacBlockFrames = 65536;
// The largest frame the format allows (65535 samples of 8 channels of 32 bits, and headers).
constexpr juce::int64 maxFlacFrameBytes = 65536 * 8 * 4 + 4096;
// Candidate frame headers at the end of a stream tried before it is taken as cut short: real
// audio rarely holds even one false one.
constexpr int maxFlacTailCandidates = 16;

juce::uint8 crc8 (const juce::uint8* p, size_t n)
{
    juce::uint8 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

juce::uint16 crc16 (const juce::uint8* p, size_t n)
{
    static const auto table = [] {
        std::array<juce::uint16, 256> t {};
        for (int i = 0; i < 256; ++i)
        {
            auto crc = (juce::uint16) (i << 8);
            for (int b = 0; b < 8; ++b)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
            t[(size_t) i] = crc;
        }
        return t;
    }();
    juce::uint16 crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (juce::uint16) ((crc << 8) ^ table[(size_t) ((crc >> 8) ^ p[i])]);
    return crc;
}

// A frame header at p (n bytes to the end): the first sample it holds and its block size, when
// its fields and CRC are valid.
bool parseFlacFrameHeader (const juce::uint8* p, size_t n, int fixedBlock, juce::int64& firstSample, juce::int64& blockSize)
{
    if (n < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
        return false;
    const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0f;
    const int channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3 || (p[3] & 1) != 0)
        return false;
    // The frame or sample number, coded as UTF-8 stretched to 36 bits.
    size_t at = 4;
    int extra = 0;
    juce::uint64 number = p[at];
    if ((number & 0x80) == 0)
        extra = 0;
    else if ((number & 0xe0) == 0xc0)
    {
        extra = 1;
        number &= 0x1f;
    }
    else if ((number & 0xf0) == 0xe0)
    {
        extra = 2;
        number &= 0x0f;
    }
    else if ((number & 0xf8) == 0xf0)
    {
        extra = 3;
        number &= 0x07;
    }
    else if ((number & 0xfc) == 0xf8)
    {
        extra = 4;
        number &= 0x03;
    }
    else if ((number & 0xfe) == 0xfc)
    {
        extra = 5;
        number &= 0x01;
    }
    else if (number == 0xfe)
    {
        extra = 6;
        number = 0;
    }
    else
        return false;
    ++at;
    for (int i = 0; i < extra; ++i, ++at)
    {
        if (at >= n || (p[at] & 0xc0) != 0x80)
            return false;
        number = (number << 6) | (p[at] & 0x3f);
    }
    if (blockCode == 1)
        blockSize = 192;
    else if (blockCode <= 5)
        blockSize = 576 << (blockCode - 2);
    else if (blockCode == 6)
    {
        if (at + 1 > n)
            return false;
        blockSize = p[at++] + 1;
    }
    else if (blockCode == 7)
    {
        if (at + 2 > n)
            return false;
        blockSize = be16 (p + at) + 1;
        at += 2;
    }
    else
        blockSize = 256 << (blockCode - 8);
    at += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14 ? 2 : 0);
    if (at + 1 > n || crc8 (p, at) != p[at])
        return false;
    const bool variable = (p[1] & 1) != 0;
    firstSample = variable ? (juce::int64) number : (juce::int64) number * fixedBlock;
    return true;
}

// The end, in samples, of the stream's last frame when that frame is whole (its CRC covers it up
// to the last bytes of the file); -1 when no whole frame ends the file: the stream is cut short.
juce::int64 flacLastFrameEnd (juce::InputStream& in, juce::int64 audioStart, juce::int64 fileSize, int fixedBlock, juce::int64 maxFrame)
{
    // Some taggers append an ID3v1 tag to any file.
    juce::uint8 tag[3] = {};
    if (fileSize - audioStart > 128 && in.setPosition (fileSize - 128) && in.read (tag, 3) == 3 && std::memcmp (tag, "TAG", 3) == 0)
        fileSize -= 128;
    const auto window = juce::jmin (fileSize - audioStart, maxFrame > 0 ? maxFrame + 64 : maxFlacFrameBytes);
    if (window < 8)
        return -1;
    std::vector<juce::uint8> tail ((size_t) window);
    if (! in.setPosition (fileSize - window) || in.read (tail.data(), (int) window) != (int) window)
        return -1;
    int tried = 0;
    for (auto at = (juce::int64) window - 8; at >= 0 && tried < maxFlacTailCandidates; --at)
    {
        juce::int64 first = 0, block = 0;
        const auto* p = tail.data() + at;
        const auto n = (size_t) (window - at);
        if (! parseFlacFrameHeader (p, n, fixedBlock, first, block))
            continue;
        ++tried;
        if (crc16 (p, n - 2) == be16 (p + n - 2))
            return first + block;
    }
    return -1;
}

juce::String readFlacLayout (juce::InputStream& in, juce::int64 start, AudioLayout& layout)
{
    const auto fileSize = in.getTotalLength();
    in.setPosition (start + 4);
    bool last = false, haveInfo = false;
    juce::uint64 claimed = 0;
    int fixedBlock = 0;
    juce::int64 maxFrame = 0;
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
            fixedBlock = be16 (info);
            maxFrame = (juce::int64) ((info[7] << 16) | (info[8] << 8) | info[9]);
            layout.sampleRate = (juce::int64) ((info[10] << 12) | (info[11] << 4) | (info[12] >> 4));
            layout.channels = ((info[12] >> 1) & 7) + 1;
            layout.bits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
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
    const auto audioStart = in.getPosition();
    const auto audioBytes = fileSize - audioStart;
    const auto most = audioBytes / minFlacFrameBytes * maxFlacBlockFrames;
    if (claimed > (juce::uint64) most)
        return "it claims " + juce::String ((juce::int64) claimed) + " samples but its " + juce::String (audioBytes)
               + " bytes of audio hold at most " + juce::String (most);
    // Its reader gives silence for whatever its frames do not hold: the last frame must be whole
    // and reach the length the stream claims.
    const auto held = flacLastFrameEnd (in, audioStart, fileSize, fixedBlock, maxFrame);
    if (held < 0)
        return "its audio is cut short: its last frame is not whole";
    if (claimed > (juce::uint64) held)
        return "its audio is cut short: its frames hold " + juce::String (held) + " of the " + juce::String ((juce::int64) claimed)
               + " samples it claims";
    layout.container = AudioContainer::flac;
    layout.frames = claimed > 0 ? (juce::int64) claimed : held; // no length claimed: its reader counts the frames
    return {};
}
constexpr juce::uint64 digestPrime = (1ull << 61) - 1;

juce::uint64 reduced (juce::uint64 x)
{
    x = (x & digestPrime) + (x >> 61);
    return x >= digestPrime ? x - digestPrime : x;
}

// a * b modulo 2^61 - 1 for a, b below it, in 64-bit halves (2^61 is 1 there, 2^64 is 8).
juce::uint64 timesModPrime (juce::uint64 a, juce::uint64 b)
{
    const auto a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const auto low = a0 * b0, middle = a0 * b1 + a1 * b0, high = a1 * b1;
    return reduced ((high << 3) + (middle >> 29) + ((middle & 0x1fffffffu) << 32) + (low >> 61) + (low & digestPrime));
}

// The largest Ogg page: its header, 255 lacing values and 255 segments of 255 bytes.
constexpr juce::int64 maxOggPageBytes = 27 + 255 + 255 * 255;

// Four bytes a step (one table per byte's place): every byte of every page is checked, and a
// byte at a time made the walk of a large file take seconds.
juce::uint32 oggCrc (const juce::uint8* p, size_t n, size_t crcAt)
{
    using Tables = std::array<std::array<juce::uint32, 256>, 4>;
    static const auto tables = [] {
        Tables t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto crc = i << 24;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
            t[0][i] = crc;
        }
        for (size_t k = 1; k < 4; ++k)
            for (size_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        return t;
    }();
    const auto byte = [] (juce::uint32 crc, juce::uint8 b) { return (crc << 8) ^ tables[0][((crc >> 24) ^ b) & 0xff]; };
    const auto run = [&] (juce::uint32 crc, const juce::uint8* from, size_t count) {
        for (; count >= 4; from += 4, count -= 4)
        {
            crc ^= (juce::uint32) from[0] << 24 | (juce::uint32) from[1] << 16 | (juce::uint32) from[2] << 8 | from[3];
            crc = tables[3][crc >> 24] ^ tables[2][(crc >> 16) & 0xff] ^ tables[1][(crc >> 8) & 0xff] ^ tables[0][crc & 0xff];
        }
        for (; count > 0; ++from, --count)
            crc = byte (crc, *from);
        return crc;
    };
    // The page's own CRC field counts as zeros.
    const auto fieldStart = juce::jmin (crcAt, n), fieldEnd = juce::jmin (crcAt + 4, n);
    auto crc = run (0, p, fieldStart);
    for (auto i = fieldStart; i < fieldEnd; ++i)
        crc = byte (crc, 0);
    return run (crc, p + fieldEnd, n - fieldEnd);
}

// A stream of pages walked one by one, each checked whole (lacing and CRC). Bounded: a page is
// at most maxOggPageBytes, and only so many pages are walked.
constexpr juce::int64 maxOggPages = 4000000;
// The walked bytes are digested in runs of whole pages of about this size: what the reader is
// later served is read a run at a time and compared, holding one run.
constexpr juce::int64 oggRunBytes = 1 << 20;
// The comment header is of no use here and its reader holds it whole, twice over: one larger
// than this is left out of what the reader is given.
constexpr juce::int64 oggCommentSkipBytes = 65536;
// A setup header holds the codebooks: a few kilobytes in real files.
constexpr size_t maxOggSetupBytes = 1 << 20;

const char* const oggNotWhole = "its audio is cut short: its last page is not whole";

juce::String oggFormat (int channels, juce::int64 rate)
{
    return juce::String (channels) + (channels == 1 ? " channel" : " channels") + " at " + juce::String (rate) + " Hz";
}

// One logical Vorbis stream of a chain, as its pages arrive.
struct OggLink
{
    juce::uint32 serial = 0;
    int packets = 0;         // completed packets: identification, comment, setup, then audio
    juce::int64 pending = 0; // bytes of the packet still being assembled
    juce::int64 commentBytes = 0;
    std::vector<juce::uint8> setup;
    bool setupHeld = true;
    juce::int64 headerStart = -1; // the first page after the identification page
    juce::uint32 headerSequence = 0;
    int headerPages = 0;
    juce::int64 granule = 0; // the last sample position a page of the link stated
};

void putLe32 (juce::uint8* p, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (juce::uint8) (v >> (8 * i));
}

// The link's comment and setup pages made again with an empty comment: as many pages as the
// original (empty ones at the end) with the same sequence numbers, so the reader sees no gap.
// Empty when the packets do not fit in that many pages.
std::vector<juce::uint8> oggHeaderPagesWithoutComment (const OggLink& link)
{
    static const juce::uint8 emptyComment[] = { 3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    std::vector<juce::uint8> body (emptyComment, emptyComment + sizeof (emptyComment));
    body.insert (body.end(), link.setup.begin(), link.setup.end());
    std::vector<juce::uint8> lacing;
    for (const size_t packet : { sizeof (emptyComment), link.setup.size() })
    {
        lacing.insert (lacing.end(), packet / 255, 255);
        lacing.push_back ((juce::uint8) (packet % 255));
    }
    std::vector<juce::uint8> pages;
    size_t segment = 0, bodyAt = 0;
    bool continued = false;
    for (int page = 0; page < link.headerPages; ++page)
    {
        const auto count = juce::jmin<size_t> (255, lacing.size() - segment);
        size_t bytes = 0;
        bool packetEnds = false;
        for (size_t i = 0; i < count; ++i)
        {
            bytes += lacing[segment + i];
            packetEnds = packetEnds || lacing[segment + i] < 255;
        }
        const auto at = pages.size();
        pages.resize (at + 27 + count + bytes, 0);
        auto* p = pages.data() + at;
        std::memcpy (p, "OggS", 4);
        p[5] = continued ? 1 : 0;
        const juce::uint64 granule = packetEnds ? 0 : ~(juce::uint64) 0;
        for (int i = 0; i < 8; ++i)
            p[6 + i] = (juce::uint8) (granule >> (8 * i));
        putLe32 (p + 14, link.serial);
        putLe32 (p + 18, link.headerSequence + (juce::uint32) page);
        p[26] = (juce::uint8) count;
        std::memcpy (p + 27, lacing.data() + segment, count);
        std::memcpy (p + 27 + count, body.data() + bodyAt, bytes);
        putLe32 (p + 22, oggCrc (p, 27 + count + bytes, 22));
        if (count > 0)
            continued = lacing[segment + count - 1] == 255;
        segment += count;
        bodyAt += bytes;
    }
    return segment == lacing.size() ? pages : std::vector<juce::uint8>();
}

// Walks every page. The readers keep the channels and rate of the first link and play every
// link as if it had them: only one logical Vorbis stream is read, chained links only where both
// stay the same, and a stream of several at once (multiplexed) not at all. The file must end in
// a whole page that ends its stream, or its reader gives silence for what is missing.
juce::String readOggLayout (juce::InputStream& source, AudioLayout& layout, const std::function<bool()>& keepGoing)
{
    const auto fileSize = source.getTotalLength();
    juce::BufferedInputStream in (source, 1 << 16);
    std::vector<juce::uint8> page ((size_t) maxOggPageBytes);
    OggLink link;
    std::random_device device;
    layout.oggDigestKey = 1 + ((juce::uint64) device() << 32 | device()) % (digestPrime - 1);
    AudioRunDigest run (layout.oggDigestKey);
    bool open = false;
    int links = 0;
    juce::int64 at = 0;
    for (juce::int64 pages = 0; at < fileSize; ++pages)
    {
        if (pages >= maxOggPages)
            return "it holds more than " + juce::String (maxOggPages) + " pages";
        auto* p = page.data();
        if (! in.setPosition (at) || in.read (p, 27) != 27)
            return oggNotWhole;
        if (std::memcmp (p, "OggS", 4) != 0 || p[4] != 0)
            return "it holds bytes that are no Ogg page at byte " + juce::String (at);
        const int segments = p[26];
        if (in.read (p + 27, segments) != segments)
            return oggNotWhole;
        int bodyBytes = 0;
        for (int i = 0; i < segments; ++i)
            bodyBytes += p[27 + i];
        const auto size = 27 + segments + bodyBytes;
        if (in.read (p + 27 + segments, bodyBytes) != bodyBytes)
            return oggNotWhole;
        if (oggCrc (p, (size_t) size, 22) != le32 (p + 22))
            return "its page at byte " + juce::String (at) + " is damaged";
        const auto flags = p[5];
        const auto serial = le32 (p + 14);
        const auto* body = p + 27 + segments;
        if ((flags & 0x02) != 0)
        {
            if (open)
                return "it holds several streams at once";
            if (segments < 1 || p[27] != 30 || std::memcmp (body, "\x01vorbis", 7) != 0)
                return "its stream " + juce::String (links + 1) + " is not Vorbis";
            const int channels = body[11];
            const auto rate = (juce::int64) le32 (body + 12);
            if (auto problem = checkChannels (channels); problem.isNotEmpty())
                return problem;
            if (auto problem = checkRate (rate); problem.isNotEmpty())
                return problem;
            if (links > 0 && (channels != layout.channels || rate != layout.sampleRate))
                return "its chained streams change from " + oggFormat (layout.channels, layout.sampleRate) + " to " + oggFormat (channels, rate);
            layout.channels = channels;
            layout.sampleRate = rate;
            link = {};
            link.serial = serial;
            open = true;
            ++links;
        }
        else if (! open)
            return links == 0 ? juce::String ("its first page does not start a stream")
                              : "a page follows the end of its stream at byte " + juce::String (at);
        else if (serial != link.serial)
            return "it holds several streams at once";

        const bool headerPage = link.packets >= 1 && link.packets < 3;
        if (headerPage && link.headerStart < 0)
        {
            link.headerStart = at;
            link.headerSequence = le32 (p + 18);
            // The comment begins on this page, or the pages cannot be made again without it.
            link.setupHeld = link.setupHeld && link.packets == 1 && link.pending == 0 && (flags & 0x01) == 0;
        }
        if (headerPage)
            ++link.headerPages;
        int offset = 0;
        for (int i = 0; i < segments; ++i)
        {
            const int lace = p[27 + i];
            if (link.packets == 1)
                link.commentBytes += lace;
            else if (link.packets == 2 && link.setupHeld)
            {
                if (link.setup.size() + (size_t) lace > maxOggSetupBytes)
                {
                    link.setupHeld = false;
                    link.setup = {};
                }
                else
                    link.setup.insert (link.setup.end(), body + offset, body + offset + lace);
            }
            offset += lace;
            link.pending += lace;
            if (lace < 255)
            {
                ++link.packets;
                link.pending = 0;
                // The setup header ends its page (audio starts on a page of its own): the pages
                // of comment and setup can be given to the reader again without the comment.
                if (link.packets == 3 && i == segments - 1 && link.commentBytes > oggCommentSkipBytes && link.setupHeld)
                    if (auto made = oggHeaderPagesWithoutComment (link); ! made.empty())
                        layout.oggSplices.push_back ({ link.headerStart, at + size, std::move (made) });
            }
        }
        // Each page states the samples up to its last whole packet (-1: none ends on it). The
        // reader takes a link's length from these: positions that go back, or a link that ends
        // without one, had it searching the whole file again and again, then read as no audio.
        const auto granule = (juce::int64) le64 (p + 6);
        if (granule != -1)
        {
            if (granule < link.granule)
                return "its sample positions go backwards at byte " + juce::String (at);
            link.granule = granule;
        }
        else if ((flags & 0x04) != 0)
            return "its stream " + juce::String (links) + " ends without stating its length";
        if ((flags & 0x04) != 0)
            open = false;
        at += size;
        run.add (p, (size_t) size);
        if (run.size() >= oggRunBytes || at >= fileSize)
        {
            layout.oggRuns.push_back ({ at, run.finish() });
            run = AudioRunDigest (layout.oggDigestKey);
            // A walk of a few gigabytes takes minutes: one whose answer was given stops here.
            if (keepGoing && ! keepGoing())
                return stoppedReading;
        }
    }
    if (links == 0)
        return "it holds no Ogg page";
    if (open)
        return "its audio is cut short: its last page does not end its stream";
    layout.container = AudioContainer::ogg;
    return {};
}
} // namespace

void AudioRunDigest::addWord (juce::uint64 w) { value = timesModPrime (reduced (value + w), point); }

void AudioRunDigest::add (const juce::uint8* bytes, size_t count)
{
    const auto addByte = [this] (juce::uint8 b) {
        word |= (juce::uint64) b << (8 * wordBytes);
        if (++wordBytes == 4)
        {
            addWord (word);
            word = 0;
            wordBytes = 0;
        }
    };
    size_t i = 0;
    for (; i < count && wordBytes != 0; ++i)
        addByte (bytes[i]);
    // Whole words once none is part done: the same words as a byte at a time.
    for (; i + 4 <= count; i += 4)
        addWord ((juce::uint64) bytes[i] | (juce::uint64) bytes[i + 1] << 8 | (juce::uint64) bytes[i + 2] << 16 | (juce::uint64) bytes[i + 3] << 24);
    for (; i < count; ++i)
        addByte (bytes[i]);
    length += (juce::int64) count;
}

juce::uint64 AudioRunDigest::finish() const
{
    auto copy = *this;
    if (copy.wordBytes > 0)
        copy.addWord (copy.word);
    copy.addWord ((juce::uint64) length);
    return copy.value;
}

juce::String readAudioLayout (juce::InputStream& in, AudioLayout& layout, const std::function<bool()>& keepGoing)
{
    layout = {};
    char magic[4] = {};
    // Shorter than any format: the readers refuse it on their own.
    if (! in.setPosition (0) || in.read (magic, 4) != 4)
        return {};
    if (std::memcmp (magic, "RIFF", 4) == 0 || std::memcmp (magic, "RF64", 4) == 0)
        return readWavLayout (in, layout);
    if (std::memcmp (magic, "FORM", 4) == 0 && isAiff (in))
        return readAiffLayout (in, layout);
    if (const auto flac = flacStart (in); flac >= 0)
        return readFlacLayout (in, flac, layout);
    if (std::memcmp (magic, "OggS", 4) == 0)
        return readOggLayout (in, layout, keepGoing);
    return {};
}
} // namespace vexmora::storage
