// A Guide or Dub set again while VocAlign holds the last pair: the working copies are written
// anew beside files the engine still reads (Windows keeps a file that is open from being
// replaced), and VocAlign loads the new pair. The program keeps running and ends cleanly.

#include "real-program-support.h"

using namespace alignflow_test;

namespace
{
struct ClipChange
{
    const char* name;
    std::vector<const char*> actions; // after the Guide and Dub1 are set and loaded
    const char* command;              // the command whose answer is checked
};

void PrintTo (const ClipChange& c, std::ostream* out) { *out << c.name; }

const ClipChange clipChanges[] = {
    { "TheDubBecomesTheGuideToo", { "edit", "setGuide", "Dub1" }, "setGuide" },
    { "AnotherDub", { "edit", "setDub", "Dub3" }, "setDub" },
    { "TheSameDubAgain", { "edit", "setDub", "Dub1" }, "setDub" },
};

struct ClipChangeRuns : AlignDeviceRuns
{
    void start()
    {
        writeSet (3);
        ASSERT_TRUE (startProgram());
    }

    void stop()
    {
        if (program == nullptr)
            return;
        program->terminate();
        EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), 0) << program->standardError() << logText();
    }
};

struct RealProgramClipChange : ::testing::TestWithParam<ClipChange>, ClipChangeRuns
{
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

struct RealProgramEditorKept : ::testing::Test, ClipChangeRuns
{
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
};

TEST_P (RealProgramClipChange, LoadsTheNewPairWhileTheOldOneIsHeld)
{
    const auto& c = GetParam();
    const auto first = run ({ "edit", "setGuide", "Guide", "edit", "setDub", "Dub1" });
    ASSERT_TRUE ((bool) last (first, "setDub")["ok"]) << lastOutput << logText();
    const juce::String loaded ("Host clips now use the Live Guide and Dub audio.");
    // The log is written behind the answers.
    ASSERT_TRUE (waitUntil ([&] { return linesWith (logText(), loaded) == 1; }, vexmora::test::generousWaitMs)) << logText();

    juce::StringArray actions;
    for (const auto* a : c.actions)
        actions.add (a);
    actions.add ("align");
    const auto replies = run (actions);
    const auto changed = last (replies, c.command);
    EXPECT_TRUE ((bool) changed["ok"]) << changed["error"].toString() << "\n"
                                       << lastOutput << logText();
    EXPECT_TRUE (waitUntil ([&] { return linesWith (logText(), loaded) == 2; }, vexmora::test::generousWaitMs)) << logText();
    EXPECT_TRUE ((bool) last (replies, "align")["ok"]) << lastOutput << logText();
    EXPECT_EQ (program->waitForExit (0), -2) << program->standardError();
}

// After a Commit VocAlign's editor is only hidden, and the next pair is loaded into the same
// instance. Changing the clips again then neither fails nor leaves that editor without its
// instance for the program's end to delete.
TEST_F (RealProgramEditorKept, AfterACommitTheClipsChangeTwiceAndTheProgramEndsCleanly)
{
    const auto committed = run ({ "edit", "setGuide", "Guide", "edit", "setDub", "Dub1", "align", "commit-captured" });
    ASSERT_TRUE ((bool) last (committed, "commitResult")["ok"]) << lastOutput << logText();
    for (const auto* dub : { "Dub3", "Dub2" })
    {
        SCOPED_TRACE (dub);
        const auto reply = last (run ({ "edit", "setDub", dub }), "setDub");
        EXPECT_TRUE ((bool) reply["ok"]) << reply["error"].toString() << "\n"
                                         << lastOutput << logText();
    }
    EXPECT_EQ (program->waitForExit (0), -2) << program->standardError();
}

INSTANTIATE_TEST_SUITE_P (Changes, RealProgramClipChange, ::testing::ValuesIn (clipChanges),
                          [] (const ::testing::TestParamInfo<ClipChange>& row) { return std::string (row.param.name); });
} // namespace
