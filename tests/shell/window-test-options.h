#pragma once

#include "shell/main-window.h"
#include "support/built-program.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

// A window for tests: ports of the system's choosing and every folder under the test's own root,
// so a test never reads or writes the user's settings, plug-in folders or storage.
inline vexmora::shell::MainWindow::Options windowTestOptions (const juce::File& root)
{
    vexmora::shell::MainWindow::Options o;
    o.storageRoot = root;
    o.commandPort = o.devicePort = o.leasePort = o.leaseReplyPort = o.panelPort = 0;
    o.settingsFolder = root.getChildFile ("settings");
    o.updateManifestUrl = "file:///nonexistent/manifest.json";
    o.pluginStateFolder = root.getChildFile ("plugin-state");
    o.vst3Folders = { root.getChildFile ("vst3") };
    o.probeProgram = vexmora::test::builtBinary ("Vexmora Plug-in Probe");
    // Never the real program's shared EDIT region, nor another test's.
    static std::atomic<int> windows { 0 };
    o.editRegionStem = "/vxedit.w" + juce::String (vexmora::test::currentProcessId()) + "." + juce::String (++windows);
    return o;
}

// The program around a test's window: Live is closed unless the test says otherwise (the process
// tests beside it start programs named like Live's); the rest is the program's own unless the
// test sets it (quits counted, questions and file choices answered by the test, its own engine).
struct TestServices : vexmora::shell::SystemServices
{
    std::function<bool()> liveRuns = [] { return false; };
    std::function<void()> onQuit;
    std::function<void (vexmora::ui::Question)> onQuestion;
    std::function<void (const juce::String& title, std::function<void (const juce::File&)> chosen)> onChooseFile;
    std::function<std::unique_ptr<vexmora::align::AlignmentEngineAdapter>()> engine;
    std::function<bool()> editSessionOpen;
    juce::Array<juce::File> revealed; // never the system's file manager

    void quitApplication() override { onQuit ? onQuit() : vexmora::shell::SystemServices::quitApplication(); }
    void askQuestion (vexmora::ui::Question question, juce::Component* parent) override
    {
        onQuestion ? onQuestion (std::move (question)) : vexmora::shell::SystemServices::askQuestion (std::move (question), parent);
    }
    void chooseFile (const juce::String& title, juce::Component& parent, std::function<void (const juce::File&)> chosen) override
    {
        onChooseFile ? onChooseFile (title, std::move (chosen)) : vexmora::shell::SystemServices::chooseFile (title, parent, std::move (chosen));
    }
    bool isLiveRunning() override { return liveRuns(); }
    std::unique_ptr<vexmora::align::AlignmentEngineAdapter> makeAlignEngine() override
    {
        return engine ? engine() : vexmora::shell::SystemServices::makeAlignEngine();
    }
    bool isEditSessionOpen (bool workflowAnswer) override { return editSessionOpen ? editSessionOpen() : workflowAnswer; }
    void revealToUser (const juce::File& file) override { revealed.add (file); }
};

// The tray's line as the window's status presenter tells it.
struct TrayLine : vexmora::shell::StatusPresenter::Listener
{
    juce::String text;
    void menuStatusChanged (const juce::String& line) override { text = line; }
};

// The start-up plug-in scan's report replaces the activity log: tests of the log let it land first.
inline bool waitForStartupScan (vexmora::shell::MainWindow& window)
{
    const bool done = vexmora::test::pumpUntil ([&] { return window.programRuntime().discovery()->cyclesRun() > 0 && ! window.programRuntime().discovery()->isScanThreadRunning(); });
    vexmora::test::drainMessages();
    return done;
}

// Runs the stand-in device against the window's ports with the given actions. The bridge hands
// pings and session edits to this (the message) thread, so it runs the loop meanwhile. The device
// waits for each reply longer than the program may take for it (a session edit imports audio and
// loads the alignment plug-in, up to 30 s), so that it reads the program's own answer.
inline vexmora::test::ProgramRun runDevice (vexmora::shell::MainWindow& window, const juce::StringArray& actions)
{
    auto device = vexmora::test::builtBinary ("vexmora-device");
    EXPECT_TRUE (device.existsAsFile());
    juce::StringArray args { device.getFullPathName(), "--command-port", juce::String (window.programRuntime().bridge().boundTcpPort()),
                             "--reply-port", "0", "--lease-port", juce::String (window.programRuntime().lease().boundPort()),
                             "--lease-reply-port", "0", "--lifecycle-id", "device-a", "--timeout-ms",
                             juce::String (vexmora::test::generousWaitMs) };
    args.addArray (actions);
    return vexmora::test::runToEndWhilePumping (args, 2 * vexmora::test::generousWaitMs);
}
