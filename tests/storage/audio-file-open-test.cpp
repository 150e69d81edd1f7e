#include "audio-fixtures.h"
#include "storage/audio-file-info.h"
#include "storage/audio-file-open.h"
#include "storage/audio-layout.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"
#include "storage/recovery-record.h"
#include "storage/waveform-overview.h"
#include "support/crafted-audio.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using vexmora::test::TempFolder;
using namespace vexmora::test::crafted;

namespace
{
// An audio file built byte by byte, so each test case can damage exactly one field: WAV
// little-endian, AIFF big-endian.
struct FileBytes
{
    std::vector<std::uint8_t> bytes;
    bool bigEndian = false;

    void u16 (std::uint32_t v)
    {
        const std::uint8_t low = (std::uint8_t) v, high = (std::uint8_t) (v >> 8);
        bytes.push_back (bigEndian ? high : low);
        bytes.push_back (bigEndian ? low : high);
    }
    void u32 (std::uint32_t v)
    {
        u16 (bigEndian ? v >> 16 : v & 0xffff);
        u16 (bigEndian ? v & 0xffff : v >> 16);
    }
    void u64 (std::uint64_t v)
    {
        u32 ((std::uint32_t) v);
        u32 ((std::uint32_t) (v >> 32));
    }
    void text (const char* t)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) t[i]);
    }
    void chunk (const char* type, const std::vector<std::uint8_t>& body, std::int64_t claimed = -1)
    {
        text (type);
        u32 ((std::uint32_t) (claimed >= 0 ? claimed : (std::int64_t) body.size()));
        bytes.insert (bytes.end(), body.begin(), body.end());
        if (body.size() % 2 != 0)
            bytes.push_back (0);
    }
    void patch32 (size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + (size_t) i] = (std::uint8_t) (v >> (8 * (bigEndian ? 3 - i : i)));
    }
};

struct Format
{
    std::uint32_t tag = 1, channels = 2, rate = 48000, bits = 16;
    std::int64_t blockAlign = -1; // -1: the right one
    std::uint32_t length = 16;
};

std::vector<std::uint8_t> fmtBody (const Format& f)
{
    FileBytes b;
    const auto align = f.blockAlign >= 0 ? (std::uint32_t) f.blockAlign : f.channels * f.bits / 8;
    b.u16 (f.tag);
    b.u16 (f.channels);
    b.u32 (f.rate);
    b.u32 (f.rate * align);
    b.u16 (align);
    b.u16 (f.bits);
    if (f.tag == 0xfffe && f.length >= 40)
    {
        b.u16 (22);     // the extension's size
        b.u16 (f.bits); // valid bits
        b.u32 (3);      // front left and right
        b.u32 (1);      // the PCM sub-format GUID
        b.u16 (0);
        b.u16 (0x10);
        for (std::uint8_t byte : { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 })
            b.bytes.push_back (byte);
    }
    b.bytes.resize (f.length, 0);
    return b.bytes;
}

std::vector<std::uint8_t> silence (size_t bytes) { return std::vector<std::uint8_t> (bytes, 0); }

// RIFF header, then the chunks the builder adds; the RIFF size is set at the end.
std::vector<std::uint8_t> wav (const std::function<void (FileBytes&)>& chunks, bool fixRiffSize = true)
{
    FileBytes b;
    b.text ("RIFF");
    b.u32 (0);
    b.text ("WAVE");
    chunks (b);
    if (fixRiffSize)
        b.patch32 (4, (std::uint32_t) (b.bytes.size() - 8));
    return b.bytes;
}

std::vector<std::uint8_t> plain (const Format& f, size_t dataBytes = 400)
{
    return wav ([&] (FileBytes& b) { b.chunk ("fmt ", fmtBody (f)); b.chunk ("data", silence (dataBytes)); });
}

// An RF64 file: "ds64" states the data size, the data chunk its own (0xffffffff: "see ds64"),
// and the builder may add chunks after the audio.
std::vector<std::uint8_t> rf64 (std::uint64_t ds64Data, std::uint32_t ownSize, const std::vector<std::uint8_t>& data,
                                const std::function<void (FileBytes&)>& after = {}, const Format& format = Format())
{
    FileBytes b;
    b.text ("RF64");
    b.u32 (0xffffffffu);
    b.text ("WAVE");
    FileBytes ds64;
    ds64.u64 (0); // the RIFF size: readers take the file's own
    ds64.u64 (ds64Data);
    ds64.u64 (ds64Data / 4);
    ds64.u32 (0);
    b.chunk ("ds64", ds64.bytes);
    b.chunk ("fmt ", fmtBody (format));
    b.chunk ("data", data, ownSize);
    if (after)
        after (b);
    return b.bytes;
}

// A table of `count` entries of `entryBytes` each, led by its count, as cue and sampler chunks
// hold them; the count may claim more entries than follow.
std::vector<std::uint8_t> countedTable (size_t lead, std::uint32_t count, size_t entries, size_t entryBytes)
{
    FileBytes b;
    b.bytes.resize (lead, 0);
    b.u32 (count);
    b.bytes.resize (b.bytes.size() + entries * entryBytes, 0);
    return b.bytes;
}

std::vector<std::uint8_t> cueChunk (std::uint32_t count, size_t entries) { return countedTable (0, count, entries, 24); }
std::vector<std::uint8_t> samplerChunk (std::uint32_t loops) { return countedTable (28, loops, loops, 24); }

std::vector<std::uint8_t> labels (size_t count)
{
    FileBytes list;
    list.text ("adtl");
    for (size_t i = 0; i < count; ++i)
        list.chunk ("labl", { 1, 0, 0, 0, 'a', 0 });
    return list.bytes;
}

// A sound 16-bit stereo file with one more chunk before its audio.
std::vector<std::uint8_t> withChunk (const char* type, const std::vector<std::uint8_t>& body)
{
    return wav ([&] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk (type, body); b.chunk ("data", silence (400)); });
}

juce::File write (const TempFolder& temp, const juce::String& name, const std::vector<std::uint8_t>& bytes)
{
    auto file = temp / name;
    EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    return file;
}

// A crafted or sound file, and what opening it says.
struct HeaderCase
{
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* problem; // nullptr: the file is read
    const char* fileName = "clip.wav";
};

// Every path that opens audio (the facts, the working copy, the overview, the comparison)
// refuses a crafted file with its reason and writes nothing; a sound one is read and copied.
void expectHeaderChecked (const HeaderCase& c)
{
    SCOPED_TRACE (c.name);
    TempFolder temp;
    const auto file = write (temp, c.fileName, c.bytes);
    juce::String problem;
    auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file, &problem);
    juce::String error;
    const bool copied = vexmora::storage::prepareWorkingCopy (file, temp / "copy.wav", 0, -1, 0.0, &error);
    if (c.problem == nullptr)
    {
        ASSERT_NE (reader, nullptr) << problem;
        EXPECT_GT (reader->lengthInSamples, 0);
        EXPECT_GT (vexmora::storage::readAudioFileInfo (file).frames, 0);
        EXPECT_TRUE (vexmora::storage::WaveformOverviewCache().compute (file).valid);
        EXPECT_TRUE (copied) << error;
        EXPECT_EQ (vexmora::storage::readAudioFileInfo (temp / "copy.wav").frames, reader->lengthInSamples);
        return;
    }
    EXPECT_EQ (reader, nullptr);
    EXPECT_TRUE (problem.contains (c.problem)) << problem;
    EXPECT_EQ (vexmora::storage::readAudioFileInfo (file).frames, 0);
    EXPECT_EQ (vexmora::storage::readAudioFileInfo (file).sampleRate, 0.0);
    EXPECT_FALSE (vexmora::storage::WaveformOverviewCache().compute (file).valid);
    EXPECT_FALSE (vexmora::storage::audioFilesMatch (file, file));
    EXPECT_FALSE (copied);
    EXPECT_EQ (error, juce::String (c.fileName) + " cannot be read: " + problem);
    EXPECT_FALSE ((temp / "copy.wav").exists());
}
} // namespace

// Crafted headers that JUCE's reader would trust are refused before it sees them, by every
// path that opens audio (the facts, the working copy, the overview); sound ones are read.
TEST (AudioFileOpen, CraftedWavHeadersAreRefusedBeforeAnyReaderSeesThem)
{
    const auto fmt = [] (std::function<void (Format&)> change) { Format f; change (f); return f; };
    const HeaderCase cases[] = {
        { "sound 16-bit stereo", plain (Format()), nullptr },
        { "sound 32-bit float mono", plain (fmt ([] (Format& f) { f.tag = 3; f.channels = 1; f.bits = 32; })), nullptr },
        { "sound extensible 24-bit", plain (fmt ([] (Format& f) { f.tag = 0xfffe; f.bits = 24; f.length = 40; })), nullptr },
        { "last chunk without its pad byte",
          wav ([&fmt] (FileBytes& b) { b.chunk ("fmt ", fmtBody (fmt ([] (Format& f) { f.channels = 1; f.bits = 8; }))); b.chunk ("data", silence (401)); b.bytes.pop_back(); }),
          nullptr },
        { "zero sample rate", plain (fmt ([] (Format& f) { f.rate = 0; })), "sample rate of 0 Hz" },
        { "huge sample rate", plain (fmt ([] (Format& f) { f.rate = 0xffffffffu; })), "sample rate of 4294967295 Hz" },
        { "zero block align", plain (fmt ([] (Format& f) { f.blockAlign = 0; })), "block size 0" },
        { "block align that does not match", plain (fmt ([] (Format& f) { f.blockAlign = 3; })), "block size 3" },
        { "zero channels", plain (fmt ([] (Format& f) { f.channels = 0; })), "0 channels" },
        { "65535 channels", plain (fmt ([] (Format& f) { f.channels = 65535; f.blockAlign = 0; })), "65535 channels" },
        { "zero bits", plain (fmt ([] (Format& f) { f.bits = 0; })), "0-bit samples" },
        { "absurd bit depth", plain (fmt ([] (Format& f) { f.bits = 4096; f.blockAlign = 0; })), "4096-bit samples" },
        { "float of 16 bits", plain (fmt ([] (Format& f) { f.tag = 3; })), "16-bit samples" },
        { "compressed format", plain (fmt ([] (Format& f) { f.tag = 0x55; })), "sample format 85" },
        { "short format chunk", plain (fmt ([] (Format& f) { f.length = 8; })), "format chunk is too short" },
        { "short extensible chunk", plain (fmt ([] (Format& f) { f.tag = 0xfffe; f.length = 18; })), "extensible format chunk is too short" },
        { "truncated data chunk",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("data", silence (100), 100000); }),
          "audio data is cut short" },
        { "chunk size past the end",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("bext", silence (16), 0x7fffffff); b.chunk ("data", silence (40)); }),
          "reaches past the end" },
        { "no data chunk", wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); }), "no audio data chunk" },
        { "a recording still being written",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("data", silence (400), 0xffffffffu); b.patch32 (4, 0xffffffffu); }, false),
          "its audio data has no size yet (it states 0xFFFFFFFF bytes): it is a recording still being written" },
        { "a recording whose RIFF size wrapped round",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("data", silence (400), 0xffffffffu); b.patch32 (4, 35); }, false),
          "it is a recording still being written" },
        { "a broadcast chunk cut short after whole audio",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("data", silence (400)); b.chunk ("bext", silence (40), 602); }),
          nullptr },
        { "an iXML chunk cut short after whole audio",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("data", silence (400)); b.chunk ("iXML", silence (7), 4000); }),
          nullptr },
        { "data before format", wav ([] (FileBytes& b) { b.chunk ("data", silence (40)); b.chunk ("fmt ", fmtBody (Format())); }),
          "before its format" },
        { "two format chunks",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("fmt ", fmtBody (Format())); b.chunk ("data", silence (40)); }),
          "two format chunks" },
        { "cue label shorter than its fields",
          wav ([] (FileBytes& b) {
              b.chunk ("fmt ", fmtBody (Format()));
              FileBytes list;
              list.text ("adtl");
              list.chunk ("ltxt", silence (4));
              b.chunk ("LIST", list.bytes);
              b.chunk ("data", silence (40));
          }),
          "cue region is too short" },
        { "RF64 whose data size passes the end",
          [] {
              FileBytes b;
              b.text ("RF64");
              b.u32 (0xffffffffu);
              b.text ("WAVE");
              FileBytes ds64;
              ds64.u64 (1000);
              ds64.u64 (0x7fffffffffffull);
              ds64.u64 (0);
              ds64.u32 (0);
              b.chunk ("ds64", ds64.bytes);
              b.chunk ("fmt ", fmtBody (Format()));
              b.chunk ("data", silence (40), 0xffffffffu);
              return b.bytes;
          }(),
          "audio data is cut short" },
        { "sound RF64", rf64 (400, 0xffffffffu, silence (400)), nullptr },
        { "RF64 whose data chunk states its size as ds64 does", rf64 (400, 400, silence (400)), nullptr },
        { "RF64 whose ds64 hides a second format behind the data chunk's own size",
          rf64 (9000, 40, silence (40), [&fmt] (FileBytes& b) { b.chunk ("fmt ", fmtBody (fmt ([] (Format& f) { f.channels = 40; }))); b.chunk ("data", silence (8000)); }),
          "its audio data chunk states 40 bytes but its RF64 size chunk states 9000" },
        { "RF64 with a second format after its audio",
          rf64 (40, 40, silence (40), [] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); }),
          "two format chunks" },
        { "RF64 whose ds64 and data chunk both claim a gigabyte", rf64 (1u << 30, 1u << 30, silence (96000)), "audio data is cut short" },
        { "two data chunks",
          wav ([] (FileBytes& b) { b.chunk ("fmt ", fmtBody (Format())); b.chunk ("data", silence (8)); b.chunk ("data", silence (4000)); }),
          "two audio data chunks" },
        { "1,024 cue points", withChunk ("cue ", cueChunk (1024, 1024)), nullptr },
        { "1,025 cue points", withChunk ("cue ", cueChunk (1025, 1025)), "it holds 1025 cue points (at most 1024 are read)" },
        { "a cue chunk claiming 200,000 points", withChunk ("cue ", cueChunk (200000, 1)), "it holds 200000 cue points" },
        { "1,024 cue labels", withChunk ("LIST", labels (1024)), nullptr },
        { "1,025 cue labels", withChunk ("LIST", labels (1025)), "its cue list holds more than 1024 labels" },
        { "1,024 sampler loops", withChunk ("smpl", samplerChunk (1024)), nullptr },
        { "1,025 sampler loops", withChunk ("smpl", samplerChunk (1025)), "it holds 1025 sampler loops" },
        { "a WAV file under another name is checked too", plain (fmt ([] (Format& f) { f.blockAlign = 0; })), "block size 0", "clip.aif" },
        { "not audio at all", std::vector<std::uint8_t> (64, 'x'), "no reader knows its format" },
    };

    for (const auto& c : cases)
        expectHeaderChecked (c);
}

namespace
{
// The 80-bit extended number of a whole rate, as AIFF stores it.
void aiffRate (FileBytes& b, std::uint32_t hz)
{
    int e = 31;
    while (e > 0 && (hz >> e) == 0)
        --e;
    b.u16 ((std::uint32_t) (16383 + e));
    b.u32 (hz << (31 - e));
    b.u32 (0);
}

struct Common
{
    std::uint32_t channels = 2, frames = 100, bits = 16, rate = 44100;
    const char* compression = nullptr; // AIFC only
};

std::vector<std::uint8_t> commBody (const Common& c)
{
    FileBytes b { {}, true };
    b.u16 (c.channels);
    b.u32 (c.frames);
    b.u16 (c.bits);
    aiffRate (b, c.rate);
    if (c.compression != nullptr)
    {
        b.text (c.compression);
        b.bytes.push_back (0); // an empty name, padded
        b.bytes.push_back (0);
    }
    return b.bytes;
}

std::vector<std::uint8_t> ssndBody (size_t sampleBytes, std::uint32_t offset = 0)
{
    FileBytes b { {}, true };
    b.u32 (offset);
    b.u32 (0);
    b.bytes.resize (8 + sampleBytes, 0);
    return b.bytes;
}

std::vector<std::uint8_t> aiff (const std::function<void (FileBytes&)>& chunks, const char* kind = "AIFF")
{
    FileBytes b { {}, true };
    b.text ("FORM");
    b.u32 (0);
    b.text (kind);
    chunks (b);
    b.patch32 (4, (std::uint32_t) (b.bytes.size() - 8));
    return b.bytes;
}

std::vector<std::uint8_t> plainAiff (const Common& c, size_t sampleBytes = 400)
{
    return aiff ([&] (FileBytes& b) { b.chunk ("COMM", commBody (c)); b.chunk ("SSND", ssndBody (sampleBytes)); },
                 c.compression != nullptr ? "AIFC" : "AIFF");
}
} // namespace

// JUCE 7.0.5's AIFF reader trusts its common chunk as its WAV reader trusts "fmt ": a frame of
// no bytes divides by zero on the first read, a frame wider than its read buffer never
// advances, and a chunk's claimed size is allocated as it stands. Such files are refused by
// every path that opens audio; sound ones are read.
TEST (AudioFileOpen, CraftedAiffHeadersAreRefusedBeforeAnyReaderSeesThem)
{
    const auto comm = [] (std::function<void (Common&)> change) { Common c; change (c); return c; };
    const HeaderCase cases[] = {
        { "sound 16-bit stereo", plainAiff (Common()), nullptr },
        { "sound little-endian AIFC", plainAiff (comm ([] (Common& c) { c.compression = "sowt"; })), nullptr },
        { "sound float AIFC", plainAiff (comm ([] (Common& c) { c.bits = 32; c.compression = "fl32"; }), 800), nullptr },
        { "no sample data, frames claimed",
          aiff ([&comm] (FileBytes& b) { b.chunk ("COMM", commBody (comm ([] (Common& c) { c.bits = 0; }))); }),
          "0-bit samples" },
        { "zero bits", plainAiff (comm ([] (Common& c) { c.bits = 0; })), "0-bit samples" },
        { "odd bits", plainAiff (comm ([] (Common& c) { c.bits = 12; })), "12-bit samples" },
        { "frame wider than the reader's buffer", plainAiff (comm ([] (Common& c) { c.channels = 4000; c.bits = 32; })), "4000 channels" },
        { "negative channel count", plainAiff (comm ([] (Common& c) { c.channels = 0xffff; })), "-1 channels" },
        { "zero channels", plainAiff (comm ([] (Common& c) { c.channels = 0; })), "0 channels" },
        { "absurd sample rate", plainAiff (comm ([] (Common& c) { c.rate = 400000000; })), "sample rate of 400000000 Hz" },
        { "tiny sample rate", plainAiff (comm ([] (Common& c) { c.rate = 3; })), "sample rate of 3 Hz" },
        { "float of 16 bits", plainAiff (comm ([] (Common& c) { c.compression = "fl32"; })), "16-bit samples" },
        { "compressed", plainAiff (comm ([] (Common& c) { c.compression = "ima4"; })), "compression" },
        { "short common chunk",
          aiff ([] (FileBytes& b) { b.chunk ("COMM", std::vector<std::uint8_t> (10, 0)); b.chunk ("SSND", ssndBody (40)); }),
          "common chunk is too short" },
        { "two common chunks",
          aiff ([] (FileBytes& b) { b.chunk ("COMM", commBody (Common())); b.chunk ("COMM", commBody (Common())); b.chunk ("SSND", ssndBody (40)); }),
          "two common chunks" },
        { "sample data before the common chunk",
          aiff ([] (FileBytes& b) { b.chunk ("SSND", ssndBody (40)); b.chunk ("COMM", commBody (Common())); }),
          "before its format" },
        { "sample data cut short",
          aiff ([] (FileBytes& b) { b.chunk ("COMM", commBody (Common())); b.chunk ("SSND", ssndBody (40), 100000); }),
          "audio data is cut short" },
        { "sample data offset past its chunk",
          aiff ([] (FileBytes& b) { b.chunk ("COMM", commBody (Common())); b.chunk ("SSND", ssndBody (40, 0x7fffffff)); }),
          "starts past its chunk" },
        { "instrument chunk claiming 4 GB",
          aiff ([] (FileBytes& b) { b.chunk ("COMM", commBody (Common())); b.chunk ("INST", std::vector<std::uint8_t> (20, 0), 0xfffffff0u); b.chunk ("SSND", ssndBody (40)); }),
          "reaches past the end" },
        { "no sample data", aiff ([] (FileBytes& b) { b.chunk ("COMM", commBody (Common())); }), "no audio data chunk" },
        { "two sample data chunks",
          aiff ([] (FileBytes& b) { b.chunk ("COMM", commBody (Common())); b.chunk ("SSND", ssndBody (40)); b.chunk ("SSND", ssndBody (4000)); }),
          "two audio data chunks" },
        { "1,025 markers claimed",
          aiff ([] (FileBytes& b) { b.chunk ("COMM", commBody (Common())); b.chunk ("MARK", { 0x04, 0x01 }); b.chunk ("SSND", ssndBody (40)); }),
          "it holds 1025 markers" },
    };

    for (auto c : cases)
    {
        c.fileName = "clip.aif";
        expectHeaderChecked (c);
    }
}

namespace
{
// 16-bit mono samples 0, 1, 2, ... as WAV (little-endian) or AIFF (big-endian) bytes.
std::vector<std::uint8_t> countingSamples (int frames, bool bigEndian)
{
    FileBytes b { {}, bigEndian };
    for (int i = 0; i < frames; ++i)
        b.u16 ((std::uint32_t) i);
    return b.bytes;
}
} // namespace

// The header is parsed once and the reader is given exactly the audio it names: chunks after the
// audio, an RF64 size, a pad byte that is missing and samples that do not fill a frame change
// nothing in what is read.
TEST (AudioFileOpen, TheReaderReadsExactlyTheAudioTheHeaderNames)
{
    const auto mono = [] { Format f; f.channels = 1; return f; }();
    const auto samples = countingSamples (100, false);
    const auto withTail = [&] (std::vector<std::uint8_t> data) {
        return wav ([&] (FileBytes& b) {
            b.chunk ("fmt ", fmtBody (mono));
            b.chunk ("data", data);
            b.chunk ("LIST", std::vector<std::uint8_t> (64, 0x7f)); // not audio: must never be heard
        });
    };
    auto unevenData = samples;
    unevenData.push_back (0x7f); // half a frame: not read
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        { "WAV with a chunk after its audio", withTail (samples) },
        { "WAV whose data ends in half a frame", withTail (unevenData) },
        { "RF64 with a chunk after its audio",
          rf64 (
              200, 0xffffffffu, samples, [] (FileBytes& b) { b.chunk ("LIST", std::vector<std::uint8_t> (64, 0x7f)); }, mono) },
        { "AIFF with an odd chunk before its format and an offset before its samples",
          aiff ([] (FileBytes& b) {
              b.chunk ("NAME", { 'o', 'd', 'd' }); // padded to four bytes, as the format wants
              b.chunk ("COMM", commBody ([] { Common c; c.channels = 1; c.frames = 100; return c; }()));
              auto sound = ssndBody (4, 4); // four bytes to skip, then the samples
              const auto counting = countingSamples (100, true);
              sound.insert (sound.end(), counting.begin(), counting.end());
              b.chunk ("SSND", sound);
          }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        juce::String problem;
        auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), write (temp, "clip.wav", c.bytes), &problem);
        ASSERT_NE (reader, nullptr) << problem;
        ASSERT_EQ (reader->lengthInSamples, 100);
        juce::AudioBuffer<float> got (1, 110);
        got.clear();
        ASSERT_TRUE (reader->read (&got, 0, 110, 0, true, false));
        for (int i = 0; i < 110; ++i)
            ASSERT_EQ (got.getSample (0, i), i < 100 ? (float) i / 32768.0f : 0.0f) << i;
    }
}

#if ! defined(_WIN32)
// Audio beyond what a 32-bit RIFF size can state reaches the reader through an RF64 header of
// its own, whole: the first and the last frame are the file's (sparse here, so no disk is used).
TEST (AudioFileOpen, AnRf64FileBeyondFourGigabytesIsReadWhole)
{
    TempFolder temp;
    constexpr std::uint64_t dataBytes = (std::uint64_t (5) << 30) + 400; // 16-bit stereo frames
    const auto head = rf64 (dataBytes, 0xffffffffu, { 0x01, 0x00, 0x02, 0x00 });
    const auto file = temp / "long.wav";
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.write (head.data(), head.size()));
        const std::uint8_t last[] = { 0x03, 0x00, 0x04, 0x00 };
        ASSERT_TRUE (out.setPosition ((juce::int64) (head.size() - 4 + dataBytes - 4)));
        ASSERT_TRUE (out.write (last, sizeof (last)));
    }
    juce::String problem;
    auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file, &problem);
    ASSERT_NE (reader, nullptr) << problem;
    const auto frames = (juce::int64) (dataBytes / 4);
    ASSERT_EQ (reader->lengthInSamples, frames);
    juce::AudioBuffer<float> got (2, 1);
    for (const auto& [frame, left, right] : { std::tuple { (juce::int64) 0, 1, 2 }, std::tuple { frames - 1, 3, 4 } })
    {
        ASSERT_TRUE (reader->read (&got, 0, 1, frame, true, true));
        EXPECT_EQ (got.getSample (0, 0), (float) left / 32768.0f) << frame;
        EXPECT_EQ (got.getSample (1, 0), (float) right / 32768.0f) << frame;
    }
}
#endif

// Files whose cost would grow with what their header claims are refused after reading a small
// part of them: tables of markers far beyond any real file, and audio sizes beyond the file.
TEST (AudioFileOpen, OutsizedClaimsAreRefusedAfterReadingLittleOfTheFile)
{
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* problem;
    } cases[] = {
        { "200,000 cue points", withChunk ("cue ", cueChunk (200000, 200000)), "it holds 200000 cue points" },
        { "200,000 cue labels", withChunk ("LIST", labels (200000)), "more than 1024 labels" },
        { "RF64 of 96 KB claiming a terabyte", rf64 (1ull << 40, 0xffffffffu, silence (96000)), "audio data is cut short" },
        { "RF64 of 96 KB whose ds64 claims 986 MB", rf64 (986000000, 96000, silence (96000)), "states 96000 bytes but its RF64 size chunk states 986000000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto file = write (temp, "clip.wav", c.bytes);
        const auto before = vexmora::test::bytesReadByThisProcess();
        juce::String problem;
        EXPECT_EQ (vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file, &problem), nullptr);
        EXPECT_TRUE (problem.contains (c.problem)) << problem;
        EXPECT_LT (vexmora::test::bytesReadByThisProcess() - before, 64 * 1024);
        EXPECT_FALSE (vexmora::storage::prepareWorkingCopy (file, temp / "copy.wav", 0, -1, 48000.0));
        EXPECT_FALSE ((temp / "copy.wav").exists());
    }
}

namespace
{
juce::AudioBuffer<float> noiseOf (int frames)
{
    juce::Random random (3);
    juce::AudioBuffer<float> b (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    return b;
}

// The 36-bit sample count of the stream info that follows "fLaC" and the block header.
std::vector<std::uint8_t> claimingSamples (std::vector<std::uint8_t> bytes, std::uint64_t samples, size_t at = 0)
{
    const size_t info = at + 8;
    for (int i = 0; i < 5; ++i)
        bytes[info + 13 + (size_t) i] = (std::uint8_t) (i == 0 ? (bytes[info + 13] & 0xf0) | ((samples >> 32) & 0x0f)
                                                               : samples >> (8 * (4 - i)));
    return bytes;
}

std::vector<std::uint8_t> behindId3 (const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> tagged { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20 };
    tagged.resize (30, 0);
    tagged.insert (tagged.end(), bytes.begin(), bytes.end());
    return tagged;
}
} // namespace

// JUCE's FLAC reader believes the sample count of the stream info and gives silence for what
// the frames do not hold: a file of a few bytes that claims minutes or hours is refused rather
// than copied as that much silence; real streams, however well they compress, are read.
TEST (AudioFileOpen, FlacStreamsClaimingMoreThanTheirBytesHoldAreRefused)
{
    const auto noise = encoded (juce::FlacAudioFormat(), noiseOf (44100));
    const auto silence = encoded (juce::FlacAudioFormat(), juce::AudioBuffer<float> (2, 44100 * 60));
    ASSERT_GT (noise.size(), 42u);
    std::vector<std::uint8_t> headerOnly (noise.begin(), noise.begin() + 42); // "fLaC" and the stream info
    headerOnly[4] |= 0x80;                                                    // as the last metadata block
    auto pastTheEnd = noise;
    pastTheEnd[5] = 0x7f; // the stream info's block claims almost 8 MB

    const HeaderCase cases[] = {
        { "sound noise", noise, nullptr },
        { "a minute of silence", silence, nullptr },
        { "sound behind an ID3 tag", behindId3 (noise), nullptr },
        { "no frames, ten minutes claimed", claimingSamples (headerOnly, 44100 * 600), "claims 26460000 samples but its 0 bytes" },
        { "no frames, the most a header can claim", claimingSamples (headerOnly, (std::uint64_t (1) << 36) - 1), "claims 68719476735 samples" },
        { "a second of frames, days claimed", claimingSamples (noise, 44100ull * 86400 * 3), "claims 11430720000 samples" },
        { "behind an ID3 tag, days claimed", behindId3 (claimingSamples (noise, 44100ull * 86400 * 3)), "claims 11430720000 samples" },
        { "stream info past the end", pastTheEnd, "reaches past the end of the file" },
        { "cut inside its last frame", std::vector<std::uint8_t> (noise.begin(), noise.end() - 1), "its audio is cut short: its last frame is not whole" },
        { "cut in half", std::vector<std::uint8_t> (noise.begin(), noise.begin() + (long) noise.size() / 2), "its last frame is not whole" },
        { "whole frames, a few more samples claimed", claimingSamples (noise, 50000),
          "its audio is cut short: its frames hold 44100 of the 50000 samples it claims" },
    };
    for (auto c : cases)
    {
        c.fileName = "clip.flac";
        expectHeaderChecked (c);
    }
}

namespace
{
// The last page states the stream's length in samples (its granule position), under the page's
// CRC, which is made again.
std::vector<std::uint8_t> oggClaimingSamples (std::vector<std::uint8_t> bytes, std::uint64_t samples)
{
    size_t page = bytes.size() - 4;
    while (page > 0 && std::memcmp (bytes.data() + page, "OggS", 4) != 0)
        --page;
    for (int i = 0; i < 8; ++i)
        bytes[page + 6 + (size_t) i] = (std::uint8_t) (samples >> (8 * i));
    const size_t segments = bytes[page + 26];
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += bytes[page + 27 + i];
    stampOggCrc (bytes, page, length);
    return bytes;
}
} // namespace

// JUCE's Ogg reader believes the length the last page states and gives silence beyond the
// packets: a stream claiming more samples than its bytes can hold is refused.
TEST (AudioFileOpen, OggStreamsClaimingMoreThanTheirBytesHoldAreRefused)
{
    const auto sound = encoded (juce::OggVorbisAudioFormat(), noiseOf (44100), 4);
    ASSERT_GT (sound.size(), 100u);
    const HeaderCase cases[] = {
        { "sound noise", sound, nullptr },
        { "the length it holds, restated", oggClaimingSamples (sound, 44100), nullptr },
        { "hours claimed", oggClaimingSamples (sound, 44100ull * 3600 * 10), "claims 1587600000 samples" },
        { "cut in half", std::vector<std::uint8_t> (sound.begin(), sound.begin() + (long) sound.size() / 2), "cut short" },
        { "cut inside its last page", std::vector<std::uint8_t> (sound.begin(), sound.end() - 10), "cut short" },
    };
    for (auto c : cases)
    {
        c.fileName = "clip.ogg";
        expectHeaderChecked (c);
    }
}

// JUCE's Ogg reader keeps the first link's channels and rate for a whole chain: a link of fewer
// channels overran its buffers, one of another rate played at the wrong speed, and streams
// multiplexed together were read as silence. Every page is walked: one Vorbis stream, links
// only of the same format.
TEST (AudioFileOpen, AnOggFileIsReadOnlyAsOneVorbisStreamOfOneFormat)
{
    const auto stereo = vorbis (2, 48000.0, 9000), mono = vorbis (1, 48000.0, 9000);
    auto damaged = joined ({ stereo, stereo });
    damaged[stereo.size() + 100] ^= 0x55; // inside the second link's first pages
    const HeaderCase cases[] = {
        { "one stream", stereo, nullptr },
        { "two links of one format", joined ({ stereo, vorbis (2, 48000.0, 5000) }), nullptr },
        { "stereo, then mono", joined ({ stereo, mono }), "its chained streams change from 2 channels at 48000 Hz to 1 channel at 48000 Hz" },
        { "mono, then stereo", joined ({ mono, stereo, mono }), "its chained streams change from 1 channel at 48000 Hz to 2 channels at 48000 Hz" },
        { "48 kHz, then 8 kHz", joined ({ mono, vorbis (1, 8000.0, 2000) }), "its chained streams change from 1 channel at 48000 Hz to 1 channel at 8000 Hz" },
        { "two streams at once", multiplexed ({ stereo, mono }), "it holds several streams at once" },
        { "a damaged page", damaged, "is damaged" },
        { "bytes between links", joined ({ stereo, std::vector<std::uint8_t> (100, 'x'), stereo }), "no Ogg page at byte" },
        { "no sample position on any page", oggWithGranules (stereo, [] (size_t, std::uint64_t) { return ~0ull; }),
          "its stream 1 ends without stating its length" },
        { "sample positions going backwards", oggWithGranules (stereo, [last = oggPages (stereo).size() - 1] (size_t page, std::uint64_t written) { return page + 1 == last ? written + 100000 : written; }),
          "its sample positions go backwards at byte" },
    };
    for (auto c : cases)
    {
        c.fileName = "clip.ogg";
        expectHeaderChecked (c);
    }
}

// A comment header is assembled whole by the reader and its comments copied again: a 100 MB one
// took a quarter of a gigabyte and ten seconds. The reader is given each link's header pages
// made again without it, and decodes the same audio.
TEST (AudioFileOpen, AnOggCommentHeaderIsLeftOutOfWhatTheReaderHolds)
{
    const auto title = juce::String::repeatedString ("t", 300000);
    const auto chain = joined ({ vorbis (2, 44100.0, 20000, title), vorbis (2, 44100.0, 7000, title) });
    TempFolder temp;
    const auto file = write (temp, "clip.ogg", chain);
    juce::String problem;
    auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file, &problem);
    ASSERT_NE (reader, nullptr) << problem;
    EXPECT_LT (reader->input->getTotalLength(), (juce::int64) chain.size() - 2 * title.length());

    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatReader> plainReader (ogg.createReaderFor (new juce::MemoryInputStream (chain.data(), chain.size(), false), true));
    ASSERT_NE (plainReader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, plainReader->lengthInSamples);
    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> got (2, frames), expected (2, frames);
    ASSERT_TRUE (reader->read (&got, 0, frames, 0, true, true));
    ASSERT_TRUE (plainReader->read (&expected, 0, frames, 0, true, true));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (got.getSample (c, i), expected.getSample (c, i)) << c << " " << i;
    EXPECT_TRUE (vexmora::storage::prepareWorkingCopy (file, temp / "copy.wav", 0, -1, 0.0));
}

namespace
{
std::vector<std::uint8_t> servedBytes (juce::InputStream& stream)
{
    std::vector<std::uint8_t> all ((size_t) stream.getTotalLength());
    stream.setPosition (0);
    const auto got = stream.read (all.data(), (int) all.size());
    all.resize ((size_t) juce::jmax (0, got));
    return all;
}
} // namespace

// A huge Ogg file is walked whole before its reader opens: an import whose answer had been given
// went on reading for half a minute. The walk asks whether anyone still waits as it goes.
TEST (AudioFileOpen, ALongOggWalkAsksWhetherItIsStillWanted)
{
    const auto chain = oggWithHugeComment (33);
    TempFolder temp;
    const auto file = write (temp, "clip.ogg", chain);
    int asked = 0;
    vexmora::storage::WorkingCopyLayout layout;
    layout.keepGoing = [&asked] { return ++asked > 0; };
    juce::String why;
    ASSERT_TRUE (vexmora::storage::prepareWorkingCopy (file, temp / "copy.wav", 0, -1, 0.0, layout, &why)) << why;
    EXPECT_GE (asked, (int) (chain.size() >> 21)); // at least every 2 MB

    layout.keepGoing = [&asked] { return ++asked < 3; };
    asked = 0;
    EXPECT_FALSE (vexmora::storage::prepareWorkingCopy (file, temp / "stopped.wav", 0, -1, 0.0, layout, &why));
    EXPECT_EQ (why, "the copy was stopped: nobody waits for it");
    EXPECT_FALSE ((temp / "stopped.wav").exists());

    // The import's look at the source before its copy stops the same way.
    asked = 0;
    EXPECT_FALSE (vexmora::storage::isValidAudioInfo (vexmora::storage::readAudioFileInfo (file, [&asked] { return ++asked < 3; })));
    EXPECT_EQ (asked, 3);
    EXPECT_TRUE (vexmora::storage::isValidAudioInfo (vexmora::storage::readAudioFileInfo (file)));
}

// Beyond what is held of an Ogg file after its walk, the reader read the file as it then stood:
// a file rewritten in place meanwhile handed the decoder pages nobody checked (a later link of
// other channels overran its buffers). It is served only the bytes the walk checked, or nothing.
// A run's digest is of its bytes, however they were handed over (the walk hands whole pages,
// the reader what it reads), and any changed byte changes it.
TEST (AudioFileOpen, ARunDigestIsTheSameForAnySplitOfItsBytes)
{
    std::vector<juce::uint8> bytes (10007);
    juce::Random random (7);
    for (auto& b : bytes)
        b = (juce::uint8) random.nextInt (256);
    const auto digestOf = [] (const std::vector<juce::uint8>& data, std::vector<size_t> steps) {
        vexmora::storage::AudioRunDigest run (12345);
        size_t at = 0;
        for (size_t k = 0; at < data.size(); ++k)
        {
            const auto step = std::min (steps[k % steps.size()], data.size() - at);
            run.add (data.data() + at, step);
            at += step;
        }
        return run.finish();
    };
    const auto whole = digestOf (bytes, { bytes.size() });
    for (const auto& steps : std::vector<std::vector<size_t>> { { 1 }, { 3 }, { 5, 2 }, { 4 }, { 4097, 1, 6 } })
        EXPECT_EQ (digestOf (bytes, steps), whole) << steps.front();
    bytes[5000] ^= 1;
    EXPECT_NE (digestOf (bytes, { 3 }), whole);
}

TEST (AudioFileOpen, AnOggFileChangedAfterItsWalkServesOnlyTheCheckedBytes)
{
    const auto chain = oggWithHugeComment (17);
    TempFolder temp;
    const auto file = write (temp, "clip.ogg", chain);
    juce::String problem;
    auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file, &problem);
    ASSERT_NE (reader, nullptr) << problem;
    // What a reader is served of the file as it was walked, from a second open: the reader's own
    // stream is only read by its decoder until it is done.
    const auto before = servedBytes (*vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file)->input);
    ASSERT_EQ ((juce::int64) before.size(), reader->input->getTotalLength());

    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatReader> plainReader (ogg.createReaderFor (new juce::MemoryInputStream (chain.data(), chain.size(), false), true));
    ASSERT_NE (plainReader, nullptr);
    const auto frames = (int) plainReader->lengthInSamples;
    juce::AudioBuffer<float> expected (2, frames);
    ASSERT_TRUE (plainReader->read (&expected, 0, frames, 0, true, true));

    {
        // In place, as a program writing the file again would: a byte of the second link's audio.
        std::FILE* f = std::fopen (file.getFullPathName().toRawUTF8(), "r+b");
        ASSERT_NE (f, nullptr);
        ASSERT_EQ (std::fseek (f, (long) chain.size() - 300, SEEK_SET), 0);
        std::fputc (chain[chain.size() - 300] ^ 0x55, f);
        std::fclose (f);
    }
    juce::AudioBuffer<float> got (2, frames);
    reader->read (&got, 0, frames, 0, true, true);
    bool same = true;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            same = same && got.getSample (c, i) == expected.getSample (c, i);
    EXPECT_TRUE (same || vexmora::storage::checkedReadProblem (*reader).isNotEmpty());

    const auto after = servedBytes (*reader->input);
    EXPECT_LT (after.size(), before.size());
    EXPECT_TRUE (std::equal (after.begin(), after.end(), before.begin()));
    EXPECT_TRUE (vexmora::storage::checkedReadProblem (*reader).contains ("it changed while it was read"))
        << vexmora::storage::checkedReadProblem (*reader);
}

// FIFOs, /dev/zero and swapping two names in one step are POSIX file system features.
#if ! defined(_WIN32)
namespace
{
// Runs the call on a thread of its own and waits up to ten seconds. A call stuck in the open of
// a FIFO is freed by opening the FIFO's other end, so the test reports it instead of hanging.
bool answersWithoutWaiting (const std::function<void()>& call, const juce::File& fifo)
{
    std::atomic<bool> done { false };
    std::thread worker ([&] { call(); done = true; });
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);
    const bool answered = done;
    while (! done && fifo != juce::File())
    {
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        juce::Thread::sleep (5);
    }
    worker.join();
    return answered;
}
} // namespace

// A path named from outside may be a FIFO, a device or a folder: every reader of audio answers
// at once, refuses it and writes nothing.
TEST (AudioFileOpen, PathsThatAreNotRegularFilesAreRefusedWithoutWaiting)
{
    TempFolder temp;
    const auto fifo = temp / "guide.wav";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = temp / "folder.wav";
    ASSERT_TRUE (folder.createDirectory());
    const juce::File device ("/dev/zero");
    const auto target = temp / "out/copy.wav";

    using Call = std::function<bool (const juce::File&)>; // true when the file was refused
    const struct
    {
        const char* name;
        Call call;
    } readers[] = {
        { "audio facts", [] (const juce::File& f) { return vexmora::storage::readAudioFileInfo (f).sampleRate == 0.0; } },
        { "reader", [] (const juce::File& f) {
             juce::String problem;
             return vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), f, &problem) == nullptr && problem == "it is not a regular file";
         } },
        { "header check", [] (const juce::File& f) { return vexmora::storage::wavHeaderProblem (f) == "it is not a regular file"; } },
        { "byte copy", [&] (const juce::File& f) {
             auto why = vexmora::platform::FileFailure::none;
             return ! vexmora::storage::copyFileChecked (f, target, &why) && why == vexmora::platform::FileFailure::notRegular;
         } },
        { "working copy", [&] (const juce::File& f) {
             juce::String why;
             return ! vexmora::storage::prepareWorkingCopy (f, target, 0, -1, 48000.0, &why) && why.isNotEmpty();
         } },
        { "working copy plan", [] (const juce::File& f) { return ! vexmora::storage::planWorkingCopy (f, 0, -1, 0.0).ok; } },
        { "peak", [] (const juce::File& f) { return vexmora::storage::measurePeak (f) == 0.0f; } },
        { "content digest", [] (const juce::File& f) { return vexmora::storage::fileContentDigest (f).isEmpty(); } },
    };
    for (const auto& path : { fifo, folder, device })
        for (const auto& r : readers)
        {
            SCOPED_TRACE (path.getFileName() + " by " + r.name);
            bool refused = false;
            EXPECT_TRUE (answersWithoutWaiting ([&] { refused = r.call (path); }, path == fifo ? fifo : juce::File()));
            EXPECT_TRUE (refused);
            EXPECT_FALSE (target.exists());
        }
}

// The header check and the reader read one open file, and the reader sees the bytes the check
// saw: a file swapped for another between them (a harmless one checked, a crafted one read), or
// rewritten in place meanwhile, can no longer reach JUCE's reader. The crafted header makes
// JUCE 7.0.5 divide INT_MIN by -1 (SIGFPE) when read unchecked. Each race runs a bounded
// number of opens, enough to meet both files many times over.
TEST (AudioFileOpen, AFileChangedBetweenCheckAndReadNeverReachesTheReader)
{
    TempFolder temp;
    Format crafted;
    crafted.rate = 0xffffffffu; // read as -1 Hz
    crafted.bits = 72;          // above 64: JUCE derives the frame size by dividing by the rate
    FileBytes craftedBytes { plain (crafted) };
    craftedBytes.patch32 (12 + 8 + 8, 0x80000000u); // bytes per second: INT_MIN
    const auto sound = plain (Format());
    ASSERT_EQ (sound.size(), craftedBytes.bytes.size());

    const auto target = temp / "clip.wav";
    const auto other = temp / "other.wav";
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> change; // one step of the other process
        juce::StringArray met;        // outcomes that must each come up ("" for a sound reader)
    } races[] = {
        { "swapped by rename",
          [&] { write (temp, "clip.wav", craftedBytes.bytes); write (temp, "other.wav", std::vector<std::uint8_t> (52, 0)); },
          [&] { ::renameat2 (AT_FDCWD, target.getFullPathName().toRawUTF8(), AT_FDCWD, other.getFullPathName().toRawUTF8(), RENAME_EXCHANGE); },
          { "no reader knows its format", "it claims a sample rate of 4294967295 Hz" } },
        { "rewritten in place",
          [&] { write (temp, "clip.wav", sound); },
          [&, flip = false]() mutable {
              // The format chunk alone, back and forth, through a handle of its own.
              const auto& bytes = (flip = ! flip) ? craftedBytes.bytes : sound;
              const int fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY);
              if (fd >= 0)
              {
                  [[maybe_unused]] const auto n = ::pwrite (fd, bytes.data() + 20, 16, 20);
                  ::close (fd);
              }
          },
          { "", "it claims a sample rate of 4294967295 Hz" } },
    };
    for (const auto& race : races)
    {
        SCOPED_TRACE (race.name);
        race.prepare();
        std::atomic<bool> stop { false };
        std::thread changer ([&] { while (! stop) race.change(); });
        std::map<juce::String, int> outcomes;
        const auto allMet = [&] { return std::all_of (race.met.begin(), race.met.end(), [&] (auto& m) { return outcomes.count (m) > 0; }); };
        for (int attempt = 0; attempt < 20000 && (attempt < 2000 || ! allMet()); ++attempt)
        {
            juce::String problem;
            auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), target, &problem);
            ++outcomes[problem];
            if (reader != nullptr)
            {
                // Whatever was read is what was checked: the sound header, whole.
                EXPECT_EQ (reader->sampleRate, 48000.0);
                EXPECT_EQ (reader->bitsPerSample, 16u);
            }
        }
        stop = true;
        changer.join();
        for (const auto& m : race.met)
            EXPECT_GT (outcomes[m], 0) << m;
    }
}
#endif

// A clip file is offered only to the reader its first bytes name. A huge file that is no audio
// (sparse here, so it costs no disk) must be refused after a glance: offered to every reader,
// the FLAC reader searched all of it for a sync code on the message thread for over a minute.
// Files of each format, also a FLAC stream behind an ID3 tag, still read.
TEST (AudioFileOpen, AHugeFileOfNoKnownFormatIsRefusedWithoutReadingIt)
{
    TempFolder temp;
    const auto sound = vexmora::test::audio::makeBuffer (2, 4800, vexmora::test::audio::rampSample);
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::AiffAudioFormat aiff;
    for (auto* format : std::initializer_list<juce::AudioFormat*> { &flac, &ogg, &aiff })
        ASSERT_TRUE (vexmora::test::writeAudioFile (*format, temp / ("sound" + format->getFileExtensions()[0]), sound, 48000.0, 16));
    juce::MemoryBlock tagged;
    const char id3[] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20 }; // a 20-byte tag
    tagged.append (id3, sizeof (id3));
    tagged.append (std::vector<char> (20, 0).data(), 20);
    juce::MemoryBlock flacBytes;
    ASSERT_TRUE ((temp / "sound.flac").loadFileAsData (flacBytes));
    tagged.append (flacBytes.getData(), flacBytes.getSize());
    ASSERT_TRUE ((temp / "tagged.flac").replaceWithData (tagged.getData(), tagged.getSize()));

    for (const auto* name : { "sound.flac", "sound.ogg", "sound.aiff", "tagged.flac" })
    {
        SCOPED_TRACE (name);
        juce::String problem;
        const auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), temp / name, &problem);
        ASSERT_NE (reader, nullptr) << problem;
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_NEAR ((double) reader->lengthInSamples, 4800.0, 64.0); // Ogg pads to its frames
    }

    constexpr juce::int64 huge = (juce::int64) 8 << 30;
    const struct
    {
        const char* name;
        juce::String head;
    } hugeFiles[] = {
        { "zeros.wav", {} },
        { "zeros.flac", {} },
        { "text.ogg", "not audio" },
        { "tag-then-zeros.flac", juce::String ("ID3\x04") + juce::String::repeatedString ("\x01", 6) }, // a tag of 2113665 bytes
    };
    for (const auto& f : hugeFiles)
    {
        SCOPED_TRACE (f.name);
        const auto file = temp / f.name;
        ASSERT_TRUE (vexmora::test::writeSparseFile (file, huge, f.head));
        const auto before = vexmora::test::bytesReadByThisProcess();
        juce::String problem;
        EXPECT_EQ (vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file, &problem), nullptr);
        EXPECT_EQ (problem, "no reader knows its format");
        EXPECT_EQ (vexmora::storage::readAudioFileInfo (file).sampleRate, 0.0);
        EXPECT_LT (vexmora::test::bytesReadByThisProcess() - before, (juce::int64) 1 << 20);
    }
}
