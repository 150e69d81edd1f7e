// An EDIT session on the stand-in ARA editor (its VST3 bundle, loaded for real): the Bridge in a
// second process hears the edited clip, the editor shows in its window, Commit renders a file
// that is validated and verified, and the session closes.

#include "edit-test-support.h"

#include "edit/edit-module.h"
#include "storage/audio-file-info.h"
#include "support/audio-file-fixtures.h"
#include "support/message-loop.h"

#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The leak checker misreads the thread-local slots of dlopen'ed plug-in modules.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace vexmora
{
namespace
{
using test::editorBundle;

juce::AudioBuffer<float> noise (int channels, int frames)
{
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int k = 0; k < channels; ++k)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (k, i, random.nextFloat() - 0.5f);
    return buffer;
}

// Members are destroyed in reverse order, so the temporary folder outlives the module that writes
// into it. It also has to come first because the prepared file's path is built from it.
struct ModuleFixture
{
    test::TempFolder temp;
    juce::File prepared = temp / "prepared.wav";
    // Each fixture gets its own stem. The child process is given the same stem on its command
    // line, which is how it finds this module's shared region and no other test's.
    edit::EditModule module { test::uniqueStem() };
    juce::StringArray statuses;
    std::vector<std::pair<edit::EditAraHost::TransportRequest, double>> requests;

    // The defaults give a clip of 96000 / 48000 = 2 s. The rate here is the one written into the
    // WAV file; a session's description carries its own rate, and some tests make the two differ.
    ModuleFixture (double rate = 48000.0, int frames = 96000)
    {
        test::writeWav (prepared, noise (2, frames), rate, 32);
        EXPECT_TRUE (module.attachSharedRegion());
        // Clips converted to Live's rate land directly in this folder, and committed renders in
        // its "committed" subfolder.
        module.setSessionFolder (temp / "session");
        // Keeping the window bounds in the temporary folder stops one test's saved size from
        // shaping another's window. The window test writes this same path before it opens the
        // editor.
        module.host().setEditorStateFile (temp / "edit-editor-window.json");
        module.onStatus = [this] (const edit::EditStatus& status) { statuses.add (status.text); };
        module.setTransportHandler ([this] (edit::EditAraHost::TransportRequest request, double a, double) {
            requests.emplace_back (request, a);
        });
    }

    // Start and length count samples of the prepared file, while the rate is what the session
    // falls back on as Live's when no Bridge reports one. With a 44100 Hz file, a start of 44100
    // and a rate of 48000, the open session starts at sample 48000.
    edit::EditModule::SessionSpec spec (std::int64_t start, std::int64_t length, double rate) const
    {
        edit::EditModule::SessionSpec s;
        // The slash cannot go into a file name, so the tests expect it dropped: the converted file
        // is called session-host-rate-req1.wav.
        s.requestId = "req/1";
        s.preparedFile = prepared;
        s.editorBundle = editorBundle();
        s.pluginName = "Stand-in ARA Editor";
        s.clipStartSamples = start;
        s.clipLengthSamples = length;
        s.sampleRate = rate;
        s.channels = 2;
        s.gain = 0.8f;
        s.trackIndex = 3;
        return s;
    }

    // The stand-in Bridge plays while the message loop runs the Bridge watch.
    juce::var play (const juce::String& script, float expectedGain)
    {
        // The clip start handed to the child is fixed at 24000, so a session whose sound is to be
        // compared must start there too. The gain is a parameter because the child compares
        // against the unscaled prepared file.
        test::ChildProgram bridge;
        const juce::StringArray args { test::bridgeProgram().getFullPathName(), "play", "--stem", module.region().stem(),
                                       "--script", script, "--expect", prepared.getFullPathName(), "--clip-start", "24000",
                                       "--gain", juce::String (expectedGain, 6) };
        // A child that cannot be started gives a void result, and so does output that is not JSON.
        // Callers should check for an object before trusting counters that are expected to be
        // zero.
        if (! bridge.startApart (args))
            return {};
        // The wait has to pump messages instead of blocking, or the module's side would stand
        // still while the child plays.
        test::pumpUntil ([&] { return ! bridge.isRunning(); });
        return juce::JSON::parse (bridge.outputAtEnd());
    }
};

// One session is taken through its whole life here, and each stage depends on the one before:
// play, show the editor, commit, confirm from Live, play again, close.
TEST (EditModule, SessionPlaysTheEditedClipToTheBridgeShowsItsEditorAndCommits)
{
    ModuleFixture f;
    juce::String error;
    ASSERT_TRUE (f.module.startSession (f.spec (24000, 96000, 48000.0), error)) << error;
    EXPECT_TRUE (f.module.isSessionOpen());
    EXPECT_TRUE (f.module.isEngaged());
    // The host state is a plain number in the shared region. In these tests 5 is engaged, 6 is a
    // commit waiting for Live's answer, 7 is committed and verified, 4 is open but not engaged,
    // and 0 is no session.
    EXPECT_EQ (f.module.hostState(), 5);
    EXPECT_EQ (f.statuses.strings.getLast(), "EDIT session ready. Bridge engaged.");
    EXPECT_TRUE (f.module.host().lastError().startsWith ("Analysis complete for Stand-in ARA Editor"))
        << f.module.host().lastError();
    EXPECT_NE (f.module.sessionToken(), 0u);

    // Live plays the clip: what the Bridge hears is the clip times the session's gain. After the
    // seek it plays on until it has heard enough, however few blocks a busy machine gives it.
    const auto heard = f.play ("start:0,run:1.2,seek:48000,run:0.6,heard:101:30,stop,run:0.2", 0.8f);
    // This check must come first: looking up a name in a void result reads as 0, so the mismatch
    // check below would pass without a single block having been compared.
    ASSERT_TRUE (heard.isObject());
    SCOPED_TRACE (juce::JSON::toString (heard, true).toStdString());
    EXPECT_EQ ((int) heard["mismatches"], 0);
    // No mismatches means little if hardly anything was heard, so a minimum number of audible
    // blocks is asked for as well. Some silent blocks are allowed, as long as they are fewer than
    // the audible ones.
    EXPECT_GT ((int) heard["heardBlocks"], 100);
    EXPECT_LT ((int) heard["silentBlocks"], (int) heard["heardBlocks"]);
    EXPECT_TRUE (f.statuses.contains ("EDIT Bridge restored. Session engaged."));
    EXPECT_EQ (f.module.host().sessionInfo().sampleRate, 48000.0);

    // The editor in its window with the transport strip.
    ASSERT_TRUE (f.module.showEditor (error)) << error;
    EXPECT_TRUE (f.module.isEditorOpen());
    EXPECT_EQ (f.statuses.strings.getLast(), "Editor open. Bridge engaged.");
    // The condition is never true, so this simply runs the message loop for the full 200 ms and
    // lets the window be shown and laid out.
    test::pumpUntil ([] { return false; }, 200);
    auto* window = juce::TopLevelWindow::getTopLevelWindow (0);
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isShowing());
    EXPECT_EQ (window->getName(), juce::String (juce::CharPointer_UTF8 ("Stand-in ARA Editor \xe2\x80\x94 Vexmora EDIT")));
    // The button is two levels down, a child of one of the window's children, and is recognised by
    // its component name. Renaming it or nesting it deeper makes this search return null.
    juce::Button* play = nullptr;
    for (auto* child : window->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (inner); button != nullptr && button->getName() == "Play or pause Ableton")
                play = button;
    ASSERT_NE (play, nullptr);
    // Live was left stopped: the strip asks it to start, and says it is stopped.
    EXPECT_FALSE (f.module.host().isLivePlaying());
    // triggerClick only posts the click, so the handler has not run when it returns. The loop has
    // to be pumped until the request arrives.
    play->triggerClick();
    test::pumpUntil ([&] { return ! f.requests.empty(); });
    ASSERT_FALSE (f.requests.empty());
    EXPECT_EQ (f.requests.back().first, edit::EditAraHost::TransportRequest::startPlayback);

    // Commit renders the edited clip offline, validated before Live is asked.
    edit::EditCommitController::RenderRequest out;
    // Commit only renders the file and fills in the request. The operation stays pending under its
    // id, "op-1", until a result with the same id is handed in.
    ASSERT_TRUE (f.module.commit ("op-1", out, error)) << error;
    EXPECT_EQ (f.module.hostState(), 6);
    EXPECT_EQ (out.clipLength, 96000);
    EXPECT_TRUE (out.outputFile.existsAsFile());
    EXPECT_EQ (out.outputFile.getParentDirectory(), (f.temp / "session").getChildFile ("committed"));

    // This plays Live's part: it reports success and repeats the path, start and length that the
    // commit asked for. A result left at its defaults is refused, as the next test shows.
    edit::EditCommitController::LiveResult live;
    live.ok = live.oldClipDeleted = live.warpDisabled = true;
    live.clipPath = out.outputFile.getFullPathName();
    live.startSamples = out.clipStart;
    live.lengthSamples = out.clipLength;
    ASSERT_TRUE (f.module.handleLiveResult ("op-1", live, error)) << error;
    EXPECT_EQ (f.module.hostState(), 7);
    EXPECT_FALSE (f.module.isEngaged());

    // The committed session stays dry even though the Bridge keeps beating.
    const auto after = f.play ("start:24000,run:0.5", 0.8f);
    // Dry blocks above zero prove that the child really ran and processed audio. Without that,
    // zero engaged blocks would also be true of a child that never started.
    EXPECT_GT ((int) after["dryBlocks"], 0);
    EXPECT_EQ ((int) after["engagedBlocks"], 0);
    EXPECT_EQ (f.module.hostState(), 7);

    f.module.closeSession();
    EXPECT_FALSE (f.module.isSessionOpen());
    EXPECT_FALSE (f.module.isEditorOpen());
    EXPECT_EQ (f.statuses.strings.getLast(), "EDIT session closed.");
    // A token of 0 in the region means that no session is open, which is why an open session's
    // token was checked to be non-zero earlier.
    EXPECT_EQ (edit::edit_region::load<std::uint64_t> (f.module.region().view(), edit::edit_region::sessionToken), 0u);
}

TEST (EditModule, FailedCommitResultGoesBackToEngagedNotCommitting)
{
    ModuleFixture f;
    juce::String error;
    ASSERT_TRUE (f.module.startSession (f.spec (24000, 96000, 48000.0), error)) << error;
    edit::EditCommitController::RenderRequest out;
    ASSERT_TRUE (f.module.commit ("op-1", out, error)) << error;
    EXPECT_EQ (f.module.hostState(), 6);
    edit::EditCommitController::LiveResult live; // the device reported failure
    // A refused result must move the state from 6 back to 5, so that the session can be heard and
    // committed again. Disengaging then gives 4, which shows that nothing of the pending commit is
    // left to hold the state.
    EXPECT_FALSE (f.module.handleLiveResult ("op-1", live, error));
    EXPECT_EQ (f.module.hostState(), 5);
    f.module.setEngaged (false);
    EXPECT_EQ (f.module.hostState(), 4);
}

TEST (EditModule, RateConvertedClipWithoutTempoKeepsItsFullLengthThroughCommit)
{
    ModuleFixture f (44100.0, 88200);
    juce::String error;
    // No Bridge yet: the description's rate is Live's.
    ASSERT_TRUE (f.module.startSession (f.spec (44100, 88200, 48000.0), error)) << error;
    EXPECT_TRUE (f.statuses.contains ("Converting EDIT clip from 44100 Hz to Live 48000 Hz."));
    // Both values are scaled by 48000 / 44100: the start goes from 44100 to 48000 and the length
    // from 88200 to 96000. The clip still starts at 1 s and lasts 2 s.
    const auto spec = f.module.sessionSpecCopy();
    EXPECT_EQ (spec.preparedFile.getFileName(), "session-host-rate-req1.wav");
    EXPECT_EQ (spec.clipStartSamples, 48000);
    EXPECT_EQ (spec.clipLengthSamples, 96000);

    edit::EditCommitController::RenderRequest out;
    ASSERT_TRUE (f.module.commit ("op", out, error)) << error;
    EXPECT_EQ (out.clipLength, 96000);
    EXPECT_EQ (storage::readAudioFileInfo (out.outputFile).frames, 96000);
}

TEST (EditModule, StartFailuresSayWhy)
{
    ModuleFixture f;
    juce::String error;
    auto spec = f.spec (0, 96000, 48000.0);
    spec.preparedFile = f.temp / "missing.wav";
    EXPECT_FALSE (f.module.startSession (spec, error));
    EXPECT_EQ (error, "The prepared EDIT clip is missing.");

    // The description is rebuilt for each case so that it has just one fault. Otherwise the
    // missing file from the case above would be reported again and hide the one meant here.
    spec = f.spec (0, 0, 48000.0);
    EXPECT_FALSE (f.module.startSession (spec, error));
    EXPECT_EQ (error, "The prepared EDIT clip has incomplete audio metadata.");

    spec = f.spec (0, 96000, 0.0); // no Bridge and no rate of its own
    EXPECT_FALSE (f.module.startSession (spec, error));
    EXPECT_EQ (error, "EDIT could not read Live's sample rate from the EDIT Bridge. Leave the Bridge on the track, then try again.");

    edit::EditCommitController::RenderRequest out;
    // None of the failed starts may leave a half-open session behind, so a commit after them is
    // refused for want of a session.
    EXPECT_FALSE (f.module.commit ("op", out, error));
    EXPECT_EQ (error, "No EDIT session is open.");
}
} // namespace
} // namespace vexmora

namespace vexmora
{
namespace
{
// Finds the window by the end of its title, since the plug-in's name comes first. The pointer is
// not owned and is valid only while the window is open; null serves the tests as proof that it has
// closed.
juce::Component* editorWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w->getName().endsWith ("Vexmora EDIT"))
            return w;
    return nullptr;
}

TEST (EditEditorWindow, SizeFollowsTheEditorAndSavedBoundsAreTakenOnlyWhenTheyFit)
{
    // An empty entry means that no bounds file is written at all. The accepted 500 x 400 is
    // smaller than the size chosen without saved bounds, so that default is not the lower limit
    // for saved ones.
    struct Case
    {
        const char* what;
        juce::String entry;
        bool taken;
    };
    const Case cases[] = {
        { "none", {}, false },
        { "fits", R"({"x": 20, "y": 30, "width": 500, "height": 400})", true },
        { "too small", R"({"x": 20, "y": 30, "width": 300, "height": 600})", false },
        { "off every display", R"({"x": 50000, "y": 30, "width": 500, "height": 400})", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ModuleFixture f;
        const auto state = f.temp / "edit-editor-window.json";
        if (c.entry.isNotEmpty())
            test::writeText (state, R"({"editors": {"Other Editor": {"x": 1, "y": 2, "width": 640, "height": 480},
                                                    "Stand-in ARA Editor": )"
                                        + c.entry + "}, \"version\": 1}");
        // For a file that does not exist this is an empty string, so the comparison at the end
        // also catches bounds being written where there were none.
        const auto before = state.loadFileAsString();
        // The clock starts before the session does, so the time measured includes more than the
        // window was open. The limit of 2500 ms leaves half a second below the 3 s rule for the
        // close itself, which is not timed.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::String error;
        ASSERT_TRUE (f.module.startSession (f.spec (0, 96000, 48000.0), error)) << error;
        ASSERT_TRUE (f.module.showEditor (error)) << error;
        auto* window = editorWindow();
        ASSERT_NE (window, nullptr);
        auto* content = dynamic_cast<juce::ResizableWindow*> (window)->getContentComponent();
        ASSERT_NE (content, nullptr);
        // Saved bounds describe the whole window, so they are compared with the window. The
        // default size is worked out for the content, so it is compared with the content, leaving
        // the frame and title bar out.
        if (c.taken)
        {
            EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (20, 30, 500, 400));
        }
        else
        {
            // A 600 x 320 editor: at least 640 wide, 442 high with the strip.
            EXPECT_EQ (content->getWidth(), 640);
            EXPECT_EQ (content->getHeight(), 442);
        }
        // Closed within 3 s of opening, the bounds file stays as it was. A machine too busy to
        // open and close the editor that fast rightly saves the bounds; the other editor's stay.
        const bool closedQuickly = juce::Time::getMillisecondCounterHiRes() - started < 2500.0;
        f.module.closeSession();
        EXPECT_EQ (editorWindow(), nullptr);
        if (closedQuickly)
        {
            EXPECT_EQ (state.loadFileAsString(), before);
        }
        else if (c.entry.isNotEmpty())
        {
            EXPECT_TRUE (state.loadFileAsString().contains ("Other Editor")) << state.loadFileAsString();
        }
    }
}
} // namespace
} // namespace vexmora

namespace vexmora
{
namespace
{
TEST (EditModule, ShutdownMarksTheRegionThenTheCloseResetsIt)
{
    ModuleFixture f;
    juce::String error;
    ASSERT_TRUE (f.module.startSession (f.spec (0, 96000, 48000.0), error)) << error;
    const auto token = f.module.sessionToken();
    // This pointer is read again after shutdown, so shutdown must leave the region mapped. After
    // closeSession the view is fetched afresh instead of relying on the old pointer.
    const auto* view = f.module.region().view();
    EXPECT_EQ (edit::edit_region::load<std::uint64_t> (view, edit::edit_region::sessionToken), token);
    EXPECT_EQ (edit::edit_region::load<std::int32_t> (view, edit::edit_region::readyFlagA), 1);

    f.module.shutdown();
    EXPECT_FALSE (f.module.isSessionOpen());
    EXPECT_FALSE (f.module.isEngaged());
    // The ring's token is moved one past the session's, so a reader comparing the two no longer
    // finds a match. A session token of 41 would leave 42 here.
    EXPECT_EQ (edit::edit_region::load<std::uint64_t> (view, edit::edit_region::ringToken), token + 1);
    // Closing must still do its work when shutdown has already ended the session, because it is
    // this call that sets the token and the host state back to 0.
    f.module.closeSession();
    EXPECT_EQ (edit::edit_region::load<std::uint64_t> (f.module.region().view(), edit::edit_region::sessionToken), 0u);
    EXPECT_EQ (edit::edit_region::load<std::int32_t> (f.module.region().view(), edit::edit_region::hostState), 0);
}
} // namespace
} // namespace vexmora

namespace vexmora
{
namespace
{
TEST (EditModule, LiveRateComesFromARunningBridgeAndTheClipIsConvertedToIt)
{
    ModuleFixture f; // a 48 kHz clip
    test::ChildProgram bridge;
    ASSERT_TRUE (bridge.startApart ({ test::bridgeProgram().getFullPathName(), "play", "--stem", f.module.region().stem(), "--rate",
                                      "44100", "--script", "run:4" }));
    // Without a heartbeat the session would fall back on the description's 48000 Hz, which is the
    // file's own rate, and nothing would be converted. The wait makes sure the Bridge's rate is
    // there to be read.
    ASSERT_TRUE (test::waitUntil ([&] {
        return edit::edit_region::load<std::int64_t> (f.module.region().view(), edit::edit_region::bridgeHeartbeat) > 0;
    }));
    juce::String error;
    auto spec = f.spec (48000, 96000, 48000.0);
    ASSERT_TRUE (f.module.startSession (spec, error)) << error;
    EXPECT_TRUE (f.statuses.contains ("Converting EDIT clip from 48000 Hz to Live 44100 Hz."));
    const auto session = f.module.sessionSpecCopy();
    EXPECT_EQ (session.sampleRate, 44100.0);
    // The factor is 44100 / 48000, so the start goes from 48000 to 44100 and the length from 96000
    // to 88200.
    EXPECT_EQ (session.clipStartSamples, 44100);
    EXPECT_EQ (session.clipLengthSamples, 88200);
    EXPECT_EQ (storage::readAudioFileInfo (session.preparedFile).sampleRate, 44100.0);
    bridge.kill();
}
} // namespace
} // namespace vexmora

namespace vexmora
{
namespace
{
TEST (EditModule, RevertAfterAVerifiedCommitEngagesAgain)
{
    ModuleFixture f;
    juce::String error;
    ASSERT_TRUE (f.module.startSession (f.spec (24000, 96000, 48000.0), error)) << error;
    // Builds the answer Live would give had it done exactly what was asked. It takes the request
    // as an argument because commit and revert each fill in a different file.
    auto verified = [] (const edit::EditCommitController::RenderRequest& out) {
        edit::EditCommitController::LiveResult live;
        live.ok = live.oldClipDeleted = live.warpDisabled = true;
        live.clipPath = out.outputFile.getFullPathName();
        live.startSamples = out.clipStart;
        live.lengthSamples = out.clipLength;
        return live;
    };
    edit::EditCommitController::RenderRequest out;
    ASSERT_TRUE (f.module.commit ("c1", out, error)) << error;
    ASSERT_TRUE (f.module.handleLiveResult ("c1", verified (out), error)) << error;
    EXPECT_EQ (f.module.hostState(), 7);
    f.module.setEngaged (false);
    EXPECT_EQ (f.module.hostState(), 7); // dry after a verified Commit keeps "committed"

    // A revert goes through the same two steps as a commit, a render and then Live's confirmation,
    // under an id of its own. The request is reused, so from here it names the reverted file.
    ASSERT_TRUE (f.module.revert ("r1", out, error)) << error;
    EXPECT_TRUE (out.outputFile.getFileName().startsWith ("reverted-"));
    ASSERT_TRUE (f.module.handleLiveResult ("r1", verified (out), error)) << error;
    EXPECT_EQ (f.module.lastError(), "Reverted and verified in Live. Bridge engaged.");
    EXPECT_TRUE (f.module.isEngaged());
    EXPECT_EQ (f.module.hostState(), 5);
    // The verified commit had switched the session to dry. After the revert the edit has to be
    // heard through the Bridge again, so the watch must want it once more.
    EXPECT_TRUE (f.module.bridgeWatch().wanted());
}
} // namespace
} // namespace vexmora

namespace vexmora
{
namespace
{
// A session with its editor shown is replaced by a new one from a message callback, while the
// editor's own window traffic is pending in the same round of the event loop.
TEST (EditModule, ReplacingASessionWithItsEditorShownFromTheMessageLoopKeepsRunning)
{
    ModuleFixture f;
    // The first round finds no window and just opens a session. The seven after it each replace a
    // session whose editor is still showing.
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        if (auto* window = editorWindow())
        {
            // Resizing sends the embedded editor events its own connection reads.
            window->setSize (window->getWidth() + 7, window->getHeight() + 5);
            window->repaint();
        }
        // The callback holds these by reference, so the round must not end before it has run. That
        // is why it sets the flag last and the pump waits for it.
        bool done = false, opened = false;
        juce::String error;
        juce::MessageManager::callAsync ([&] {
            // The editor is asked for only if the session started, so the error text belongs to
            // the step that failed.
            opened = f.module.startSession (f.spec (0, 96000, 48000.0), error) && f.module.showEditor (error);
            done = true;
        });
        ASSERT_TRUE (test::pumpUntil ([&] { return done; }));
        ASSERT_TRUE (opened) << error;
        // Events queued for the old window can still arrive after it has gone. Running the loop a
        // little longer gives them the chance to cause trouble inside this test.
        test::pumpUntil ([] { return false; }, 150);
        EXPECT_TRUE (f.module.isEditorOpen());
        EXPECT_NE (editorWindow(), nullptr);
    }
    bool closed = false;
    juce::MessageManager::callAsync ([&] {
        f.module.closeSession();
        closed = true;
    });
    ASSERT_TRUE (test::pumpUntil ([&] { return closed; }));
    test::pumpUntil ([] { return false; }, 150);
    EXPECT_EQ (editorWindow(), nullptr);
    EXPECT_FALSE (f.module.isSessionOpen());
}
} // namespace
} // namespace vexmora

namespace vexmora
{
namespace
{
// Lists only the files directly in the folder, so a "committed" subfolder does not show up. A
// folder that does not exist gives an empty list, and sorting makes the result comparable whatever
// order the disk returns.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}

// The Bridge, in a second process, reports a rate Live cannot run at: it is not Live's rate, so
// nothing is converted to it; the description's own rate serves when it is one of Live's.
TEST (EditModule, ARateLiveCannotRunAtIsNotTakenFromTheBridge)
{
    // The values cover too high, too low, negative and not finite. NaN needs its own case: every
    // ordered comparison with it is false, so a check that only rejects values below or above a
    // limit would let it pass.
    for (const juce::String rate : { "3e8", "inf", "nan", "-48000", "0.6", "384000" })
    {
        SCOPED_TRACE (rate);
        ModuleFixture f;
        // The heartbeat is written along with the rate so that a Bridge appears to be present. The
        // refusal is then due to the rate and not to a missing Bridge.
        ASSERT_TRUE (test::runBridge ({ "fields", "--stem", f.module.region().stem(), "liveSampleRate=" + rate,
                                        "bridgeHeartbeat=5" })
                         .isNotEmpty());
        juce::String error;
        EXPECT_FALSE (f.module.startSession (f.spec (0, 96000, 0.0), error));
        EXPECT_EQ (error, "EDIT could not read Live's sample rate from the EDIT Bridge. Leave the Bridge on the track, then try again.");
        EXPECT_EQ (filesIn (f.temp / "session"), juce::StringArray());

        // The bad rate is still in the region. The description's 48000 Hz is used instead, and as
        // the file already has that rate, the session opens the prepared file itself and writes
        // nothing.
        ASSERT_TRUE (f.module.startSession (f.spec (0, 96000, 48000.0), error)) << error;
        EXPECT_EQ (f.module.sessionSpecCopy().sampleRate, 48000.0);
        EXPECT_EQ (f.module.sessionSpecCopy().preparedFile, f.prepared);
        EXPECT_EQ (filesIn (f.temp / "session"), juce::StringArray());
        f.module.closeSession();
    }
}

// A long clip is converted to Live's rate before the message thread is asked to start the
// session; the message thread converts only short clips itself.
TEST (EditModule, ALongClipIsConvertedToLiveRateOffTheMessageThreadOnly)
{
    // Five seconds over the limit, so the clip counts as long whatever the limit is set to.
    const int frames = (int) (44100.0 * (edit::EditModule::longestInlineConversionSeconds + 5.0));
    ModuleFixture f (44100.0, frames);
    ASSERT_TRUE (test::runBridge ({ "fields", "--stem", f.module.region().stem(), "liveSampleRate=48000",
                                    "bridgeHeartbeat=5" })
                     .isNotEmpty());
    const auto folder = f.temp / "session";
    auto spec = f.spec (0, frames, 44100.0);
    juce::String error;

    // Not prepared: refused on the message thread, nothing written.
    EXPECT_FALSE (f.module.startSession (spec, error));
    EXPECT_EQ (error, "EDIT could not convert the clip to Live's 48000 Hz sample rate.");
    EXPECT_EQ (filesIn (folder), juce::StringArray());

    bool prepared = false;
    // The worker fills in the result, the description and the error by reference, and they may be
    // read only after the join. The joining thread pumps no messages meanwhile, so the preparation
    // must be able to finish without the message loop.
    std::thread worker ([&] { prepared = f.module.prepareAtLiveRate (spec, folder, error); });
    worker.join();
    ASSERT_TRUE (prepared) << error;
    EXPECT_EQ (spec.hostRateFile, folder.getChildFile ("session-host-rate-req1.wav"));
    EXPECT_EQ (spec.hostRate, 48000.0);
    EXPECT_EQ (storage::readAudioFileInfo (spec.hostRateFile).sampleRate, 48000.0);

    // The description now names the converted file and its rate, so the start can use that file
    // where it refused before. The status line about converting still appears, although the work
    // was done earlier.
    ASSERT_TRUE (f.module.startSession (spec, error)) << error;
    EXPECT_TRUE (f.statuses.contains ("Converting EDIT clip from 44100 Hz to Live 48000 Hz."));
    const auto session = f.module.sessionSpecCopy();
    EXPECT_EQ (session.preparedFile, spec.hostRateFile);
    EXPECT_EQ (session.sampleRate, 48000.0);
    // The length is rounded to the nearest sample, as the ratio seldom gives a whole number: 44101
    // frames would become 48001.09 and so 48001.
    EXPECT_EQ (session.clipLengthSamples, (std::int64_t) std::llround (frames * 48000.0 / 44100.0));
    // The one conversion, under its own name: no second one, no working file left.
    EXPECT_EQ (filesIn (folder), juce::StringArray { "session-host-rate-req1.wav" });
}
} // namespace
} // namespace vexmora
