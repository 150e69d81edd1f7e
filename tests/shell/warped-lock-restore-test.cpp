/*
 * Puts a warped preparation's lock on disk while a window is running and checks that the next
 * plug-in scan cycle brings it into the window's edit state. The start-up scan has to land first,
 * as a cycle still under way could read the lock before the test asks for one.
 */
#include "editflow/warped-edit-preparation.h"
#include "shell/main-window.h"
#include "window-test-options.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexmora::test;
using namespace vexmora::editflow;

// A warped preparation's lock on disk that the running window's tracker knows nothing of.
void leaveWarpedLock (const juce::File& editFolder)
{
    // This tracker goes when the function returns; the file is all that is left of the
    // preparation.
    WarpedEditPreparation tracker;
    ASSERT_TRUE (tracker.begin ("op-1", "req-1", 5).admitted);
    WarpedPreparationLock clip;
    clip.originalSourcePath = "/Set/Samples/vox.wav";
    clip.clipId = "clip-7";
    clip.sessionId = "s1";
    clip.trackIndex = 1;
    clip.startBeats = 8.0;
    clip.lengthBeats = 4.0;
    clip.hasRange = true;
    ASSERT_TRUE (WarpedPreparationLockFile (editFolder, [] (const juce::String&) {}).persist (tracker, clip, "Live did not answer."));
}

TEST (MainWindowWarpedLock, EachAppliedScanCycleReadsTheLockBack)
{
    TempFolder temp;
    TestServices services;
    auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path()), services);
    ASSERT_TRUE (waitForStartupScan (*window));
    ASSERT_FALSE (window->programRuntime().edit()->isWarpedPreparationBusy());

    leaveWarpedLock (window->programRuntime().storage().editFolder());
    // Counted before the request, so that the wait below needs a new cycle.
    const auto cycles = window->programRuntime().discovery()->cyclesRun();
    window->programRuntime().discovery()->requestPluginScan();
    EXPECT_TRUE (pumpUntil ([&] { return window->programRuntime().discovery()->cyclesRun() > cycles && ! window->programRuntime().discovery()->isScanThreadRunning(); }));
    drainMessages();
    EXPECT_TRUE (window->programRuntime().edit()->isWarpedPreparationUncertain());
    // The lock covers beats 8 to 12 on track 1. Beat 10 lies inside it, while the same beats on
    // track 2 stay free.
    EXPECT_TRUE (window->programRuntime().edit()->isWarpedLockedClip (1, 10.0, 1.0));
    EXPECT_FALSE (window->programRuntime().edit()->isWarpedLockedClip (2, 10.0, 1.0));

    window->shutdownRuntime();
    window.reset();
    drainMessages();
}
} // namespace
