/*
 * Runs a real main window through its start, logging, quit refusals, device commands, a port
 * conflict, the support report and the status listeners, with its files under a temporary folder.
 * The folder and the services are declared before the window in each test, so they outlive it.
 * Entries from other threads and posted calls take effect only while the test runs the message
 * loop, so such results are awaited with pumpUntil and leftovers are run with drainMessages. Every
 * test calls shutdownRuntime before its window is destroyed.
 */
#include "discovery/discovery-fixtures.h"
#include "core/version.h"
#include "platform/loopback-socket.h"
#include "shell/main-window.h"
#include "window-test-options.h"
#include "support/built-program.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using vexmora::test::drainMessages;
using vexmora::test::pumpUntil;
using vexmora::test::TempFolder;

namespace
{
} // namespace

TEST (MainWindow, StartsHiddenLogsAndPublishesTheSanitisedActivity)
{
    TempFolder temp;
    TestServices services;
    // Held by pointer so that the test can destroy the window itself and then run the messages
    // that are still queued.
    auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path()), services);
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_TRUE (window->activityText().contains ("started"));
    ASSERT_TRUE (waitForStartupScan (*window));

    // The join means the append has returned before the loop is pumped, so a missing entry can
    // only be one whose posted call has not run yet.
    std::thread worker ([&] { window->appendActivity ("\nImported /home/someone/Music/Song Project/vox.wav"); });
    worker.join();
    // The worker's entry is published through one call posted to this (the message) thread.
    EXPECT_TRUE (pumpUntil ([&] { return window->publishedDiagnostics().contains ("Imported"); }));
    // The folder name must go while "Imported" stays, so a published text that is merely empty
    // cannot pass.
    EXPECT_FALSE (window->publishedDiagnostics().contains ("someone"));

    // Read while the window is still running, so the entry must reach the disk without waiting for
    // the shutdown.
    auto runtimeLog = temp.path().getChildFile ("diagnostics/vexmora.log").loadFileAsString();
    EXPECT_TRUE (runtimeLog.contains ("Imported /home/someone"));

    // After shutdown every posted or delayed call does nothing, and a second shutdown is harmless.
    auto alive = window->aliveFlag();
    window->shutdownRuntime();
    EXPECT_FALSE (alive->load());
    // Taken after the shutdown, so anything the shutdown itself publishes is already in it and
    // only the late entry could make a difference.
    const auto published = window->publishedDiagnostics();
    window->appendActivity ("\nlate entry");
    drainMessages();
    EXPECT_EQ (window->publishedDiagnostics(), published);
    window->shutdownRuntime();
    window.reset();
    // The window is gone here. A queued call that used it without checking the alive flag would
    // touch freed memory.
    drainMessages();
}

// Holds the gate, an unfinished replacement or both, and checks that the quit is refused with the
// right sentence. When both hold, the finishing sentence wins over the busy one.
TEST (MainWindow, QuitIsRefusedWhileALIGNIsBusyOrFinishingAReplacement)
{
    TempFolder temp;
    TestServices services;
    // Declared before the window and never removed as a listener, so it must still exist while the
    // window and its presenter are torn down.
    TrayLine tray;
    vexmora::shell::MainWindow window ("Vexmora", windowTestOptions (temp.path()), services);
    window.status().addListener (tray);
    // The conditions that block a quit are set directly in the runtime's shared state, so no
    // alignment has to run.
    auto& shared = window.programRuntime().state();

    const juce::String busy ("ALIGN is busy. Quit when the current step is done.");
    const juce::String finishing ("ALIGN is finishing a change in Live. Quit when it is done.");
    const struct
    {
        bool gateBusy;
        bool finishingResult;
        juce::String refusal;
    } cases[] = {
        { true, false, busy },
        { false, true, finishing },
        { true, true, finishing },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.refusal + (c.gateBusy ? " (gate busy)" : ""));
        juce::String operationId, error;
        if (c.gateBusy)
        {
            // begin hands out the id that finish takes at the end of the row. Releasing the gate
            // there is what lets the third row begin again after the first.
            ASSERT_TRUE (shared.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "r1", operationId, error)) << error;
        }
        // The second row leaves a verification open, so each row closes it before its own setup
        // and no row inherits the state of the one before.
        shared.liveReplacement.endVerifying();
        if (c.finishingResult)
            shared.liveReplacement.beginVerifying (false);
        // The second and third rows expect the same sentence, so a line left over from the second
        // would make the third pass without any refusal.
        tray.text.clear();

        EXPECT_FALSE (window.requestQuit());
        EXPECT_EQ (tray.text, c.refusal);
        shared.alignOperationGate.finish (operationId);
    }
    shared.liveReplacement.endVerifying();
    window.shutdownRuntime();
}

// Runs the device program three times against one listening window: an edit of the demo Set, an
// align command and a request to show a page. Each run claims the lease first and releases it
// last, and the later runs build on the session the first one made.
TEST (MainWindow, TheStandInDeviceClaimsPingsAndEditsTheSession)
{
    TempFolder temp;
    // Session edits need an alignment plug-in that discovery qualifies.
    const auto vst3 = temp.path().getChildFile ("vst3");
    // The bundle has to be in the folder before the window is built, because the startup scan is
    // what qualifies it.
    vst3.createDirectory();
    vexmora::test::copyBundleAs (vexmora::test::standinBundle ("VocAlign"), vst3, "VocAlign");
    // The device's runs are one device in Live: its session outlives the pauses between them,
    // however long a busy machine makes them.
    auto options = windowTestOptions (temp.path());
    // The wait is in milliseconds and the option in seconds: 20000 would become 20.0. Dividing by
    // 1000.0 keeps any fraction.
    options.leaseGraceSeconds = vexmora::test::generousWaitMs / 1000.0;
    TestServices services;
    auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", options, services);
    EXPECT_TRUE (window->activityText().startsWith ("Live bridge listening on 127.0.0.1:"));

    auto& bridge = window->programRuntime().bridge();
    auto& lease = window->programRuntime().lease();
    // A port of 0 means not bound yet, and the device can only connect once both servers have
    // their ports.
    ASSERT_TRUE (pumpUntil ([&] { return bridge.boundTcpPort() > 0 && lease.boundPort() > 0; }));
    ASSERT_TRUE (waitForStartupScan (*window));

    // The device's demo Set: the Guide and the first Dub are imported into working files.
    const auto demo = temp.path().getChildFile ("demo set");
    const auto edit = runDevice (*window, { "claim", "ping", "demo-set", demo.getFullPathName(), "edit", "setGuide", "Lead", "edit",
                                            "setDub", "Double", "release" });
    // Asserted before the exit code is looked at, since a run that has not ended has no code to
    // judge.
    ASSERT_TRUE (edit.exited) << edit.output;
    EXPECT_EQ (edit.exitCode, 0) << edit.output;
    EXPECT_TRUE (edit.output.contains ("lease:")) << edit.output;
    EXPECT_TRUE (edit.output.contains ("\"ok\": true")) << edit.output;

    // The ping and the lease change reach this thread through posted calls that may still wait.
    const auto logged = [&window] (const char* entry) { return window->activityText().contains (entry); };
    // Either entry may arrive first, so the wait is for both together.
    EXPECT_TRUE (pumpUntil ([&] { return logged ("Live bridge: ping from Live") && logged ("ALIGN device lease: owned by a Live device."); }))
        << window->activityText();
    EXPECT_TRUE (logged ("Imported Guide -> ")) << window->activityText();
    {
        // The report replaces the working copy's path and keeps the rest of each line as written.
        struct Kept : vexmora::shell::ClipboardSink
        {
            juce::String text;
            void copyText (const juce::String& copied) override { text = copied; }
        } clipboard;
        const auto report = window->copySupportReport (clipboard);
        // The newline in the marker ties the match to the start of a line, and the marker itself
        // is cut off. What remains must look like "[PATH_1]  (48000 Hz / 24-bit / 2 ch)", with two
        // spaces before the bracket; characters other than spaces may follow the placeholder.
        const auto imported = report.fromFirstOccurrenceOf ("\nImported Guide -> ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (std::regex_match (imported.toStdString(), std::regex (R"(\[PATH_[0-9]+\][^ ]*  \([0-9]+ Hz / [0-9]+-bit / [0-9]+ ch\))")))
            << report;
        // The marker is kept this time, because its words are part of the pattern, so substring
        // (1) drops only the leading newline.
        const auto converting = report.fromFirstOccurrenceOf ("\nConverting Guide from ", true, false).substring (1).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (std::regex_match (converting.toStdString(), std::regex (R"(Converting Guide from [0-9]+ Hz to Live [0-9]+ Hz)"))) << report;
        EXPECT_FALSE (report.contains (temp.path().getFullPathName())) << report;
    }
    EXPECT_TRUE (bridge.getSession().hasGuide);
    EXPECT_EQ (bridge.getSession().guide.name, "Lead");
    // The Guide's working file is looked up by the Dub's lifecycle id, not by the Guide's own.
    EXPECT_TRUE (window->programRuntime().storage().sessionGuideFile (bridge.getSession(), bridge.getSession().dub.lifecycleId).existsAsFile());
    EXPECT_TRUE (window->status().isLiveConnected());

    // The ALIGN commands reach the ALIGN workflow, which opens the qualified stand-in.
    const auto align = runDevice (*window, { "claim", "ping", "send", "align", R"({"sessionId": "demo-session"})", "release" });
    // This run sends no edits: the Guide and Dub it opens are those the first run left in the
    // session.
    ASSERT_TRUE (align.exited) << align.output;
    EXPECT_EQ (align.exitCode, 0) << align.output;
    EXPECT_TRUE (align.output.contains ("VocAlign opened with the Live Guide and Dub.")) << align.output;

    // "showActivity" shows the window at the page asked for.
    EXPECT_FALSE (window->isVisible());
    const auto show = runDevice (*window, { "claim", "ping", "send", "showActivity", R"({"product": "updates"})", "release" });
    ASSERT_TRUE (show.exited) << show.output;
    EXPECT_EQ (show.exitCode, 0) << show.output;
    EXPECT_TRUE (show.output.contains ("\"state\": \"shown\"")) << show.output;
    EXPECT_TRUE (pumpUntil ([&] { return window->isVisible(); }));
    EXPECT_EQ (window->shownPage(), "updates");

    window->shutdownRuntime();
    // The window still exists, so the references to its bridge and lease can be read after the
    // shutdown.
    EXPECT_FALSE (bridge.isListening());
    EXPECT_FALSE (lease.isRunning());
}

// A lease port another program holds ends the start: the window says so once, in the words the
// person starting the program reads, and raises no ALIGN error of its own on the way out.
TEST (MainWindow, ALeasePortTakenAtStartIsTheStartFailureAlone)
{
    vexmora::platform::loopback::UdpSocket occupant;
    juce::String error;
    // Port 0 lets the system pick a free port, which the socket then holds for the whole test. The
    // window is given that same number below.
    ASSERT_TRUE (occupant.bind (0, error)) << error;
    TempFolder temp;
    auto options = windowTestOptions (temp.path());
    options.leasePort = occupant.boundPort();
    TestServices services;
    vexmora::shell::MainWindow window ("Vexmora", options, services);
    const auto& failure = window.startupFailure();
    // The constructor still completes when the port is taken; the failure is kept in the window
    // for the caller to read.
    EXPECT_TRUE (failure.failed());
    EXPECT_TRUE (failure.portTaken);
    EXPECT_EQ (failure.sentence(), "Vexmora cannot start: another program is using port " + juce::String (occupant.boundPort())
                                       + ", which Vexmora needs to talk to Live. Quit that program, or restart the computer, then start Vexmora again.");
    // An error raised through a posted call would show only after the loop has run, so the checks
    // for its absence come after this.
    drainMessages();
    EXPECT_TRUE (window.status().alignError().text.isEmpty()) << window.status().alignError().text;
    EXPECT_FALSE (window.activityText().contains ("[DEVICE-LEASE]")) << window.activityText();
    window.shutdownRuntime();
    drainMessages();
}

namespace
{
struct RecordingClipboard : vexmora::shell::ClipboardSink
{
    juce::String copied;
    void copyText (const juce::String& text) override { copied = text; }
};
} // namespace

TEST (MainWindow, DiagnosticsSummaryAndSupportReportAreSanitised)
{
    TempFolder temp;
    TestServices services;
    vexmora::shell::MainWindow window ("Vexmora", windowTestOptions (temp.path()), services);
    // One call carries two lines, with the song's name in both and the user's folder in the
    // second.
    window.appendActivity ("\nSession: My Secret Song\nImported /home/someone/Music/My Secret Song/vox.wav");
    window.refreshDiagnosticsSummary();

    const auto& model = window.diagnosticsSummary();
    auto lines = juce::StringArray::fromLines (model.statusText);
    ASSERT_EQ (lines.size(), 5) << model.statusText;
    EXPECT_EQ (lines[0], "Platform " + juce::String (vexmora::core::versionText()));
    EXPECT_EQ (lines[4], "Device waiting");
    EXPECT_FALSE (model.liveOk);

    RecordingClipboard clipboard;
    const auto report = window.copySupportReport (clipboard);
    EXPECT_EQ (clipboard.copied, report);
    // "Imported" shows that the entry reached the report, so the next two checks mean that words
    // were removed, not that the whole entry was dropped.
    EXPECT_TRUE (report.contains ("Imported"));
    EXPECT_FALSE (report.contains ("someone"));
    EXPECT_FALSE (report.contains ("Secret"));
    window.shutdownRuntime();

    // The runtime log on disk keeps the entries as written, one stamped line each.
    auto runtimeLog = temp.path().getChildFile ("diagnostics/vexmora.log").loadFileAsString();
    EXPECT_TRUE (runtimeLog.contains (" Imported /home/someone/Music/My Secret Song/vox.wav\n"));
    // This line is written by the shutdown, which is why the log is read after it.
    EXPECT_TRUE (runtimeLog.contains (" Vexmora stopped.\n"));
}

// The tray and the window listen to the status presenter: a listener hears the current line and
// connection as it is added and then every change, beside the others; one removed hears no more.
TEST (StatusPresenter, EveryListenerHearsTheTrayLineAndTheConnection)
{
    struct Heard : vexmora::shell::StatusPresenter::Listener
    {
        juce::StringArray lines;
        std::vector<bool> connections;
        void menuStatusChanged (const juce::String& text) override { lines.add (text); }
        void liveConnectionChanged (bool connected) override { connections.push_back (connected); }
    };
    TempFolder temp;
    TestServices services;
    Heard first, second;
    vexmora::shell::MainWindow window ("Vexmora", windowTestOptions (temp.path()), services);
    auto& status = window.status();

    status.addListener (first);
    // No messages are run in between, so the first line must be delivered inside addListener
    // itself.
    ASSERT_EQ (first.lines.size(), 1);
    EXPECT_TRUE (first.lines[0].isNotEmpty());
    EXPECT_EQ (first.lines[0], status.currentMenuStatus());
    EXPECT_EQ (first.connections, std::vector<bool> { false });

    status.addListener (second);
    status.setLiveConnected (true);
    // Calling back() on an empty vector is undefined, so emptiness is tested first.
    for (const auto* heard : { &first, &second })
        EXPECT_TRUE (! heard->connections.empty() && heard->connections.back());
    EXPECT_EQ (status.sidebarLiveCode(), 1);

    const juce::String busy ("ALIGN is busy. Quit when the current step is done.");
    status.setTransientMenuStatus (busy);
    EXPECT_EQ (first.lines.strings.getLast(), busy);
    EXPECT_EQ (second.lines.strings.getLast(), busy);
    EXPECT_TRUE (second.connections.back()) << "every tray line repeats the connection";

    status.removeListener (first);
    // The count shows that the removed listener hears nothing, while the second one receiving the
    // line shows that it really was sent.
    const auto heardBefore = first.lines.size();
    status.setTransientMenuStatus ("Quit refused");
    EXPECT_EQ (first.lines.size(), heardBefore);
    EXPECT_EQ (second.lines.strings.getLast(), "Quit refused");

    status.removeListener (second);
    window.shutdownRuntime();
    drainMessages();
}
