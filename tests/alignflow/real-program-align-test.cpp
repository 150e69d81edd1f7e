#include "real-program-support.h"

#include "storage/audio-file-info.h"

using namespace alignflow_test;

namespace
{
struct RealProgram : ::testing::Test, RealProgramFixture
{
    void SetUp() override { ASSERT_TRUE (startProgram()); }

    void TearDown() override
    {
        // TearDown runs even when SetUp failed, so there may be no program to end.
        if (program != nullptr)
        {
            program->terminate();
            EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), 0);
        }
    }
};
} // namespace

TEST_F (RealProgram, AGroupOfThreeIsCommittedAlignedAndRevertedToTheOriginalBytes)
{
    writeSet (3);
    const auto output = device ({ "set", setFile().getFullPathName(), "edit", "setGuide", "Guide", "edit",
                                  "setDubs", "Dub1,Dub2,Dub3", "align", "commit-captured" });
    ASSERT_TRUE (output.contains ("VocAlign opened with the Live Guide and Dub")) << output << program->log();
    ASSERT_EQ (countOf (output, "\"cmd\": \"commitResult\""), 3) << output;
    ASSERT_TRUE (output.contains ("Committed 3 Dubs and verified them in Live.")) << output << program->log();

    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE ("Dub " + juce::String (n));
        const auto committed = clipFile ("Dub" + juce::String (n));
        ASSERT_TRUE (committed.getFileName().startsWith ("aligned-")) << committed.getFullPathName();
        const auto aligned = readMono (committed);
        ASSERT_GE (aligned.size(), (size_t) frames / 2);
        // The best match with the Guide may be at most one sample early or late.
        EXPECT_LE (std::abs (bestLag (guideAudio, aligned, 1200)), 1);
        EXPECT_EQ (vexmora::storage::readAudioFileInfo (committed).channels, n == 2 ? 2 : 1);
        // The user's original stays as it was.
        EXPECT_EQ (bytesOf (setFolder().getChildFile ("Dub" + juce::String (n) + ".wav")), originals[n - 1]);
    }

    const auto reverted = device ({ "set", setFile().getFullPathName(), "revert" });
    // Repeated results are accepted here, while the Commit must give exactly three.
    ASSERT_GE (countOf (reverted, "\"cmd\": \"revertResult\""), 3) << reverted << program->log();
    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE ("Dub " + juce::String (n));
        const auto back = clipFile ("Dub" + juce::String (n));
        EXPECT_TRUE (back.getFileName().startsWith ("reverted-")) << back.getFullPathName();
        // Dub numbers start at 1 and originals at 0, so Dub3 is compared with originals[2].
        EXPECT_EQ (bytesOf (back), originals[n - 1]);
    }
}
