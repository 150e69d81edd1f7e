// An ordinary working day with the real program and the stand-in device as Live: Commit, quit,
// start again, Revert, then Align and Commit the same clips once more. Each start imports the
// clips again (new working files, the same audio); the records still know the user's audio.

#include "real-program-support.h"

#include "storage/recovery-record.h"

using namespace alignflow_test;

namespace
{
struct RestartCase
{
    const char* name;
    int dubs;
    const char* nameSuffix; // UTF-8, in the Set folder's, the clips' and their files' names
};

void PrintTo (const RestartCase& c, std::ostream* out) { *out << c.name; }

const RestartCase restartCases[] = {
    { "OneDub", 1, "" },
    { "ThreeDubs", 3, "" },
    // Emoji (escaped as surrogate pairs on the wire), CJK extension B, a combining mark and
    // right-to-left text: the records must still know the clips after each restart.
    { "OneDubNamedInManyScripts", 1, " \xf0\x9f\x8e\xa4 \xf0\xa0\x80\x8b e\xcc\x81 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d" },
};

struct AlignAcrossRestarts : ::testing::TestWithParam<RestartCase>, AlignDeviceRuns
{
    juce::StringArray selectOnly (int dubs) const
    {
        auto actions = selectAndAlign (dubs);
        actions.removeRange (actions.indexOf ("align"), 3);
        return actions;
    }

    void restart()
    {
        program->terminate();
        ASSERT_EQ (program->waitForExit (vexmora::test::generousWaitMs), 0) << logText();
        ASSERT_TRUE (startProgram ({}, "device-A"));
    }
};

TEST_P (AlignAcrossRestarts, ACommittedDubIsRevertedAndCommittedAgainAfterARestart)
{
    const int dubs = GetParam().dubs;
    nameSuffix = juce::String (juce::CharPointer_UTF8 (GetParam().nameSuffix));
    writeSet (dubs);
    ASSERT_TRUE (startProgram ({}, "device-A"));

    auto actions = selectAndAlign (dubs);
    actions.add ("commit-captured");
    auto replies = run (actions);
    ASSERT_TRUE ((bool) last (replies, "align")["ok"]) << lastOutput << logText();
    ASSERT_NO_FATAL_FAILURE (expectCommittedAndVerified (replies, dubs));

    ASSERT_NO_FATAL_FAILURE (restart());
    actions = selectOnly (dubs);
    actions.add ("revert");
    replies = run (actions);
    const auto reverted = last (replies, "revertResult");
    ASSERT_TRUE ((bool) reverted["ok"]) << lastOutput << logText();
    EXPECT_EQ (reverted["message"].toString(), dubs == 1 ? juce::String ("Reverted to the prepared Dub.")
                                                         : juce::String ("Reverted 3 Dubs to the prepared audio."));
    for (int n = 1; n <= dubs; ++n)
    {
        SCOPED_TRACE ("Dub " + juce::String (n));
        const auto back = clipFile (clipName ("Dub" + juce::String (n)));
        EXPECT_TRUE (back.getFileName().startsWith ("reverted-")) << back.getFullPathName();
        EXPECT_EQ (bytesOf (back), originals[n - 1]);
    }

    // Once more after another restart: the same clips align and commit, and Revert still knows
    // the very first audio.
    ASSERT_NO_FATAL_FAILURE (restart());
    actions = selectAndAlign (dubs);
    actions.add ("commit-captured");
    replies = run (actions);
    ASSERT_TRUE ((bool) last (replies, "align")["ok"]) << lastOutput << logText();
    ASSERT_NO_FATAL_FAILURE (expectCommittedAndVerified (replies, dubs));
    for (int n = 1; n <= dubs; ++n)
    {
        SCOPED_TRACE ("Dub " + juce::String (n));
        vexmora::storage::RecoveryRecord r;
        juce::String error;
        const auto folder = storageRoot().getChildFile ("sessions/s1-device-A");
        ASSERT_EQ (vexmora::storage::readRecoveryRecord ((n < 2 ? folder : folder.getChildFile ("dub-" + juce::String (n))).getChildFile ("recovery.json"), r, error),
                   vexmora::storage::RecordRead::valid)
            << error;
        EXPECT_EQ (r.state, "committed");
        EXPECT_EQ (bytesOf (juce::File (r.preparedPath)), originals[n - 1]);
    }

    program->terminate();
    EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), 0) << logText();
}

INSTANTIATE_TEST_SUITE_P (Dubs, AlignAcrossRestarts, ::testing::ValuesIn (restartCases),
                          [] (const ::testing::TestParamInfo<RestartCase>& testCase) { return std::string (testCase.param.name); });
} // namespace
