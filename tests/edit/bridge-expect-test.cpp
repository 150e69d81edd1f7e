// The stand-in Bridge's check of what it heard (play --expect): its exit status is the verdict,
// and a run that compared nothing has proven nothing.

#include "edit-test-support.h"

#include "support/audio-file-fixtures.h"

#include <cstdlib>
#if ! defined(_WIN32) // the check runs the stand-in Bridge through the shell
#include <sys/wait.h>

namespace vexmora
{
namespace
{
struct ExpectCase
{
    const char* name;
    bool engaged;       // the host plays the clip to the Bridge
    float expectedGain; // what the Bridge is told to expect (the host plays the clip at 0.5)
    int exitCode;
    const char* why; // what the Bridge says on standard error; nothing when it passes
};

void PrintTo (const ExpectCase& c, std::ostream* out) { *out << c.name; }

class BridgeExpect : public ::testing::TestWithParam<ExpectCase>
{
protected:
    // A host that plays the clip runs until the Bridge has heard enough blocks, round the clip's
    // span, however few a busy machine gives it in a second; one that does not runs for a second.
    static juce::String script (const ExpectCase& c) { return c.engaged ? "loop:0:60000,start:0,heard:41:30" : "start:0,run:1.0"; }

    static constexpr std::int64_t clipStart = 12000;
    test::TempFolder temp;
    juce::AudioBuffer<float> clip { 2, 48000 };
    edit::EditSharedRegion region;
    std::unique_ptr<edit::EditRealtimeRenderer> renderer;

    void SetUp() override
    {
        juce::Random random (11);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < clip.getNumSamples(); ++i)
                clip.setSample (k, i, random.nextFloat() - 0.5f);
        test::writeWav (temp / "clip.wav", clip, 48000.0, 32);

        ASSERT_TRUE (region.map (test::uniqueStem()));
        renderer = test::clipRenderer (region, 77, clip, clipStart, 0.5f);
        renderer->setHostState (GetParam().engaged ? 5 : 4);
        renderer->setEngaged (GetParam().engaged);
        renderer->start();
    }
};

TEST_P (BridgeExpect, ExitStatusIsTheVerdict)
{
    const auto& c = GetParam();
    const auto out = temp / "out.txt", err = temp / "err.txt";
    const auto command = test::bridgeProgram().getFullPathName().quoted() + " play --stem " + region.stem()
                         + " --script " + script (c) + " --expect " + (temp / "clip.wav").getFullPathName().quoted()
                         + " --clip-start " + juce::String (clipStart) + " --gain " + juce::String (c.expectedGain)
                         + " >" + out.getFullPathName().quoted() + " 2>" + err.getFullPathName().quoted();
    const int status = std::system (command.toRawUTF8());
    ASSERT_TRUE (WIFEXITED (status)) << command;
    const auto heard = juce::JSON::parse (out.loadFileAsString());
    ASSERT_TRUE (heard.isObject()) << out.loadFileAsString() << err.loadFileAsString();
    SCOPED_TRACE (juce::JSON::toString (heard, true).toStdString());

    EXPECT_EQ (WEXITSTATUS (status), c.exitCode);
    if (*c.why == 0)
        EXPECT_EQ (err.loadFileAsString(), "");
    else
        EXPECT_TRUE (err.loadFileAsString().contains (c.why)) << err.loadFileAsString();
    if (c.engaged)
        EXPECT_GT ((juce::int64) heard["compared"], 20 * 512 * 2);
    else
        EXPECT_EQ ((juce::int64) heard["compared"], 0);
}

INSTANTIATE_TEST_SUITE_P (
    EditBridge, BridgeExpect,
    ::testing::Values (ExpectCase { "theClipTimesTheGain", true, 0.5f, 0, "" },
                       ExpectCase { "anotherGain", true, 0.25f, 1, "samples differ from the clip times the gain" },
                       ExpectCase { "nothingHeard", false, 0.5f, 1, "nothing was compared: no block of the clip was heard" }),
    [] (const ::testing::TestParamInfo<ExpectCase>& testCase) { return std::string (testCase.param.name); });
} // namespace
} // namespace vexmora
#endif
