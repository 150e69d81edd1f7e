#include "shell/main-window.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <thread>

using vexmora::test::TempFolder;

namespace
{
MainWindow::Options testOptions (const juce::File& root)
{
    MainWindow::Options o;
    o.storageRoot = root;
    o.commandPort = 0;
    o.devicePort = 0;
    o.leasePort = 0;
    o.leaseReplyPort = 0;
    return o;
}

void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST (MainWindow, StartsHiddenLogsAndPublishesTheSanitisedActivity)
{
    TempFolder temp;
    auto window = std::make_unique<MainWindow> ("Vexmora", testOptions (temp.path()));
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_TRUE (window->activityText().contains ("started"));

    std::thread worker ([&] { window->appendActivity ("\nImported /home/someone/Music/Song Project/vox.wav"); });
    worker.join();
    pumpMessages (200);
    EXPECT_TRUE (window->publishedDiagnostics().contains ("Imported"));
    EXPECT_FALSE (window->publishedDiagnostics().contains ("someone"));

    auto runtimeLog = temp.path().getChildFile ("diagnostics/vexmora.log").loadFileAsString();
    EXPECT_TRUE (runtimeLog.contains ("Imported /home/someone"));

    // After shutdown every posted or delayed call does nothing, and a second shutdown is harmless.
    auto alive = window->aliveFlag();
    window->shutdownRuntime();
    EXPECT_FALSE (alive->load());
    const auto published = window->publishedDiagnostics();
    window->appendActivity ("\nlate entry");
    pumpMessages (100);
    EXPECT_EQ (window->publishedDiagnostics(), published);
    window->shutdownRuntime();
    window.reset();
    pumpMessages (50);
}

TEST (MainWindow, CommitDestinationIsLogged)
{
    TempFolder temp;
    MainWindow window ("Vexmora", testOptions (temp.path().getChildFile ("storage")));
    auto fallback = temp.path().getChildFile ("storage/sessions/s1");
    EXPECT_EQ (window.chooseCommitDestination ("", fallback, "ALIGN"), fallback);
    EXPECT_TRUE (window.activityText().contains ("\nALIGN: committed audio stays in Vexmora storage. The Set has not been saved"));
    window.shutdownRuntime();
}

TEST (MainWindow, TheStandInDeviceClaimsPingsAndEditsTheSession)
{
    TempFolder temp;
    auto window = std::make_unique<MainWindow> ("Vexmora", testOptions (temp.path()));
    EXPECT_TRUE (window->activityText().startsWith ("Live bridge listening on 127.0.0.1:"));

    auto& bridge = window->liveBridge();
    auto& lease = window->deviceLease();
    for (int i = 0; i < 100 && (bridge.boundTcpPort() == 0 || lease.boundPort() == 0); ++i)
        pumpMessages (20);
    ASSERT_GT (bridge.boundTcpPort(), 0);
    ASSERT_GT (lease.boundPort(), 0);

    auto device = vexmora::test::buildFolder().getChildFile ("bin/vexmora-device");
    ASSERT_TRUE (device.existsAsFile());
    juce::StringArray args { device.getFullPathName(), "--command-port", juce::String (bridge.boundTcpPort()),
                             "--reply-port", "0", "--lease-port", juce::String (lease.boundPort()), "--lease-reply-port", "0",
                             "--lifecycle-id", "device-a", "--timeout-ms", "10000",
                             "claim", "ping", "send", "setGuide",
                             R"({"sessionId": "s1", "clip": {"name": "Lead", "filePath": "/tmp/lead.wav", "lengthBeats": 4, "isArrangement": true}})",
                             "release" };

    juce::String output;
    int exitCode = -1;
    std::atomic<bool> done { false };
    std::thread runner ([&]
    {
        juce::ChildProcess child;
        if (child.start (args))
        {
            output = child.readAllProcessOutput();
            child.waitForProcessToFinish (10000);
            exitCode = (int) child.getExitCode();
        }
        done = true;
    });
    // The bridge hands pings and session edits to this (the message) thread.
    while (! done)
        pumpMessages (10);
    runner.join();
    pumpMessages (100);

    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("lease:")) << output;
    EXPECT_TRUE (output.contains ("\"ok\": true")) << output;
    const auto log = window->activityText();
    EXPECT_TRUE (log.contains ("Live bridge: ping from Live")) << log;
    EXPECT_TRUE (log.contains ("Live session: setGuide")) << log;
    EXPECT_TRUE (log.contains ("ALIGN device lease: owned by a Live device.")) << log;
    EXPECT_TRUE (bridge.getSession().hasGuide);
    EXPECT_EQ (bridge.getSession().guide.name, "Lead");
    EXPECT_TRUE (window->isLiveConnected());

    window->shutdownRuntime();
    EXPECT_FALSE (bridge.isListening());
    EXPECT_FALSE (lease.isRunning());
}

namespace
{
struct RecordingClipboard : ClipboardSink
{
    juce::String copied;
    void copyText (const juce::String& text) override { copied = text; }
};
} // namespace

TEST (MainWindow, DiagnosticsSummaryAndSupportReportAreSanitised)
{
    TempFolder temp;
    MainWindow window ("Vexmora", testOptions (temp.path()));
    window.appendActivity ("\nSession: My Secret Song\nImported /home/someone/Music/My Secret Song/vox.wav");
    window.refreshDiagnosticsSummary();

    const auto& model = window.diagnosticsSummary();
    auto lines = juce::StringArray::fromLines (model.statusText);
    ASSERT_EQ (lines.size(), 5) << model.statusText;
    EXPECT_EQ (lines[0], "Platform 1.0.1");
    EXPECT_EQ (lines[4], "Device waiting");
    EXPECT_FALSE (model.liveOk);

    RecordingClipboard clipboard;
    const auto report = window.copySupportReport (clipboard);
    EXPECT_EQ (clipboard.copied, report);
    EXPECT_TRUE (report.contains ("Imported"));
    EXPECT_FALSE (report.contains ("someone"));
    EXPECT_FALSE (report.contains ("Secret"));
    window.shutdownRuntime();

    // The runtime log on disk keeps the entries as written, one stamped line each.
    auto runtimeLog = temp.path().getChildFile ("diagnostics/vexmora.log").loadFileAsString();
    EXPECT_TRUE (runtimeLog.contains (" Imported /home/someone/Music/My Secret Song/vox.wav\n"));
    EXPECT_TRUE (runtimeLog.contains (" Vexmora stopped.\n"));
}
