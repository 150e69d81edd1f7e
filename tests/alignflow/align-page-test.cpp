#include "alignflow-test-support.h"

#include "alignflow/engine-adapter-services.h"
#include "standins/align-engine/fake-align-engine.h"

using namespace alignflow_test;
using vexmora::records::IntegrationState;
using State = vexmora::alignflow::PreparedClipRow::State;
using vexmora::bridge::ModuleState;

namespace
{
// The workflow with the scripted engine behind it, and what it hands the window: the clip rows
// and the blocking error.
struct AlignPage : WorkflowFixture
{
    AlignPage()
    {
        workflow.setEngine (&services);
        engine.active->state = IntegrationState::supported;
        engine.active->compatibility = vexmora::records::IntegrationCompatibility::compatible;
    }

    juce::File wav (const juce::String& name, int frames = 48000)
    {
        const auto f = temp / ("clips/" + name);
        writeSine (f, 1, frames, 48000.0);
        return f;
    }

    void showClipRows (const vexmora::alignflow::PreparedClipRows& r) override
    {
        rows = r;
        ++rowUpdates;
    }
    void setBlockingError (const juce::String& text, const juce::String&) override { blocking = text; }

    vexmora::align::FakeAlignEngine adapter;
    bool editorShown = false;
    FakeEditorWindow editorWindow { engine, editorShown };
    vexmora::alignflow::EngineAdapterServices services { adapter, editorWindow };
    vexmora::alignflow::PreparedClipRows rows;
    int rowUpdates = 0;
    juce::String blocking;
};
} // namespace

// One row follows its clip and working file: empty, busy while the audio comes, the clip with its
// waveform once confirmed, an error when the confirmed file cannot be read.
TEST_F (AlignPage, OneRowFollowsItsWorkingFile)
{
    const auto audio = wav ("take.wav", 96000);
    const auto garbage = temp / "clips/garbage.wav";
    garbage.replaceWithText ("not audio at all");
    const auto missing = temp / "clips/missing.wav";

    vexmora::records::LiveClip named;
    named.name = "Lead";
    named.track = "Vox";
    named.filePath = "/live/Lead Take.aif";
    named.confirmed = true;
    auto unnamed = named;
    unnamed.name.clear();
    auto unconfirmed = named;
    unconfirmed.confirmed = false;

    const struct
    {
        const char* name;
        bool present;
        const vexmora::records::LiveClip& clip;
        juce::File file;
        State state;
        juce::String text, shownName;
    } cases[] = {
        { "no clip", false, named, audio, State::empty, "", "" },
        { "no working file yet", true, named, missing, State::busy, "Transferring audio from Live", "" },
        { "confirmed file deleted since", true, named, missing, State::busy, "Transferring audio from Live", "" },
        { "file there, not confirmed", true, unconfirmed, audio, State::busy, "Preparing confirmed audio", "" },
        { "confirmed and readable", true, named, audio, State::ready, "", "Lead" },
        { "no name: the file's", true, unnamed, audio, State::ready, "", "Lead Take" },
        { "confirmed, unreadable", true, named, garbage, State::error,
          "Dub audio cannot be read. Make the file readable, then press Set Dub.", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto row = workflow.clipAudioImport().refreshClipRow ("Dub", c.present, c.clip, c.file);
        EXPECT_EQ (row.state, c.state);
        EXPECT_EQ (row.text, c.text);
        EXPECT_EQ (row.name, c.shownName);
        if (c.state == State::ready)
        {
            EXPECT_EQ (row.detail, "Vox");
            EXPECT_NEAR (row.seconds, 2.0, 1e-9);
            EXPECT_TRUE (row.overview.valid);
        }
    }
}

// The rows follow every session change: the Guide, the Dub, the further Dubs, a cleared role,
// and a failed import that leaves the device without clips.
TEST_F (AlignPage, TheRowsFollowTheSessionChanges)
{
    ASSERT_TRUE ((bool) setGuide (wav ("g.wav"), 0, 2)["ok"]);
    EXPECT_EQ (rows.guide.state, State::ready);
    EXPECT_EQ (rows.guide.name, "Guide");
    EXPECT_EQ (rows.dub.state, State::empty);
    EXPECT_TRUE (rows.extraDubs.empty());

    ASSERT_TRUE ((bool) setDub (wav ("d.wav"), 0, 2)["ok"]);
    EXPECT_EQ (rows.dub.state, State::ready);
    EXPECT_EQ (rows.dub.detail, "Dub track");

    auto reply = send ("addDubs", ",\"clips\":[" + clipJson ("Two", wav ("d2.wav"), 4, 2, 2) + "," + clipJson ("Three", wav ("d3.wav"), 8, 2, 3) + "]");
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    ASSERT_EQ (rows.extraDubs.size(), 2u);
    EXPECT_EQ (rows.extraDubs[0].name, "Two");
    EXPECT_EQ (rows.extraDubs[1].name, "Three");
    EXPECT_EQ (rows.extraDubs[1].state, State::ready);

    reply = send ("clearGuide");
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    EXPECT_EQ (rows.guide.state, State::empty);
    EXPECT_EQ (rows.dub.state, State::ready);

    // A Guide that cannot be imported: the bridge keeps no clips, and neither do the rows.
    reply = setGuide (temp / "clips/none.wav", 0, 2);
    ASSERT_FALSE ((bool) reply["ok"]);
    EXPECT_FALSE (session().hasDub);
    EXPECT_EQ (rows.guide.state, State::empty);
    EXPECT_EQ (rows.dub.state, State::empty);
    EXPECT_TRUE (rows.extraDubs.empty());
}

TEST_F (AlignPage, AtMostFifteenFurtherDubRows)
{
    auto s = session();
    s.sessionId = "s1";
    s.hasGuide = s.hasDub = true;
    for (const int extra : { 16, 15, 3, 0 })
    {
        SCOPED_TRACE (extra);
        s.extraDubs.assign ((size_t) extra, vexmora::records::LiveClip());
        workflow.sharedContext().showClipRows (&s);
        EXPECT_EQ ((int) rows.extraDubs.size(), juce::jmin (extra, 15));
        for (const auto& row : rows.extraDubs)
            EXPECT_EQ (row.text, "Transferring audio from Live");
    }
}

// A failed engine load blocks ALIGN and shows on the runtime status board until a load or a
// session change goes through again, whether it failed at a session change or at the Align press.
TEST_F (AlignPage, AFailedEngineLoadBlocksUntilTheNextGoodOne)
{
    const auto g = wav ("g.wav");
    const auto d = wav ("d.wav");
    const auto board = [this] { return bridge.getRuntimeSnapshot().align; };
    ASSERT_TRUE ((bool) setGuide (g, 0, 2)["ok"]);
    ASSERT_TRUE ((bool) setDub (d, 0, 2)["ok"]);
    ASSERT_TRUE (blocking.isEmpty());

    const struct
    {
        const char* name;
        std::function<juce::var()> fail;
    } cases[] = {
        { "session change", [&] { return setDub (d, 0, 2); } },
        { "Align press", [&] { return send ("align", ",\"tempo\":120"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        adapter.script.prepareOk = false;
        auto reply = c.fail();
        EXPECT_EQ (reply["error"].toString(), "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.");
        EXPECT_EQ (blocking, "VocAlign could not be loaded");
        EXPECT_EQ (board().integrationState, IntegrationState::loadFailed);
        EXPECT_EQ (board().integrationId, "integration.synchroarts.vocalign-7.vst3");
        EXPECT_EQ (board().state, ModuleState::failed);
        EXPECT_EQ (board().problem, "Could not load guide and dub audio files.");
        EXPECT_TRUE (host.activityText().contains ("\nCould not start the selected ALIGN integration.\nCould not load guide and dub audio files."));

        // The failed session change left the device without clips: setting the Guide again is a
        // session change that goes through. The failed press kept them, and the block holds
        // until the next load.
        adapter.script.prepareOk = true;
        if (! session().hasGuide)
        {
            ASSERT_TRUE ((bool) setGuide (g, 0, 2)["ok"]);
        }
        EXPECT_EQ (blocking.isEmpty(), ! session().hasDub);
        reply = setDub (d, 0, 2);
        ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
        EXPECT_TRUE (blocking.isEmpty());
        EXPECT_EQ (board().integrationState, IntegrationState::supported);
        EXPECT_EQ (board().state, ModuleState::ready);
        EXPECT_TRUE (board().problem.empty()) << board().problem;
    }
}

// The export renders Dub 1 as the engine aligns it now to out/aligned.wav; a failed export says
// so and leaves the last good export in place.
TEST_F (AlignPage, ExportOfTheAlignedDub)
{
    const auto exported = storage.exportAlignedFile();
    workflow.windowEvents().exportAlignedAudio();
    EXPECT_EQ (host.errors.strings.getLast(),
               "EXPORT: ALIGN could not export the aligned audio. Match in VocAlign, then try Export again. | Align in VocAlign first, then Commit.");
    EXPECT_FALSE (exported.exists());

    ASSERT_TRUE ((bool) setGuide (wav ("g.wav"), 0, 2)["ok"]);
    ASSERT_TRUE ((bool) setDub (wav ("d.wav", 72000), 0, 2)["ok"]);
    notes.clear();
    workflow.windowEvents().exportAlignedAudio();
    ASSERT_TRUE (exported.existsAsFile());
    EXPECT_EQ (vexmora::storage::readAudioFileInfo (exported).frames, vexmora::storage::readAudioFileInfo (workflow.filesOf (session()).dub (1).working).frames);
    EXPECT_TRUE (host.activityText().contains ("\n\n--- Export ---\n"));
    EXPECT_TRUE (host.activityText().endsWith ("\nExported to " + exported.getFullPathName()));
    EXPECT_EQ (notes, juce::StringArray ({ "progress Exporting aligned audio...", "idle " }));
    EXPECT_EQ (exported.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    const auto good = bytesOf (exported);
    adapter.script.renderOk = false;
    const auto errorsBefore = host.errors.size();
    workflow.windowEvents().exportAlignedAudio();
    ASSERT_EQ (host.errors.size(), errorsBefore + 1);
    EXPECT_EQ (host.errors.strings.getLast(),
               "EXPORT: ALIGN could not export the aligned audio. Match in VocAlign, then try Export again. | Offline render failed.");
    EXPECT_TRUE (host.activityText().endsWith ("\n\nExport failed.\nOffline render failed."));
    EXPECT_EQ (bytesOf (exported), good);
    EXPECT_EQ (exported.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

// The main view's Align is the device's press: refused with its sentence without clips, and with
// clips it loads them, shows the editor and marks them as the ones aligned. A failure the press
// reported itself is not reported twice.
TEST_F (AlignPage, TheWindowsAlignIsTheDevicesPress)
{
    workflow.windowEvents().pressAlign();
    EXPECT_EQ (host.errors.strings.getLast(),
               "ALIGN-PRESS: Set Guide and Set Dub in Live, then press Align. | Set Guide and Set Dub in Live, then press Align.");
    EXPECT_FALSE (editorShown);

    ASSERT_TRUE ((bool) setGuide (wav ("g.wav"), 0, 2)["ok"]);
    ASSERT_TRUE ((bool) setDub (wav ("d.wav"), 0, 2)["ok"]);
    EXPECT_TRUE (workflow.alignSessionChange().rememberedSelectionKey().isEmpty());
    const auto errorsBefore = host.errors.size();
    workflow.windowEvents().pressAlign();
    EXPECT_EQ (host.errors.size(), errorsBefore);
    EXPECT_TRUE (editorShown);
    EXPECT_EQ (workflow.alignSessionChange().rememberedSelectionKey(), vexmora::alignflow::alignmentSelectionKey (session()));
    EXPECT_FALSE (state.alignOperationGate.isBusy());

    editorShown = false;
    adapter.script.prepareOk = false;
    workflow.windowEvents().pressAlign();
    ASSERT_EQ (host.errors.size(), errorsBefore + 1);
    EXPECT_TRUE (host.errors.strings.getLast().startsWith ("VOCALIGN-LOAD: ")) << host.errors.strings.getLast();
    EXPECT_FALSE (editorShown);
    EXPECT_TRUE (workflow.alignSessionChange().rememberedSelectionKey().isEmpty());

    // Once the program goes the press loads nothing.
    adapter.script.prepareOk = true;
    host.shuttingDown = true;
    workflow.windowEvents().pressAlign();
    EXPECT_EQ (host.errors.strings.getLast(),
               "ALIGN-PRESS: ALIGN is shutting down. No Live change was made. | ALIGN is shutting down. No Live change was made.");
    EXPECT_FALSE (editorShown);
    EXPECT_TRUE (workflow.alignSessionChange().rememberedSelectionKey().isEmpty());
}

// The user closed the editor window, which keeps the editor made. The next press reuses the
// session; the engine refuses it under that editor, so the editor is closed and the session built
// again, and the press goes on as usual.
TEST_F (AlignPage, APressClosesAnEditorStillMadeThatBlocksTheLoad)
{
    FakeEditorWindow window { engine, editorShown, &adapter.editorMade };
    vexmora::alignflow::EngineAdapterServices madeServices { adapter, window };
    workflow.setEngine (&madeServices);
    ASSERT_TRUE ((bool) setGuide (wav ("g.wav"), 0, 2)["ok"]);
    ASSERT_TRUE ((bool) setDub (wav ("d.wav"), 0, 2)["ok"]);
    workflow.windowEvents().pressAlign();
    ASSERT_TRUE (editorShown);
    window.hideEditor();
    workflow.windowEvents().onAlignEditorClosed();
    ASSERT_TRUE (adapter.editorMade);

    const auto errorsBefore = host.errors.size();
    const auto loadsBefore = std::count (adapter.calls.begin(), adapter.calls.end(), juce::String ("prepareSession 1"));
    workflow.windowEvents().pressAlign();
    EXPECT_EQ (host.errors.size(), errorsBefore) << host.errors.strings.getLast();
    EXPECT_EQ (std::count (adapter.calls.begin(), adapter.calls.end(), juce::String ("prepareSession 1")) - loadsBefore, 2);
    EXPECT_TRUE (captureLines.contains ("session: reuse failed; editor closed, built again")) << captureLines.joinIntoString ("\n");
    EXPECT_TRUE (editorShown);
    EXPECT_TRUE (blocking.isEmpty()) << blocking;
}

// Without an engine of its own (services alone) a failed load says what is missing.
struct EngineServicesOnly : WorkflowFixture
{
    void setBlockingError (const juce::String& text, const juce::String&) override { blocking = text; }
    juce::String blocking;
};

TEST_F (EngineServicesOnly, AFailedLoadNamesWhatIsMissing)
{
    const auto g = temp / "clips/g.wav";
    const auto d = temp / "clips/d.wav";
    writeSine (g, 1, 48000, 48000.0);
    writeSine (d, 1, 48000, 48000.0);
    ASSERT_TRUE ((bool) setGuide (g, 0, 2)["ok"]);
    engine.reloadSucceeds = false;
    EXPECT_FALSE ((bool) setDub (d, 0, 2)["ok"]);
    EXPECT_EQ (blocking, "VocAlign could not be loaded");

    engine.reloadSucceeds = true;
    ASSERT_TRUE ((bool) setGuide (g, 0, 2)["ok"]);
    ASSERT_TRUE ((bool) setDub (d, 0, 2)["ok"]);
    EXPECT_TRUE (blocking.isEmpty());
    // The Align press needs the engine itself.
    EXPECT_EQ (send ("align")["error"].toString(), "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.");
    EXPECT_EQ (blocking, "ALIGN engine is unavailable");
}
