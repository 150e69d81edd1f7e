#include "record-test-support.h"

#include "storage/group-record.h"

#include <functional>

using vexmora::test::TempFolder;
using namespace vexmora::test::records;

namespace
{
// One way a record file can be damaged where a record of this change should be.
struct Damage
{
    const char* name;
    std::function<void (const juce::File&)> make;
    const char* problem; // what the log line says is wrong with the file
};

const Damage damages[] = {
    { "0 bytes", [] (const juce::File& f) { ASSERT_TRUE (f.create().wasOk()); }, "is empty" },
    { "invalid UTF-8", [] (const juce::File& f) {
         const char text[] = "{\"version\":1,\"sessionId\":\"\xff\xfe\"}";
         writeBytes (f, text, sizeof (text) - 1);
     },
      "is not UTF-8 text" },
    { "deep nesting", [] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText (juce::String::repeatedString ("[", 100000))); }, "is nested deeper than" },
    { "JSON that is no record", [] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText ("{\"version\":2}")); }, "cannot be used (The " },
    { "a folder in its place", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory().wasOk()); }, "is not a regular file" },
    { "a FIFO in its place", [] (const juce::File& f) { ASSERT_TRUE (vexmora::test::makeFifo (f)); }, "is not a regular file" },
};
} // namespace

// The search for a change's record passes over a record file it cannot read; each one it passed
// over is named in one log line saying what is wrong with it, and the record that is whole is
// still found.
TEST (DamagedRecords, TheSearchForAChangesRecordNamesEachFileItPassesOver)
{
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        if (juce::String (damage.name).contains ("FIFO") && ! vexmora::test::systemHasFifos())
            continue;
        TempFolder temp;
        const auto sessions = temp / "sessions";
        const auto damaged = sessions.getChildFile ("s1-a/recovery.json");
        ASSERT_TRUE (damaged.getParentDirectory().createDirectory());
        damage.make (damaged);
        const auto whole = sessions.getChildFile ("s1-b/recovery.json");
        juce::String error;
        ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (whole, completeRecord (whole.getParentDirectory(), "s1", "op-1"), error));

        juce::StringArray lines;
        vexmora::storage::RecoveryRecord found;
        juce::File foundFile;
        ASSERT_TRUE (vexmora::storage::findRecoveryRecord (sessions, "s1", "op-1", found, foundFile, error,
                                                           [&lines] (const juce::String& line) { lines.add (line); }))
            << error;
        EXPECT_EQ (foundFile, whole);
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines[0].startsWith (juce::String ("recovery.json ") + damage.problem)) << lines[0];
        EXPECT_TRUE (lines[0].endsWith (", so the search for this change's record passed over the one in s1-a.")) << lines[0];
    }
}

// Each damage, in a recovery record's place and in a group record's, is told apart from no file
// at all and from a whole record.
TEST (DamagedRecords, EachReaderSaysWhatIsWrongWithTheFile)
{
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        if (juce::String (damage.name).contains ("FIFO") && ! vexmora::test::systemHasFifos())
            continue;
        TempFolder temp;
        const auto recovery = temp / "recovery.json", group = temp / "group.json";
        damage.make (recovery);
        damage.make (group);
        vexmora::storage::RecoveryRecord record;
        vexmora::storage::GroupRecord groupRecord;
        juce::String error;
        const auto read = vexmora::storage::readRecoveryRecord (recovery, record, error);
        EXPECT_TRUE (vexmora::storage::recordFileProblem (recovery, read, error).startsWith (damage.problem))
            << vexmora::storage::recordFileProblem (recovery, read, error);
        const auto groupRead = vexmora::storage::readGroupRecord (group, groupRecord, error);
        EXPECT_TRUE (vexmora::storage::recordFileProblem (group, groupRead, error).startsWith (damage.problem))
            << vexmora::storage::recordFileProblem (group, groupRead, error);
    }
    TempFolder temp;
    vexmora::storage::RecoveryRecord record;
    juce::String error;
    const auto missing = temp / "recovery.json";
    EXPECT_EQ (vexmora::storage::recordFileProblem (missing, vexmora::storage::readRecoveryRecord (missing, record, error), error), juce::String());
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (missing, completeRecord (temp.path()), error));
    EXPECT_EQ (vexmora::storage::recordFileProblem (missing, vexmora::storage::readRecoveryRecord (missing, record, error), error), juce::String());
}
