/*
 * Writes recovery records into a temporary folder and checks how they are collected, worded,
 * counted and renamed once cleared. Collecting walks the session folders and turns what it finds
 * into entries, and the describing, counting and name-claiming calls then work from such entries.
 * Clip records and group records share this path, but an entry's group flag and file tell them
 * apart. The tests use real files because folder names, unreadable contents and names already
 * taken all affect the result.
 */
#include "alignflow/unfinished-records.h"
#include "storage/live-folders.h"
#include "storage/storage-layout.h"
#include "support/align-record-fixtures.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using vexmora::test::writeAlignGroup;
using vexmora::test::writeAlignRecord;

namespace
{
// Keeps the order of the entries, so comparing the lines also checks the order in which records
// were collected.
juce::StringArray describeAll (const std::vector<vexmora::alignflow::AlignRecoveryEntry>& entries)
{
    juce::StringArray lines;
    for (const auto& e : entries)
        lines.add (vexmora::alignflow::describeAlignRecoveryEntry (e));
    return lines;
}
} // namespace

// Every session folder is looked at, Dub by Dub and its group; finished records, the EDIT folder
// and folders that are not Dub folders are not.
TEST (UnfinishedAlignRecords, EverySessionFolderIsListedWithWhatEachRecordHolds)
{
    vexmora::test::TempFolder temp;
    const vexmora::storage::StorageLayout storage (temp.path());
    const auto sessions = storage.sessionsFolder();
    const auto audio = temp / "audio/kept.wav";

    // The fixture takes a zero-based track and position: track 2 is listed as track 3, and a start
    // of 17.5 as beat 18.
    writeAlignRecord (sessions.getChildFile ("s1-a/recovery.json"), "pendingCommit", audio, 2, "Vox", 17.5);
    writeAlignGroup (sessions.getChildFile ("s1-a/group.json"), "uncertain", "commit", { 1, 2 });
    writeAlignRecord (sessions.getChildFile ("s1-a/dub-2/recovery.json"), "uncertain", audio, 3);
    // Neither folder name counts as a Dub folder: one has no number and the other has a leading
    // zero. Both hold an unfinished record, so accepting either name would add a line to the
    // result.
    writeAlignRecord (sessions.getChildFile ("s1-a/dub-x/recovery.json"), "pendingCommit", audio);
    writeAlignRecord (sessions.getChildFile ("s1-a/dub-02/recovery.json"), "pendingCommit", audio);
    // This whole folder must stay silent. A committed or recovered clip and a partial group are
    // finished states, so nothing is left to report.
    writeAlignRecord (sessions.getChildFile ("s2-b/recovery.json"), "committed", audio);
    writeAlignGroup (sessions.getChildFile ("s2-b/group.json"), "partial", "commit", { 1, 3 });
    writeAlignRecord (sessions.getChildFile ("s2-b/dub-3/recovery.json"), "recovered", audio);
    ASSERT_TRUE (sessions.getChildFile ("s3-c").createDirectory());
    // An unreadable record is still listed, with its clip unknown, and it doesn't stop the search:
    // the Dub 3 record in the same folder is found as well.
    ASSERT_TRUE (sessions.getChildFile ("s3-c/recovery.json").replaceWithText ("not a record"));
    writeAlignRecord (sessions.getChildFile ("s3-c/dub-3/recovery.json"), "pendingRevert", audio, 0, "Harmony", 0.0);
    ASSERT_TRUE (sessions.getChildFile ("s4-d").createDirectory());
    // This is valid JSON but lacks what a group record needs, so it is reported as unreadable. No
    // Dub numbers can be taken from it, and the folder's name stands in for them.
    ASSERT_TRUE (sessions.getChildFile ("s4-d/group.json").replaceWithText ("{\"version\":1}"));
    writeAlignGroup (sessions.getChildFile ("s5-e/group.json"), "pending", "revert", { 2, 3 });
    writeAlignRecord (storage.editFolder().getChildFile ("recovery.json"), "pendingCommit", audio);
    // The name differs from that of a live record, so a record already cleared doesn't come back,
    // although its state is still pending.
    writeAlignRecord (sessions.getChildFile ("s1-a/recovery-cleared-20260101-000000.json"), "pendingCommit", audio);

    const auto entries = vexmora::alignflow::collectAlignRecoveryEntries (sessions, storage.editFolder());
    // Within a session folder the order is its own record, which is Dub 1, then the group, then
    // the numbered Dub folders.
    const char* expected[] = {
        "ALIGN Commit didn't finish — Dub 1, track 3, Vox, at beat 18",
        "ALIGN group Commit couldn't be verified — Dubs 1, 2",
        "ALIGN change couldn't be verified — Dub 2, track 4, at beat 1",
        "ALIGN record couldn't be read — Dub 1, clip unknown, so ALIGN can't change it until this is cleared",
        "ALIGN Revert didn't finish — Dub 3, track 1, Harmony, at beat 1",
        "ALIGN group record couldn't be read — s4-d, so ALIGN can't change these Dubs until this is cleared",
        "ALIGN group Revert didn't finish — Dubs 2, 3",
    };
    // The sentences contain a dash outside ASCII, so they need an explicit UTF-8 conversion to
    // compare equal.
    juce::StringArray lines;
    for (const auto* line : expected)
        lines.add (juce::String::fromUTF8 (line));
    // Joining the lines puts both complete lists in the failure message and catches a missing,
    // extra or misplaced entry in one comparison.
    EXPECT_EQ (describeAll (entries).joinIntoString ("\n"), lines.joinIntoString ("\n"));
    // Two clips in s1-a (the group's Dubs are listed), two in s3-c, one for each lone group.
    EXPECT_EQ (vexmora::alignflow::countAlignRecoveryClips (entries), 6);
    // A sessions folder that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE (vexmora::alignflow::collectAlignRecoveryEntries (temp / "nowhere", storage.editFolder()).empty());
}

// A damaged record whose position no Set has is listed without it, not with a wrapped count,
// and the largest track index a record may hold is counted on from, not overflowed.
TEST (UnfinishedAlignRecords, ADamagedRecordsTrackAndPositionAreShownWithoutOverflow)
{
    vexmora::test::TempFolder temp;
    const vexmora::storage::StorageLayout storage (temp.path());
    const auto record = storage.sessionsFolder().getChildFile ("s1-a/recovery.json");
    // Track 2147483647 is the largest 32-bit signed value, so the one-based number 2147483648 only
    // comes out right if the addition is done in a wider type.
    writeAlignRecord (record, "pendingRevert", temp / "audio/kept.wav", 2147483647, "Pad", 7.0);
    const auto text = record.loadFileAsString();
    // The replacement below does nothing if the fixture spells this field differently. Checking
    // first makes that a clear failure instead of a test of an undamaged record.
    ASSERT_TRUE (text.contains ("\"startBeats\": 7,"));
    ASSERT_TRUE (record.replaceWithText (text.replace ("\"startBeats\": 7,", "\"startBeats\": 1e300,")));
    const auto entries = vexmora::alignflow::collectAlignRecoveryEntries (storage.sessionsFolder(), storage.editFolder());
    // This has to stop the test on failure, because the next line reads the first entry.
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (vexmora::alignflow::describeAlignRecoveryEntry (entries[0]), juce::String::fromUTF8 ("ALIGN Revert didn't finish — Dub 1, track 2147483648, Pad"));
}

// A cleared record is kept beside the one it was, under a name of its own each time, which the
// storage inventory counts with the records.
TEST (UnfinishedAlignRecords, ClearedNamesAreClaimedBesideTheRecord)
{
    vexmora::test::TempFolder temp;
    vexmora::alignflow::AlignRecoveryEntry entry;
    entry.file = temp / "s1-a/dub-2/recovery.json";
    // The month counts from zero in this constructor, so 0 is January and the stamp reads
    // 20260102-030405.
    const auto when = juce::Time (2026, 0, 2, 3, 4, 5);
    const auto first = vexmora::alignflow::claimClearedRecordName (entry, when);
    // The same entry and time are passed again with no file written in between by the test, so the
    // first call must itself have reserved its name for this one to get "(2)".
    const auto second = vexmora::alignflow::claimClearedRecordName (entry, when);
    EXPECT_EQ (first, temp / "s1-a/dub-2/recovery-cleared-20260102-030405.json");
    EXPECT_EQ (second, temp / "s1-a/dub-2/recovery-cleared-20260102-030405(2).json");
    entry.group = true;
    entry.file = temp / "s1-a/group.json";
    const auto group = vexmora::alignflow::claimClearedRecordName (entry, when);
    EXPECT_EQ (group.getFileName(), "group-cleared-20260102-030405.json");
    // Includes the name with the "(2)" suffix, which must not push the file out of the recovery
    // category.
    for (const auto& cleared : { first, second, group })
        EXPECT_EQ (vexmora::storage::classifyStorageFile (cleared.getFileName().toStdString(), false), vexmora::storage::StorageFileCategory::recovery)
            << cleared.getFileName();
}
