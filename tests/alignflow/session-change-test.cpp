/*
 * Sends clip changes (set, add and clear Guide or Dubs) the way the device does and checks the
 * reply together with what the change left behind: the session, the working files, their placement
 * on a shared window and the calls a fake engine received. A change passes the bridge's precheck,
 * claims the operation gate, takes the working files from the engine, imports and pads the audio,
 * and loads the engine when there is a Guide with one Dub. Most expected numbers rest on half a
 * second per beat at 48 kHz, so one beat is 24000 samples. Gate, pending replacement and
 * uncertainty outlive a single request, so the table tests put them back or set them again for
 * each row.
 */
#include "alignflow-test-support.h"

#include "standins/align-engine/fake-align-engine.h"
#include "alignflow/engine-adapter-services.h"

#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"

using namespace alignflow_test;

namespace
{
// Adds to the workflow fixture what these tests need to describe clips: audio files of a chosen
// format and the JSON members for a request that names several clips.
struct SessionChange : WorkflowFixture
{
    // The defaults give one second of 16-bit stereo at 48 kHz, which is two beats at the tempo
    // used here. Writing a name again replaces the file, which the placement table relies on.
    juce::File wav (const juce::String& name, int channels = 2, int frames = 48000, double rate = 48000.0, int bits = 16)
    {
        const auto f = temp / ("clips/" + name);
        writeSine (f, channels, frames, rate, bits);
        return f;
    }
    // Starts with a comma because the text is appended to the members of a request. The entries
    // are already JSON objects and are joined as they stand.
    juce::String clipsJson (const juce::StringArray& clips) { return ",\"clips\":[" + clips.joinIntoString (",") + "]"; }
};
} // namespace

TEST_F (SessionChange, GuideAndOneDubAreImportedPlacedAndLoaded)
{
    // Guide at 4 beats, Dub at 5, both 8 beats of 4 s at 48 kHz: half a second per beat.
    const auto g = wav ("guide.wav", 2, 192000);
    // The Dub is mono while the Guide is stereo, so the pair also covers differing channel counts.
    const auto d = wav ("dub.wav", 1, 192000);
    auto reply = setGuide (g, 4.0, 8.0);
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    // A Guide alone gives the engine nothing to align, so the load waits for the Dub.
    EXPECT_TRUE (engine.reloaded.empty());
    reply = setDub (d, 5.0, 8.0);
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();

    const auto s = session();
    // The Dub starts one beat after the Guide, so it gets 24000 samples in front and ends at 24000
    // + 192000 = 216000. The Guide is padded at its end to the same length.
    EXPECT_EQ (vexmora::storage::readAudioFileInfo (workflow.filesOf (s).guide()).frames, 216000);
    EXPECT_EQ (vexmora::storage::readAudioFileInfo (workflow.filesOf (s).dub (1).working).frames, 216000);
    const auto& p = workflow.clipAudioImport().sharedWindowPlacement();
    EXPECT_TRUE (p.placed);
    EXPECT_EQ (p.windowSamples, 216000);
    EXPECT_EQ (p.dubLeadSamples, 24000);
    EXPECT_EQ (p.dubSourceSamples, 192000);
    EXPECT_TRUE (host.activityText().contains ("\nPadded Guide/Dub onto a shared Arrangement window (Guide lead 0, Dub lead 24000 samples)."));
    ASSERT_EQ (engine.reloaded.size(), 1u);
    EXPECT_EQ (engine.selections, 1);
    EXPECT_TRUE (s.guide.confirmed && s.dub.confirmed);
    EXPECT_EQ (s.dub.waveformPeaks.size(), 64);
    // The duration stays that of the clip's own 192000 samples; the silence added for the window
    // does not count.
    EXPECT_NEAR (s.dub.durationSeconds, 4.0, 1e-9);
    EXPECT_TRUE (storage.sessionFolder (s, vexmora::alignflow::recoveryKey (s)).getChildFile ("format.json").existsAsFile());
    // Every edit leaves its timing line.
    EXPECT_EQ (captureLines.size(), 2);
    EXPECT_TRUE (captureLines[1].startsWith ("role change setDub took ") && captureLines[1].endsWith (" ms, leaving 1 Dub(s)"));
}

TEST_F (SessionChange, AFormatNoteThatCannotBeWrittenIsNamed)
{
    // The first pair is set without trouble so that the session folder and its note exist before
    // the note is made unwritable.
    const auto g = wav ("guide.wav", 2, 192000);
    const auto d = wav ("dub.wav", 1, 192000);
    ASSERT_TRUE ((bool) setGuide (g, 4.0, 8.0)["ok"]);
    ASSERT_TRUE ((bool) setDub (d, 5.0, 8.0)["ok"]);
    const auto s = session();
    const auto format = storage.sessionFolder (s, vexmora::alignflow::recoveryKey (s)).getChildFile ("format.json");
    ASSERT_TRUE (format.deleteFile());
    // A folder standing under the file's name makes the next write fail without filling a disk or
    // changing permissions.
    ASSERT_TRUE (format.createDirectory().wasOk());

    const auto reply = setDub (d, 5.0, 8.0);
    EXPECT_TRUE ((bool) reply["ok"]) << reply["error"].toString(); // a note of formats stops nothing
    EXPECT_TRUE (host.activityText().contains ("\nALIGN: format.json could not be written, so the session's audio formats are not noted beside it."))
        << host.activityText();
}

// Walks the ways two clips can lie on the timeline. The second row puts the Guide two beats after
// the Dub: a lead of 48000 and a window of 48000 + 96000 = 144000. In the third the Dub ends at
// 24000 + 48000 = 72000, inside the Guide, so the window stays 96000.
TEST_F (SessionChange, PlacementTable)
{
    const struct
    {
        const char* name;
        double guideStart, dubStart;
        int guideFrames, dubFrames;
        // Extra JSON members for the Dub clip. The stretched row reports a span of 3 seconds, so
        // 144000 samples are needed although its file holds 48000.
        juce::String dubMore;
        bool placed;
        // Samples at 48 kHz. An unplaced pair reports a window of 0, not the length of its files.
        // In the last row the lead of 10 is the device's own number; three beats would have given
        // 72000.
        juce::int64 window, guideFramesAfter, dubLead;
    } cases[] = {
        { "same start, same length: untouched", 0, 0, 96000, 96000, "", false, 0, 96000, 0 },
        { "Dub starts before the Guide", 2, 0, 96000, 96000, "", true, 144000, 144000, 0 },
        { "Dub starts after, shorter", 0, 1, 96000, 48000, "", true, 96000, 96000, 24000 },
        { "stretched Dub reaches past its audio", 0, 0, 96000, 48000, ",\"stretched\":true,\"spanSeconds\":3", true, 144000, 144000, 0 },
        { "the device placed them already", 0, 3, 96000, 96000, ",\"arrangementPadded\":true,\"padWindowSamples\":96000,\"padLeadSamples\":10,\"padSourceSamples\":500",
          true, 96000, 96000, 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // 4 beats of 2 s each clip (the stretched one's beats come from the Guide alone).
        ASSERT_TRUE ((bool) setGuide (wav ("g.wav", 2, c.guideFrames), c.guideStart, 4.0)["ok"]);
        // Dividing by 24000 samples per beat gives each Dub the beat length that fits its file:
        // 96000 frames are 4 beats, 48000 are 2.
        const auto reply = setDub (wav ("d.wav", 2, c.dubFrames), c.dubStart, c.dubFrames / 24000.0, c.dubMore);
        ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
        const auto& p = workflow.clipAudioImport().sharedWindowPlacement();
        EXPECT_EQ (p.placed, c.placed);
        EXPECT_EQ (p.windowSamples, c.window);
        EXPECT_EQ (p.dubLeadSamples, c.dubLead);
        const auto s = session();
        EXPECT_EQ (vexmora::storage::readAudioFileInfo (workflow.filesOf (s).guide()).frames, c.guideFramesAfter);
        // The row the device had already placed is left out, because its window is a reported
        // number and not one that the import padded the file to.
        if (c.placed && ! c.dubMore.contains ("arrangementPadded"))
        {
            EXPECT_EQ (vexmora::storage::readAudioFileInfo (workflow.filesOf (s).dub (1).working).frames, c.window);
        }
        // Without this the next row's Guide would be imported together with the old Dub before
        // that row's own Dub arrives.
        ASSERT_TRUE ((bool) send ("clearDub", ",\"dubNumber\":1")["ok"]);
    }
}

TEST_F (SessionChange, SeveralDubsShareOneWindowAtTheTempoOfTheGuide)
{
    // Guide at beat 2 (4 beats, 2 s), Dubs at 0, 3 and 1: 0.5 s per beat at 48 kHz.
    ASSERT_TRUE ((bool) setGuide (wav ("g.wav", 2, 96000), 2.0, 4.0)["ok"]);
    ASSERT_TRUE ((bool) setDub (wav ("d1.wav", 2, 96000), 0.0, 4.0)["ok"]);
    // The two added Dubs differ from the first in channels, rate and depth, so this one request
    // covers conversion and placement together.
    const auto reply = send ("addDubs", clipsJson ({ clipJson ("Two", wav ("d2.wav", 1, 48000), 3.0, 2.0, 2),
                                                     clipJson ("Three", wav ("d3.wav", 2, 96000, 96000.0, 24), 1.0, 4.0, 3) }));
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();

    const auto s = session();
    ASSERT_EQ (s.dubCount(), 3);
    // Leads 48000, 0, 72000, 24000; the window ends with Dub 2 at 72000 + 48000... and the
    // Guide at 48000 + 96000.
    const auto& p = workflow.clipAudioImport().sharedWindowPlacement();
    // The earliest clip, Dub 1 at beat 0, defines where the window begins; the Guide, two beats
    // later, is moved and not the reference. Dub 2 ends at 120000, so the Guide's end at 144000
    // decides the length.
    EXPECT_TRUE (p.placed);
    EXPECT_EQ (p.windowSamples, 144000);
    EXPECT_EQ (p.dubLeadSamples, 0);
    // The first Dub has its own fields and the list starts with Dub 2, so index 0 here is Dub 2
    // and index 1 is Dub 3.
    ASSERT_EQ (p.extraDubs.size(), 2u);
    EXPECT_EQ (p.extraDubs[0].leadSamples, 72000);
    EXPECT_EQ (p.extraDubs[1].leadSamples, 24000);
    EXPECT_EQ (p.extraDubs[1].sourceSamples, 48000); // 96 kHz converted to Live's 48 kHz
    for (int n = 1; n <= 3; ++n)
    {
        // Whatever their source format, the working files end up with one rate and one length, so
        // the same sample position means the same moment in each.
        const auto info = vexmora::storage::readAudioFileInfo (workflow.filesOf (s).dub (n).working);
        EXPECT_EQ (info.frames, 144000) << n;
        EXPECT_EQ (info.sampleRate, 48000.0) << n;
    }
    EXPECT_EQ (vexmora::storage::readAudioFileInfo (workflow.filesOf (s).guide()).frames, 144000);
    EXPECT_EQ (engine.reloaded.size(), 1u); // only the one-Dub step loaded the engine
}

TEST_F (SessionChange, EditsAreRefusedWithTheirSentences)
{
    const auto g = wav ("g.wav");
    const auto d = wav ("d.wav");
    ASSERT_TRUE ((bool) setGuide (g, 0.0, 2.0)["ok"]);
    ASSERT_TRUE ((bool) setDub (d, 8.0, 2.0)["ok"]);
    // Kept to prove that a refused change leaves the session's Guide as it was.
    const auto before = session();

    // Track 0 is the Guide's track and the Guide starts at beat 0, so a clip 0.04 beats away
    // counts as the Guide itself, even though it has another name and file.
    const auto onGuideTrack = [&] (double start) { return clipJson ("Near", wav ("n.wav"), start, 2.0, 0); };
    const struct
    {
        const char* name;
        // Puts the obstacle in place just before the request. It works on the fake engine, the
        // bridge or the gate, and rows whose request is wrong by itself leave it empty.
        std::function<void()> arrange;
        juce::String cmd, members;
        juce::String error;
        // Refusals that come before the import keep the clips. The two rows with false fail during
        // the import or the engine load, after which the old pair can no longer be relied on.
        bool keepsSession; // false: the device's session is emptied
    } cases[] = {
        { "editor open", [&] { engine.editorVisible = true; }, "setGuide", ",\"clip\":" + clipJson ("G2", g, 0, 2, 0),
          "Close the VocAlign editor before setting a new Guide or Dub.", true },
        { "Dub on the Guide 0.04 beats away", [] {}, "addDubs", clipsJson ({ onGuideTrack (0.04) }),
          "Near is the Guide. Untick it, then add the Dubs.", true },
        { "Dub twice", [] {}, "addDubs", clipsJson ({ clipJson ("Twice", d, 8.0, 2.0, 1) }),
          "Twice is already a Dub. Untick it, then add the Dubs.", true },
        { "nine Dubs", [] {}, "addDubs",
          clipsJson ({ clipJson ("a", d, 10, 1, 2), clipJson ("b", d, 10, 1, 3), clipJson ("c", d, 10, 1, 4), clipJson ("d", d, 10, 1, 5),
                       clipJson ("e", d, 10, 1, 6), clipJson ("f", d, 10, 1, 7), clipJson ("g", d, 10, 1, 8), clipJson ("h", d, 10, 1, 9) }),
          juce::String::fromUTF8 ("ALIGN aligns up to 8 Dubs at once. Clear a Dub with \xc3\x97, then add another."), true },
        { "no multi-Dub integration", [&] { engine.setActive ("integration.other.vst3", "Other"); }, "addDub",
          ",\"clip\":" + clipJson ("X", d, 20, 1, 4), "Adding Dubs needs VocAlign 6 or 7. Choose it under ALIGN uses on the Plug-Ins page, then add the Dub again.", true },
        { "no integration", [&] {
             // This row and the next both lack an active integration; the status board makes the
             // difference. A reported "not detected" gives "not available", while a board reset to
             // its starting state gives the sentence about the search still running.
             engine.active.reset();
             bridge.setAlignIntegrationStatus ({}, {}, vexmora::records::IntegrationState::notDetected,
                                               vexmora::records::IntegrationCompatibility::compatible, {});
         },
          "setGuide", ",\"clip\":" + clipJson ("G2", g, 0, 2, 0), "The selected ALIGN integration is not available.", true },
        { "the first plug-in search still running", [&] { engine.active.reset(); bridge.statusBoard().resetRuntimeStatus ("run"); }, "setGuide", ",\"clip\":" + clipJson ("G2", g, 0, 2, 0), "Vexmora is still looking for its plug-ins. Try again in a moment.", true },
        { "integration cannot be selected", [&] { engine.setActive ("integration.synchroarts.vocalign-pro.vst3", "Pro"); engine.selectSucceeds = false; }, "setGuide", ",\"clip\":" + clipJson ("G2", g, 0, 2, 0), "The selected ALIGN integration could not be activated.", true },
        // The gate is claimed after the bridge's precheck passed and before the change claims it.
        { "gate busy: the device keeps its clips", [&] { engine.onEditorQuery = [&] { juce::String id, e; state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::aligning, "x", id, e); }; }, "setGuide", ",\"clip\":" + clipJson ("G2", g, 0, 2, 0), "ALIGN is busy. Wait for the current operation to finish, then try again.", true },
        { "a huge padding from the device", [] {}, "setDub", ",\"clip\":" + clipJson ("D2", d, 8, 2, 1, ",\"arrangementPadded\":true,\"padWindowSamples\":1e15"), "Live reported a padding for the Dub that ALIGN cannot use. Set the clip again.", true },
        { "a rate Live does not run at", [] {}, "setGuide", ",\"sampleRate\":1000,\"clip\":" + clipJson ("G2", g, 0, 2, 0), "Live reported a sample rate ALIGN cannot use. Check Live's audio settings, then try again.", true },
        { "the Guide's file is gone", [] {}, "setGuide", ",\"clip\":" + clipJson ("G3", temp / "clips/none.wav", 0, 2, 0), "Guide audio is missing. Consolidate the clip in Live, then press Set Guide.", false },
        { "VocAlign does not load", [&] { engine.reloadSucceeds = false; }, "setDub", ",\"clip\":" + clipJson ("D3", d, 8, 2, 1), "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from the same Guide and Dub.
        engine = FakeEngine();
        // A row that emptied the session is followed by a fresh Guide and Dub. The "nine Dubs" row
        // depends on it: one Dub is already set, and eight more exceed the limit of 8.
        if (session().dubCount() != 1 || ! session().hasGuide)
        {
            ASSERT_TRUE ((bool) setGuide (g, 0.0, 2.0)["ok"]);
            ASSERT_TRUE ((bool) setDub (d, 8.0, 2.0)["ok"]);
        }
        // Comes after the pair is restored, because the same obstacle would otherwise make the
        // setup fail instead of the request under test.
        c.arrange();
        const auto reply = send (c.cmd, c.members);
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (reply["error"].toString(), c.error);
        const auto after = session();
        if (c.keepsSession)
        {
            EXPECT_TRUE (after.hasGuide && after.hasDub);
            EXPECT_EQ (after.guide.filePath, before.guide.filePath);
            // The refusal carries the session as well, so the device can go on showing the clips
            // that are still set.
            EXPECT_EQ (reply["session"]["guide"]["name"].toString(), before.guide.name);
        }
        else
            EXPECT_FALSE (after.hasGuide || after.hasDub);
        // The busy row claims the gate under another owner and nobody ends that operation, so the
        // later rows would be refused as busy.
        state.alignOperationGate.forceRelease();
    }
}

// While an earlier clip change still imports its audio the gate holds "preparing" and no
// replacement runs: the refusal says so instead of naming a replacement.
TEST_F (SessionChange, PrecheckNamesWhatKeepsTheGateBusy)
{
    using Gate = vexmora::storage::AlignOperationGate::State;
    const auto g = wav ("g.wav");
    ASSERT_TRUE ((bool) setGuide (g)["ok"]);
    const juce::String replacement ("Finish the current ALIGN or EDIT replacement before changing the selected clips.");
    const struct
    {
        const char* name;
        Gate gate;
        // True starts a replacement in Live for ALIGN. It outranks the gate: with both "preparing"
        // and a pending replacement, the sentence names the replacement.
        bool pending;
        juce::String error;
    } cases[] = {
        { "a clip change preparing", Gate::preparing, false, "ALIGN is busy preparing the selected clip. Wait, then try again." },
        { "preparing while a replacement is pending", Gate::preparing, true, replacement },
        { "aligning", Gate::aligning, false, replacement },
        { "committing", Gate::committing, false, replacement },
        { "a replacement pending, the gate idle", Gate::idle, true, replacement },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String id, refusal;
        // Idle means that nobody holds the gate, so that row claims nothing and has to be refused
        // for the pending replacement alone.
        if (c.gate != Gate::idle)
        {
            ASSERT_TRUE (state.alignOperationGate.begin (c.gate, "other", id, refusal)) << refusal;
        }
        if (c.pending)
            state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align);
        const auto reply = send ("setDub", ",\"clip\":" + clipJson ("C", g, 8, 1, 6));
        EXPECT_EQ (reply["error"].toString(), c.error);
        // Both are undone after each row. A replacement left pending would give the "aligning" and
        // "committing" rows the expected sentence for the wrong reason.
        state.liveReplacement.abandon (vexmora::workflow::LiveReplacement::Product::align);
        state.alignOperationGate.forceRelease();
    }
}

// The bridge asks first: a busy gate, then uncertain recovery, then EDIT holds on any of the
// clips the edit names, then the clip open in EDIT.
TEST_F (SessionChange, PrecheckRefusesInItsOrderOverEveryClip)
{
    const auto g = wav ("g.wav");
    ASSERT_TRUE ((bool) setGuide (g)["ok"]);
    const juce::String busy ("Finish the current ALIGN or EDIT replacement before changing the selected clips.");
    const juce::String uncertain ("ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes before changing the selected clips.");
    const juce::String held ("A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.");
    const juce::String inEdit ("This clip is already in EDIT. Close EDIT or pick another clip.");
    // Clip A on track 5 is free; the hold and the clip open in EDIT concern track 6, where B lies.
    // A check that looked only at the first clip would let the request through.
    const auto addTwo = ",\"clips\":[" + clipJson ("A", g, 4, 1, 5) + "," + clipJson ("B", g, 8, 1, 6) + "]";

    // Each row removes the reason that won in the row before, so the sentences appear in order of
    // precedence: replacement, recovery, hold, open clip. The last two rows pin the distance to
    // the open clip: 0.05 beats is still the same clip, 0.051 is another.
    const struct
    {
        const char* name;
        bool pending, uncertainFlag;
        // The track on which EDIT holds an unfinished change; -1 stands for none.
        int heldTrack;
        std::optional<vexmora::workflow::EditWorkflowSide::OpenClip> open;
        juce::String cmd, members, error;
    } cases[] = {
        { "pending replacement first", true, true, 6, vexmora::workflow::EditWorkflowSide::OpenClip { 6, 8.0, {} }, "addDubs", addTwo, busy },
        { "then recovery", false, true, 6, vexmora::workflow::EditWorkflowSide::OpenClip { 6, 8.0, {} }, "addDubs", addTwo, uncertain },
        { "then a hold on the second of the clips", false, false, 6, vexmora::workflow::EditWorkflowSide::OpenClip { 6, 8.0, {} }, "addDubs", addTwo, held },
        { "then the EDIT clip among the clips", false, false, -1, vexmora::workflow::EditWorkflowSide::OpenClip { 6, 8.05, {} }, "addDubs", addTwo, inEdit },
        { "0.051 beats from the EDIT clip passes", false, false, -1, vexmora::workflow::EditWorkflowSide::OpenClip { 6, 8.051, {} }, "setDub",
          ",\"clip\":" + clipJson ("C", g, 8, 1, 6), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.pending)
            state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align);
        else
            state.liveReplacement.abandon (vexmora::workflow::LiveReplacement::Product::align);
        // Set in both directions for every row, since the uncertainty does not go away by itself
        // when the next request is sent.
        if (c.uncertainFlag)
            state.alignUncertainty.resultUnproven();
        else
            state.alignUncertainty.clearedByUser();
        edit.heldTrack = c.heldTrack;
        edit.open = c.open;
        const auto reply = send (c.cmd, c.members);
        // An empty text means that the change went through, as in the last row.
        EXPECT_EQ (reply["error"].toString(), c.error);
    }
}

TEST_F (SessionChange, ClearingADubAskesForAnImportAndClearingARoleResetsThePlacement)
{
    ASSERT_TRUE ((bool) setGuide (wav ("g.wav", 2, 96000), 0, 4)["ok"]);
    ASSERT_TRUE ((bool) setDub (wav ("d.wav", 2, 96000), 1, 4)["ok"]);
    ASSERT_TRUE ((bool) send ("addDubs", clipsJson ({ clipJson ("Two", wav ("d2.wav"), 2, 2, 2) }))["ok"]);
    // Planted so that the test can see the clear forget it: a selection remembered for the old
    // Dubs does not fit the new ones.
    workflow.alignSessionChange().rememberSelection ("key");
    // Marks the end of the log so far; only text written after this point is searched for an
    // import.
    const auto imports = host.activityText().length();
    const auto releases = engine.releases;

    auto reply = send ("clearDub", ",\"dubNumber\":1");
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    // The second Dub moves up to become Dub 1.
    EXPECT_EQ (session().dub.name, "Two");
    // Clearing copies no audio. It only notes that the working files no longer match the session's
    // Dubs, and the import is left for later.
    EXPECT_TRUE (workflow.clipAudioImport().isImportPending());
    EXPECT_EQ (workflow.alignSessionChange().rememberedSelectionKey(), "");
    EXPECT_FALSE (host.activityText().substring (imports).contains ("Imported"));
    EXPECT_TRUE (workflow.clipAudioImport().sharedWindowPlacement().placed); // the files still are where they were

    engine.editorVisible = false;
    // Without a Guide there is no shared window, so this clear resets the placement that clearing
    // a Dub had kept.
    reply = send ("clearGuide");
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    EXPECT_FALSE (workflow.clipAudioImport().sharedWindowPlacement().placed);
    EXPECT_EQ (workflow.clipAudioImport().sharedWindowPlacement().windowSamples, 0);
    EXPECT_EQ (engine.releases, releases + 1); // by clearing the Guide, not the Dub
    EXPECT_TRUE (captureLines.contains ("session after clearing a role: ready"));
}

// A Guide or Dub set again while the engine holds the pair it loaded last: the import writes the
// working files anew, which Windows refuses while they are open, so the engine lets go first.
TEST_F (SessionChange, TheEngineLetsGoOfTheWorkingFilesBeforeTheyAreWrittenAnew)
{
    // Covers both roles, and also one file serving as Guide and Dub at once, where the Guide's
    // working file is rewritten from the Dub's source.
    const struct
    {
        const char* name;
        const char* command;
        const char* file; // the clip the command sets
    } changes[] = {
        { "the Dub becomes the Guide too", "setGuide", "d.wav" },
        { "another Dub", "setDub", "d2.wav" },
        { "another Guide", "setGuide", "g2.wav" },
    };
    // Makes the fake engine behave as if it kept the loaded files open, and count each working
    // file that is replaced during that time.
    engine.holdsFilesOpen = true;
    wav ("g.wav", 2, 96000);
    wav ("g2.wav", 1, 48000);
    wav ("d.wav", 1, 72000);
    wav ("d2.wav", 2, 24000);
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE ((bool) setGuide (temp / "clips/g.wav", 0, 2)["ok"]);
        ASSERT_TRUE ((bool) setDub (temp / "clips/d.wav", 0, 2)["ok"]);
        // Read after the pair is set, because from the second row on the setup itself can load the
        // engine. The difference then belongs to the change alone.
        const auto loads = engine.reloaded.size();
        const auto file = temp / (juce::String ("clips/") + c.file);
        const auto reply = juce::String (c.command) == "setGuide" ? setGuide (file, 0, 2) : setDub (file, 0, 2);
        EXPECT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
        EXPECT_EQ (engine.reloaded.size(), loads + 1);
        // Zero proves the order: the engine released the files before the import wrote them. The
        // new load above shows that it also got them back.
        EXPECT_EQ (engine.replacedWhileHeld, 0);
    }
}

// A tempo the device sends is used only when it is positive. The change that carries a tempo of 0
// still succeeds, and the last good tempo of 128 stays in use.
TEST_F (SessionChange, TempoIsKeptOnlyWhenUsable)
{
    const auto g = wav ("g.wav");
    ASSERT_TRUE ((bool) send ("setGuide", ",\"tempo\":128,\"clip\":" + clipJson ("G", g, 0, 2, 0))["ok"]);
    EXPECT_EQ (workflow.clipAudioImport().liveTempo(), 128.0);
    EXPECT_TRUE ((bool) send ("setGuide", ",\"tempo\":0,\"clip\":" + clipJson ("G", g, 0, 2, 0))["ok"]);
    EXPECT_EQ (workflow.clipAudioImport().liveTempo(), 128.0);
    // The open editor has the next change refused, so a refused request with a useless tempo is
    // covered as well.
    engine.editorVisible = true;
    EXPECT_FALSE ((bool) send ("setGuide", ",\"tempo\":-3,\"clip\":" + clipJson ("G", g, 0, 2, 0))["ok"]);
    EXPECT_EQ (workflow.clipAudioImport().liveTempo(), 128.0);
}

// Before an ALIGN engine is attached the clips are still prepared; only several Dubs, which
// need the engine's integration, are refused.
TEST_F (SessionChange, WithoutAnEngineTheClipsAreStillPrepared)
{
    // The change has to cope with a null engine at each step where it would otherwise ask about
    // the editor, release files or load.
    workflow.setEngine (nullptr);
    ASSERT_TRUE ((bool) setGuide (wav ("g.wav"), 0, 2)["ok"]);
    ASSERT_TRUE ((bool) setDub (wav ("d.wav"), 1, 2)["ok"]);
    EXPECT_TRUE (workflow.filesOf (session()).dub (1).working.existsAsFile());
    // The Dub lies one beat after the Guide, so the pair is padded onto a window even though
    // nothing will load it yet.
    EXPECT_TRUE (workflow.clipAudioImport().sharedWindowPlacement().placed);
    EXPECT_EQ (send ("addDub", ",\"clip\":" + clipJson ("X", wav ("x.wav"), 4, 1, 4))["error"].toString(),
               "Adding Dubs needs VocAlign 6 or 7. Choose it under ALIGN uses on the Plug-Ins page, then add the Dub again.");
}

// The commit waits by the longest Dub: three Dubs of which the third lasts 3 minutes.
TEST_F (SessionChange, CommitWaitFollowsTheLongestDub)
{
    ASSERT_TRUE ((bool) setGuide (wav ("g.wav", 1, 4800), 0, 0.2)["ok"]);
    ASSERT_TRUE ((bool) setDub (wav ("d.wav", 1, 4800), 0, 0.2)["ok"]);
    // 360 beats at half a second each are the 180 seconds of the long file, so the clip is not
    // padded for its own length.
    const auto reply = send ("addDubs", clipsJson ({ clipJson ("Two", wav ("d2.wav", 1, 4800), 0, 0.2, 2),
                                                     clipJson ("Long", wav ("long.wav", 1, 48000 * 180), 0, 360, 3) }));
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    // Dub 1 short, Dub 3 three minutes: the longest decides for all three.
    writeSine (workflow.filesOf (session()).dub (1).working, 1, 48000, 48000.0);
    // The import had padded the working files to one window as long as Dub 3. Writing Dubs 1 and 2
    // again with one second each leaves Dub 3 as the only long one, so the test can tell the
    // longest from the first or the last read.
    writeSine (workflow.filesOf (session()).dub (2).working, 1, 48000, 48000.0);
    // Reads the files again on every call, so the second check sees that they have been deleted.
    const auto waitNow = [&] {
        return vexmora::alignflow::AlignCommit::waitFor (session(), vexmora::storage::readSessionAudio (workflow.filesOf (session()), 3));
    };
    // In milliseconds: a little over 18 minutes for the three minutes of Dub 3. With no Dub to
    // measure, the wait falls to 20 seconds.
    EXPECT_EQ (waitNow(), 1100000);
    for (int n = 1; n <= 3; ++n)
        workflow.filesOf (session()).dub (n).working.deleteFile();
    EXPECT_EQ (waitNow(), 20000); // no readable Dub
}

// The workflow over the engine adapter's own interface (its scripted fake): the active
// integration is selected once, one Dub loads the engine, and clearing the Guide releases it.
TEST_F (SessionChange, TheEngineAdapterIsSelectedLoadedAndReleased)
{
    // Here the real services stand between the workflow and the adapter, so the recorded calls
    // show how the workflow's steps reach the adapter's interface and in which order.
    vexmora::align::FakeAlignEngine adapter;
    bool editorVisible = false;
    FakeEditorWindow window (engine, editorVisible);
    vexmora::alignflow::EngineAdapterServices services (adapter, window);
    workflow.setEngine (&services);

    ASSERT_TRUE ((bool) setGuide (wav ("g.wav"), 0, 2)["ok"]);
    // Completes the pair. The region starts are handed over before the session is prepared, and
    // the integration chosen for the Guide is not selected a second time.
    ASSERT_TRUE ((bool) setDub (wav ("d.wav"), 1, 2)["ok"]);
    // Each import first takes the working files from the engine.
    EXPECT_EQ (adapter.calls, (std::vector<juce::String> { "resetSession", "selectIntegration integration.synchroarts.vocalign-7.vst3",
                                                           "releaseSources", "releaseSources", "setRegionStarts", "prepareSession 1" }));
    EXPECT_TRUE (adapter.isSessionReady());

    // From here on the adapter refuses to prepare a session, as when the plug-in cannot load the
    // audio.
    adapter.script.prepareOk = false;
    auto reply = setDub (wav ("d2.wav"), 1, 2);
    EXPECT_EQ (reply["error"].toString(), "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.");
    // The user gets a sentence that says what to do, while the error log keeps the adapter's own
    // reason at its end.
    EXPECT_TRUE (host.errors.strings.getLast().endsWith ("| Could not load guide and dub audio files."));

    // The failed load emptied the session, so a Guide is needed before one can be cleared. It
    // succeeds although preparing is still set to fail, because a Guide alone loads nothing.
    ASSERT_TRUE ((bool) setGuide (wav ("g.wav"), 0, 2)["ok"]);
    reply = send ("clearGuide");
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    EXPECT_EQ (adapter.calls.back(), "releaseSources");
}

// With several Dubs each working file is written onto the shared window in one pass; the files
// are those of the plain copy padded in place afterwards (the clip's own silence first, then
// the window's), whatever the source's rate and depth.
TEST_F (SessionChange, DubsWrittenOntoTheWindowEqualTheCopiesPaddedAfterwards)
{
    // The sources mix rates of 44.1, 48 and 96 kHz with depths of 8, 16 and 24 bits, so the
    // one-pass writing is compared across conversions as well as plain copies.
    const auto g = wav ("g.wav", 2, 88200, 44100.0);
    const auto d1 = wav ("d1.wav", 1, 48000, 48000.0, 24);
    const auto d2 = wav ("d2.wav", 2, 30000, 48000.0, 8);
    const auto d3 = wav ("d3.wav", 2, 96000, 96000.0, 24);
    ASSERT_TRUE ((bool) setGuide (g, 0.0, 4.0)["ok"]);
    ASSERT_TRUE ((bool) setDub (d1, 1.0, 2.0)["ok"]);
    // Dub 2 is warped over 2 beats (48000 samples at 120 BPM) with 30000 of audio: the clip pads it.
    const auto reply = send ("addDubs", clipsJson ({ clipJson ("Two", d2, 3.0, 2.0, 2, ",\"warping\":true,\"startMarker\":-0.25"),
                                                     clipJson ("Three", d3, 0.5, 4.0, 3) })
                                            + ",\"tempo\":120");
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    // The start marker lies a quarter beat before the audio: 0.25 x 24000 = 6000 samples in front.
    // Of the clip's 48000 samples, 48000 - 6000 - 30000 = 12000 remain for the end.
    ASSERT_TRUE (host.activityText().contains ("Two: clip is longer than its audio; added 6000 samples of silence before it and 12000 after it."));

    const auto s = session();
    const auto& p = workflow.clipAudioImport().sharedWindowPlacement();
    ASSERT_TRUE (p.placed);
    ASSERT_EQ (p.extraDubs.size(), 2u);
    // One working file with what is needed to build it the long way. The first two silences belong
    // to the clip, the window lead to its place on the timeline; they are kept apart because they
    // are added in two steps.
    struct Expected
    {
        juce::File source, working;
        juce::int64 clipLead, clipTrail, windowLead;
        // Includes the clip's own silence but not the window's: Dub 2 has only 30000 samples of
        // audio and still counts as one second.
        double durationSeconds;
        // Refers into the session copy taken above, which therefore has to outlive the table.
        const vexmora::records::LiveClip& clip;
    };
    const Expected expected[] = {
        { g, workflow.filesOf (s).guide(), 0, 0, 0, 2.0, s.guide },
        { d1, workflow.filesOf (s).dub (1).working, 0, 0, p.dubLeadSamples, 1.0, s.dub },
        { d2, workflow.filesOf (s).dub (2).working, 6000, 12000, p.extraDubs[0].leadSamples, 1.0, s.extraDubs[0] },
        { d3, workflow.filesOf (s).dub (3).working, 0, 0, p.extraDubs[1].leadSamples, 1.0, s.extraDubs[1] },
    };
    EXPECT_EQ (p.dubLeadSamples, 24000);
    EXPECT_EQ (p.extraDubs[0].leadSamples, 72000);
    EXPECT_EQ (p.extraDubs[1].leadSamples, 12000);
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.source.getFileName());
        const auto longWay = temp / "long-way.wav";
        // The same path serves every row, so the copy of the row before is removed first.
        longWay.deleteFile();
        ASSERT_TRUE (vexmora::storage::prepareWorkingCopy (e.source, longWay, 0, -1, 48000.0));
        ASSERT_TRUE (vexmora::storage::padWithSilence (longWay, e.clipLead, e.clipTrail));
        // Counted after the clip's silence is in, because the rest of the window begins where the
        // padded clip ends. For Dub 2 that is 72000 + 48000 = 120000, the whole window, so nothing
        // is left to add; the Guide gets 24000.
        const auto frames = vexmora::storage::readAudioFileInfo (longWay).frames;
        ASSERT_TRUE (vexmora::storage::padWithSilence (longWay, e.windowLead, p.windowSamples - e.windowLead - frames));
        juce::MemoryBlock want, got;
        longWay.loadFileAsData (want);
        e.working.loadFileAsData (got);
        // Compares whole files, header included, so a different depth or header would fail even if
        // the audio sounded the same.
        EXPECT_TRUE (want == got);
        EXPECT_EQ (e.clip.durationSeconds, e.durationSeconds);
        EXPECT_TRUE (e.clip.confirmed);
        EXPECT_EQ (e.clip.waveformPeaks.size(), 64);
    }
}

// A full disk while the Dubs are written onto the window gets the placement's sentence, as
// when the plain copies fit and the padding does not, and leaves no working file.
TEST_F (SessionChange, AFullDiskWhilePlacingSeveralDubsGetsThePlacementSentence)
{
    const auto g = wav ("g.wav");
    const auto d1 = wav ("d1.wav");
    const auto d2 = wav ("d2.wav");
    // The first pair starts together and has equal length, so it needs no padding and its working
    // files are in place before space runs short.
    ASSERT_TRUE ((bool) setGuide (g, 0.0, 2.0)["ok"]);
    ASSERT_TRUE ((bool) setDub (d1, 0.0, 2.0)["ok"]);
    juce::var reply;
    {
        // Each copy takes 192 kB; on the window of 144000 samples each would take 576 kB.
        vexmora::test::FileSizeLimit limit (500 * 1024);
        // Without a working limit the request would succeed and the test would say nothing about a
        // full disk.
        ASSERT_TRUE (limit.isActive());
        // Beat 4 puts the second Dub 96000 samples in, so the window is 96000 + 48000 = 144000. At
        // 4 bytes per frame a file needs 576000 bytes, more than the 512000 allowed, while a plain
        // copy of 192000 would fit.
        reply = send ("addDubs", clipsJson ({ clipJson ("Two", d2, 4.0, 2.0, 2) }));
    }
    EXPECT_EQ (reply["error"].toString(), "ALIGN could not place the Dubs on the Arrangement timeline. The disk is full. Free some disk "
                                          "space, then set the Guide and Dubs again.");
    const auto s = session();
    // The Guide's working file goes too, although the request only added a Dub: a mix of old and
    // new files would not share one window.
    EXPECT_FALSE (workflow.filesOf (s).guide().exists());
    for (int n = 1; n <= 2; ++n)
        EXPECT_FALSE (workflow.filesOf (s).dub (n).working.exists()) << n;
    EXPECT_FALSE (workflow.clipAudioImport().sharedWindowPlacement().placed);
    // With the files gone, the session still names its clips, so the import has to be marked as
    // owed.
    EXPECT_TRUE (workflow.clipAudioImport().isImportPending());
}

// The bridge gives up on a clip change after its time limit (a huge clip can take that long to
// copy) and tells the device it failed: the change must not take effect when it finishes after
// all, and its working audio goes. The user's files are untouched and the next change works.
TEST_F (SessionChange, AChangeTheDeviceWasToldFailedDoesNotTakeEffectAfterwards)
{
    const auto g = wav ("guide.wav", 2, 96000);
    const auto d = wav ("dub.wav", 1, 96000);
    // Ten seconds of 24-bit stereo, which matches the 20 beats used below. It is far larger than
    // the first pair, so the copy has something to do while the bridge gives up.
    const auto late = wav ("late.wav", 2, 480000, 48000.0, 24);
    juce::MemoryBlock lateBytes;
    ASSERT_TRUE (late.loadFileAsData (lateBytes));
    ASSERT_TRUE ((bool) setGuide (g, 0.0, 4.0)["ok"]);
    ASSERT_TRUE ((bool) setDub (d, 0.0, 4.0)["ok"]);
    ASSERT_EQ (engine.reloaded.size(), 1u);
    // Taken after the first pair is loaded, so that a later rise can only come from the late
    // change.
    const auto releasesBefore = engine.releases;

    // No time at all: the device is told at once, while the change still runs.
    bridge.requestPipeline().setSessionEditWaitMs (0);
    const auto reply = setDub (late, 0.0, 20.0);
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["error"].toString(), "ALIGN could not confirm the prepared audio. Set the clip again, then retry.");
    // The reply came back while the change was still running. Waiting for its closing line lets it
    // finish and clean up, so the checks below do not race with it.
    ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return host.activityText().contains ("The device stopped waiting for this clip change"); }, 30000));

    // Whether the copy was cut short at its next block or had already finished before the
    // bridge gave up depends on which thread ran first; either way it must not take effect.
    EXPECT_EQ (engine.reloaded.size(), 1u); // the late Dub was never loaded
    // The engine had to let go of the old pair, because its working files are about to be removed.
    EXPECT_GT (engine.releases, releasesBefore);
    const auto s = session();
    EXPECT_EQ (s.dub.filePath, d.getFullPathName()); // the bridge keeps what the device was told
    // The session still names the first pair, but its working files are gone as well. The pending
    // import is what makes the next change build them again.
    EXPECT_FALSE (workflow.filesOf (s).guide().exists());
    EXPECT_FALSE (workflow.filesOf (s).dub (1).working.exists());
    EXPECT_TRUE (workflow.clipAudioImport().isImportPending());
    // A gate left claimed by the abandoned change would have every later one refused as busy.
    EXPECT_EQ (state.alignOperationGate.isBusy(), false);
    juce::MemoryBlock after;
    ASSERT_TRUE (late.loadFileAsData (after));
    EXPECT_TRUE (after == lateBytes);

    // The same clip is sent again with enough time, which shows that only the waiting had failed
    // and that nothing of the abandoned change stands in the way.
    bridge.requestPipeline().setSessionEditWaitMs (30000);
    const auto again = setDub (late, 0.0, 20.0);
    EXPECT_TRUE ((bool) again["ok"]) << again["error"].toString();
    EXPECT_EQ (engine.reloaded.size(), 2u);
}
