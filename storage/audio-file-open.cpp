#include "storage/audio-file-open.h"

#include <cstring>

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
    juce::FileInputStream& in;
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
juce::String checkAdtl (juce::FileInputStream& in, juce::int64 listEnd)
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

juce::String checkWav (juce::FileInputStream& in, juce::int64 fileSize)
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
} // namespace

juce::String wavHeaderProblem (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return "it cannot be opened";
    char magic[4] = {};
    if (in.read (magic, 4) != 4)
        return {}; // too short for any format: the readers refuse it on their own
    if (std::memcmp (magic, "RIFF", 4) != 0 && std::memcmp (magic, "RF64", 4) != 0)
        return {};
    in.setPosition (0);
    return checkWav (in, in.getTotalLength());
}

std::unique_ptr<juce::AudioFormatReader> openAudioReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                          juce::String* problem)
{
    if (! file.existsAsFile())
    {
        if (problem != nullptr)
            *problem = "it does not exist";
        return nullptr;
    }
    if (const auto refused = wavHeaderProblem (file); refused.isNotEmpty())
    {
        if (problem != nullptr)
            *problem = refused;
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr && problem != nullptr)
        *problem = "no reader knows its format";
    return reader;
}
