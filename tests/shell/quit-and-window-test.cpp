/*
 * Drives a real main window, and some of its parts alone, from the test's own thread. Most tests
 * build a TestWindow over a temporary folder, act on it, pump messages until queued work has run,
 * then read back counters, recorded questions, the tray text or the activity log. Calls that may
 * need the message thread while they run go to a worker thread, with the test pumping beside them.
 * A window is shut down, then destroyed, and the queue is drained last, because its callbacks
 * refer to the test's locals.
 */
#include "shell/main-window.h"
#include "shell/live-process-check.h"
#include "window-test-options.h"
#include "shell/status-item-controller.h"
#include "core/brand-mark.h"
#include "platform/loopback-socket.h"
#include "platform/system-tray.h"
#include "support/audio-file-fixtures.h"
#include "support/local-http-server.h"
#include "ui/models/user-facing-message.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <thread>

using vexmora::test::drainMessages;
using vexmora::test::pumpUntil;
using vexmora::test::TempFolder;

namespace
{
// A window on ports of the system's choosing that records its quits and quit questions instead
// of ending the test program or opening a message box.
struct TestWindow
{
    // The services are filled in before the window is made, since it receives them in its
    // constructor. The callbacks hold this, which stays good because the destructor and the
    // unique_ptr member leave the struct neither copyable nor movable.
    explicit TestWindow (const juce::File& root, bool editOpen = false, juce::String manifestUrl = "file:///nonexistent/manifest.json",
                         int panelPort = 0, bool letStartupScanLand = true)
        : editSessionOpen (editOpen)
    {
        // Storage and settings both lie under the given root, so a second TestWindow on the same
        // folder starts from what the first one left there.
        auto o = windowTestOptions (root.getChildFile ("storage"));
        o.panelPort = panelPort;
        o.settingsFolder = root.getChildFile ("settings");
        o.updateManifestUrl = manifestUrl;
        services.onQuit = [this] { ++quits; };
        // Flattens a question to "title|label|label" for comparison and keeps the question itself
        // for answer(). The line is built before the move, which may empty the question. A newer
        // question replaces the pending one, while the list of lines keeps growing.
        services.onQuestion = [this] (vexmora::ui::Question question) {
            juce::String line = question.title;
            for (const auto& choice : question.choices)
                line << "|" << choice.label;
            questions.add (line);
            pending = std::move (question);
        };
        services.editSessionOpen = [this] { return editSessionOpen; };
        window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", o, services);
        // Tests that check what the log contains need the start-up scan behind them. Passing false
        // is for tests that read the log's very first lines.
        if (letStartupScanLand)
            waitForStartupScan (*window);
        // The presenter calls this listener for as long as it lives. The tray is declared before
        // the window, so it is destroyed after it.
        window->status().addListener (tray);
    }

    ~TestWindow()
    {
        // A few tests have already shut the window down themselves, so this can be a second call
        // and has to be harmless.
        window->shutdownRuntime();
        window.reset();
        // Messages posted before the shutdown run here, while the counters and lists they may
        // write to still exist.
        drainMessages();
    }

    // Read by the service on each call. It is the test's fixed answer and does not follow the real
    // EDIT session.
    bool editSessionOpen;
    int quits = 0;
    juce::StringArray questions;
    // Held by the test and not by the window, so it can still be answered after the window has
    // shut down.
    vexmora::ui::Question pending;
    // Presses the button of the open question that has this label.
    void answer (const juce::String& label) { ASSERT_TRUE (vexmora::ui::chooseByLabel (pending, label)) << label; }
    TrayLine tray;
    TestServices services;
    std::unique_ptr<vexmora::shell::MainWindow> window;
};
} // namespace

// requestQuit returns false when it has only asked or refused and true when the quit goes ahead.
// Each block makes its own window, so quits and questions start from zero, and isQuitRequested is
// checked beside the counter as the program's own record of the decision.
TEST (Quit, WithAnOpenEditSessionAnsweredEachWay)
{
    TempFolder temp;

    // "Keep Editing" keeps everything, and a later quit asks again.
    {
        TestWindow t (temp.path(), true);
        EXPECT_FALSE (t.window->requestQuit());
        // Stops the block on a wrong count, because the next line indexes the list.
        ASSERT_EQ (t.questions.size(), 1);
        EXPECT_EQ (t.questions[0], "Quit Vexmora?|Keep Editing|Quit and Discard");
        EXPECT_TRUE (t.window->programRuntime().quitPolicy().isQuestionOpen());
        t.answer ("Keep Editing");
        EXPECT_FALSE (t.window->programRuntime().quitPolicy().isQuestionOpen());
        EXPECT_EQ (t.quits, 0);
        EXPECT_FALSE (t.window->programRuntime().state().liveReplacement.isQuitRequested());
        EXPECT_FALSE (t.window->requestQuit());
        EXPECT_EQ (t.questions.size(), 2);
    }

    // "Quit and Discard" quits, and ALIGN's commands are refused from then on.
    {
        TestWindow t (temp.path(), true);
        EXPECT_FALSE (t.window->requestQuit());
        t.answer ("Quit and Discard");
        EXPECT_EQ (t.quits, 1);
        EXPECT_TRUE (t.window->programRuntime().state().liveReplacement.isQuitRequested());
    }

    // A second quit while the question is still open quits without asking again.
    {
        TestWindow t (temp.path(), true);
        EXPECT_FALSE (t.window->requestQuit());
        // The open question itself turns this request into a quit: the return value changes from
        // false to true while the list stays at one question.
        EXPECT_TRUE (t.window->requestQuit());
        EXPECT_EQ (t.questions.size(), 1);
        EXPECT_EQ (t.quits, 1);
        EXPECT_TRUE (t.window->programRuntime().state().liveReplacement.isQuitRequested());
    }

    // ALIGN started a step while the question stood: "Quit and Discard" is refused then.
    {
        TestWindow t (temp.path(), true);
        EXPECT_FALSE (t.window->requestQuit());
        juce::String operationId, error;
        // The gate is taken after the question was asked, so the answer has to look at the gate
        // again and cannot rely on what held at line-up time. The gate fills operationId, which
        // finish() needs to give it back.
        ASSERT_TRUE (t.window->programRuntime().state().alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "r1", operationId, error));
        // The button is still found and pressed, so answer() passes. It is the quit behind it that
        // is refused, and the question closes all the same.
        t.answer ("Quit and Discard");
        EXPECT_EQ (t.quits, 0);
        EXPECT_FALSE (t.window->programRuntime().state().liveReplacement.isQuitRequested());
        EXPECT_FALSE (t.window->programRuntime().quitPolicy().isQuestionOpen());
        EXPECT_EQ (t.tray.text, "ALIGN is busy. Quit when the current step is done.");
        // Without a tray nobody sees that text: the log says why the program stayed.
        EXPECT_TRUE (t.window->activityText().contains ("\nQuit refused: ALIGN is busy. Quit when the current step is done."));
        // Gives the gate back before the block ends and the window is shut down.
        t.window->programRuntime().state().alignOperationGate.finish (operationId);
    }

    // The EDIT session the question was about closed: the question lapses, a later quit asks again.
    {
        TestWindow t (temp.path(), true);
        EXPECT_FALSE (t.window->requestQuit());
        ASSERT_TRUE (t.window->programRuntime().quitPolicy().isQuestionOpen());
        vexmora::records::CommandRequest close;
        close.command = vexmora::records::Command::editCloseSession;
        close.cmd = "editCloseSession";
        close.id = "close-1";
        std::atomic<bool> done { false };
        vexmora::records::CommandResponse closed;
        // The close runs on a worker while this thread pumps, so any part of it handed to the
        // message thread can run. Called and waited for here, such a part would never get its
        // turn.
        std::thread worker ([&] {
            closed = t.window->programRuntime().edit()->handleEditBridgeAction (close);
            done = true;
        });
        // An EXPECT, because an ASSERT would return with the worker still joinable, and destroying
        // a joinable std::thread terminates the program. The response is read only after the join.
        EXPECT_TRUE (pumpUntil ([&] { return done.load(); }));
        worker.join();
        ASSERT_TRUE (closed.ok) << closed.error;
        EXPECT_FALSE (t.window->programRuntime().quitPolicy().isQuestionOpen());
        // The test's editSessionOpen still answers true although the session has closed, which is
        // why this request asks again instead of quitting.
        EXPECT_FALSE (t.window->requestQuit());
        EXPECT_EQ (t.questions.size(), 2);
        EXPECT_EQ (t.quits, 0);
    }

    // An answer that arrives after shutdown does nothing.
    {
        TestWindow t (temp.path(), true);
        EXPECT_FALSE (t.window->requestQuit());
        // The question outlives the runtime here: its button can still be pressed, but the press
        // must not reach onQuit.
        t.window->shutdownRuntime();
        t.answer ("Quit and Discard");
        EXPECT_EQ (t.quits, 0);
    }
}

// Neither block has an EDIT session open, so requestQuit decides at once without a question, and
// onQuit has run by the time it returns.
TEST (Quit, WithoutEditWorkAndWithAPendingReplacement)
{
    TempFolder temp;
    {
        TestWindow t (temp.path());
        EXPECT_TRUE (t.window->requestQuit());
        EXPECT_TRUE (t.questions.isEmpty());
        EXPECT_EQ (t.quits, 1);
        // A further request (a second Ctrl+C) while the quit is on its way adds nothing.
        EXPECT_TRUE (t.window->requestQuit());
        EXPECT_EQ (t.quits, 1);
    }
    {
        // A pending replacement does not block the quit: its audio is kept.
        TestWindow t (temp.path());
        juce::String operationId, error;
        auto& shared = t.window->programRuntime().state();
        ASSERT_TRUE (shared.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "r1", operationId, error));
        // The gate is in the same committing state that refused "Quit and Discard" in the test
        // above. Here a replacement is also waiting for Live, and with that the quit goes through.
        shared.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align);
        EXPECT_TRUE (t.window->requestQuit());
        // Compared through userFacingMessage, so the test follows whatever rewording that function
        // applies to the raw text.
        EXPECT_EQ (t.window->status().alignError().text,
                   vexmora::ui::userFacingMessage ("ALIGN is waiting for Live. Audio was kept; quitting now is safe. Restart Vexmora to continue."));
        EXPECT_TRUE (t.window->programRuntime().state().liveReplacement.isQuitRequested());
        // Both the replacement and the gate are ended by hand, as no real ALIGN step is running
        // that would do it.
        shared.liveReplacement.abandon (vexmora::workflow::LiveReplacement::Product::align);
        shared.alignOperationGate.finish (operationId);
    }
}

// The device that owned the program goes away while a clip is open in EDIT: the program stays
// for the session, and once the session closes (here because Live quit) it ends on its own, its
// window hidden, as it would after ALIGN's work.
TEST (Quit, OnItsOwnOnceTheEditSessionItsDeviceLeftOpenCloses)
{
    // Uses the real lease, EDIT session and process check in a row: claim, open a clip, let the
    // lease expire, then let Live go. The quit must come from the last step and not from the
    // expiry.
    TempFolder temp;
    // The stand-in editor, as the editor search lists it; a clip for EDIT.
    const auto editor = vexmora::test::buildFolder().getChildFile ("vst3/StandinAraEditor.vst3");
    ASSERT_TRUE (editor.isDirectory());
    const auto state = temp.path().getChildFile ("plugin-state");
    // The editor list is written before the window is made, so it is in place when the program
    // starts. JSON::toString adds the quotes and escapes the path, without which the backslashes
    // of a Windows path would break the JSON.
    state.createDirectory();
    state.getChildFile ("ara-editors.json")
        .replaceWithText ("{\"editors\":[{\"id\":\"ara.standin-editor\",\"name\":\"Stand-in ARA Editor\",\"vendor\":\"Vexmora Stand-ins\","
                          "\"version\":\"1.0.0\",\"path\":"
                          + juce::JSON::toString (editor.getFullPathName())
                          + ",\"araClass\":\"Stand-in ARA Editor\"}]}");
    const auto clip = temp.path().getChildFile ("Set/vox.wav");
    clip.getParentDirectory().createDirectory();
    // 96000 frames at 48000 Hz are 2 seconds, which is just the 4 beats at 120 BPM that the
    // request below asks for.
    juce::AudioBuffer<float> audio (2, 96000);
    audio.clear();
    vexmora::test::writeWav (clip, audio, 48000.0, 24);

    // Built by hand and not through TestWindow, because this test needs a plugin-state folder and
    // its own answer to whether Live runs.
    auto o = windowTestOptions (temp.path().getChildFile ("storage"));
    o.settingsFolder = temp.path().getChildFile ("settings");
    o.pluginStateFolder = state;
    int quits = 0;
    // Atomic because the look at the process list can run on another thread while the test changes
    // the value.
    std::atomic<bool> liveRuns { true };
    TestServices services;
    services.onQuit = [&quits] { ++quits; };
    services.liveRuns = [&liveRuns] { return liveRuns.load(); };
    auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", o, services);
    ASSERT_TRUE (waitForStartupScan (*window));
    // The window has to be hidden for the program to end on its own later, so this is checked
    // before anything else happens.
    ASSERT_FALSE (window->isVisible());

    // The device claims the program and opens the clip in EDIT.
    const juce::String claim ("{\"type\":\"claim\",\"owner\":\"device-A\",\"runtimeId\":\"vexmora.runtime\","
                              "\"launcherId\":\"vexmora.m4l.launcher\",\"protocol\":1}");
    // Hands the claim straight to the lease as if it had arrived from the device. The length is in
    // UTF-8 bytes without the closing zero.
    window->programRuntime().lease().handlePacket (claim.toRawUTF8(), (int) claim.getNumBytesAsUTF8());
    vexmora::records::CommandRequest select;
    select.command = vexmora::records::Command::editSelectClip;
    select.cmd = "editSelectClip";
    select.id = "select-1";
    select.sessionId = "s1";
    // The same name as the owner in the claim, so the clip is opened by the device that holds the
    // program.
    select.lifecycleId = "device-A";
    select.editBridgeCount = 1;
    select.tempo = 120.0;
    select.sampleRate = 48000.0;
    select.clip.name = "Vox";
    select.clip.filePath = clip.getFullPathName();
    select.clip.trackIndex = 1;
    select.clip.startBeats = 8.0;
    select.clip.lengthBeats = 4.0;
    select.clip.sampleRate = 48000.0;
    vexmora::records::CommandResponse selected;
    std::atomic<bool> done { false };
    // On a worker for the same reason as the close request above: this thread must stay free to
    // run messages until the response is there.
    std::thread worker ([&] {
        selected = window->programRuntime().edit()->handleEditBridgeAction (select);
        done = true;
    });
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }));
    worker.join();
    ASSERT_TRUE (selected.ok) << selected.error;
    ASSERT_TRUE (window->programRuntime().edit()->isSessionOpen());

    // The device goes silent: reconnect grace, then the lease expires. The session holds the program.
    ASSERT_TRUE (pumpUntil ([&] { return window->programRuntime().lease().snapshot().stage == vexmora::bridge::DeviceLease::Stage::expired; }));
    // Lets a quit that the expiry may have queued run now. Without this the zero below could
    // merely mean that it had not been delivered yet.
    drainMessages();
    EXPECT_EQ (quits, 0);
    EXPECT_TRUE (window->programRuntime().edit()->isSessionOpen());

    // Live quits: the session closes, and nothing is left to keep the program.
    liveRuns = false;
    EXPECT_TRUE (pumpUntil ([&] { return quits > 0; })) << window->activityText();
    EXPECT_FALSE (window->programRuntime().edit()->isSessionOpen());
    // The wait above ends at the first quit, and this makes sure that closing the session and
    // ending the program did not count as two.
    EXPECT_EQ (quits, 1);
    EXPECT_TRUE (window->activityText().contains ("Ableton Live quit with a clip open in EDIT; closing the session.")) << window->activityText();

    window->shutdownRuntime();
    window.reset();
    drainMessages();
}

// A look at the process list that holds until the test lets it go, as Wine's process snapshot
// held the program's thread for seconds beside a busy machine. Counts its calls.
struct HeldProcessWalk
{
    // Guards all the fields below, which the looking thread and the test both use. One condition
    // variable serves both directions: a walk has entered or returned, or the test has released
    // it.
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool running = true;
    int entered = 0;
    int inside = 0;
    // The high-water mark of inside. One look at a time leaves it at 1, while two that overlap
    // would raise inside to 2 and leave 2 here even after both have gone.
    int mostInside = 0;
    int returned = 0;

    // Waiting gives up the lock, so the test can read the counters meanwhile and a second walk
    // could get in and be counted. The 20 second limit keeps a failed test from hanging, and
    // running is returned whether the walk was released or timed out.
    bool walk()
    {
        std::unique_lock<std::mutex> held (lock);
        ++entered;
        mostInside = std::max (mostInside, ++inside);
        changed.notify_all();
        changed.wait_for (held, std::chrono::seconds (20), [this] { return released; });
        --inside;
        ++returned;
        changed.notify_all();
        return running;
    }
    // Sets the flag under the lock, so a walk that has just tested it and is about to sleep cannot
    // miss the wake-up. Once it is true, later walks pass straight through.
    void release (bool letGo)
    {
        const std::lock_guard<std::mutex> held (lock);
        released = letGo;
        changed.notify_all();
    }
    // Runs the reader under the lock and returns its result by value. The reader must not call
    // walk, release or read, as the mutex is not recursive and the thread would wait for itself.
    template <typename Read>
    auto read (Read r)
    {
        const std::lock_guard<std::mutex> held (lock);
        return r (*this);
    }
};

// The held look stands for a slow system call. While it is held the window must handle messages
// and quit, and once it is let go its answer must still arrive.
TEST (LiveWatch, ASlowLookAtTheProcessListHoldsNeitherTheWindowNorItsQuit)
{
    TempFolder temp;
    // Held by reference in the service, so it is declared before the window and outlives it. The
    // look is also released and its answer awaited before the window goes.
    HeldProcessWalk walk;
    int quits = 0;
    TestServices services;
    services.onQuit = [&quits] { ++quits; };
    services.liveRuns = [&walk] { return walk.walk(); };
    auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path().getChildFile ("storage")), services);
    ASSERT_TRUE (waitForStartupScan (*window)); // its report replaces the activity log

    // The start's look is under way and held; further asks return at once and start no second one.
    ASSERT_TRUE (pumpUntil ([&] { return walk.read ([] (auto& w) { return w.inside; }) == 1; }));
    // Had one of these started a look of its own, mostInside would have reached 2, which is
    // checked at the end.
    for (int i = 0; i < 3; ++i)
        window->closeEditSessionIfLiveQuit();
    bool posted = false;
    juce::MessageManager::callAsync ([&posted] { posted = true; });
    EXPECT_TRUE (pumpUntil ([&] { return posted; }));
    // The posted message ran while no look had returned. Without this check the message could have
    // been handled late, after the walk's time limit, and the wait above would still pass.
    EXPECT_EQ (walk.read ([] (auto& w) { return w.returned; }), 0) << "the window waited for the look";

    // The user's quit is carried out meanwhile.
    EXPECT_TRUE (window->requestQuit());
    EXPECT_EQ (quits, 1);
    // The answer must not be written before it is known: the look is still held here.
    EXPECT_FALSE (window->activityText().contains ("Ableton Live is running.")) << window->activityText();

    // Its answer lands as before.
    walk.release (true);
    // The result reaches the log some time after the walk returns, so it is waited for, and before
    // the shutdown, after which it would no longer be reported.
    EXPECT_TRUE (pumpUntil ([&] { return window->activityText().contains ("Ableton Live is running."); })) << window->activityText();
    EXPECT_EQ (walk.read ([] (auto& w) { return w.mostInside; }), 1);

    window->shutdownRuntime();
    window.reset();
    drainMessages();
}

TEST (LiveWatch, AStopLeavesAHeldLookBehindAndNoAnswerComes)
{
    // Shared and not on the stack, because stop() leaves the look running. The copy in the
    // callback keeps the mutex and counters alive for a thread that may outlast the check.
    auto walk = std::make_shared<HeldProcessWalk>();
    walk->running = false;
    int answers = 0;
    vexmora::shell::LiveProcessCheck check ([walk] { return walk->walk(); }, [&answers] (bool) { ++answers; });
    ASSERT_TRUE (check.request());
    ASSERT_TRUE (pumpUntil ([&] { return walk->read ([] (auto& w) { return w.inside; }) == 1; }));
    EXPECT_TRUE (check.isChecking());

    // From here on no new look starts, as the refused request below shows, and the one under way
    // is abandoned without being waited for.
    check.stop(); // returns with the look still held
    EXPECT_EQ (walk->read ([] (auto& w) { return w.returned; }), 0);
    EXPECT_FALSE (check.request());

    walk->release (true);
    {
        std::unique_lock<std::mutex> held (walk->lock);
        // Reads returned directly because this thread already holds the lock, and going through
        // read() would deadlock. Waiting for the walk to end is what makes the zero below mean
        // something.
        EXPECT_TRUE (walk->changed.wait_for (held, std::chrono::seconds (20), [&] { return walk->returned == 1; }));
    }
    // An answer posted by the finished look would be delivered here, ahead of the check that none
    // came.
    drainMessages();
    EXPECT_EQ (answers, 0);
}

TEST (MainWindowShowing, ShowActivityShowsTheWindowAndPicksThePage)
{
    TempFolder temp;
    TestWindow t (temp.path());
    EXPECT_FALSE (t.window->isVisible());

    // Page names match exactly, and whatever is not known leads to "align": "EDIT" in capitals is
    // not "edit". The empty name follows "edit", so it has to switch the page and cannot pass on
    // what was already shown.
    const std::vector<std::pair<const char*, const char*>> pages {
        { "updates", "updates" },
        { "edit", "edit" },
        { "", "align" },
        { "EDIT", "align" },
        { "align", "align" },
    };
    for (const auto& [asked, shown] : pages)
    {
        // The request is queued, so the page and visibility can be checked only after the drain.
        t.window->showRuntimeActivity (asked);
        drainMessages();
        EXPECT_TRUE (t.window->isVisible()) << asked;
        EXPECT_TRUE (t.window->isOnDesktop()) << asked;
        EXPECT_EQ (t.window->shownPage(), shown) << asked;
    }
    // The first showing centres the window at its size; closing hides it and takes it off the desktop.
    EXPECT_EQ (t.window->getWidth(), 980);
    EXPECT_EQ (t.window->getHeight(), 680);
    t.window->closeButtonPressed();
    EXPECT_FALSE (t.window->isVisible());
    EXPECT_FALSE (t.window->isOnDesktop());

    // A request still queued when the window shuts down does nothing.
    t.window->showRuntimeActivity ("edit");
    // The window was closed just above, so a request that survived the shutdown would show up as a
    // visible window.
    t.window->shutdownRuntime();
    drainMessages();
    EXPECT_FALSE (t.window->isVisible());
}

TEST (MainWindowShowing, WithoutATrayTheWindowShowsAndTheAbsenceIsLoggedOnce)
{
    // Xvfb has no notification area: no icon is made, and so no stray window either.
    const int windowsBefore = juce::TopLevelWindow::getNumTopLevelWindows();
    const int peersBefore = juce::ComponentPeer::getNumPeers();
    vexmora::shell::StatusItemController tray;
    EXPECT_FALSE (vexmora::platform::systemTrayAvailable());
    EXPECT_FALSE (tray.install ({}));
    EXPECT_FALSE (tray.hasIcon());
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), windowsBefore);

    TempFolder temp;
    TestWindow t (temp.path());
    t.window->runWithoutTray();
    t.window->runWithoutTray();
    EXPECT_TRUE (t.window->isVisible());
    const auto log = t.window->activityText();
    const juce::String line ("No system tray on this desktop: Vexmora runs without a tray icon and shows its window.");
    // Equal first and last positions mean that the line appears at most once, but both are -1 when
    // it is missing. The next check rules that out.
    EXPECT_EQ (log.indexOf (line), log.lastIndexOf (line));
    EXPECT_TRUE (log.contains (line));
}

TEST (TrayItem, StatusLineAndMenu)
{
    vexmora::shell::StatusItemController tray;
    int opened = 0, quit = 0;
    // Whether an icon was made is not asked here: the status text and the menu work without one.
    // Two of the five actions are left empty on purpose.
    tray.install ({ nullptr, nullptr, [&] { ++opened; }, nullptr, [&] { ++quit; } });

    // Text is trimmed, and an empty one becomes the program's name. The limit is 78 characters: 78
    // stay whole, while 79 are cut to 77 plus the ellipsis, which is 78 again. The ellipsis is one
    // character of three UTF-8 bytes, hence CharPointer_UTF8.
    const std::vector<std::pair<juce::String, juce::String>> lines {
        { "  Ready  ", "Ready" },
        { "", "Vexmora" },
        { juce::String::repeatedString ("a", 78), juce::String::repeatedString ("a", 78) },
        { juce::String::repeatedString ("a", 79), juce::String::repeatedString ("a", 77) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")) },
    };
    for (const auto& [text, shown] : lines)
    {
        tray.setStatusText (text);
        EXPECT_EQ (tray.statusText(), shown);
    }

    // Joins the labels that can be chosen, in menu order, leaving out separators and disabled
    // entries. The menu is built anew on each call, so a change of connection shows at once.
    auto enabledItems = [&tray] {
        juce::StringArray enabled;
        const auto menu = tray.buildMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isEnabled && ! it.getItem().isSeparator)
                enabled.add (it.getItem().text);
        return enabled.joinIntoString ("|");
    };
    EXPECT_EQ (enabledItems(), "Open Vexmora|About Vexmora|Quit Vexmora");
    tray.setLiveConnected (true);
    EXPECT_EQ (enabledItems(), "Open ALIGN|Open EDIT|Open Vexmora|About Vexmora|Quit Vexmora");
    tray.setLiveConnected (false);
    EXPECT_EQ (enabledItems(), "Open Vexmora|About Vexmora|Quit Vexmora");

    // Runs the items by their id without showing a menu. Both counters must stand at exactly 1
    // afterwards, so an item that has no action may not fall through to another's.
    tray.performMenuItem (4);
    tray.performMenuItem (6);
    tray.performMenuItem (1);
    tray.performMenuItem (2); // no action given: nothing happens
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (quit, 1);

    // The icon is the product mark: a one-colour silhouette for a taskbar whose theme the system
    // names, the application icon (the mark on the brand colour) for one it does not.
    using vexmora::platform::SystemTheme;
    // Drawn at the same size as the tray image, so the two can be compared pixel by pixel.
    const auto appIcon = vexmora::core::makeAppIconImage (32);
    for (const auto theme : { SystemTheme::light, SystemTheme::dark, SystemTheme::unnamed })
    {
        SCOPED_TRACE ((int) theme);
        const auto image = vexmora::shell::renderTrayIconImage (theme, 32);
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getWidth(), 32);
        int inked = 0, differing = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                differing += p.getARGB() != appIcon.getPixelAt (x, y).getARGB() ? 1 : 0;
                // Only fully opaque pixels are held to the exact colour, since those on the mark's
                // edges are partly transparent. A light taskbar gets the dark ink and a dark one
                // gets white.
                if (theme != SystemTheme::unnamed && p.getAlpha() == 255)
                {
                    ++inked;
                    EXPECT_EQ (p.getARGB(), theme == SystemTheme::light ? 0xff1a1a1au : 0xffffffffu);
                }
            }
        // An unnamed theme must match the application icon in all 1024 pixels. For the other two,
        // more than 100 solid pixels are required.
        if (theme == SystemTheme::unnamed)
            EXPECT_EQ (differing, 0);
        else
            EXPECT_GT (inked, 100) << "a filled mark, not an outline";
        // The mark's shape: the V's point and arms and the triangle in its mouth filled, the
        // gap between an arm and that triangle and the corner below the point empty.
        if (theme != SystemTheme::unnamed)
        {
            // These points belong to a 32 by 32 image and have to move if the size or the mark
            // changes. Filled spots may fall a little short of 255 because of smoothing, but empty
            // ones must be exactly 0.
            EXPECT_GT (image.getPixelAt (16, 26).getAlpha(), 200) << "the point";
            EXPECT_GT (image.getPixelAt (6, 6).getAlpha(), 200) << "the left arm";
            EXPECT_GT (image.getPixelAt (25, 6).getAlpha(), 200) << "the right arm";
            EXPECT_GT (image.getPixelAt (16, 3).getAlpha(), 200) << "the triangle in the mouth";
            EXPECT_EQ (image.getPixelAt (13, 6).getAlpha(), 0) << "between the left arm and the triangle";
            EXPECT_EQ (image.getPixelAt (4, 24).getAlpha(), 0) << "beside the point";
        }
    }
}

// The tray's menu window on the desktop, while it shows.
juce::Component* shownTrayMenu()
{
    // Looks the menu up by its component name among the windows on the desktop. The pointer is not
    // owned and goes stale once messages run and the menu is taken down, so fetch it again after
    // pumping.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
            return c;
    return nullptr;
}

TEST (TrayItem, QuitRunsBeforeTheMenuGoesAndTheOtherItemsAfter)
{
    // Taking the menu down waits on the desktop (seconds under Wine without a window manager,
    // with the menu frozen on screen): a Quit must not wait behind it. The other items run once
    // the menu has gone, as before. Each case picks its item from the bottom with the keyboard.
    struct Case
    {
        // Steps up from the end of the menu: the first press lands on the last item, Quit, the
        // second on About and the third on Open Vexmora.
        int upPresses;
        const char* item;
        bool runsWhileMenuShows;
    };
    for (const auto& c : { Case { 1, "Quit Vexmora", true }, Case { 2, "About Vexmora", false }, Case { 3, "Open Vexmora", false } })
    {
        SCOPED_TRACE (c.item);
        // Makes install() believe that there is a tray, for this one call. The override is taken
        // back before the result is asserted, so a failure cannot leave it set for later tests.
        vexmora::platform::setSystemTrayAvailableOverride (1);
        vexmora::shell::StatusItemController tray;
        juce::StringArray ran;
        // Makes an action that writes down its item and, at the moment it runs, whether the menu
        // is still on the desktop. That suffix is what tells the two orders apart.
        auto note = [&ran] (const char* what) { return [&ran, what] { ran.add (juce::String (what) + (shownTrayMenu() != nullptr ? " while the menu shows" : "")); }; };
        const bool installed = tray.install ({ nullptr, nullptr, note ("Open Vexmora"), note ("About Vexmora"), note ("Quit Vexmora") });
        vexmora::platform::setSystemTrayAvailableOverride (-1);
        ASSERT_TRUE (installed);
        tray.showMenu();
        ASSERT_TRUE (vexmora::test::pumpUntil ([] { return shownTrayMenu() != nullptr; }));
        // No messages are pumped between here and the return key, so the pointer stays good for
        // the key presses.
        auto* menu = shownTrayMenu();
        for (int i = 0; i < c.upPresses; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Waits for both the action and the menu's end, in whichever order they come. The drain
        // that follows gives a second, unwanted run the chance to appear in the joined text.
        ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return ! ran.isEmpty() && shownTrayMenu() == nullptr; }));
        drainMessages();
        EXPECT_EQ (ran.joinIntoString ("|"), juce::String (c.item) + (c.runsWhileMenuShows ? " while the menu shows" : ""));
    }
}

TEST (MainWindowUpdates, TheUpdatesPageAndTheDeviceFollowTheChecker)
{
    // Written by the test and read by the server's handler, which may answer on another thread,
    // hence atomic. Changing it switches the version offered between two checks of the same
    // window.
    std::atomic<int> mode { 0 };
    vexmora::test::LocalHttpServer server ([&] (const juce::String&, juce::StreamingSocket& client, const std::atomic<bool>&) {
        vexmora::test::LocalHttpServer::answer (client, 200, vexmora::test::manifestText (mode == 0 ? "1.0.2" : "1.0.1"));
    });
    TempFolder temp;
    TestWindow t (temp.path(), false, server.url ("/updates/manifest.json"));
    EXPECT_EQ (t.window->updateStatus().state, vexmora::ui::UpdateState::notChecked);

    // Asks the bridge to fill in a reply as it would for a device, to see which version the device
    // is told about.
    auto offeredToDevice = [&t] {
        vexmora::records::CommandResponse reply;
        t.window->programRuntime().bridge().fillRuntimeFields (reply);
        return reply.updateAvailable;
    };

    t.window->updateChecker().checkNow();
    // The checking flag is up as soon as checkNow returns, so the wait below cannot end before the
    // check has begun.
    EXPECT_TRUE (t.window->updateStatus().checking);
    ASSERT_TRUE (pumpUntil ([&] { return ! t.window->updateStatus().checking; }));
    const auto& model = t.window->updateStatus();
    EXPECT_EQ (model.state, vexmora::ui::UpdateState::updateAvailable);
    EXPECT_EQ (model.version, "1.0.2");
    EXPECT_EQ (model.requirements, "Needs Windows 10 or later and Live 11 or later.");
    EXPECT_FALSE (model.hasNotes);
    EXPECT_GT (model.lastChecked, 0);
    EXPECT_EQ (offeredToDevice(), "1.0.2");
    EXPECT_TRUE (t.window->activityText().contains ("\nUpdate check: 1.0.2 is available."));
    EXPECT_TRUE ((temp.path().getChildFile ("settings/update-check.json")).existsAsFile());

    mode = 1;
    t.window->updateChecker().checkNow();
    ASSERT_TRUE (pumpUntil ([&] { return ! t.window->updateStatus().checking; }));
    EXPECT_EQ (t.window->updateStatus().state, vexmora::ui::UpdateState::upToDate);
    // The earlier offer of 1.0.2 has to be withdrawn from the device too, and not merely from the
    // page.
    EXPECT_EQ (offeredToDevice(), "");
}

TEST (MainWindowUpdates, ATestAddressIsLoggedOnItsOwnLineBeforeTheBridge)
{
    TempFolder temp;
    // Set before the window is made, with no manifest address in its options, so that the variable
    // decides. Checking the start of the log pins the order of the lines; the bridge's port is
    // left out because the system picks it.
    vexmora::test::setEnvironment ("VEXMORA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/updates/manifest.json");
    {
        // Read before the start-up scan's report replaces the log.
        TestWindow t (temp.path(), false, {}, 0, false);
        EXPECT_TRUE (t.window->activityText().startsWith (
            "\nUpdate check uses the test address http://127.0.0.1:9/updates/manifest.json\nLive bridge listening on 127.0.0.1:"))
            << t.window->activityText();
    }
    // In a URL, what stands before the "@" is user information, so the host here is the name after
    // it and not the loopback address it seems to begin with. The address is neither https nor
    // local, and it is refused.
    vexmora::test::setEnvironment ("VEXMORA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9@updates.example/manifest.json");
    {
        TestWindow t (temp.path(), false, {}, 0, false);
        EXPECT_TRUE (t.window->activityText().startsWith (
            "\nUpdate check ignored VEXMORA_UPDATE_MANIFEST_URL (not https, local http or a file).\nLive bridge listening"));
    }
    // The environment belongs to the whole test program, so the variable is removed again for the
    // tests that follow.
    vexmora::test::setEnvironment ("VEXMORA_UPDATE_MANIFEST_URL", nullptr);
}

TEST (MainWindowStorage, TheInventoryFillsTheTroubleshootingModel)
{
    TempFolder temp;
    TestWindow t (temp.path());
    const auto root = t.window->programRuntime().storage().root();
    // Removes the folder that the running program already has, to reach the state before any
    // storage exists.
    root.deleteRecursively();
    t.window->refreshStorageInventory();
    EXPECT_FALSE (t.window->storageStatus().available);
    EXPECT_EQ (t.window->storageStatus().explanation, "Vexmora has not created its storage folder yet.");

    // The record and the audio file beside it make the "2 files" of the headline but just one
    // operation, because they share a folder. The pendingRevert state is what puts them under
    // unverified operations.
    vexmora::test::writeText (root.getChildFile ("sessions/s1/lead/recovery.json"), R"({"state":"pendingRevert"})");
    vexmora::test::writeText (root.getChildFile ("sessions/s1/lead/prepared.wav"), "RIFF");
    t.window->refreshStorageInventory();
    const auto& model = t.window->storageStatus();
    EXPECT_TRUE (model.available);
    EXPECT_TRUE (model.headline.endsWith ("2 files")) << model.headline;
    EXPECT_EQ (model.detail, "1 operation did not finish verifying. Its files are kept.");
    ASSERT_EQ (model.categories.size(), 1u);
    EXPECT_EQ (model.categories[0].name, "Unverified operations");
}

TEST (StatusTexts, ErrorSlotsProgressLineAndDeviceReports)
{
    TempFolder temp;
    TestWindow t (temp.path());
    auto& w = *t.window;

    // The code picks the slot: "EDIT-OPEN" fills EDIT's and "AUDIO-RATE" below fills ALIGN's. The
    // page shows the message, while the log takes the detail, or the message again when the detail
    // is empty, as here.
    w.status().reportActionError ("EDIT-OPEN", "The editor could not open.", "");
    EXPECT_EQ (w.status().editError().text, "The editor could not open.");
    EXPECT_TRUE (w.status().alignError().text.isEmpty());
    EXPECT_TRUE (w.activityText().endsWith ("\n[EDIT-OPEN] The editor could not open."));

    w.status().reportActionError ("AUDIO-RATE", "The Guide and the Dub differ in sample rate.", "guide 44100, dub 48000");
    EXPECT_EQ (w.status().alignError().text, "The Guide and the Dub differ in sample rate.");
    EXPECT_GT (w.status().alignError().time, 0);
    EXPECT_TRUE (w.activityText().endsWith ("\n[AUDIO-RATE] guide 44100, dub 48000"));
    EXPECT_EQ (w.status().alignActivity().lastError, "The Guide and the Dub differ in sample rate.");

    // ALIGN's progress becomes the progress line and a refresh leaves it; an uncertain
    // recovery changes no slot but clears the line.
    w.status().noteRuntimeMessage (vexmora::workflow::RuntimeMessage::progress ("VocAlign is analysing the Dub"));
    EXPECT_EQ (w.status().alignProgress(), "VocAlign is analysing the Dub");
    w.status().noteRuntimeMessage (vexmora::workflow::RuntimeMessage::refresh ("Starting up"));
    EXPECT_EQ (w.status().alignProgress(), "VocAlign is analysing the Dub");
    // A copy, so it can still be compared after the presenter has moved on.
    const auto before = w.status().alignError().text;
    w.status().noteRuntimeMessage (vexmora::workflow::RuntimeMessage::blocked ("ALIGN recovery is uncertain. Restart."));
    EXPECT_TRUE (w.status().alignProgress().isEmpty());
    EXPECT_EQ (w.status().alignError().text, before);

    // The shown error goes once the page's state changes.
    EXPECT_EQ (w.status().alignActivity().lastError, before);
    vexmora::records::LiveSession session;
    session.hasGuide = true;
    session.guide.name = "Lead";
    // The session now has a Guide, which changes the state of the ALIGN page, and that change
    // clears the error. The slot and the page's lastError go together.
    w.status().refreshWindowStatus (&session);
    EXPECT_TRUE (w.status().alignError().text.isEmpty());
    EXPECT_TRUE (w.status().alignActivity().lastError.isEmpty());

    // A failure fills the slot of its product.
    const auto editBefore = w.status().editError().text;
    // No product is named, and the failure lands in ALIGN's slot. EDIT has to be named, as in the
    // call further down.
    w.status().noteRuntimeMessage (vexmora::workflow::RuntimeMessage::failure ("The Dub could not be read."));
    EXPECT_EQ (w.status().alignError().text, vexmora::ui::userFacingMessage ("The Dub could not be read."));
    EXPECT_EQ (w.status().editError().text, editBefore);
    w.status().noteRuntimeMessage (vexmora::workflow::RuntimeMessage::failure ("Held clips could not be released.", vexmora::workflow::RuntimeMessage::Product::edit));
    EXPECT_EQ (w.status().editError().text, vexmora::ui::userFacingMessage ("Held clips could not be released."));

    // Device reports: only "align" and "edit", trimmed and cut to 2000 characters.
    w.status().recordDeviceReportedError ("ALIGN", "ignored");
    // Trimming comes before cutting: 2504 characters become 2500 and then 2000. Cut first, the two
    // leading spaces would have counted and left 1998.
    w.status().recordDeviceReportedError ("edit", "  " + juce::String::repeatedString ("x", 2500) + "  ");
    drainMessages();
    EXPECT_FALSE (w.activityText().contains ("ignored"));
    // The newline or the end of the log must follow directly, as a plain search for 2000 letters
    // would also be found in a longer run. Both forms are accepted because another line may have
    // been logged since.
    EXPECT_TRUE (w.activityText().contains ("\n[EDIT device] " + juce::String::repeatedString ("x", 2000) + "\n")
                 || w.activityText().endsWith ("\n[EDIT device] " + juce::String::repeatedString ("x", 2000)));
}

TEST (StatusTexts, SidebarStageAndSignature)
{
    TempFolder temp;
    TestWindow t (temp.path());
    auto& w = *t.window;
    w.status().refreshWindowStatus();
    EXPECT_EQ (w.status().sidebarLiveText(), "Ableton Live is not open");
    EXPECT_EQ (w.status().sidebarLiveCode(), 0);
    // Checked from both ends, which leaves out the state revision number in the middle.
    EXPECT_TRUE (w.status().alignActivity().technicalDetails.startsWith ("Stage: Waiting for Ableton Live\nIntegration: None\nState revision: "));
    EXPECT_TRUE (w.status().alignActivity().technicalDetails.endsWith ("\nM4L acknowledgement: pending"));

    // A blocking error takes the place of the stage name in the technical details after the next
    // refresh.
    w.status().setBlockingError ("VocAlign is not installed.");
    w.status().refreshWindowStatus();
    EXPECT_TRUE (w.status().alignActivity().technicalDetails.startsWith ("Stage: VocAlign is not installed.\n"));

    // The signature tells whether the page's state has changed. Headline, panel status and action
    // label do not count towards it, but the blocked flag does. The single step gives "Set
    // Guide|Done|", its state as a number and ";", and then a last bar.
    vexmora::ui::ActivityModel a, b;
    a.steps = { { "Set Guide", "Done", "", vexmora::ui::StepState::done } };
    b = a;
    b.headline = "Other";
    b.panelStatus = "Other";
    b.actionLabel = "Other";
    EXPECT_EQ (vexmora::shell::StatusPresenter::statusSignature (a), vexmora::shell::StatusPresenter::statusSignature (b));
    b.blocked = true;
    EXPECT_NE (vexmora::shell::StatusPresenter::statusSignature (a), vexmora::shell::StatusPresenter::statusSignature (b));
    EXPECT_EQ (vexmora::shell::StatusPresenter::statusSignature (a), "Set Guide|Done|" + juce::String (static_cast<int> (vexmora::ui::StepState::done)) + ";|");
}

TEST (StatusTexts, PanelMessagesReachTheDevicePort)
{
    vexmora::platform::loopback::UdpSocket device;
    juce::String error;
    // Port 0 lets the system choose a free port. The socket is bound before the window is made, so
    // its number can be passed on as the panel port.
    ASSERT_TRUE (device.bind (0, error)) << error;
    TempFolder temp;
    TestWindow t (temp.path(), false, "file:///nonexistent/manifest.json", device.boundPort());

    // OSC strings end in a zero and are padded to a multiple of 4 bytes: 12 characters of address
    // take 16, ",s" takes 4 and "open" takes 8, making 28. "open-edit" takes 12, making 32. The
    // lengths are given because the string would otherwise stop at the first zero.
    const std::vector<std::pair<bool, std::string>> cases {
        { false, std::string ("/align-panel\0\0\0\0,s\0\0open\0\0\0\0", 28) },
        { true, std::string ("/align-panel\0\0\0\0,s\0\0open-edit\0\0\0", 32) },
    };
    for (const auto& [edit, expected] : cases)
    {
        if (edit)
            t.window->requestOpenEditPanel();
        else
            t.window->requestOpenAlignPanel();
        ASSERT_EQ (device.waitReadable (2000), vexmora::platform::loopback::WaitResult::ready);
        // Twice the longest expected message, so extra bytes would be received and fail the
        // comparison.
        char buffer[64];
        const int size = device.receive (buffer, sizeof (buffer));
        // A negative size, from a failed receive, becomes an empty string here. Cast directly it
        // would turn into a huge length.
        EXPECT_EQ (std::string (buffer, (size_t) juce::jmax (0, size)), expected);
    }
}

TEST (StatusTexts, TransientTrayTextGivesWayToTheReadinessSummary)
{
    TempFolder temp;
    TestWindow t (temp.path());
    // The listener has text as soon as the window is ready, without any refresh asked for by the
    // test.
    const auto summary = t.tray.text;
    EXPECT_FALSE (summary.isEmpty());
    t.window->status().setTransientMenuStatus ("ALIGN is busy. Quit when the current step is done.");
    EXPECT_EQ (t.tray.text, "ALIGN is busy. Quit when the current step is done.");
    // Would normally send the readiness summary to the tray. While the transient text is fresh it
    // must leave that standing, so a refusal is not wiped off by the next refresh.
    t.window->status().pushMenuStatus();
    EXPECT_EQ (t.tray.text, "ALIGN is busy. Quit when the current step is done.") << "still within its 20 s";
}
