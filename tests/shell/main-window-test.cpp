#include "shell/main-window.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <thread>

using vexmora::test::TempFolder;

namespace
{
void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST (MainWindow, StartsHiddenLogsAndPublishesTheSanitisedActivity)
{
    TempFolder temp;
    auto window = std::make_unique<MainWindow> ("Vexmora", temp.path());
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
    MainWindow window ("Vexmora", temp.path().getChildFile ("storage"));
    auto fallback = temp.path().getChildFile ("storage/sessions/s1");
    EXPECT_EQ (window.chooseCommitDestination ("", fallback, "ALIGN"), fallback);
    EXPECT_TRUE (window.activityText().contains ("\nALIGN: committed audio stays in Vexmora storage. The Set has not been saved"));
    window.shutdownRuntime();
}
