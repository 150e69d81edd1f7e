/*
 * Checks how folder and file names are built from session ids, keys and dub numbers, which default
 * root and settings folder are picked, and what is created, claimed or pruned on disk. The naming
 * tests only compare paths; the others work on real files in a temporary folder. The two tests of
 * default locations keep an OwnUserFolders alive throughout, since it redirects the lookup only
 * while it exists. Steps inside a test build on each other: a file written by one step changes the
 * answer expected from the next.
 */
#include "storage/storage-layout.h"

#include "records/bridge-records.h"
#include "storage/audio-file-info.h"
#include "storage/session-files.h"
#include "platform/user-folders.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using vexmora::test::ScopedHome;
using vexmora::test::TempFolder;
using vexmora::test::writeText;

namespace
{
// Music and application-data folders of the test's own, where the program reads them: below
// HOME on Linux; on Windows, where they live in the user's profile, the program's test folders.
class OwnUserFolders
{
public:
#if defined(_WIN32)
    // The member home is constructed before this body runs, so its path can already be handed to
    // the program through the environment variable.
    OwnUserFolders()
    {
        vexmora::test::setEnvironment (vexmora::platform::userFoldersVariable, home.home().getFullPathName().toRawUTF8());
    }
    // A destructor's body runs before its members are destroyed, so the variable stops naming this
    // folder before home goes away.
    ~OwnUserFolders() { vexmora::test::setEnvironment (vexmora::platform::userFoldersVariable, nullptr); }
    juce::File music() const { return home.home().getChildFile ("Music"); }
    juce::File appData() const { return home.home().getChildFile ("AppData"); }
#else
    juce::File music() const
    {
        return home.musicFolder();
    }
    juce::File appData() const { return home.appDataFolder(); }
#endif

private:
    // Outside Windows this member alone does the redirecting, so every lookup under test has to
    // happen within its lifetime.
    ScopedHome home;
};
} // namespace

TEST (StorageNames, SafeNamesAndSessionFolders)
{
    // Unwanted characters are dropped, not replaced, so "a.b c" and "abc" end up with the same
    // name. Letters, digits, hyphen and underscore stay with their case, and a name with nothing
    // left becomes "session".
    const std::pair<const char*, const char*> safe[] = {
        { "a.b c", "abc" },
        { "x/y", "xy" },
        { "", "session" },
        { "!!!", "session" },
        { "Keep-This_1", "Keep-This_1" },
        { "caf\xc3\xa9", "caf" },
    };
    // The inputs are decoded as UTF-8 because the two bytes c3 a9 must arrive as one accented
    // letter; the plain juce::String constructor expects ASCII.
    for (auto [in, out] : safe)
        EXPECT_EQ (vexmora::storage::safeStorageName (juce::String::fromUTF8 (in)), juce::String (out)) << in;

    EXPECT_EQ (vexmora::storage::StorageLayout::sessionFolderName ("a.b c", "x/y"), juce::String ("abc-xy"));
    EXPECT_EQ (vexmora::storage::StorageLayout::sessionFolderName ("", "key"), juce::String ("session-key"));
    // A key that is given but cleans to nothing still adds "-session", while an empty key adds no
    // suffix at all. Emptiness therefore has to be judged on the raw key, before cleaning.
    EXPECT_EQ (vexmora::storage::StorageLayout::sessionFolderName ("s1", "!"), juce::String ("s1-session"));
    EXPECT_EQ (vexmora::storage::StorageLayout::sessionFolderName ("s1", ""), juce::String ("s1"));

    vexmora::storage::StorageLayout layout (juce::File ("/store"));
    auto session = layout.sessionFolder ("s1", "k");
    EXPECT_EQ (session, juce::File ("/store/sessions/s1-k"));
    // Dub numbers 0 and 1 both mean the session folder itself; a higher number such as 12 gets a
    // sub-folder of its own.
    EXPECT_EQ (vexmora::storage::StorageLayout::dubFolderIn (session, 0), session);
    EXPECT_EQ (vexmora::storage::StorageLayout::dubFolderIn (session, 1), session);
    EXPECT_EQ (vexmora::storage::StorageLayout::dubFolderIn (session, 12), session.getChildFile ("dub-12"));

    EXPECT_EQ (vexmora::storage::StorageLayout::preparedDubFileName (""), juce::String ("prepared-dub.wav"));
    EXPECT_EQ (vexmora::storage::StorageLayout::preparedDubFileName ("aif"), juce::String ("prepared-dub.aif"));
    // Surrounding spaces and the leading dot are removed from the extension, so "  .wav " does not
    // give a double dot.
    EXPECT_EQ (vexmora::storage::StorageLayout::preparedDubFileName ("  .wav "), juce::String ("prepared-dub.wav"));

    // The first part falls back to "edit" and the second to "session". As "v-2" below shows, the
    // third argument takes the place of an empty second one before that last fallback applies.
    EXPECT_EQ (layout.editSessionFolder ("", "", ""), juce::File ("/store/sessions/edit/edit-session"));
    EXPECT_EQ (layout.editSessionFolder ("Vox 1", "a b", ""), juce::File ("/store/sessions/edit/Vox1-ab"));
    EXPECT_EQ (layout.editSessionFolder ("v", "", "2"), juce::File ("/store/sessions/edit/v-2"));
    EXPECT_EQ (layout.exportAlignedFile(), juce::File ("/store/out/aligned.wav"));
}

TEST (StorageRoot, LegacyFolderOnlyWhileTheCurrentOneIsAbsent)
{
    OwnUserFolders folders;
    auto music = folders.music();
    EXPECT_EQ (vexmora::storage::StorageLayout().root(), music.getChildFile ("Vexmora"));

    ASSERT_TRUE (music.getChildFile ("Corvane").createDirectory().wasOk());
    // This also shows that building the layout above created nothing: a "Vexmora" folder left
    // behind by it would win here.
    EXPECT_EQ (vexmora::storage::StorageLayout().root(), music.getChildFile ("Corvane"));

    writeText (music.getChildFile ("Vexmora"), "a file, not a folder");
    // Anything that bears the current name ends the use of the legacy folder, even a plain file,
    // and although "Corvane" is still there.
    EXPECT_EQ (vexmora::storage::StorageLayout().root(), music.getChildFile ("Vexmora"));
}

TEST (SettingsFolder, LegacyOnlyWhenItAloneHoldsCatalogState)
{
    OwnUserFolders folders;
    auto appData = folders.appData();
    EXPECT_EQ (vexmora::storage::applicationSettingsFolder(), appData.getChildFile ("Vexmora"));
    // A single state file in the legacy folder is enough to select it, as the current folder holds
    // none yet.
    writeText (appData.getChildFile ("Corvane/discovery-cache.json"), "{}");
    EXPECT_EQ (vexmora::storage::applicationSettingsFolder(), appData.getChildFile ("Corvane"));
    writeText (appData.getChildFile ("Vexmora/integration-settings.json"), "{}");
    // Both folders hold state now, and the current one wins even though its file is a different
    // one from the legacy folder's.
    EXPECT_EQ (vexmora::storage::applicationSettingsFolder(), appData.getChildFile ("Vexmora"));
    EXPECT_FALSE (appData.getChildFile ("Other").exists());
}

TEST (StorageFolders, EnsureFoldersStopsAtTheFirstFailure)
{
    TempFolder temp;
    // The root does not exist yet, so ensureFolders has to create it along with the four folders
    // below it.
    vexmora::storage::StorageLayout layout (temp / "root");
    EXPECT_TRUE (layout.ensureFolders());
    for (auto name : { "in", "out", "sessions", "Backups" })
        EXPECT_TRUE (layout.root().getChildFile (name).isDirectory()) << name;

    vexmora::storage::StorageLayout blocked (temp / "blocked");
    ASSERT_TRUE (blocked.root().createDirectory().wasOk());
    // A file of that name makes creating "out" fail. The checks below depend on the order of
    // creation: "in" comes before it and exists, "sessions" comes after it and must not.
    writeText (blocked.root().getChildFile ("out"), "a file where a folder belongs");
    EXPECT_FALSE (blocked.ensureFolders());
    EXPECT_TRUE (blocked.root().getChildFile ("in").isDirectory());
    EXPECT_FALSE (blocked.root().getChildFile ("sessions").exists());
}

TEST (StoragePruning, KeepsEveryFolderWithRecoveryWork)
{
    TempFolder temp;
    vexmora::storage::StorageLayout layout (temp.path());
    auto sessions = layout.sessionsFolder();
    // Every file holds just "x", so the folders kept below are kept without any record being valid
    // JSON; the file names are enough.
    auto make = [&] (const juce::String& relative) { writeText (sessions.getChildFile (relative), "x"); };

    ASSERT_TRUE (sessions.getChildFile ("s1-k").createDirectory().wasOk()); // current, empty
    make ("edit/edit-recovery.json");
    // Guide, working dub and format description do not count as recovery work, so old-a is
    // expected to go.
    make ("old-a/guide.wav");
    make ("old-a/dub.wav");
    make ("old-a/format.json");
    make ("old-b/recovery.json");
    make ("old-c/dub-3/recovery.json");
    // Audio results are matched without regard to case, unlike the records: this folder stays,
    // while old-h with its "Recovery.json" goes.
    make ("old-d/Prepared-Dub.wav");
    make ("old-e/ALIGNED-20260101-101010.wav");
    make ("old-f/group.json");
    make ("old-g/sub/recovery.json");                     // only "dub-" sub-folders count
    make ("old-h/Recovery.json");                         // the record names are case-sensitive
    make ("old-i/recovery-cleared-20260101-101010.json"); // records the user cleared
    make ("old-j/dub-2/group-cleared-20260101-101010.json");
    make ("loose-file.txt");

    layout.pruneAbandonedSessions ("s1", "k");

    juce::StringArray left;
    // Files are listed as well as folders, to show that pruning leaves a loose file in the
    // sessions folder alone.
    for (const auto& f : sessions.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        left.add (f.getFileName());
    // The order of a directory listing is not fixed, so the names are sorted before they are
    // compared as one string.
    left.sort (false);
    // Missing from the list are old-a, old-g and old-h, the three folders without anything that
    // counts as recovery work.
    EXPECT_EQ (left.joinIntoString (" "), juce::String ("edit loose-file.txt old-b old-c old-d old-e old-f old-i old-j s1-k"));
}

TEST (StorageNames, TimeStampsAndFirstFreeNamesNeverOverwrite)
{
    // juce::Time counts months from 0, so month 0 is January and appears as "01" in the stamp.
    EXPECT_EQ (vexmora::storage::storageTimeStamp (juce::Time (2026, 0, 5, 7, 8, 9)), juce::String ("20260105-070809"));

    TempFolder temp;
    // The stamp is taken once, so that a second passing between the calls cannot give them
    // different names.
    const auto stamp = vexmora::storage::storageTimeStamp();
    // Claiming creates the file at once, which is what makes the next call with the same name move
    // on to "(2)" and then "(3)".
    auto first = vexmora::storage::claimFirstFreeFile (temp.path(), "aligned-" + stamp, ".wav");
    auto second = vexmora::storage::claimFirstFreeFile (temp.path(), "aligned-" + stamp, ".wav");
    auto third = vexmora::storage::claimFirstFreeFile (temp.path(), "aligned-" + stamp, ".wav");
    EXPECT_EQ (first.getFileName(), "aligned-" + stamp + ".wav");
    EXPECT_EQ (second.getFileName(), "aligned-" + stamp + "(2).wav");
    EXPECT_EQ (third.getFileName(), "aligned-" + stamp + "(3).wav");
    EXPECT_TRUE (third.existsAsFile());

    writeText (temp / "not-a-folder", "x");
    // No file can be created below a plain file; the failure comes back as an empty juce::File
    // instead of an endless search for a free number.
    EXPECT_EQ (vexmora::storage::claimFirstFreeFile (temp / "not-a-folder", "a", ".wav"), juce::File());
}

TEST (StorageInventory, EightLinesWithPresence)
{
    TempFolder temp;
    vexmora::storage::StorageLayout layout (temp.path());
    writeText (temp / "in/guide.wav", "x");
    auto lines = juce::StringArray::fromLines (layout.describeInventory());
    ASSERT_EQ (lines.size(), 8);
    EXPECT_EQ (lines[0], "Root: " + temp.path().getFullPathName());
    // The Guide and Dub labels are both filled up to eight characters, so that the paths after
    // them line up.
    EXPECT_TRUE (lines[5].startsWith ("Guide:  ") && lines[5].endsWith (" (present)"));
    EXPECT_TRUE (lines[6].startsWith ("Dub:    ") && lines[6].endsWith (" (missing)"));
    EXPECT_FALSE (layout.describeInventory().endsWith ("\n"));
}

TEST (StorageFormat, FormatJsonKeysFollowTheirConditions)
{
    vexmora::storage::AudioFileInfo guide { 44100.0, 24, 2, 1000 };
    vexmora::storage::AudioFileInfo dub { 48000.0, 24, 1, 1000 };
    // The rates differ, 44100 against 48000, so there is no common "sampleRate" key; the depths
    // agree, so "bitDepth" appears once at the top. The live values are written because they are
    // not zero.
    EXPECT_EQ (vexmora::storage::StorageLayout::sessionFormatText (guide, dub, 48000.0, 24),
               juce::String ("{\"bitDepth\": 24, \"liveSampleRate\": 48000, \"liveBitDepth\": 24, "
                             "\"guide\": {\"sampleRate\": 44100, \"bitDepth\": 24, \"channels\": 2}, "
                             "\"dub\": {\"sampleRate\": 48000, \"bitDepth\": 24, \"channels\": 1}}"));

    vexmora::storage::AudioFileInfo same { 48000.4, 16, 1, 10 };
    // With equal files the common rate appears, cut to the whole number 48000, and "guide" follows
    // directly because live values of 0 are left out.
    EXPECT_TRUE (vexmora::storage::StorageLayout::sessionFormatText (same, same, 0.0, 0).startsWith ("{\"sampleRate\": 48000, \"bitDepth\": 16, \"guide\""));

    TempFolder temp;
    vexmora::storage::StorageLayout layout (temp.path());
    vexmora::records::LiveSession session;
    session.sessionId = "s.1";
    // No folder was made beforehand, so the write has to create "sessions/s1-k" itself; the dot in
    // "s.1" is dropped from the name.
    ASSERT_TRUE (layout.writeSessionFormat (session, "k", guide, dub, 48000.0, 24));
    auto file = temp / "sessions/s1-k/format.json";
    EXPECT_EQ (file.loadFileAsString(), vexmora::storage::StorageLayout::sessionFormatText (guide, dub, 48000.0, 24)); // no CR LF
    EXPECT_EQ (layout.sessionPreparedDubFile (session, "k", "aif"), temp / "sessions/s1-k/prepared-dub.aif");
    EXPECT_EQ (layout.sessionDubFolder (session, "k", 3), temp / "sessions/s1-k/dub-3");
}

// A session's files as one value name exactly what the single getters name, for the session's
// Dubs and for a Dub beyond them (an older group's).
TEST (StorageSessionFiles, NameWhatTheGettersName)
{
    TempFolder temp;
    vexmora::storage::StorageLayout layout (temp.path());
    vexmora::records::LiveSession session;
    session.sessionId = "s.1";
    session.hasDub = true;
    session.extraDubs.resize (1); // two Dubs
    const auto files = layout.sessionFiles (session, "k/1");
    // The key is kept as it was given, slash included; only the folder name uses the cleaned form.
    EXPECT_EQ (files.key(), "k/1");
    EXPECT_EQ (files.folder(), layout.sessionFolder (session, "k/1"));
    EXPECT_EQ (files.guide(), layout.sessionGuideFile (session, "k/1"));
    EXPECT_EQ (files.groupRecord(), layout.sessionRecoveryFile (session, "k/1").getSiblingFile ("group.json"));
    // 0 and 1 stand for the first Dub, 2 for the extra one, and 3 and 8 lie beyond the session's
    // Dubs.
    for (const int n : { 0, 1, 2, 3, 8 })
    {
        SCOPED_TRACE (n);
        const auto dub = files.dub (n);
        EXPECT_EQ (dub.folder, layout.sessionDubFolder (session, "k/1", n));
        EXPECT_EQ (dub.working, n <= 1 ? layout.sessionDubFile (session, "k/1") : layout.sessionDubFolder (session, "k/1", n).getChildFile ("dub.wav"));
        EXPECT_EQ (dub.record, n <= 1 ? layout.sessionRecoveryFile (session, "k/1") : layout.sessionDubFolder (session, "k/1", n).getChildFile ("recovery.json"));
    }
}
