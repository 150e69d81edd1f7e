// Each failure of the stand-in plug-ins reaches the caller as the engine's sentence and leaves
// nothing alive in the module; Capture against editors whose Dub control is missing, disabled
// or inert is refused with the reason where the editor shows it; a render survives an archive
// round trip.

#include "align/align-test-support.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>

namespace vexmora::test::align
{
namespace
{
// The clips are written and the session is prepared at this one rate, so delays can be read in
// samples: 240 samples are 5 ms and 600 are 12.5 ms.
constexpr double clipRate = 48000.0;

// Gives each test its audio. Both Dubs are the Guide's own noise, later and quieter, so how well a
// render was aligned can be measured against the Guide. The tests declare it ahead of the adapter,
// so the folder outlives the adapter that was given its files.
struct Clips
{
    Clips()
    {
        const auto source = noise (9600, 3, 2);
        writeWav (folder / "guide.wav", source, clipRate);
        writeWav (folder / "dub.wav", delayedAndScaled (source, 240, 0.7f), clipRate);
        writeWav (folder / "dub-2.wav", delayedAndScaled (source, 600, 0.6f), clipRate);
    }
    // Members are initialised before the constructor's body runs, so the folder is there when the
    // files are written, although it is declared below.
    TempFolder folder;
};

struct Switch
{
    // Also becomes the test's name, so it must be unique in the table and hold only characters
    // GoogleTest accepts there.
    const char* name;
    const char* failures; // VEXMORA_STANDIN_FAILURES
    // Only whether it is above zero counts: one extra Dub is then added, whatever the number.
    int extraDubs;
    // Compared with startsWith, so the engine may add detail after it. A line break at the end of
    // the text pins the whole first line.
    const char* expected; // the start of the sentence
    // GoogleTest finds this by argument lookup and prints the row's name in place of the struct's
    // raw bytes.
    friend void PrintTo (const Switch& s, std::ostream* out) { *out << s.name; }
};

class StandinFailure : public testing::TestWithParam<Switch>
{};

TEST_P (StandinFailure, SurfacesAsTheEnginesSentenceAndLeavesNothingAlive)
{
    const auto p = GetParam();
    Clips clips;
    const auto bundle = standinBundle ("VocAlign6Pro");
    {
        // The inner block destroys the adapter before the objects are counted. Counted inside it,
        // the adapter's own objects could still be alive.
        VocAlignAdapter adapter;
        juce::String error;
        ASSERT_TRUE (adapter.selectIntegration (recordFor (adapter.pluginHost().pluginBackend(), bundle, false), error)) << error;
        // Set once the integration has been selected, so selection succeeds and the failure falls
        // to the session build or the step after it.
        ScopedEnvironment failures ("VEXMORA_STANDIN_FAILURES", p.failures);
        juce::Array<juce::File> extras;
        if (p.extraDubs > 0)
            extras.add (clips.folder / "dub-2.wav");
        bool ok = adapter.prepareSession (clips.folder / "guide.wav", clips.folder / "dub.wav", extras, clipRate, error);
        if (ok)
        {
            // A switch that lets the session build fails at the step that needs what it withholds.
            ok = adapter.selectGuideAndDubs();
            // selectGuideAndDubs takes no error argument. Its sentence is fetched here, so both
            // ways of failing meet the same check below.
            error = adapter.lastMessage();
        }
        EXPECT_FALSE (ok);
        EXPECT_TRUE (error.startsWith (p.expected)) << error;
        // Also runs after a session build that failed halfway, so the count below covers what such
        // a build had already created.
        adapter.resetSession();
    }
    EXPECT_EQ (0, liveObjects (bundle));
}

// The first Dub is Dub 1 and the extra one Dub 2, so failInstance=2 needs the row with one extra
// Dub. The other rows build a single Dub, where a second instance would not be asked for.
INSTANTIATE_TEST_SUITE_P (
    Switches, StandinFailure,
    testing::Values (Switch { "NoFactory", "noFactory", 0, "The selected integration could not create an ARA factory.\n" },
                     Switch { "NoDocumentController", "noDocumentController", 0, "Plugin did not create an ARA document controller." },
                     Switch { "FailDubInstance", "failInstance=2", 1, "Could not start VocAlign for every Dub.\nThe instance for Dub 2 could not be created." },
                     Switch { "RefuseBind", "refuseBind", 0, "Plugin did not bind to the ARA document." },
                     Switch { "NoPlaybackRenderer", "noPlaybackRenderer", 0, "Plugin did not provide a playback renderer." },
                     Switch { "NoEditorView", "noEditorView", 0, "Cannot notify selection: editor view or playback graph missing." }),
    [] (const testing::TestParamInfo<Switch>& testCase) { return std::string (testCase.param.name); });

// Here the session builds although the switch is set, and only applying the session data fails.
// The report is compared whole: the engine's opening followed by the plug-in's own reason.
TEST (StandinFailure, AnArchiveTheNewerPlugInRefusesFailsItsSessionData)
{
    Clips clips;
    const auto bundle = standinBundle ("VocAlign");
    {
        VocAlignAdapter adapter;
        juce::String error, report;
        ASSERT_TRUE (adapter.selectIntegration (recordFor (adapter.pluginHost().pluginBackend(), bundle, true), error)) << error;
        ScopedEnvironment failures ("VEXMORA_STANDIN_FAILURES", "refuseArchive");
        ASSERT_TRUE (adapter.prepareSession (clips.folder / "guide.wav", clips.folder / "dub.wav", clipRate, error)) << error;
        EXPECT_FALSE (adapter.applySessionData (report));
        EXPECT_EQ (juce::String ("VocAlign did not take the session data: The plug-in did not take the session data."), report);
        adapter.shutdown();
    }
    EXPECT_EQ (0, liveObjects (bundle));
}

struct CaptureCase
{
    const char* name;
    // Chooses both the bundle and the flag in its record; the two must agree.
    bool vocAlign7;
    const char* control; // VEXMORA_STANDIN_CAPTURE
    // An int, to which the adapter's outcome enumerators convert.
    int outcome;         // AlignmentEngineAdapter::CaptureAttempt's
    const char* detail;
    friend void PrintTo (const CaptureCase& c, std::ostream* out) { *out << c.name; }
};

class BrokenDubCapture : public testing::TestWithParam<CaptureCase>
{};

// The older plug-in's button is clicked with posted messages, which carry no answer: an inert
// button is clicked as any other.
TEST_P (BrokenDubCapture, IsRefusedWithTheReasonWhereTheLayoutShowsIt)
{
    const auto p = GetParam();
    Clips clips;
    VocAlignAdapter adapter;
    adapter.captureAutomation().setTiming (fastCaptureTiming());
    juce::String error;
    ASSERT_TRUE (adapter.selectIntegration (recordFor (adapter.pluginHost().pluginBackend(), standinBundle (p.vocAlign7 ? "VocAlign" : "VocAlign6Pro"), p.vocAlign7), error));
    ASSERT_TRUE (adapter.prepareSession (clips.folder / "guide.wav", clips.folder / "dub.wav", clipRate, error)) << error;
    {
        // Set after the session is ready and before the editor is shown, so the session is built
        // normally and the switch is in force for the editor's whole life.
        ScopedEnvironment control ("VEXMORA_STANDIN_CAPTURE", p.control);
        ShownEditor shown (*adapter.pluginInstance());
        adapter.selectCaptureLane (CaptureLane::dub);
        const auto attempt = captureUntilSettled (adapter, CaptureLane::dub, shown.editor.get(), 1);
        EXPECT_EQ (p.outcome, attempt.outcome);
        EXPECT_TRUE (attempt.detail.contains (p.detail)) << attempt.detail;
        // Refused or posted, the detail has to name the lane it is about.
        EXPECT_TRUE (attempt.detail.contains ("Dub")) << attempt.detail;

        shown.editor->setVisible (false);
        // Asks for the Guide in a hidden editor. The exact sentence shows that visibility is the
        // reason given, even in the rows where the Dub control is broken.
        const auto hidden = adapter.automateCapture (CaptureLane::guide, shown.editor.get());
        EXPECT_EQ (juce::String ("No visible VocAlign window; Capture was not pressed."), hidden.detail);
    }
    // The block above has closed the editor by now. It was made from the plug-in instance, so it
    // has to go before the instance does.
    adapter.shutdown();
}

// A missing control is noticed by counting: 2 buttons where 3 belong, or 1 where 2 belong. The
// same inert switch gives assigned for the older plug-in and unavailable for the newer one, whose
// refusal can be seen.
INSTANTIATE_TEST_SUITE_P (
    Controls, BrokenDubCapture,
    testing::Values (CaptureCase { "OlderMissing", false, "missing", AlignmentEngineAdapter::CaptureAttempt::unavailable, "(2 buttons in the lane column, not 3)" },
                     CaptureCase { "OlderDisabled", false, "disabled", AlignmentEngineAdapter::CaptureAttempt::unavailable, "(the button is disabled)" },
                     CaptureCase { "OlderInert", false, "inert", AlignmentEngineAdapter::CaptureAttempt::assigned, "Posted Capture Dub to VocAlign 6 control 1002." },
                     CaptureCase { "NewerMissing", true, "missing", AlignmentEngineAdapter::CaptureAttempt::unavailable, "(1 accessible Capture buttons, not 2)" },
                     CaptureCase { "NewerDisabled", true, "disabled", AlignmentEngineAdapter::CaptureAttempt::unavailable, "(a Capture button is disabled or hidden)" },
                     CaptureCase { "NewerInert", true, "inert", AlignmentEngineAdapter::CaptureAttempt::unavailable, "(VocAlign rejected the Capture action)" }),
    [] (const testing::TestParamInfo<CaptureCase>& testCase) { return std::string (testCase.param.name); });

class ArchiveRoundTrip : public testing::TestWithParam<bool>
{};

TEST_P (ArchiveRoundTrip, RendersTheSameAfterTheDocumentIsStoredAndRestoredIntoANewOne)
{
    const bool vocAlign7 = GetParam();
    Clips clips;
    VocAlignAdapter adapter;
    adapter.captureAutomation().setTiming (fastCaptureTiming());
    juce::String error;
    ASSERT_TRUE (adapter.selectIntegration (recordFor (adapter.pluginHost().pluginBackend(), standinBundle (vocAlign7 ? "VocAlign" : "VocAlign6Pro"), vocAlign7), error));
    ASSERT_TRUE (adapter.prepareSession (clips.folder / "guide.wav", clips.folder / "dub.wav", clipRate, error)) << error;
    {
        ShownEditor shown (*adapter.pluginInstance());
        for (auto lane : { CaptureLane::guide, CaptureLane::dub })
        {
            adapter.selectCaptureLane (lane);
            // An ASSERT, because without both captures the renders below would compare nothing of
            // use.
            ASSERT_EQ (AlignmentEngineAdapter::CaptureAttempt::assigned, captureUntilSettled (adapter, lane, shown.editor.get(), 1).outcome);
        }
    }
    ASSERT_TRUE (adapter.renderDub (1, clips.folder / "before.wav", 32, error)) << error;
    juce::MemoryBlock archive;
    // Has to come before resetSession, which ends the session that holds the captured alignment.
    ASSERT_TRUE (adapter.araSession().storeSessionData (archive));

    adapter.resetSession();
    // The second session gets the same clips but no Capture, so an aligned render can only come
    // from the restored archive.
    ASSERT_TRUE (adapter.prepareSession (clips.folder / "guide.wav", clips.folder / "dub.wav", clipRate, error)) << error;
    ASSERT_TRUE (adapter.araSession().restoreSessionData (archive)) << adapter.araSession().statusMessage();
    ASSERT_TRUE (adapter.renderDub (1, clips.folder / "after.wav", 32, error)) << error;
    const auto before = readWav (clips.folder / "before.wav");
    // As an amplitude ratio, -120 dB is one millionth, which leaves room for rounding and nothing
    // more.
    EXPECT_LT (differenceDb (before, readWav (clips.folder / "after.wav")), -120.0);
    // Two renders that were both left unaligned would also match each other. The Dub was written
    // 240 samples late, so a lag of 0 shows that the alignment took effect.
    EXPECT_EQ (0, bestLag (readWav (clips.folder / "guide.wav")[0], before[0], 1000, 2048)); // and it was aligned
}

INSTANTIATE_TEST_SUITE_P (BothIdentities, ArchiveRoundTrip, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& testCase) { return std::string (testCase.param ? "Newer" : "Older"); });
} // namespace
} // namespace vexmora::test::align
