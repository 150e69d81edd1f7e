// The EDIT recovery records on disk: which clips they hold, how another clip's unfinished
// record is moved aside, what a release moves, and how an entry reads to the user.

#include "editflow-test-support.h"
#include "editflow/edit-recovery.h"
#include "editflow/edit-workflow.h"
#include "storage/recovery-record.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <limits>

#include <thread>

namespace
{
using vexmora::test::TempFolder;

using editflow_test::writeRecord;

// The entry covers beats 8 to 12 on track index 2. A clip that only touches an end is free, while
// one that starts at 11.5 still overlaps by half a beat. A missing track or a start that is not a
// number counts as held, so a clip that cannot be compared is blocked rather than let through.
TEST (EditRecovery, EntryHoldsOverlappingClipsOnItsTrackOnly)
{
    vexmora::editflow::EditRecoveryEntry e;
    e.hasRange = true;
    e.trackIndex = 2;
    e.startBeats = 8.0;
    e.lengthBeats = 4.0;
    struct Case
    {
        int track;
        double start, length;
        bool held;
    };
    const Case cases[] = {
        { 2, 8.0, 4.0, true },   // the same clip
        { 2, 11.5, 2.0, true },  // overlaps the end
        { 2, 12.0, 2.0, false }, // starts where it ends
        { 2, 4.0, 4.0, false },  // ends where it starts
        { 3, 8.0, 4.0, false },  // another track
        { -1, 8.0, 4.0, true },  // no track: cannot be told apart
        { 2, std::nan (""), 4.0, true },
        { 2, 9.0, 0.0, true },   // a point inside
        { 2, 12.5, 0.0, false }, // a point after
    };
    for (const auto& c : cases)
        EXPECT_EQ (e.blocksClip (c.track, c.start, c.length), c.held) << c.track << " " << c.start << " " << c.length;
    // Without a range the entry names no place, so the track and beats still set in it are ignored
    // and it holds even a clip on track 7 at beat 100.
    e.hasRange = false;
    EXPECT_TRUE (e.blocksClip (7, 100.0, 1.0));
}

TEST (EditRecovery, ListsUnfinishedCurrentRecordHeldRecordsInNameOrderAndTheLock)
{
    TempFolder temp;
    const auto folder = temp / "edit";
    // With no record written yet, the result is an empty list.
    EXPECT_TRUE (vexmora::editflow::collectEditRecoveryEntries (folder).empty());
    writeRecord (folder.getChildFile (vexmora::editflow::editRecoveryFileName), "committed", 0, 0.0, 4.0);
    // The two held files are written in the reverse of their name order, so the order checked
    // below cannot come from the order of writing. This one says "committed" and is listed all the
    // same: a finished state drops only the current record, not one that was moved aside.
    writeRecord (folder.getChildFile ("edit-recovery-held-20260102-000000.json"), "committed", 1, 0.0, 4.0);
    writeRecord (folder.getChildFile ("edit-recovery-held-20260101-000000.json"), "pendingCommit", 2, 0.0, 4.0);
    vexmora::test::writeText (folder.getChildFile (vexmora::editflow::warpedLockFileName),
                              "{\"trackIndex\":4,\"startBeats\":16,\"hasStart\":true,\"lengthBeats\":2,\"clipName\":\"W\"}");
    auto entries = vexmora::editflow::collectEditRecoveryEntries (folder);
    ASSERT_EQ (entries.size(), 3u); // a finished current record is not listed
    // The track indices tell the files apart: 2 belongs to the stamp 20260101, 1 to 20260102. The
    // lock comes after the held records.
    EXPECT_EQ (entries[0].trackIndex, 2);
    EXPECT_EQ (entries[1].trackIndex, 1);
    EXPECT_EQ (entries[2].kind, vexmora::editflow::EditRecoveryEntry::Kind::warpedLock);
    EXPECT_EQ (entries[2].state, vexmora::editflow::EditRecoveryEntry::State::warped);
    EXPECT_TRUE (entries[2].hasRange);
    EXPECT_EQ (entries[2].startBeats, 16.0);

    // The finished current record was left out before. Once its text cannot be parsed it counts as
    // unfinished, so the list grows from three to four and it takes the first place, ahead of the
    // held records. It has no range, and an entry without one blocks every clip.
    vexmora::test::writeText (folder.getChildFile (vexmora::editflow::editRecoveryFileName), "{ not json");
    entries = vexmora::editflow::collectEditRecoveryEntries (folder);
    ASSERT_EQ (entries.size(), 4u);
    EXPECT_EQ (entries[0].state, vexmora::editflow::EditRecoveryEntry::State::unreadable);
    EXPECT_FALSE (entries[0].hasRange);
}

// The state texts a record carries on disk: the unfinished ones hold the current record's clip,
// the finished ones do not, and a text no version writes makes the record unreadable (held).
TEST (EditRecovery, TheStoredStateDecidesWhetherTheCurrentRecordIsListed)
{
    using State = vexmora::editflow::EditRecoveryEntry::State;
    // The texts are compared exactly, capitals included: "uncertain" is a known state, "Uncertain"
    // is not and makes the record unreadable, as does an empty text.
    struct Case
    {
        const char* stored;
        State state;
        bool listed;
    };
    const Case cases[] = {
        { "pendingCommit", State::pendingCommit, true },
        { "pendingRevert", State::pendingRevert, true },
        { "uncertain", State::uncertain, true },
        { "committed", State::finished, false },
        { "reverted", State::finished, false },
        { "recovered", State::finished, false },
        { "prepared", State::finished, false },
        { "Uncertain", State::unreadable, true },
        { "", State::unreadable, true },
    };
    for (const auto& c : cases)
    {
        // Each case gets its own folder, so the list holds one entry at most and its size answers
        // whether this record is listed.
        TempFolder temp;
        const auto record = (temp / "edit").getChildFile (vexmora::editflow::editRecoveryFileName);
        // Written as a finished record, then given the stored text as it stands on disk.
        writeRecord (record, "committed", 1, 8.0, 4.0);
        // This relies on writeRecord storing the state as the quoted word "committed". If that
        // form changed, the replacement would find nothing and the unfinished cases below would
        // fail on a record that is still finished.
        ASSERT_TRUE (record.replaceWithText (record.loadFileAsString().replace ("\"committed\"", "\"" + juce::String (c.stored) + "\"")));
        // Reading a single record reports a finished state as it is; only collecting the entries
        // leaves it out. Both are checked for that reason.
        EXPECT_EQ (vexmora::editflow::readEditRecoveryEntry (record).state, c.state) << c.stored;
        EXPECT_EQ (vexmora::editflow::collectEditRecoveryEntries (temp / "edit").size(), c.listed ? 1u : 0u) << c.stored;
    }
}

// The record on disk is for track index 1, beats 8 to 12. It stays in place only when the new
// clip's place matches; a missing track or start proves nothing, so the record is moved aside then
// too. In both outcomes the old record is kept and stays listed.
TEST (EditRecovery, SetAsideKeepsOnlyARecordProvablyOfTheSameClip)
{
    struct Case
    {
        const char* name;
        int track;
        double start, length;
        bool movedAside;
    };
    const Case cases[] = {
        { "same clip", 1, 8.0, 4.0, false },
        { "other clip on the track", 1, 20.0, 4.0, true },
        { "other track", 2, 8.0, 4.0, true },
        { "new clip without a track", -1, 8.0, 4.0, true },
        { "new clip without a start", 1, std::nan (""), 4.0, true },
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        const auto folder = temp / "edit";
        writeRecord (folder.getChildFile (vexmora::editflow::editRecoveryFileName), "pendingCommit", 1, 8.0, 4.0);
        juce::String error;
        // Success is returned whether or not a file was moved, so the files on disk have to show
        // which it was.
        EXPECT_TRUE (vexmora::editflow::setAsideEditRecoveryRecord (folder, c.track, c.start, c.length, error)) << c.name;
        const auto held = folder.findChildFiles (juce::File::findFiles, false, "edit-recovery-held-*.json");
        EXPECT_EQ (held.size(), c.movedAside ? 1 : 0) << c.name;
        EXPECT_EQ (folder.getChildFile (vexmora::editflow::editRecoveryFileName).existsAsFile(), ! c.movedAside) << c.name;
        // Whatever happened, the old change still holds its clip.
        EXPECT_EQ (vexmora::editflow::collectEditRecoveryEntries (folder).size(), 1u) << c.name;
    }
}

TEST (EditRecovery, SetAsideTakesTheFirstFreeStampedName)
{
    TempFolder temp;
    const auto folder = temp / "edit";
    // One time is used for both calls. With a fresh time for the second, the stamp could differ
    // and the name would be free without a suffix.
    const auto now = juce::Time::getCurrentTime();
    const auto first = vexmora::editflow::firstFreeStampedFile (folder, "edit-recovery-held-", now, ".json");
    folder.createDirectory();
    // Picking a name does not reserve it: the name counts as taken only once a file exists there,
    // after which the next candidate ends in "_2".
    first.replaceWithText ("x");
    const auto second = vexmora::editflow::firstFreeStampedFile (folder, "edit-recovery-held-", now, ".json");
    EXPECT_EQ (second.getFileName(), first.getFileNameWithoutExtension() + "_2.json");
}

TEST (EditRecovery, ReleaseMovesEveryListedFileAndDeletesNothing)
{
    TempFolder temp;
    const auto folder = temp / "edit";
    writeRecord (folder.getChildFile (vexmora::editflow::editRecoveryFileName), "uncertain", 1, 8.0, 4.0);
    writeRecord (folder.getChildFile ("edit-recovery-held-20260101-000000.json"), "pendingRevert", 2, 0.0, 4.0);
    juce::File moved;
    juce::String error;
    ASSERT_TRUE (vexmora::editflow::releaseEditRecords (folder, juce::Time::getCurrentTime(), moved, error)) << error;
    EXPECT_TRUE (vexmora::editflow::collectEditRecoveryEntries (folder).empty());
    // The release puts the files, under their own names, into a new folder inside "discarded".
    // Collecting does not look in there, which is why the list is empty afterwards.
    EXPECT_EQ (moved.getParentDirectory(), folder.getChildFile ("discarded"));
    EXPECT_TRUE (moved.getChildFile (vexmora::editflow::editRecoveryFileName).existsAsFile());
    EXPECT_TRUE (moved.getChildFile ("edit-recovery-held-20260101-000000.json").existsAsFile());

    // Nothing listed: nothing to move.
    ASSERT_TRUE (vexmora::editflow::releaseEditRecords (folder, juce::Time::getCurrentTime(), moved, error));
    // The variable still held the folder of the first release, so this also shows that a release
    // with nothing to do clears it.
    EXPECT_EQ (moved, juce::File());
}

TEST (EditRecovery, DescribesTheChangeAndWhereTheClipIs)
{
    vexmora::editflow::EditRecoveryEntry e;
    e.state = vexmora::editflow::EditRecoveryEntry::State::pendingCommit;
    // Without a range the text names no track or position, and says that every clip is held, in
    // line with blocksClip.
    EXPECT_EQ (vexmora::editflow::describeEditRecoveryEntry (e),
               juce::String (juce::CharPointer_UTF8 ("Commit didn't finish \xe2\x80\x94 clip unknown, so no clip can be changed until this is cleared")));
    e.hasRange = true;
    e.trackIndex = 2;
    e.clipName = "Vox";
    // Positions are counted from 0 on disk and from 1 in the text. In 4/4, beat 9 is two whole
    // bars and one beat, so it reads as bar 3.2, and track index 2 reads as track 3.
    e.startBeats = 9.0;
    e.timeSigNumerator = 4;
    e.timeSigDenominator = 4;
    EXPECT_EQ (vexmora::editflow::describeEditRecoveryEntry (e), juce::String (juce::CharPointer_UTF8 ("Commit didn't finish \xe2\x80\x94 track 3, Vox, at bar 3.2")));
    e.state = vexmora::editflow::EditRecoveryEntry::State::uncertain;
    // The state "uncertain" does not say which change was under way, so the word Revert comes from
    // the start of the operation id.
    e.operationId = "editRevert-7";
    // With no time signature there are no bars to count, so the position falls back to plain
    // beats, 9 plus 1.
    e.timeSigNumerator = 0;
    EXPECT_EQ (vexmora::editflow::describeEditRecoveryEntry (e), juce::String (juce::CharPointer_UTF8 ("Revert didn't finish \xe2\x80\x94 track 3, Vox, at beat 10")));
    // A damaged record's position beyond any Set is left out, with or without a time signature.
    e.startBeats = 1.0e300;
    EXPECT_EQ (vexmora::editflow::describeEditRecoveryEntry (e), juce::String (juce::CharPointer_UTF8 ("Revert didn't finish \xe2\x80\x94 track 3, Vox")));
    e.timeSigNumerator = 4;
    EXPECT_EQ (vexmora::editflow::describeEditRecoveryEntry (e), juce::String (juce::CharPointer_UTF8 ("Revert didn't finish \xe2\x80\x94 track 3, Vox")));
    // The largest track index a record may hold is counted on from, not overflowed.
    e.trackIndex = std::numeric_limits<int>::max();
    EXPECT_EQ (vexmora::editflow::describeEditRecoveryEntry (e), juce::String (juce::CharPointer_UTF8 ("Revert didn't finish \xe2\x80\x94 track 2147483648, Vox")));
}

TEST (EditWorkflowHelpers, GainFromLivesDisplayedVolume)
{
    // The typographic minus sign must read the same as the ASCII hyphen, before a number and
    // before "inf".
    const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    struct Case
    {
        juce::String text;
        float gain;
    };
    // Gain is 10 to the power of dB / 20, so -6 dB gives 0.50119 and +3 dB gives 1.41254. From
    // -100 dB down it is silence. Text without a readable number gives 1.0, which leaves the level
    // as it is.
    const Case cases[] = {
        { "-6.0 dB", 0.50119f },
        { minus + "6.0 dB", 0.50119f },
        { "+3dB", 1.41254f },
        { "0 dB", 1.0f },
        { "-100 dB", 0.0f },
        { "-120 dB", 0.0f },
        { "-inf dB", 0.0f },
        { minus + "inf dB", 0.0f },
        { "", 1.0f },
        { "loud", 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (vexmora::editflow::EditWorkflow::gainFromDisplay (c.text).gain, c.gain, 0.0001f) << c.text;
}

TEST (EditWorkflowHelpers, BeatsToSamples)
{
    // Four beats at 120 per minute last 2 seconds, which is 96000 samples at 48000 Hz. A tempo or
    // sample rate of zero gives 0 samples instead of a division by zero or a meaningless length.
    EXPECT_EQ (vexmora::editflow::EditWorkflow::beatsToSamples (4.0, 120.0, 48000.0), 96000);
    EXPECT_EQ (vexmora::editflow::EditWorkflow::beatsToSamples (4.0, 0.0, 48000.0), 0);
    EXPECT_EQ (vexmora::editflow::EditWorkflow::beatsToSamples (4.0, 120.0, 0.0), 0);
}

// A job that outlives the worker's wait finds the Job abandoned and leaves it as it was.
TEST (EditWorkflowHelpers, LateJobNeverWritesIntoAnAbandonedJob)
{
    // Either thread may come first, and both outcomes are valid. Repeating the race gives each
    // order a chance to occur, and the branches below check whichever one did.
    for (int round = 0; round < 50; ++round)
    {
        // The thread captures its own shared pointer, so the Job stays alive for as long as either
        // side uses it.
        auto job = std::make_shared<vexmora::editflow::EditWorkflow::Job>();
        std::thread late ([job] {
            vexmora::editflow::EditWorkflow::Job::Result r;
            r.ok = true;
            r.error = "late";
            job->finish (r);
        });
        // Nothing orders this call against finish. If finish came first, its result is returned;
        // otherwise the call returns nothing and marks the Job as abandoned.
        const auto taken = job->take();
        // Joining before the branch guarantees that finish has returned by the time of the second
        // take.
        late.join();
        if (taken)
            EXPECT_EQ (taken->error, "late");
        else
        {
            const auto after = job->take(); // finished by now, but nothing was written
            // A late finish still marks the Job as finished, so a value comes back, but it is the
            // untouched default result: not ok and without the text "late".
            ASSERT_TRUE (after.has_value());
            EXPECT_FALSE (after->ok);
            EXPECT_TRUE (after->error.isEmpty());
        }
    }
}
} // namespace
