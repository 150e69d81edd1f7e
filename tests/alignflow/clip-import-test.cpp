#include "alignflow-test-support.h"

#include "storage/audio-file-info.h"
#include "support/audio-file-fixtures.h"
#include "support/audio-info-reads.h"
#include "support/unprivileged-run.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace alignflow_test;

namespace
{
struct ClipImport : WorkflowFixture
{
    juce::File clip (const juce::String& name) { return temp / ("clips/" + name); }

    // A WAV header whose numbers are chosen by hand (the data that follows is a few samples).
    juce::File craftedWav (const juce::String& name, int channels, int bits, juce::uint32 fmtSize, juce::uint32 dataSize)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (36 + 64);
        out.write ("WAVEfmt ", 8);
        out.writeInt ((int) fmtSize);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt (48000);
        out.writeInt (48000 * juce::jmax (1, channels) * bits / 8);
        out.writeShort ((short) (juce::jmax (1, channels) * bits / 8));
        out.writeShort ((short) bits);
        out.write ("data", 4);
        out.writeInt ((int) dataSize);
        out.writeRepeatedByte (0x11, 64);
        const auto f = clip (name);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithData (out.getData(), out.getDataSize()));
        return f;
    }

    // 0.1 s of a sine in the format, at the rate; a sample of `odd` in the middle when given.
    template <typename Format>
    juce::File encodedAs (const juce::String& name, int channels, double rate, int bits, std::optional<float> odd = {})
    {
        const int frames = (int) (rate / 10);
        juce::AudioBuffer<float> audio (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, 0.25f * std::sin ((float) i * 0.05f));
        if (odd.has_value())
            audio.setSample (channels - 1, frames / 2, *odd);
        const auto f = clip (name);
        f.getParentDirectory().createDirectory();
        Format format;
        EXPECT_TRUE (vexmora::test::writeAudioFile (format, f, audio, rate, bits));
        return f;
    }
};
} // namespace

// Every clip either imports into a working file at Live's rate or gets its sentence, and a
// refused clip leaves no working file behind.
TEST_F (ClipImport, BadAndUnusualFilesTable)
{
    const juce::String unreadable ("ALIGN could not read the Guide audio. Consolidate the clip in Live, then press Set Guide.");
    const struct
    {
        const char* name;
        std::function<juce::File()> make;
        juce::String error; // empty: imports
        int bits;
        juce::int64 frames;
    } cases[] = {
        { "missing", [&] { return clip ("nothing-here.wav"); }, "Guide audio is missing. Consolidate the clip in Live, then press Set Guide.", 0, 0 },
        { "not audio", [&] { auto f = clip ("text.wav"); vexmora::test::writeText (f, "these are words, not audio"); return f; }, unreadable, 0, 0 },
        { "empty", [&] { auto f = clip ("empty.wav"); f.getParentDirectory().createDirectory(); f.create(); return f; }, unreadable, 0, 0 },
        { "zero channels in the header", [&] { return craftedWav ("zero.wav", 0, 16, 16, 64); }, unreadable, 0, 0 },
        { "format chunk longer than the file", [&] { return craftedWav ("fmt.wav", 2, 16, 0x7ffffff0u, 64); }, unreadable, 0, 0 },
        { "non-ASCII path", [&] { auto f = clip (juce::String::fromUTF8 ("Stimme \xc3\xa4 \xe6\x97\xa5\xe6\x9c\xac.wav")); writeSine (f, 2, 4800, 48000.0); return f; },
          "", 16, 4800 },
        // A whole file at Live's rate is copied as it is.
        { "8-bit", [&] { auto f = clip ("eight.wav"); writeSine (f, 1, 4800, 48000.0, 8); return f; }, "", 8, 4800 },
        { "32-bit float", [&] { auto f = clip ("float.wav"); writeSine (f, 2, 4800, 48000.0, 32); return f; }, "", 32, 4800 },
        { "96 kHz", [&] { auto f = clip ("fast.wav"); writeSine (f, 2, 9600, 96000.0, 24); return f; }, "", 24, 4800 },
        { "44.1 kHz", [&] { auto f = clip ("cd.wav"); writeSine (f, 2, 4410, 44100.0); return f; }, "", 16, 4800 },
        // The bytes decide the format, not the name: each becomes a WAV working copy.
        { "AIFF named .wav", [&] { return encodedAs<juce::AiffAudioFormat> ("aiff.wav", 2, 48000.0, 24); }, "", 24, 4800 },
        { "FLAC named .wav", [&] { return encodedAs<juce::FlacAudioFormat> ("flac.wav", 1, 48000.0, 16); }, "", 16, 4800 },
        { "float samples that are not numbers",
          [&] { return encodedAs<juce::WavAudioFormat> ("nan.wav", 2, 48000.0, 32, std::numeric_limits<float>::quiet_NaN()); },
          "nan.wav holds samples that are not numbers. Consolidate the clip in Live, then press Set Guide.", 0, 0 },
        { "float samples that are infinite, at another rate",
          [&] { return encodedAs<juce::WavAudioFormat> ("inf.wav", 1, 44100.0, 32, std::numeric_limits<float>::infinity()); },
          "inf.wav holds samples that are not numbers. Consolidate the clip in Live, then press Set Guide.", 0, 0 },
        { "Ogg links of two channel counts",
          [&] {
              const auto a = encodedAs<juce::OggVorbisAudioFormat> ("a.ogg", 2, 48000.0, 16), b = encodedAs<juce::OggVorbisAudioFormat> ("b.ogg", 1, 48000.0, 16);
              juce::MemoryBlock chain;
              EXPECT_TRUE (a.loadFileAsData (chain));
              juce::MemoryBlock second;
              EXPECT_TRUE (b.loadFileAsData (second));
              chain.append (second.getData(), second.getSize());
              auto f = clip ("chain.wav");
              EXPECT_TRUE (f.replaceWithData (chain.getData(), chain.getSize()));
              return f;
          },
          "chain.wav cannot be read: its chained streams change from 2 channels at 48000 Hz to 1 channel at 48000 Hz. Consolidate the clip in "
          "Live, then press Set Guide.",
          0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::StringArray importsBefore = importLines;
        const auto reply = setGuide (c.make());
        EXPECT_EQ (reply["error"].toString(), c.error);
        const auto guideFile = storage.sessionGuideFile (session(), "device-A");
        if (c.error.isEmpty())
        {
            ASSERT_TRUE ((bool) reply["ok"]);
            juce::MemoryBlock head;
            ASSERT_TRUE (guideFile.loadFileAsData (head));
            EXPECT_TRUE (head.getSize() > 4 && std::memcmp (head.getData(), "RIFF", 4) == 0);
            const auto info = vexmora::storage::readAudioFileInfo (guideFile);
            EXPECT_EQ (info.sampleRate, 48000.0);
            EXPECT_EQ (info.bitDepth, c.bits);
            EXPECT_EQ (info.frames, c.frames);
            EXPECT_TRUE (session().guide.confirmed);
        }
        else
        {
            EXPECT_FALSE (session().hasGuide);
            EXPECT_FALSE (guideFile.exists());
            EXPECT_TRUE (host.errors.strings.getLast().startsWith ("AUDIO-IMPORT: " + c.error));
        }
        juce::StringArray added;
        for (int i = importsBefore.size(); i < importLines.size(); ++i)
            added.add (importLines[i].upToFirstOccurrenceOf (" ", false, false));
        // Four attempts, each logged with what the reader saw, then the failure; a file refused
        // for what its bytes hold is not read again.
        if (c.error == unreadable)
        {
            EXPECT_EQ (added, juce::StringArray ({ "attempt", "attempt", "attempt", "attempt", "failed" }));
        }
        if (c.error.contains (" cannot be read: ") || c.error.contains ("not numbers"))
        {
            EXPECT_EQ (added, juce::StringArray ({ "refused", "failed" }));
        }
    }
}

TEST_F (ClipImport, AnUnreadableFileIsRefusedBeforeAnyAttempt)
{
    // Root reads every file: the case runs as an unprivileged user instead.
    if (! vexmora::test::permissionsBindThisUser())
    {
        EXPECT_TRUE (vexmora::test::runCurrentTestUnprivileged());
        return;
    }
    auto f = clip ("locked.wav");
    writeSine (f, 1, 480, 48000.0);
    ASSERT_TRUE (f.setReadOnly (true));
    ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0), 0);
    if (f.hasReadAccess())
        GTEST_SKIP() << "permissions do not take read access away here (Windows)";
    const auto reply = setGuide (f);
    EXPECT_EQ (reply["error"].toString(), "Guide audio cannot be read. Make the file readable, then press Set Guide.");
    EXPECT_TRUE (importLines.isEmpty());
}

// The clips' facts (and the conversions logged from them) come from the copies' own readers:
// a large clip is read once, not once more for its header.
TEST_F (ClipImport, MonoAndStereoClipsAtDifferentRatesShareOneSession)
{
    writeSine (clip ("mono.wav"), 1, 44100, 44100.0, 8);
    writeSine (clip ("stereo.wav"), 2, 96000, 96000.0, 32);
    {
        const vexmora::test::AudioInfoReads reads;
        ASSERT_TRUE ((bool) setGuide (clip ("mono.wav"), 0, 2)["ok"]);
        const auto reply = setDub (clip ("stereo.wav"), 0, 2);
        ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
        EXPECT_EQ (reads.of (clip ("mono.wav")) + reads.of (clip ("stereo.wav")), 0) << reads.list();
    }
    const auto s = session();
    const auto g = vexmora::storage::readAudioFileInfo (workflow.filesOf (s).guide());
    const auto d = vexmora::storage::readAudioFileInfo (workflow.filesOf (s).dub (1).working);
    EXPECT_EQ (g.channels, 1);
    EXPECT_EQ (d.channels, 2);
    EXPECT_EQ (g.frames, 48000);
    EXPECT_EQ (d.frames, 48000);
    EXPECT_TRUE (host.activityText().contains ("\nConverting Guide from 44100 Hz to Live 48000 Hz"));
    EXPECT_TRUE (host.activityText().contains ("\nConverting Dub from 96000 Hz to Live 48000 Hz"));
}

// A session change that fails after files were rewritten leaves none of them for a later Align.
TEST_F (ClipImport, AFailedImportOrPlacementLeavesNoWorkingFiles)
{
    writeSine (clip ("g.wav"), 2, 96000, 48000.0);
    writeSine (clip ("d.wav"), 2, 96000, 48000.0);
    ASSERT_TRUE ((bool) setGuide (clip ("g.wav"), 0, 4)["ok"]);
    ASSERT_TRUE ((bool) setDub (clip ("d.wav"), 0, 4)["ok"]);
    const auto s = session();
    ASSERT_TRUE (workflow.filesOf (s).guide().existsAsFile());

    // The Guide is imported again, then the new Dub is not audio.
    vexmora::test::writeText (clip ("bad.wav"), "no audio");
    auto reply = setDub (clip ("bad.wav"), 0, 4);
    EXPECT_EQ (reply["error"].toString(), "ALIGN could not read the Dub audio. Consolidate the clip in Live, then press Set Dub.");
    EXPECT_FALSE (workflow.filesOf (s).guide().exists());
    EXPECT_FALSE (workflow.filesOf (s).dub (1).working.exists());
    EXPECT_TRUE (workflow.clipAudioImport().isImportPending());
    EXPECT_FALSE (session().hasGuide);

    // Padding the Guide to the shared window passes what the disk takes.
    ASSERT_TRUE ((bool) setGuide (clip ("g.wav"), 0, 4)["ok"]);
    {
        vexmora::test::FileSizeLimit limit (500 * 1024);
        ASSERT_TRUE (limit.isActive());
        reply = setDub (clip ("d.wav"), 2, 4);
    }
    EXPECT_EQ (reply["error"].toString(), "ALIGN could not place the clips on the Arrangement timeline. The disk is full. Free some disk "
                                          "space, then set Guide and Set Dub again.");
    EXPECT_FALSE (workflow.filesOf (s).guide().exists());
    EXPECT_FALSE (workflow.filesOf (s).dub (1).working.exists());
    EXPECT_FALSE (workflow.clipAudioImport().sharedWindowPlacement().placed);
    EXPECT_TRUE (host.errors.strings.getLast().startsWith ("AUDIO-IMPORT: ALIGN could not place the clips"));
}

namespace
{
// A path that names a character device, not a file: /dev/zero, or on Windows the null device by
// its object name (JUCE's File folds the "\\.\" form into a network path).
juce::File characterDevice()
{
#if JUCE_WINDOWS
    return juce::File ("\\\\?\\GLOBALROOT\\Device\\Null");
#else
    return juce::File ("/dev/zero");
#endif
}

// Every file and folder below the folder, by its path inside it.
juce::StringArray everythingBelow (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        paths.add (entry.getFile().getRelativePathFrom (folder));
    paths.sort (false);
    return paths;
}
} // namespace

// Files and names from the device that are not audio the program may read or write: each is
// refused at once with a sentence that names its cause and what to do, the session keeps no
// Guide, no working WAV is left anywhere, nothing appears outside the storage, the user's file
// keeps its bytes, and the next good clip imports.
TEST_F (ClipImport, HostileFilesAndNamesFromTheDeviceAreRefusedWithTheirCause)
{
    const auto fifo = clip ("fifo.wav");
    ASSERT_TRUE (fifo.getParentDirectory().createDirectory());
    const bool hasFifo = vexmora::test::makeFifo (fifo);
    const auto song = clip ("song.wav");
    writeSine (song, 2, 96000, 48000.0, 24); // 576 kB
    const auto good = clip ("good.wav");
    writeSine (good, 1, 4800, 48000.0);
    const juce::String longId = juce::String::repeatedString ("s", 5000);

    const struct
    {
        const char* name;
        juce::File file;
        juce::String sessionId;
        std::uint64_t diskBytes; // 0: no limit
        juce::String error;
    } cases[] = {
        { "a FIFO", fifo, "s1", 0, "Guide audio is not a regular audio file. Consolidate the clip in Live, then press Set Guide." },
        { "a device", characterDevice(), "s1", 0,
          "Guide audio is not a regular audio file. Consolidate the clip in Live, then press Set Guide." },
        { "a folder", fifo.getParentDirectory(), "s1", 0,
          "Guide audio is not a regular audio file. Consolidate the clip in Live, then press Set Guide." },
        { "a full disk", song, "s1", 128 * 1024,
          "ALIGN could not save the Guide working copy. The disk is full. Free some disk space, then press Set Guide." },
        { "a session name too long for a folder", song, longId, 0,
          "ALIGN cannot make a working folder for this session: the session name from Live is too long. Save the Set under a shorter "
          "name, then press Set Guide." },
    };
    const auto outsideStorage = [&] {
        juce::StringArray paths;
        for (const auto& p : everythingBelow (temp.path()))
            if (p != "storage" && ! p.startsWith ("storage" + juce::File::getSeparatorString()))
                paths.add (p);
        return paths;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if ((c.file == fifo && ! hasFifo) || (c.diskBytes > 0 && ! vexmora::test::canLimitFileSize()))
            continue;
        const auto before = outsideStorage();
        const auto songBytes = bytesOf (song);
        juce::var reply;
        {
            std::optional<vexmora::test::FileSizeLimit> limit;
            if (c.diskBytes > 0)
                limit.emplace (c.diskBytes);
            reply = send ("setGuide", ",\"sessionId\":\"" + c.sessionId + "\",\"clip\":" + clipJson ("Guide", c.file, 0, 4, 0, {}));
        }
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (reply["error"].toString(), c.error);
        EXPECT_FALSE (session().hasGuide);
        EXPECT_TRUE (host.errors.strings.getLast().startsWith ("AUDIO-IMPORT: " + c.error));
        EXPECT_EQ (everythingBelow (storage.root()).joinIntoString ("|").contains (".wav"), false) << everythingBelow (storage.root()).joinIntoString ("|");
        EXPECT_EQ (outsideStorage().joinIntoString ("|"), before.joinIntoString ("|"));
        EXPECT_TRUE (bytesOf (song) == songBytes);

        // Still answering, and a good clip goes through.
        const auto next = setGuide (good);
        EXPECT_TRUE ((bool) next["ok"]) << next["error"].toString();
        ASSERT_TRUE ((bool) send ("clearGuide")["ok"]);
        for (const auto& f : everythingBelow (storage.root()))
            if (f.endsWith (".wav"))
                storage.root().getChildFile (f).deleteFile();
    }
}
