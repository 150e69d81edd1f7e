/*
 * Checks the record that ties several Dubs into one change, and the functions that write it
 * together with each Dub's own recovery record. The group file is written first and marked
 * pending, then the members follow in order, and if one fails those already written are put back.
 * The group file goes away only when that roll-back worked, so a file that stays marks a change
 * left half done. Failures are provoked by putting a plain file where a folder is needed or by
 * limiting the file size. The reader is tested apart from the writer, with hand-written, altered
 * and random texts.
 */
#include "storage/group-record.h"
#include "record-test-support.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <vector>

using vexmora::test::TempFolder;
using vexmora::test::writeText;
using namespace vexmora::test::records;

namespace
{
// Kept as literal text so that the reader is tested without help from the writer. The cases below
// swap pieces of it, so its spacing and quotes must match the pieces they name.
const juce::String handWrittenGroup =
    R"({"version": 1, "sessionId": "s1", "lifecycleId": "life-1", "operationId": "op-1", "kind": "commit", "state": "pending", "members": [1, 2, 3]})";

// Makes one variant of the group text. Replacing text that is not there would change nothing and
// the case would test the good record instead, so a missing piece is reported as a failure.
juce::String groupWith (const juce::String& from, const juce::String& to)
{
    EXPECT_TRUE (handWrittenGroup.contains (from)) << from;
    return handWrittenGroup.replace (from, to);
}

// The operation id is the one threeItems gives its records, so the group and its members belong to
// the same change.
vexmora::storage::GroupRecord commitGroup (std::vector<int> members)
{
    vexmora::storage::GroupRecord group;
    group.sessionId = "s1";
    group.lifecycleId = "life-1";
    group.operationId = "op-9";
    group.kind = "commit";
    group.state = vexmora::storage::GroupState::complete; // the writer of the members always stores "pending"
    group.members = std::move (members);
    return group;
}

// Reads a record that should be whole. A failed read is reported with its path but does not stop
// the test, so the caller's later checks run on whatever the record then holds.
vexmora::storage::RecoveryRecord readBack (const juce::File& file)
{
    vexmora::storage::RecoveryRecord record;
    juce::String error;
    EXPECT_EQ (vexmora::storage::readRecoveryRecord (file, record, error), vexmora::storage::RecordRead::valid) << file.getFullPathName() << ": " << error;
    return record;
}

// Three Dubs of one group: Dub 1 had a committed record before, Dubs 2 and 3 had none.
std::vector<vexmora::storage::PendingReplacementItem> threeItems (const juce::File& session)
{
    std::vector<vexmora::storage::PendingReplacementItem> items;
    for (int dub = 1; dub <= 3; ++dub)
    {
        // Dub 1 keeps its record in the session folder itself, while Dubs 2 and 3 use the
        // subfolders dub-2 and dub-3. A test can therefore block one later Dub without touching
        // the group file or Dub 1.
        const auto folder = dub == 1 ? session : session.getChildFile ("dub-" + juce::String (dub));
        vexmora::storage::PendingReplacementItem item;
        item.dubNumber = dub;
        item.recoveryFile = folder.getChildFile ("recovery.json");
        item.record = completeRecord (folder, "s1", "op-9");
        item.record.state = vexmora::storage::RecoveryState::pendingCommit;
        item.record.pendingPath = folder.getChildFile ("aligned-new.wav").getFullPathName();
        // Built from the pending path, so that path has to be set first.
        item.record.pending = completeSignature (item.record.pendingPath);
        if (dub == 1)
        {
            item.hadPreviousRecord = true;
            // The older operation id and the clip name "before" are what let a test tell a
            // restored record from the new one.
            item.previousRecord = completeRecord (folder, "s1", "op-older");
            item.previousRecord.clipName = "before";
        }
        items.push_back (std::move (item));
    }
    return items;
}

// Puts the earlier records on disk as they would be before the change starts. Dubs without one are
// skipped, so their files are absent and a test can see whether a roll-back removes them again.
void writePreviousRecords (const std::vector<vexmora::storage::PendingReplacementItem>& items)
{
    for (const auto& item : items)
    {
        juce::String error;
        if (item.hadPreviousRecord)
        {
            ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (item.recoveryFile, item.previousRecord, error)) << error;
        }
    }
}
} // namespace

TEST (GroupRecordRead, EveryCheckGivesItsCodeAndSentence)
{
    const juce::String invalidDub ("The group record names an invalid Dub.");
    const juce::String incomplete ("The group record is incomplete.");
    const juce::String noDubs ("The group record names no Dubs.");
    const juce::String version ("The group record version is missing or not supported.");
    const juce::String notJson ("The group record is not valid JSON.");

    struct Case
    {
        const char* label;
        juce::String text; // "<none>": no file at all
        vexmora::storage::RecordRead code;
        juce::String sentence;
        // What the caller's list must hold after the read. It is empty for each case that fails.
        std::vector<int> members;
    };
    // The cases settle which faults share a sentence. Numbers are judged by value, so 1.0 passes
    // as version 1 and 3.0 as Dub 3, but 1.5, 2.5 and the text "2" do not. Dubs run from 1 to 99
    // without repeats, and 1e400 is too large for a double and must be refused too. Session and
    // lifecycle ids may be empty but must be present as text, whereas the operation id may not be
    // empty.
    const std::vector<Case> cases {
        { "valid", handWrittenGroup, vexmora::storage::RecordRead::valid, {}, { 1, 2, 3 } },
        { "members as whole doubles keep their order", groupWith ("[1, 2, 3]", "[3.0, 1]"), vexmora::storage::RecordRead::valid, {}, { 3, 1 } },
        { "version 1.0", groupWith ("\"version\": 1", "\"version\": 1.0"), vexmora::storage::RecordRead::valid, {}, { 1, 2, 3 } },
        { "empty session and lifecycle ids", groupWith (R"("sessionId": "s1", "lifecycleId": "life-1")", R"("sessionId": "", "lifecycleId": "")"), vexmora::storage::RecordRead::valid, {}, { 1, 2, 3 } },
        { "no file", "<none>", vexmora::storage::RecordRead::absent, "No group record is present.", {} },
        { "empty file", "", vexmora::storage::RecordRead::invalid, notJson, {} },
        { "array", "[1]", vexmora::storage::RecordRead::invalid, notJson, {} },
        { "torn", handWrittenGroup.dropLastCharacters (20), vexmora::storage::RecordRead::invalid, notJson, {} },
        { "nested too deep", groupWith ("[1, 2, 3]", juce::String::repeatedString ("[", 200)), vexmora::storage::RecordRead::invalid, notJson, {} },
        { "version missing", groupWith ("\"version\": 1, ", ""), vexmora::storage::RecordRead::invalid, version, {} },
        { "version 2", groupWith ("\"version\": 1", "\"version\": 2"), vexmora::storage::RecordRead::invalid, version, {} },
        { "version as text", groupWith ("\"version\": 1", "\"version\": \"1\""), vexmora::storage::RecordRead::invalid, version, {} },
        { "version fractional", groupWith ("\"version\": 1", "\"version\": 1.5"), vexmora::storage::RecordRead::invalid, version, {} },
        { "kind with a capital", groupWith ("\"commit\"", "\"Commit\""), vexmora::storage::RecordRead::invalid, incomplete, {} },
        { "kind revert", groupWith ("\"commit\"", "\"revert\""), vexmora::storage::RecordRead::valid, {}, { 1, 2, 3 } },
        { "empty operation id", groupWith ("\"op-1\"", "\"\""), vexmora::storage::RecordRead::invalid, incomplete, {} },
        { "state unknown", groupWith ("\"pending\"", "\"done\""), vexmora::storage::RecordRead::invalid, incomplete, {} },
        { "sessionId missing", groupWith (R"("sessionId": "s1", )", ""), vexmora::storage::RecordRead::invalid, incomplete, {} },
        { "lifecycleId a number", groupWith (R"("lifecycleId": "life-1")", R"("lifecycleId": 1)"), vexmora::storage::RecordRead::invalid, incomplete, {} },
        { "members missing", groupWith (R"(, "members": [1, 2, 3])", ""), vexmora::storage::RecordRead::invalid, noDubs, {} },
        { "members empty", groupWith ("[1, 2, 3]", "[]"), vexmora::storage::RecordRead::invalid, noDubs, {} },
        { "members an object", groupWith ("[1, 2, 3]", "{\"1\": 1}"), vexmora::storage::RecordRead::invalid, noDubs, {} },
        { "repeated Dub", groupWith ("[1, 2, 3]", "[2, 2]"), vexmora::storage::RecordRead::invalid, invalidDub, {} },
        { "Dub 0", groupWith ("[1, 2, 3]", "[1, 0]"), vexmora::storage::RecordRead::invalid, invalidDub, {} },
        { "Dub 100", groupWith ("[1, 2, 3]", "[100]"), vexmora::storage::RecordRead::invalid, invalidDub, {} },
        { "Dub 99", groupWith ("[1, 2, 3]", "[99]"), vexmora::storage::RecordRead::valid, {}, { 99 } },
        { "fractional Dub", groupWith ("[1, 2, 3]", "[2.5]"), vexmora::storage::RecordRead::invalid, invalidDub, {} },
        { "Dub as text", groupWith ("[1, 2, 3]", "[\"2\"]"), vexmora::storage::RecordRead::invalid, invalidDub, {} },
        { "Dub as boolean", groupWith ("[1, 2, 3]", "[true]"), vexmora::storage::RecordRead::invalid, invalidDub, {} },
        { "Dub infinite", groupWith ("[1, 2, 3]", "[1e400]"), vexmora::storage::RecordRead::invalid, invalidDub, {} },
    };

    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = temp / "group.json";
        // All cases share one path, so without this the "no file" case would read what the case
        // before it left.
        file.deleteFile();
        if (c.text != "<none>")
        {
            ASSERT_TRUE (file.replaceWithText (c.text));
        }

        vexmora::storage::GroupRecord group;
        // A value no case expects, so a reader that leaves the caller's old list in place is
        // caught, also when it fails.
        group.members = { 42 };
        juce::String error;
        EXPECT_EQ (vexmora::storage::readGroupRecord (file, group, error), c.code);
        if (c.code != vexmora::storage::RecordRead::valid)
        {
            EXPECT_EQ (error, c.sentence);
        }
        EXPECT_EQ (group.members, c.members);
        // Holds for the failed reads too: an unsupported number such as 2 must not end up in the
        // caller's record.
        EXPECT_EQ (group.version, 1);
    }
}

TEST (GroupRecordWrite, RoundTripAndLayout)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    TempFolder temp;
    // Nothing here creates the session folder, so the write has to make it.
    const auto file = (temp / "session").getChildFile ("group.json");
    // Deliberately not in rising order, since the file must keep the members in the order given.
    auto group = commitGroup ({ 3, 1, 2 });
    group.state = vexmora::storage::GroupState::partial;
    juce::String error;
    ASSERT_TRUE (vexmora::storage::writeGroupRecord (file, group, error)) << error;
    // Compares the whole text, so a change in the order of fields, the spacing or the closing line
    // break shows here.
    EXPECT_EQ (file.loadFileAsString(), juce::String (R"({"version": 1, "sessionId": "s1", "lifecycleId": "life-1", "operationId": "op-9", )"
                                                      R"("kind": "commit", "state": "partial", "members": [3, 1, 2]})")
                                            + "\r\n");

    vexmora::storage::GroupRecord back;
    ASSERT_EQ (vexmora::storage::readGroupRecord (file, back, error), vexmora::storage::RecordRead::valid) << error;
    EXPECT_EQ (back.sessionId, "s1");
    EXPECT_EQ (back.lifecycleId, "life-1");
    EXPECT_EQ (back.operationId, "op-9");
    EXPECT_EQ (back.kind, "commit");
    EXPECT_EQ (back.state, "partial");
    EXPECT_EQ (back.members, (std::vector<int> { 3, 1, 2 }));

    writeText (temp / "blocked", "a file where the folder should be");
    EXPECT_FALSE (vexmora::storage::writeGroupRecord ((temp / "blocked").getChildFile ("group.json"), group, error));
    EXPECT_EQ (error, "Recovery storage is not writable.");
    {
        // The record takes more than 64 bytes, so the write breaks off. The limit ends with this
        // block, before the file is read again.
        FileSizeLimit limit (64);
        ASSERT_TRUE (limit.isActive());
        EXPECT_FALSE (vexmora::storage::writeGroupRecord (file, commitGroup ({ 1 }), error));
    }
    EXPECT_EQ (error, "Could not write the group record.");
    // The failed write was for a group with the single member 1. Reading the partial group here
    // shows that it never replaced the good file.
    ASSERT_EQ (vexmora::storage::readGroupRecord (file, back, error), vexmora::storage::RecordRead::valid);
    EXPECT_EQ (back.state, "partial"); // the earlier group stayed whole
}

TEST (GroupRecord, OpenOnlyWhilePendingOrUncertain)
{
    const std::pair<const char*, bool> cases[] = { { "pending", true }, { "uncertain", true }, { "complete", false }, { "partial", false }, { "Pending", false }, { "", false } };
    for (const auto& [text, open] : cases)
    {
        // A text that names no state cannot be a group's state at all.
        const auto state = vexmora::storage::parseGroupState (text);
        vexmora::storage::GroupRecord group;
        if (state)
            group.state = *state;
        // The first half matters for "Pending" and the empty text: without a parsed state the
        // group keeps its default one, and isOpen would then answer for that.
        EXPECT_EQ (state.has_value() && group.isOpen(), open) << text;
    }
}

TEST (GroupMemberRecords, WritesTheGroupAsPendingAndEveryMember)
{
    TempFolder temp;
    const auto session = temp / "s1-life-1";
    const auto items = threeItems (session);
    writePreviousRecords (items);
    const auto groupFile = session.getChildFile ("group.json");

    juce::String error;
    // Starts false, so the true expected below must come from the call.
    bool rolledBack = false;
    ASSERT_TRUE (vexmora::storage::writeGroupAndMemberRecords (groupFile, commitGroup ({ 1, 2, 3 }), items, error, rolledBack)) << error;
    // On success there is nothing left to undo, which counts as rolled back. False is kept for the
    // case where records of a failed change are still on disk.
    EXPECT_TRUE (rolledBack);

    vexmora::storage::GroupRecord group;
    ASSERT_EQ (vexmora::storage::readGroupRecord (groupFile, group, error), vexmora::storage::RecordRead::valid);
    // commitGroup asked for complete, but the members have only been prepared for the change, so
    // the writer stores pending instead.
    EXPECT_EQ (group.state, "pending");
    EXPECT_EQ (group.members, (std::vector<int> { 1, 2, 3 }));
    for (const auto& item : items)
    {
        const auto record = readBack (item.recoveryFile);
        EXPECT_EQ (record.state, "pendingCommit");
        EXPECT_EQ (record.operationId, "op-9");
        EXPECT_EQ (record.pendingPath, item.record.pendingPath);
    }
}

TEST (GroupMemberRecords, ThirdMemberFailingPutsTheFirstTwoBack)
{
    TempFolder temp;
    const auto session = temp / "s1-life-1";
    const auto items = threeItems (session);
    writePreviousRecords (items);
    // Dub 3's folder is taken by a file, so its record cannot be written.
    writeText (items[2].recoveryFile.getParentDirectory(), "in the way");
    const auto groupFile = session.getChildFile ("group.json");

    juce::String error;
    bool rolledBack = false;
    // Dubs 1 and 2 are already written when Dub 3 fails, so both kinds of undoing are needed:
    // writing an earlier record back and deleting a new one.
    EXPECT_FALSE (vexmora::storage::writeGroupAndMemberRecords (groupFile, commitGroup ({ 1, 2, 3 }), items, error, rolledBack));
    EXPECT_EQ (error, "Recovery storage is not writable.");
    EXPECT_TRUE (rolledBack);

    const auto first = readBack (items[0].recoveryFile);
    EXPECT_EQ (first.operationId, "op-older"); // its earlier record is back
    EXPECT_EQ (first.clipName, "before");
    EXPECT_EQ (first.state, "committed");
    EXPECT_FALSE (items[1].recoveryFile.exists()); // it had none
    // With each member back as it was, a group file would point to a change that no longer exists.
    EXPECT_FALSE (groupFile.exists());
}

TEST (GroupMemberRecords, FailedRollBackKeepsTheGroupFile)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    TempFolder temp;
    const auto session = temp / "s1-life-1";
    auto items = threeItems (session);
    // Dub 1's earlier record and Dub 3's new one are too large for the limit below, so Dub 3
    // fails and so does putting Dub 1 back; the group file and the other records fit.
    items[0].previousRecord.clipName = juce::String::repeatedString ("long name ", 600);
    // The name is 600 times 10, so 6000 characters, and either record that carries it is over the
    // 4000 bytes allowed below.
    items[2].record.clipName = items[0].previousRecord.clipName;
    // Must come before the limit starts, since Dub 1's earlier record would not fit under it.
    writePreviousRecords (items);
    const auto groupFile = session.getChildFile ("group.json");

    juce::String error;
    // Starts true, so the false expected below must come from the call.
    bool rolledBack = true;
    {
        FileSizeLimit limit (4000);
        ASSERT_TRUE (limit.isActive());
        EXPECT_FALSE (vexmora::storage::writeGroupAndMemberRecords (groupFile, commitGroup ({ 1, 2, 3 }), items, error, rolledBack));
    }
    // The sentence tells of a failed write, not of a blocked folder as in the test before.
    EXPECT_EQ (error, "Could not write the recovery record.");
    EXPECT_FALSE (rolledBack);

    vexmora::storage::GroupRecord group;
    // The group file has to outlive a roll-back that did not finish. It is still open and names
    // all three Dubs, which is the only sign that Dub 1 holds a record of an abandoned change.
    ASSERT_EQ (vexmora::storage::readGroupRecord (groupFile, group, error), vexmora::storage::RecordRead::valid) << error;
    EXPECT_EQ (group.state, "pending");
    EXPECT_TRUE (group.isOpen());
    EXPECT_EQ (readBack (items[0].recoveryFile).operationId, "op-9"); // could not be put back
    EXPECT_FALSE (items[1].recoveryFile.exists());                    // the roll-back went on past Dub 1
    EXPECT_FALSE (items[2].recoveryFile.exists());
}

TEST (GroupMemberRecords, GroupFileFailureWritesNothingElse)
{
    TempFolder temp;
    const auto session = temp / "s1-life-1";
    // No earlier records are put on disk here, so a recovery file found at the end can only come
    // from the failed call.
    const auto items = threeItems (session);
    writeText (temp / "blocked", "a file");

    juce::String error;
    bool rolledBack = false;
    EXPECT_FALSE (vexmora::storage::writeGroupAndMemberRecords ((temp / "blocked").getChildFile ("group.json"), commitGroup ({ 1, 2, 3 }), items, error, rolledBack));
    EXPECT_EQ (error, "Recovery storage is not writable.");
    // The group file comes first, so when it fails no member has been touched and there is nothing
    // to put back.
    EXPECT_TRUE (rolledBack);
    for (const auto& item : items)
        EXPECT_FALSE (item.recoveryFile.exists());
}

TEST (GroupMemberRecords, RestorePutsBackFromTheIndexAndKeepsTheRecordsOwnFiles)
{
    TempFolder temp;
    const auto session = temp / "s1-life-1";
    auto items = threeItems (session);
    // Dub 2's pending path is its prepared copy in other letter case: that file must stay.
    items[1].record.pendingPath = items[1].record.preparedPath.replace ("prepared-dub", "PREPARED-DUB");
    // Gives each pending path a real file, so the checks below can see which ones the restore
    // deletes.
    for (const auto& item : items)
        writeText (juce::File (item.record.pendingPath), "audio");
    writePreviousRecords (items);
    juce::String error;
    bool rolledBack = false;
    ASSERT_TRUE (vexmora::storage::writeGroupAndMemberRecords (session.getChildFile ("group.json"), commitGroup ({ 1, 2, 3 }), items, error, rolledBack));

    // Start at the second item (index 1) after moving the first to the end, so the restored
    // items are Dub 3 and Dub 1 and Dub 2 stays as it is.
    std::vector<vexmora::storage::PendingReplacementItem> order { items[1], items[2], items[0] };
    ASSERT_TRUE (vexmora::storage::restoreMemberRecords (order, 1, error)) << error;

    EXPECT_TRUE (juce::File (items[1].record.pendingPath).existsAsFile()); // not restored
    EXPECT_EQ (readBack (items[1].recoveryFile).state, "pendingCommit");

    EXPECT_FALSE (juce::File (items[2].record.pendingPath).exists()); // removed
    const auto third = readBack (items[2].recoveryFile);
    // A Dub without an earlier record is not left without a file here, unlike in the roll-back
    // above. Its own record is written again as prepared with the pending parts emptied, so its
    // prepared audio can still be found.
    EXPECT_EQ (third.state, "prepared");
    EXPECT_TRUE (third.pendingPath.isEmpty());
    EXPECT_TRUE (third.pending.path.isEmpty());
    EXPECT_EQ (third.operationId, "op-9");
    EXPECT_EQ (third.preparedPath, items[2].record.preparedPath);

    EXPECT_FALSE (juce::File (items[0].record.pendingPath).exists());
    // Dub 1 had an earlier record, so that one comes back instead of a prepared version of the new
    // one.
    EXPECT_EQ (readBack (items[0].recoveryFile).operationId, "op-older");

    // The same-name-in-other-case rule, restored from the start.
    ASSERT_TRUE (vexmora::storage::restoreMemberRecords (order, 0, error)) << error;
    // Where the file system ignores letter case, both names are the same file, and deleting the
    // pending one would destroy the prepared copy that the restored record still names.
    EXPECT_TRUE (juce::File (items[1].record.pendingPath).existsAsFile());
    EXPECT_EQ (readBack (items[1].recoveryFile).state, "prepared");
}

TEST (GroupMemberRecords, RestoreGoesOnPastAFailedWrite)
{
    TempFolder temp;
    const auto session = temp / "s1-life-1";
    const auto items = threeItems (session);
    // Blocks the Dub in the middle, so the result for Dub 3 shows whether the loop went on after
    // the failure.
    writeText (items[1].recoveryFile.getParentDirectory(), "in the way");

    juce::String error;
    EXPECT_FALSE (vexmora::storage::restoreMemberRecords (items, 0, error));
    EXPECT_EQ (error, "Recovery storage is not writable.");
    // No records were written beforehand, so the restore itself has created the files read here.
    EXPECT_EQ (readBack (items[0].recoveryFile).operationId, "op-older");
    EXPECT_EQ (readBack (items[2].recoveryFile).state, "prepared");
}

// Random and mutated group files: never a crash, always one of the codes and sentences.
TEST (GroupRecordFuzz, ReaderAlwaysAnswersWithACodeAndSentence)
{
    // The sentence for an absent file is left out, since each input is put into the file before it
    // is read.
    const juce::StringArray sentences { "The group record is not valid JSON.", "The group record version is missing or not supported.",
                                        "The group record is incomplete.", "The group record names no Dubs.",
                                        "The group record names an invalid Dub." };
    TempFolder temp;
    const auto file = temp / "group.json";
    int valid = 0, invalid = 0;
    // An ASSERT in here ends only this call, not the whole run, so further inputs may still be
    // tried after a failure.
    auto check = [&] (const juce::String& what) {
        vexmora::storage::GroupRecord group;
        juce::String error;
        const auto code = vexmora::storage::readGroupRecord (file, group, error);
        if (code == vexmora::storage::RecordRead::valid)
        {
            ++valid;
            ASSERT_FALSE (group.members.empty()) << what;
            for (int dub : group.members)
                ASSERT_TRUE (dub >= 1 && dub <= 99) << what;
            return;
        }
        ++invalid;
        ASSERT_EQ (code, vexmora::storage::RecordRead::invalid) << what;
        ASSERT_TRUE (sentences.contains (error)) << error << "\n"
                                                 << what;
        // The Dubs are checked one at a time, so a list such as [1, 0] has one good entry before
        // the bad one. The caller must not receive that partial list.
        if (error == "The group record names an invalid Dub.")
        {
            ASSERT_TRUE (group.members.empty());
        }
    };

    feedReader (file, handWrittenGroup, 612, check);
    // Without these lower bounds the test would also pass if each input failed at the first check,
    // and the rules for valid records would never be tried.
    EXPECT_GT (valid, 20);
    EXPECT_GT (invalid, 2000);
}

TEST (GroupRecordState, EveryStateIsStoredAsItsText)
{
    TempFolder temp;
    const std::pair<vexmora::storage::GroupState, const char*> states[] = {
        { vexmora::storage::GroupState::pending, "pending" },
        { vexmora::storage::GroupState::complete, "complete" },
        { vexmora::storage::GroupState::partial, "partial" },
        { vexmora::storage::GroupState::uncertain, "uncertain" },
    };
    for (const auto& [state, text] : states)
    {
        SCOPED_TRACE (text);
        vexmora::storage::GroupRecord group;
        group.sessionId = "s1";
        group.lifecycleId = "life-1";
        group.operationId = "op-1";
        group.kind = "commit";
        group.state = state;
        group.members = { 1, 2 };
        const auto file = temp / (juce::String (text) + ".json");
        juce::String error;
        ASSERT_TRUE (vexmora::storage::writeGroupRecord (file, group, error)) << error;
        // Reads the text with the plain JSON parser first, so the stored word is checked apart
        // from the reader, which could otherwise hide a matching mistake in the writer.
        EXPECT_EQ (juce::JSON::parse (file.loadFileAsString())["state"].toString(), text);
        vexmora::storage::GroupRecord back;
        ASSERT_EQ (vexmora::storage::readGroupRecord (file, back, error), vexmora::storage::RecordRead::valid) << error;
        EXPECT_TRUE (back.state == state);
        EXPECT_EQ (vexmora::storage::parseGroupState (text), state);
    }
    // Letter case counts, and "prepared" is a state of a recovery record but not of a group.
    for (const char* other : { "", "Pending", "open", "prepared" })
        EXPECT_FALSE (vexmora::storage::parseGroupState (other).has_value()) << other;
}
