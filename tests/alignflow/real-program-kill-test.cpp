// kill -9 of the real program at each step of a Commit, a group Commit and a Revert, with the
// stand-in device playing Live. After the crash the user's audio is all there, byte for byte;
// after a restart the state on disk is what the crash left, proven or unfinished, and an
// unfinished one refuses ALIGN for that device until it is resolved.

#include "real-program-support.h"

#include "storage/group-record.h"
#include "storage/recovery-record.h"

using namespace alignflow_test;

namespace
{
struct KillCase
{
    const char* name;
    int dubs;
    bool revert;                      // a verified Commit first, then the Revert that is killed
    const char* stopAt;               // the program's test stop point
    int protectedCopies;              // Dubs 1..n have their protected copy after the crash
    std::vector<const char*> records; // each Dub's recovery.json state ("" absent)
    const char* group;                // group.json state ("" absent)
    const char* live;                 // what each Dub clip of the Set plays: o original, a aligned, r reverted copy
    bool blocked;                     // the restarted program refuses ALIGN for this device
    bool newDevice;                   // another device instance (a fresh lifecycle) then aligns and commits
};

const KillCase killCases[] = {
    { "CommitAfterProtectedCopy", 1, false, "align-commit-after-protected-copy", 1, { "" }, "", "o", false, false },
    { "CommitAfterRecord", 1, false, "align-commit-after-record", 1, { "pendingCommit" }, "", "o", true, true },
    { "CommitAfterApplying", 1, false, "align-commit-after-applying", 1, { "pendingCommit" }, "", "a", true, false },
    { "GroupAfterProtectedCopy", 3, false, "align-commit-after-protected-copy", 1, { "", "", "" }, "", "ooo", false, false },
    { "GroupAfterRecord", 3, false, "align-commit-after-record", 3, { "pendingCommit", "pendingCommit", "pendingCommit" }, "pending", "ooo", true, true },
    { "GroupAfterApplying", 3, false, "align-commit-after-applying", 3, { "pendingCommit", "pendingCommit", "pendingCommit" }, "pending", "aoo", true, false },
    { "GroupAfterFirstDubReplaced", 3, false, "align-commit-group-after-dub", 3, { "committed", "pendingCommit", "pendingCommit" }, "pending", "aoo", true, false },
    { "RevertAfterRecord", 1, true, "align-revert-after-record", 1, { "pendingRevert" }, "", "a", true, false },
    { "RevertAfterApplying", 1, true, "align-revert-after-applying", 1, { "pendingRevert" }, "", "r", true, false },
    // A group is reverted from its last Dub down.
    { "GroupRevertAfterRecord", 3, true, "align-revert-after-record", 3, { "pendingRevert", "pendingRevert", "pendingRevert" }, "pending", "aaa", true, false },
    { "GroupRevertAfterApplying", 3, true, "align-revert-after-applying", 3, { "pendingRevert", "pendingRevert", "pendingRevert" }, "pending", "aar", true, false },
    { "GroupRevertAfterLastDubReplaced", 3, true, "align-revert-group-after-dub", 3, { "pendingRevert", "pendingRevert", "reverted" }, "pending", "aar", true, false },
};

// Failure messages name the case.
void PrintTo (const KillCase& c, std::ostream* out) { *out << c.name; }

const juce::String uncertainSentence ("ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.");

struct AlignKill : ::testing::TestWithParam<KillCase>, AlignDeviceRuns
{
    juce::File dubFolder (const juce::String& lifecycle, int n) const
    {
        const auto session = storageRoot().getChildFile ("sessions/s1-" + lifecycle);
        return n < 2 ? session : session.getChildFile ("dub-" + juce::String (n));
    }

    juce::String recordState (const juce::String& lifecycle, int n, vexmora::storage::RecoveryRecord& r) const
    {
        juce::String error;
        const auto read = vexmora::storage::readRecoveryRecord (dubFolder (lifecycle, n).getChildFile ("recovery.json"), r, error);
        return read == vexmora::storage::RecordRead::valid ? vexmora::storage::recoveryStateText (r.state) : read == vexmora::storage::RecordRead::absent ? juce::String()
                                                                                                                                                          : "invalid: " + error;
    }

    juce::String groupState (const juce::String& lifecycle) const
    {
        vexmora::storage::GroupRecord g;
        juce::String error;
        const auto read = vexmora::storage::readGroupRecord (dubFolder (lifecycle, 1).getChildFile ("group.json"), g, error);
        return read == vexmora::storage::RecordRead::valid ? vexmora::storage::groupStateText (g.state) : read == vexmora::storage::RecordRead::absent ? juce::String()
                                                                                                                                                       : "invalid: " + error;
    }

    // Nothing the user had is lost: each Dub's original and its protected copy hold the
    // original bytes, the records say what the case says, every file a record names is there,
    // and the Set's clips play what the case says.
    void expectLeftAsTheCrashLeftIt (const KillCase& c)
    {
        for (int n = 1; n <= c.dubs; ++n)
        {
            SCOPED_TRACE ("Dub " + juce::String (n));
            const auto original = originals[n - 1];
            EXPECT_EQ (bytesOf (setFolder().getChildFile ("Dub" + juce::String (n) + ".wav")), original);
            const auto copy = dubFolder ("device-A", n).getChildFile ("prepared-dub.wav");
            EXPECT_EQ (copy.existsAsFile(), n <= c.protectedCopies);
            if (copy.existsAsFile())
            {
                EXPECT_EQ (bytesOf (copy), original);
            }

            vexmora::storage::RecoveryRecord r;
            const auto state = recordState ("device-A", n, r);
            EXPECT_EQ (state, juce::String (c.records[(size_t) (n - 1)]));
            if (state.isNotEmpty())
            {
                EXPECT_EQ (r.preparedPath, copy.getFullPathName());
                EXPECT_TRUE (r.pendingPath.isEmpty() || juce::File (r.pendingPath).existsAsFile()) << r.pendingPath;
                EXPECT_TRUE (juce::File (r.activePath).existsAsFile()) << r.activePath;
            }

            const auto playing = clipFile ("Dub" + juce::String (n));
            switch (c.live[n - 1])
            {
                case 'o': EXPECT_EQ (playing.getFileName(), "Dub" + juce::String (n) + ".wav"); break;
                case 'a': EXPECT_TRUE (playing.getFileName().startsWith ("aligned-")) << playing.getFullPathName(); break;
                default:
                    EXPECT_TRUE (playing.getFileName().startsWith ("reverted-")) << playing.getFullPathName();
                    EXPECT_EQ (bytesOf (playing), original);
                    break;
            }
            EXPECT_TRUE (playing.existsAsFile()) << playing.getFullPathName();
        }
        EXPECT_EQ (groupState ("device-A"), juce::String (c.group));
    }

    // Selects, aligns and commits the Set's clips; the Commit ends verified.
    void commitAgain (int dubs)
    {
        auto actions = selectAndAlign (dubs);
        actions.add ("commit-captured");
        const auto replies = run (actions);
        ASSERT_TRUE ((bool) last (replies, "align")["ok"]) << lastOutput << logText();
        expectCommittedAndVerified (replies, dubs);
    }
};

TEST_P (AlignKill, NothingIsLostAndAnUnfinishedChangeRefusesAlignAfterARestart)
{
    const auto& c = GetParam();
    writeSet (c.dubs);
    ASSERT_TRUE (startProgram ({ juce::String ("VEXMORA_TEST_STOP_AT=") + c.stopAt }, "device-A"));

    auto actions = selectAndAlign (c.dubs);
    actions.add ("commit-captured");
    if (c.revert)
        actions.add ("revert");
    auto replies = run (actions);
    ASSERT_TRUE ((bool) last (replies, "align")["ok"]) << lastOutput << logText();
    if (c.revert)
    {
        ASSERT_TRUE ((bool) last (replies, "commitResult")["ok"]) << lastOutput; // the Commit went in first
    }
    EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), vexmora::test::killedExitCode) << lastOutput << logText();
    expectLeftAsTheCrashLeftIt (c);

    // The restarted program, asked by the same device instance for the same clips.
    ASSERT_TRUE (startProgram ({}, "device-A"));
    actions = selectAndAlign (c.dubs);
    if (c.blocked)
    {
        // Live's report of the killed operation, arriving late, is not taken either.
        vexmora::storage::RecoveryRecord killed;
        recordState ("device-A", 1, killed);
        const auto resultCmd = c.revert ? "revertResult" : "commitResult";
        actions.addArray ({ "commit", "revert", "send", resultCmd,
                            R"({"sessionId":"s1","dubNumber":1,"resultProvided":true,"operationOk":true,"operationId":")"
                                + killed.operationId + "\"}" });
        replies = run (actions);
        EXPECT_EQ (last (replies, resultCmd)["error"].toString(), "This report is for a change that has already ended. Files were kept.")
            << lastOutput;
        for (const auto* cmd : { "align", "commit", "revert" })
        {
            SCOPED_TRACE (cmd);
            const auto reply = last (replies, cmd);
            EXPECT_FALSE ((bool) reply["ok"]) << lastOutput;
            EXPECT_EQ (reply["error"].toString(), uncertainSentence) << lastOutput;
        }
        EXPECT_EQ (last (replies, c.dubs == 1 ? "setDub" : "setDubs")["error"].toString(),
                   "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes before changing the selected clips.")
            << lastOutput;
        expectLeftAsTheCrashLeftIt (c);
    }
    else
    {
        // Nothing was recorded, so nothing is unfinished: Commit again ends verified, with the
        // protected copy the crash left taken as it is.
        ASSERT_NO_FATAL_FAILURE (commitAgain (c.dubs));
        for (int n = 1; n <= c.dubs; ++n)
        {
            vexmora::storage::RecoveryRecord r;
            EXPECT_EQ (recordState ("device-A", n, r), "committed");
            EXPECT_EQ (bytesOf (juce::File (r.preparedPath)), originals[n - 1]);
        }
    }

    if (c.newDevice)
    {
        // Live's device loaded again is a new lifecycle: its session starts clean, and the
        // unfinished records of the old one stay as they are.
        ASSERT_TRUE (startProgram ({}, "device-B"));
        ASSERT_NO_FATAL_FAILURE (commitAgain (c.dubs));
        for (int n = 1; n <= c.dubs; ++n)
        {
            vexmora::storage::RecoveryRecord r;
            EXPECT_EQ (recordState ("device-A", n, r), juce::String (c.records[(size_t) (n - 1)]));
        }
    }

    // The restarted program still ends when the system asks, and ending changes nothing.
    program->terminate();
    EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), 0) << logText();
    if (c.blocked && ! c.newDevice)
        expectLeftAsTheCrashLeftIt (c);
}

INSTANTIATE_TEST_SUITE_P (KillPoints, AlignKill, ::testing::ValuesIn (killCases),
                          [] (const ::testing::TestParamInfo<KillCase>& testCase) { return std::string (testCase.param.name); });
} // namespace
