// Crafted audio through the real program: each kind of file a user or another program may leave
// in a Set's folder, set as the Dub, as the Guide and selected for EDIT with the stand-in
// device. The program answers each command, names a file it refuses and keeps running; what
// each row answered and how long it took is printed as a table (the answers are asserted, the
// times only shown).

#include "real-program-support.h"

#include "support/crafted-audio.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

using namespace alignflow_test;
using namespace vexmora::test::crafted;

namespace
{
juce::AudioBuffer<float> sine (int channels, int frames, float odd = 0.0f)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.25f * std::sin ((float) i * 0.05f + (float) c));
    if (odd != 0.0f)
        for (int i = frames / 3; i < frames / 3 + 100; ++i)
            audio.setSample (0, i, i % 2 == 0 ? odd : -odd);
    return audio;
}

Bytes asFile (juce::AudioFormat&& format, const juce::AudioBuffer<float>& audio, int bits)
{
    return encoded (std::move (format), audio, 0, 48000.0, {}, bits);
}

// The same stream under another serial number, every page's CRC made again.
Bytes withSerial (Bytes bytes, std::uint32_t serial)
{
    for (size_t at = 0; at + 27 <= bytes.size();)
    {
        size_t size = 27 + bytes[at + 26];
        for (size_t i = 0; i < bytes[at + 26]; ++i)
            size += bytes[at + 27 + i];
        for (int i = 0; i < 4; ++i)
            bytes[at + 14 + (size_t) i] = (std::uint8_t) (serial >> (8 * i));
        stampOggCrc (bytes, at, size);
        at += size;
    }
    return bytes;
}

// The stream's identification header made to state that many channels. libvorbis's encoder
// leaks under the leak checker for six channels; the import refuses the chain from its headers
// alone, so no decoder reads the audio that does not match them.
Bytes statingChannels (Bytes bytes, int channels)
{
    const size_t body = 27 + bytes[26];
    bytes[body + 11] = (std::uint8_t) channels;
    stampOggCrc (bytes, 0, body + bytes[27]);
    return bytes;
}

// A WAV whose data chunk states the size a recorder leaves until it has finished the file.
Bytes wavStillRecording()
{
    auto bytes = asFile (juce::WavAudioFormat(), sine (1, 48000), 16);
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = (size_t) bytes[at + 4] | (size_t) bytes[at + 5] << 8 | (size_t) bytes[at + 6] << 16 | (size_t) bytes[at + 7] << 24;
        if (std::memcmp (bytes.data() + at, "data", 4) == 0)
        {
            std::fill (bytes.begin() + (long) at + 4, bytes.begin() + (long) at + 8, 0xff);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return bytes;
}

// Whole audio data, then a chunk of the kind given whose stated size runs past the file's end.
Bytes wavWithCutTrailingChunk (const char* type)
{
    auto bytes = asFile (juce::WavAudioFormat(), sine (2, 24000), 24);
    const char* const text = "<BWFXML><IXML_VERSION>1.5</IXML_VERSION>";
    bytes.insert (bytes.end(), type, type + 4);
    for (const auto b : { 0x00, 0x10, 0x00, 0x00 }) // 4096 bytes stated
        bytes.push_back ((std::uint8_t) b);
    bytes.insert (bytes.end(), text, text + std::strlen (text));
    const auto riffSize = bytes.size() - 8;
    for (int i = 0; i < 4; ++i)
        bytes[4 + (size_t) i] = (std::uint8_t) (riffSize >> (8 * i));
    return bytes;
}

// One kind of crafted file and what the program is to answer for it.
struct Kind
{
    const char* id; // the test's name
    const char* name;
    const char* fileName;
    std::function<Bytes()> make;
    const char* refusal = nullptr; // a fragment of every refusal; none: each command succeeds
    // Replaced by an AIFF and back, over and over, while it is used: each command either takes
    // one whole version or refuses with a sentence (a slow build may never find the file still
    // between two reads; Windows may find it gone, or held by the rename, for a moment).
    bool swappedWithAiff = false;
};

void PrintTo (const Kind& kind, std::ostream* out) { *out << kind.name; }

struct RealProgramCraftedAudio : ::testing::TestWithParam<Kind>, AlignDeviceRuns
{
    juce::String region = "/vxprobe" + juce::String (vexmora::test::currentProcessId()) + "-" + juce::String (portBase);

    void SetUp() override
    {
        // EDIT's stand-in editor, as its search would have found it.
        const auto settings = vexmora::storage::applicationSettingsFolder();
        ASSERT_TRUE (settings.createDirectory());
        const auto editor = vexmora::test::buildFolder().getChildFile ("vst3/StandinAraEditor.vst3");
        ASSERT_TRUE (editor.isDirectory());
        ASSERT_TRUE (settings.getChildFile ("ara-editors.json")
                         .replaceWithText (R"({"editors":[{"id":"ara.standin-editor","name":"Stand-in ARA Editor","vendor":"Vexmora Stand-ins",)"
                                           R"("version":"1.0.0","path":)"
                                           + juce::JSON::toString (editor.getFullPathName()) + R"(,"araClass":"Stand-in ARA Editor"}]})"));
        ASSERT_TRUE (setFolder().createDirectory());
        ASSERT_TRUE (startProgram ({ "VEXMORA_EDIT_REGION=" + region }, "probe-device"));
    }

    void TearDown() override
    {
        stopLeaseHolder();
        for (int request = 0; program != nullptr && request < 3; ++request)
        {
            program->terminate();
            if (program->waitForExit (5000) != -2)
                break;
        }
    }

    // The Set: a sound clip and the crafted one, on two tracks.
    void writeSetWith (const juce::String& craftedFile)
    {
        vexmora::test::writeWav (setFolder().getChildFile ("good.wav"), sine (1, 48000), 48000.0, 16);
        const auto clip = [] (const char* name, const juce::String& file, int track) {
            return R"({"name":")" + juce::String (name) + R"(","track":"T)" + juce::String (track) + R"(","trackIndex":)" + juce::String (track)
                   + R"(,"file":)" + juce::JSON::toString (file) + R"(,"startBeats":0,"lengthBeats":2,"sampleRate":48000})";
        };
        vexmora::test::writeText (setFile(), R"({"sessionId":"probe","sampleRate":48000,"bitDepth":16,"tempo":120,"projectPath":)"
                                                 + juce::JSON::toString (setFolder().getChildFile ("Song.als").getFullPathName()) + R"(,"clips":[)"
                                                 + clip ("Good", "good.wav", 0) + "," + clip ("Crafted", craftedFile, 1) + "]}");
    }

    struct Answer
    {
        juce::var reply;
        double seconds = 0.0;
    };

    // One run of the device; the last reply to the command, and how long the run took.
    Answer timed (const juce::StringArray& actions, const juce::String& cmd)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto replies = run (actions);
        return { last (replies, cmd), (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 };
    }

    juce::String sanitizerReport() const
    {
        const auto error = program->standardError();
        for (const char* mark : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer" })
            if (error.contains (mark))
                return error.fromFirstOccurrenceOf (mark, true, false).upToFirstOccurrenceOf ("\n", false, false);
        return {};
    }
};

// Rewrites the file as the WAV and as the AIFF in turn (each written whole under another name,
// then renamed over it) until stopped.
struct Swapper
{
    std::atomic<bool> stop { false };
    std::thread thread;

    Swapper (const juce::File& file, const Bytes& wav, const Bytes& aiff)
        : thread ([this, file, wav, aiff] {
              for (int n = 0; ! stop; ++n)
              {
                  const auto& bytes = n % 2 == 0 ? aiff : wav;
                  const auto next = file.getSiblingFile (file.getFileName() + ".next");
                  next.replaceWithData (bytes.data(), bytes.size());
                  next.moveFileTo (file);
                  std::this_thread::sleep_for (std::chrono::milliseconds (3));
              }
          })
    {
    }

    ~Swapper()
    {
        stop = true;
        thread.join();
    }
};
Bytes stereoOgg() { return vorbis (2, 48000.0, 9000); }
Bytes monoOgg() { return vorbis (1, 48000.0, 9000); }
Bytes twentySecondsOgg() { return vorbis (2, 48000.0, 48000 * 20); }
const char* const notNumbers = "holds samples that are not numbers";

// One row per kind, each its own test, so that a slow row (the large comments under the
// sanitizer) has a time limit of its own and the rows run side by side.
std::vector<Kind> craftedKinds()
{
    return {
        { "OggChainTwoThenOneChannel", "Ogg chain, 2 then 1 channel", "chain-2-1.ogg", [] { return joined ({ stereoOgg(), monoOgg() }); }, "chain-2-1.ogg" },
        { "OggChainSixOneTwoChannels", "Ogg chain, 6, 1, then 2 channels", "chain-6-1-2.ogg",
          [] { return joined ({ statingChannels (stereoOgg(), 6), monoOgg(), stereoOgg() }); }, "chain-6-1-2.ogg" },
        { "OggChainRateChange", "Ogg chain, 48 then 8 kHz", "chain-rate.ogg", [] { return joined ({ monoOgg(), vorbis (1, 8000.0, 2000) }); }, "chain-rate.ogg" },
        { "OggMultiplexed", "3,000 multiplexed Ogg streams", "grouped.ogg",
          [] {
              const auto one = vorbis (1, 48000.0, 480);
              std::vector<Bytes> streams;
              for (std::uint32_t n = 0; n < 3000; ++n)
                  streams.push_back (withSerial (one, 0x1000 + n));
              return multiplexed (streams);
          },
          "grouped.ogg" },
        { "AiffNamedWav", "AIFF named .wav", "aiff.wav", [] { return asFile (juce::AiffAudioFormat(), sine (2, 48000), 24); } },
        { "FlacNamedWav", "FLAC named .wav", "flac.wav", [] { return asFile (juce::FlacAudioFormat(), sine (1, 48000), 16); } },
        { "OggNamedWav", "Ogg named .wav", "ogg.wav", [] { return stereoOgg(); } },
        { "FloatWavWithNaN", "float WAV with NaN", "nan.wav",
          [] { return asFile (juce::WavAudioFormat(), sine (2, 48000, std::numeric_limits<float>::quiet_NaN()), 32); }, notNumbers },
        { "FloatWavWithInfinities", "float WAV with infinities", "inf.wav",
          [] { return asFile (juce::WavAudioFormat(), sine (1, 48000, std::numeric_limits<float>::infinity()), 32); }, notNumbers },
        { "OggHugeComment", "100 MB Ogg comment", "comment.ogg", [] { return oggWithHugeComment (100); } },
        { "OggGranulesUnset", "Ogg granule positions all -1", "granule-unset.ogg",
          [] { return oggWithGranules (twentySecondsOgg(), [] (size_t, std::uint64_t) { return ~0ull; }); }, "granule-unset.ogg" },
        // Rising from a huge start: the reader's length is the difference, and the audio is whole.
        { "OggGranulesHuge", "Ogg granule positions huge", "granule-huge.ogg",
          [] { return oggWithGranules (twentySecondsOgg(), [] (size_t page, std::uint64_t) { return page < 3 ? 0ull : (1ull << 62) + page; }); } },
        { "OggGranulesBackwards", "Ogg granule positions going backwards", "granule-back.ogg",
          [] {
              const auto longer = twentySecondsOgg();
              const auto pageCount = oggPages (longer).size();
              return oggWithGranules (longer, [pageCount] (size_t page, std::uint64_t) { return page < 3 ? 0ull : (std::uint64_t) (pageCount - page) * 4096; });
          },
          "granule-back.ogg" },
        { "OggCommentAndGranulesUnset", "20 MB Ogg comment, no sample position on any page", "comment-unset.ogg",
          [] { return oggWithGranules (oggWithHugeComment (20), [] (size_t, std::uint64_t) { return ~0ull; }); }, "comment-unset.ogg" },
        { "WavStillRecording", "WAV data size 0xFFFFFFFF", "recording.wav", [] { return wavStillRecording(); }, "Consolidate the clip in Live" },
        { "WavCutBextAfterData", "cut-short bext after whole data", "bext.wav", [] { return wavWithCutTrailingChunk ("bext"); } },
        { "WavCutIxmlAfterData", "cut-short iXML after whole data", "ixml.wav", [] { return wavWithCutTrailingChunk ("iXML"); } },
        { "WavSwappedWithAiff", "WAV replaced by an AIFF during the import", "swapped.wav", [] { return asFile (juce::WavAudioFormat(), sine (2, 96000), 16); }, nullptr,
          true },
    };
}
} // namespace

TEST_P (RealProgramCraftedAudio, IsAnsweredAndTheProgramKeepsRunning)
{
    const auto& kind = GetParam();
    writeSetWith ("good.wav");
    ASSERT_TRUE ((bool) last (run ({ "edit", "setGuide", "Good" }), "setGuide")["ok"]) << lastOutput << logText();
    juce::StringArray table { "kind | command | answer | seconds | sanitizer" };
    const auto file = setFolder().getChildFile (kind.fileName);
    {
        const auto bytes = kind.make();
        ASSERT_FALSE (bytes.empty());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }
    writeSetWith (kind.fileName);
    std::unique_ptr<Swapper> swapper;
    if (kind.swappedWithAiff)
    {
        const auto bytes = kind.make();
        swapper = std::make_unique<Swapper> (file, bytes, asFile (juce::AiffAudioFormat(), sine (2, 96000), 24));
    }

    // EDIT first: ALIGN's Guide and Dub are not EDIT's to open. The clip then becomes the Guide
    // while it is still the Dub, and VocAlign still holds the pair it loaded.
    const std::pair<const char*, Answer> answers[] = {
        { "editSelectClip", timed ({ "edit-select", "Crafted", "edit-close" }, "editSelectClip") },
        { "setDub", timed ({ "edit", "setDub", "Crafted" }, "setDub") },
        { "setGuide", timed ({ "edit", "setGuide", "Crafted" }, "setGuide") },
    };
    swapper.reset();
    const auto report = sanitizerReport();
    for (const auto& line : juce::StringArray::fromLines (logText()))
        if (line.contains ("Could not import") && line.contains (kind.fileName))
            table.add ("  log: " + line.fromFirstOccurrenceOf (" ", false, false));
    for (const auto& [cmd, answer] : answers)
    {
        SCOPED_TRACE (cmd);
        const auto error = answer.reply["error"].toString();
        table.add (juce::String (kind.name) + " | " + cmd + " | " + (answer.reply.isObject() ? ((bool) answer.reply["ok"] ? "ok" : error) : "no answer") + " | "
                   + juce::String (answer.seconds, 2) + " | " + report);
        ASSERT_TRUE (answer.reply.isObject()) << lastOutput << program->standardError();
        if (kind.swappedWithAiff)
        {
            EXPECT_TRUE ((bool) answer.reply["ok"] || error.endsWith (".")) << error;
        }
        else if (kind.refusal == nullptr)
        {
            EXPECT_TRUE ((bool) answer.reply["ok"]) << error << "\n"
                                                    << logText();
        }
        else
        {
            EXPECT_FALSE ((bool) answer.reply["ok"]);
            EXPECT_TRUE (error.contains (kind.refusal)) << error;
        }
    }
    EXPECT_EQ (program->waitForExit (0), -2) << program->standardError();
    EXPECT_EQ (report, juce::String());
    // The program still takes a sound Guide after it.
    EXPECT_TRUE ((bool) last (run ({ "edit", "setGuide", "Good" }), "setGuide")["ok"]) << lastOutput << logText();
    std::cout << table.joinIntoString ("\n") << std::endl;
}

INSTANTIATE_TEST_SUITE_P (Kinds, RealProgramCraftedAudio, ::testing::ValuesIn (craftedKinds()),
                          [] (const ::testing::TestParamInfo<Kind>& row) { return std::string (row.param.id); });
