// Both alignment stand-ins through the real VST3 path: Guide and Dubs made from one source,
// each Dub delayed and level-changed, assigned by Capture (or session data), rendered to WAV.

#include "align/align-test-support.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>

namespace vexmora::test::align
{
namespace
{
constexpr double rate = 48000.0;
constexpr int length = 48000;

enum class Assign
{
    capture,
    sessionData
};

// vocAlign7 has to agree with the bundle: it goes into the plug-in's record, and it also picks the
// number of Dub presses and the message expected from a single render.
struct Case
{
    const char* bundle;
    bool vocAlign7;
    int dubs;
    Assign assign;
};

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    // Google Test wants each name once and made of letters, digits and underscores, so the layout,
    // the Dub count and the way of assigning all go in: the last case below becomes
    // NewerPlus8DubsBySessionData.
    return std::string (info.param.vocAlign7 ? "Newer" : "Older") + "Plus" + std::to_string (info.param.dubs) + "Dubs"
           + (info.param.assign == Assign::capture ? "ByCapture" : "BySessionData");
}

class AlignedDubs : public testing::TestWithParam<Case>
{};

TEST_P (AlignedDubs, EveryRenderedDubLinesUpWithTheGuideWithinOneSample)
{
    const auto param = GetParam();
    TempFolder folder;
    const auto source = noise (length, 7, 2);
    writeWav (folder / "guide.wav", source, rate);
    juce::Array<juce::File> extras;
    std::vector<int> delays;
    std::vector<float> levels;
    for (int n = 1; n <= param.dubs; ++n)
    {
        const int delay = 37 + 611 * (n - 1); // up to 4314 samples for Dub 8
        // The level falls from 0.85 for Dub 1 to 0.5 for Dub 8, so a Dub can be told from the
        // Guide and from the other Dubs by its level alone.
        const float level = 0.9f - 0.05f * (float) n;
        delays.push_back (delay);
        levels.push_back (level);
        const auto file = folder / ("dub-" + juce::String (n) + ".wav");
        writeWav (file, delayedAndScaled (source, delay, level), rate, 24);
        // Dub 1 goes to prepareSession as an argument of its own; extras holds only the Dubs after
        // it and stays empty with one Dub.
        if (n > 1)
            extras.add (file);
    }

    const auto bundle = standinBundle (param.bundle);
    {
        VocAlignAdapter adapter;
        adapter.captureAutomation().setTiming (fastCaptureTiming());
        juce::String error;
        ASSERT_TRUE (adapter.selectIntegration (recordFor (adapter.pluginHost().pluginBackend(), bundle, param.vocAlign7), error)) << error;
        ASSERT_TRUE (adapter.prepareSession (folder / "guide.wav", folder / "dub-1.wav", extras, rate, error)) << error;
        ASSERT_TRUE (adapter.prepareToPlay (rate, 512, error)) << error;
        EXPECT_EQ (param.dubs, adapter.dubCount());
        {
            // The editor is open only while the roles are assigned; it closes at the end of this
            // block, before rendering and before shutdown.
            ShownEditor shown (*adapter.pluginInstance());
            ASSERT_NE (nullptr, shown.editor);
            EXPECT_TRUE (adapter.selectGuideAndDubs()) << adapter.lastMessage();

            if (param.assign == Assign::capture)
            {
                adapter.selectCaptureLane (CaptureLane::guide);
                auto attempt = captureUntilSettled (adapter, CaptureLane::guide, shown.editor.get(), 1);
                ASSERT_EQ (AlignmentEngineAdapter::CaptureAttempt::assigned, attempt.outcome) << attempt.detail;
                // The older plug-in takes every Dub in one press, the newer one Dub at a time.
                const int presses = param.vocAlign7 ? param.dubs : 1;
                for (int n = 1; n <= presses; ++n)
                {
                    adapter.selectCaptureLane (CaptureLane::dub, n);
                    attempt = captureUntilSettled (adapter, CaptureLane::dub, shown.editor.get(), n);
                    ASSERT_EQ (AlignmentEngineAdapter::CaptureAttempt::assigned, attempt.outcome) << "Dub " << n << ": " << attempt.detail;
                }
                // Session data is applied after Capture as a check: "already" in the report shows
                // that the presses alone had assigned the Guide and every Dub. The branch without
                // Capture expects the sentence without that word.
                if (param.vocAlign7)
                {
                    juce::String report;
                    EXPECT_TRUE (adapter.applySessionData (report)) << report;
                    EXPECT_EQ ("VocAlign already holds the Guide and " + juce::String (param.dubs) + " Dub(s)", report);
                }
            }
            else
            {
                juce::String report;
                ASSERT_TRUE (adapter.applySessionData (report)) << report;
                EXPECT_EQ ("VocAlign holds the Guide and " + juce::String (param.dubs) + " Dub(s)", report);
            }
        }

        std::vector<juce::File> outputs;
        // A single Dub goes through renderDub, whose last message names the render path taken;
        // several go through renderDubsTogether in one call and are judged by their results.
        if (param.dubs == 1)
        {
            outputs.push_back ((folder / "out").getChildFile ("aligned-1.wav"));
            ASSERT_TRUE (adapter.renderDub (1, outputs.back(), 24, error)) << error;
            EXPECT_TRUE (adapter.lastMessage().contains (param.vocAlign7 ? "paced audio thread (maximum 16x; block 4096)" : "Original fast render"))
                << adapter.lastMessage();
        }
        else
        {
            std::vector<AlignmentEngineAdapter::DubRenderRequest> requests;
            for (int n = 1; n <= param.dubs; ++n)
            {
                outputs.push_back ((folder / "out").getChildFile ("aligned-" + juce::String (n) + ".wav"));
                requests.push_back ({ n, outputs.back() });
            }
            const auto results = adapter.renderDubsTogether (requests, 24);
            // The count is checked first, since the loop below would run over an empty list
            // without any failure.
            ASSERT_EQ ((size_t) param.dubs, results.size());
            for (auto& result : results)
                EXPECT_TRUE (result.ok) << "Dub " << result.dubNumber << ": " << result.message;
        }

        for (int n = 1; n <= param.dubs; ++n)
        {
            const auto rendered = readWav (outputs[(size_t) n - 1]);
            ASSERT_EQ (2u, rendered.size());
            // The render keeps the Guide's length of 48000 samples; another length stops the test
            // before samples are indexed.
            ASSERT_EQ ((size_t) length, rendered[0].size());
            EXPECT_LE (std::abs (bestLag (source[0], rendered[0], 5000, 4096)), 1) << "Dub " << n << " delayed " << delays[(size_t) n - 1];
            // Level kept: the rendered Dub is the delayed one moved back, not the Guide.
            const auto at = 10000;
            // For Dub 8 the sample must be 0.5 times the Guide's at the same index. A copy of the
            // Guide would be twice that, yet would pass the lag check above.
            EXPECT_NEAR (levels[(size_t) n - 1] * source[0][at], rendered[0][at], 1.0e-4) << "Dub " << n;
        }
        EXPECT_EQ (0, adapter.araSession().hostChecks().failures()) << adapter.araSession().hostChecks().firstFailure();
        adapter.shutdown();
    }
    // Counted outside the block above, where the adapter has already been destroyed, so an object
    // of the bundle that outlived its session shows up here.
    EXPECT_EQ (0, liveObjects (bundle));
}

// Capture runs with one Dub and with eight for both layouts, so each layout reaches both render
// calls; session data runs for the newer layout only.
INSTANTIATE_TEST_SUITE_P (BothIdentities, AlignedDubs,
                          testing::Values (Case { "VocAlign6Pro", false, 1, Assign::capture },
                                           Case { "VocAlign6Pro", false, 8, Assign::capture },
                                           Case { "VocAlign", true, 1, Assign::capture },
                                           Case { "VocAlign", true, 8, Assign::capture },
                                           Case { "VocAlign", true, 1, Assign::sessionData },
                                           Case { "VocAlign", true, 8, Assign::sessionData }),
                          caseName);
} // namespace
} // namespace vexmora::test::align
