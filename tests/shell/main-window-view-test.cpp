#include "platform/loopback-socket.h"
#include "shell/main-window.h"
#include "window-test-options.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using vexmora::test::drainMessages;
using vexmora::test::pumpUntil;
using vexmora::test::TempFolder;

// The main view is the window's content, and what the user does in it reaches the window.
TEST (MainWindowView, TheMainViewIsTheContentAndItsActionsReachTheWindow)
{
    vexmora::platform::loopback::UdpSocket device;
    juce::String error;
    ASSERT_TRUE (device.bind (0, error)) << error;
    TempFolder temp;
    auto options = windowTestOptions (temp.path());
    options.panelPort = device.boundPort();
    TestServices services;
    vexmora::shell::MainWindow window ("Vexmora", options, services);
    ASSERT_TRUE (waitForStartupScan (window));
    auto& view = window.mainView();
    EXPECT_EQ (window.getContentComponent(), &view);
    EXPECT_FALSE (view.hasTooltipWindow()); // the window starts hidden
    EXPECT_EQ (view.liveStatusLabel().getText(), "Ableton Live is not open");

    view.alignPage.setLiveOpen (true);
    view.alignPage.panelButton().triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return device.waitReadable (0) == vexmora::platform::loopback::WaitResult::ready; }));
    char buffer[64];
    const int size = device.receive (buffer, sizeof (buffer));
    EXPECT_EQ (std::string (buffer, (size_t) juce::jmax (0, size)), std::string ("/align-panel\0\0\0\0,s\0\0open\0\0\0\0", 28));

    // Entering Troubleshooting brings fresh problems to its page.
    view.showPage (vexmora::ui::RuntimePage::troubleshooting);
    EXPECT_EQ (view.navButton (vexmora::ui::RuntimePage::troubleshooting).getProblemCount(),
               (int) window.diagnosticsSummary().issues.size());

    // The published, sanitised log becomes the technical details.
    window.appendActivity ("\nImported /home/someone/Music/vox.wav");
    EXPECT_TRUE (pumpUntil ([&] { return window.publishedDiagnostics().contains ("Imported"); }));
    EXPECT_EQ (view.diagnosticsPage.technicalField().getText(), window.publishedDiagnostics());
    window.shutdownRuntime();
    drainMessages();
}

// The first search makes the storage folders; "Show in Explorer" shows the folder itself, and
// only while it exists (JUCE would show its parent instead).
TEST (MainWindowView, ShowInExplorerRevealsTheStorageFolderOnlyWhileItExists)
{
    TempFolder temp;
    auto options = windowTestOptions (temp.path());
    const auto root = temp.path().getChildFile ("storage");
    options.storageRoot = root;
    TestServices services;
    vexmora::shell::MainWindow window ("Vexmora", options, services);
    ASSERT_TRUE (waitForStartupScan (window));
    drainMessages();
    for (auto folder : { "in", "out", "sessions", "Backups" })
        EXPECT_TRUE (root.getChildFile (folder).isDirectory()) << folder;

    auto& view = window.mainView();
    view.onRevealAudioFiles();
    ASSERT_EQ (services.revealed.size(), 1);
    EXPECT_EQ (services.revealed[0], root);

    ASSERT_TRUE (root.deleteRecursively());
    view.onRevealAudioFiles();
    EXPECT_EQ (services.revealed.size(), 1);
    EXPECT_FALSE (window.storageStatus().available);
    EXPECT_EQ (window.storageStatus().explanation, "Vexmora has not created its storage folder yet.");
    window.shutdownRuntime();
    drainMessages();
}
