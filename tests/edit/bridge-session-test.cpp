// The renderer and the Bridge watch of a session, with the stand-in EDIT Bridge playing Live's
// part in a second process: what it hears must be the clip times the gain, in time.

#include "edit-test-support.h"

#include "edit/edit-bridge-watch.h"
#include "edit/edit-realtime-renderer.h"
#include "support/audio-file-fixtures.h"

namespace vexmora
{
namespace
{
using test::waitUntil;

struct Scenario
{
    const char* name;
    const char* script;
    bool expectMissing, expectUpdate;
};

void PrintTo (const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class BridgeSession : public ::testing::TestWithParam<Scenario>
{
protected:
    static constexpr std::int64_t clipStart = 24000;
    static constexpr float gain = 0.8f;

    test::TempFolder temp;
    juce::AudioBuffer<float> clip { 2, 48000 * 3 };
    edit::EditSharedRegion region;
    std::unique_ptr<edit::EditRealtimeRenderer> renderer;
    juce::StringArray reports;
    std::unique_ptr<edit::EditBridgeWatch> watch;

    void SetUp() override
    {
        juce::Random random (7);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < clip.getNumSamples(); ++i)
                clip.setSample (k, i, random.nextFloat() * 1.6f - 0.8f);
        test::writeWav (temp / "clip.wav", clip, 48000.0, 32);

        ASSERT_TRUE (region.map (test::uniqueStem()));
        renderer = test::clipRenderer (region, 1234, clip, clipStart, gain);
        watch = std::make_unique<edit::EditBridgeWatch> (edit::EditBridgeWatch::Actions {
                                                             [this] { renderer->setEngaged (false); renderer->setHostState (4); },
                                                             [this] { renderer->setEngaged (true); renderer->setHostState (5); },
                                                             [this] (const edit::EditStatus& status) { reports.add (status.text); } },
                                                         missingAfterMs());
        watch->sessionStarted (juce::Time::currentTimeMillis());
        renderer->setHostState (5);
        renderer->setEngaged (true);
        renderer->start();
    }

    // The watch's own limit where a Bridge goes silent on purpose; elsewhere a busy machine's late
    // start or stalled Bridge is not what is tested and must not count as missing.
    virtual std::int64_t missingAfterMs() const
    {
        return GetParam().expectMissing ? edit::EditBridgeWatch::missingAfterMs : (std::int64_t) test::generousWaitMs;
    }

    // Runs the stand-in Bridge with the script while this thread polls the watch every 33 ms.
    juce::var play (const juce::String& script, const juce::StringArray& options = {}, float expectedGain = gain)
    {
        test::ChildProgram bridge;
        juce::StringArray args { test::bridgeProgram().getFullPathName(), "play", "--stem", region.stem(),
                                 "--script", script, "--expect", (temp / "clip.wav").getFullPathName(),
                                 "--clip-start", juce::String (clipStart), "--gain", juce::String (expectedGain) };
        args.addArray (options);
        if (! bridge.startApart (args))
            return {};
        while (bridge.isRunning())
        {
            watch->poll (renderer->bridgeSnapshot(), juce::Time::currentTimeMillis());
            juce::Thread::sleep (33);
        }
        return juce::JSON::parse (bridge.output());
    }
};

TEST_P (BridgeSession, HeardAudioIsTheClipTimesTheGain)
{
    const auto& scenario = GetParam();
    // After its script the Bridge plays on until it has heard enough: a busy machine gives it
    // fewer blocks in the script's time.
    const auto heard = play (juce::String (scenario.script) + ",heard:51:30");
    ASSERT_TRUE (heard.isObject()) << "the stand-in Bridge gave no report";
    SCOPED_TRACE (juce::JSON::toString (heard, true).toStdString());

    EXPECT_EQ ((int) heard["mismatches"], 0);
    EXPECT_GT ((int) heard["heardBlocks"], 50);
    EXPECT_GT ((juce::int64) heard["compared"], 50 * 512 * 2);
    EXPECT_LT ((double) heard["maxError"], 1.0e-6);
    // Some of what was heard was the clip itself, not only the silence around it.
    EXPECT_LT ((int) heard["silentBlocks"], (int) heard["heardBlocks"]);
    EXPECT_EQ (reports.contains ("EDIT Bridge missing. Audio is dry; restore one Bridge on this track."),
               scenario.expectMissing)
        << reports.joinIntoString ("\n");
    EXPECT_EQ (reports.contains ("EDIT Bridge needs an update. This EDIT Bridge and Vexmora are different versions."),
               scenario.expectUpdate)
        << reports.joinIntoString ("\n");
    EXPECT_TRUE (reports.contains ("EDIT Bridge restored. Session engaged."));
    if (scenario.expectMissing || scenario.expectUpdate)
    {
        EXPECT_GT ((int) heard["dryBlocks"], 0); // Live played the original meanwhile
    }
    std::printf ("%s: %s\n", scenario.name, juce::JSON::toString (heard, true).toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (
    EditBridge, BridgeSession,
    ::testing::Values (
        Scenario { "playing", "start:0,run:1.5", false, false },
        Scenario { "seeking", "start:0,run:0.5,seek:96000,run:0.5,seek:30000,run:0.5,stop,run:0.2,seek:60000,start:60000,run:0.5",
                   false, false },
        Scenario { "looping", "loop:36000:60000,start:30000,run:2.0", false, false },
        // Silences well past the limit, so that a poll comes within them however late it runs.
        Scenario { "silentAndBack", "start:0,run:0.6,silent:2.5,start:48000,run:1.0", true, false },
        Scenario { "stuckWriterAndBack", "start:0,run:0.6,odd:2.5,start:48000,run:1.0", true, false },
        Scenario { "otherLayoutVersion", "start:0,run:0.6,stamp:0A0B0C0D,run:0.8,stamp:F01C5FFF,start:24000,run:0.8", false, true }),
    [] (const ::testing::TestParamInfo<Scenario>& testCase) { return std::string (testCase.param.name); });

// The edit may change while the Bridge is gone: this renderer renders the clip at the gain of
// the moment.
class BridgeRestart : public BridgeSession
{
protected:
    std::atomic<float> editGain { gain };

    std::int64_t missingAfterMs() const override { return edit::EditBridgeWatch::missingAfterMs; }

    void SetUp() override
    {
        BridgeSession::SetUp();
        renderer.reset();
        renderer = std::make_unique<edit::EditRealtimeRenderer> (region, 1234);
        renderer->setChannels (clip.getNumChannels());
        renderer->setClipRange (clipStart, clip.getNumSamples());
        renderer->setRenderCallback ([this] (float* const* out, int channels, std::int64_t position, int frames, double) {
            const float g = editGain.load();
            for (int k = 0; k < channels; ++k)
                for (int i = 0; i < frames; ++i)
                {
                    const auto x = position + i - clipStart;
                    out[k][i] = x >= 0 && x < clip.getNumSamples() ? clip.getSample (k, (int) x) * g : 0.0f;
                }
            return true;
        });
        renderer->setHostState (5);
        renderer->setEngaged (true);
        renderer->start();
    }
};

// The stand-in Bridge starts with the same generation and anchor every time, as Live does when
// it reloads the plug-in: its second run from the same start hears the edit as it is now, not
// the rings the first run left (1 s from 24000 stays within the rings' length, so those frames
// are still there). Whether a busy machine made a run late is not what is tested here: the
// second run plays until it has heard enough.
TEST_F (BridgeRestart, ASecondRunFromTheSameStartHearsTheEditAsItIsNow)
{
    const juce::StringArray largeBlocks { "--block", "2048" };
    const auto first = play ("start:24000,run:1", largeBlocks);
    ASSERT_TRUE (first.isObject());
    constexpr float changedGain = 0.25f;
    editGain = changedGain;
    juce::Thread::sleep ((int) edit::EditBridgeWatch::missingAfterMs + 250); // the Bridge is gone meanwhile
    const auto second = play ("start:24000,heard:41:30", largeBlocks, changedGain);
    ASSERT_TRUE (second.isObject());
    SCOPED_TRACE (juce::JSON::toString (first, true).toStdString() + "\n" + juce::JSON::toString (second, true).toStdString());

    EXPECT_GT ((int) first["heardBlocks"], 0);
    EXPECT_EQ ((int) first["mismatches"], 0);
    EXPECT_GT ((int) second["heardBlocks"], 40);
    EXPECT_EQ ((int) second["mismatches"], 0);
    std::printf ("first: %s\nsecond: %s\n", juce::JSON::toString (first, true).toRawUTF8(),
                 juce::JSON::toString (second, true).toRawUTF8());
}
} // namespace
} // namespace vexmora
