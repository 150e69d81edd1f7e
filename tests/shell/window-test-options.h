#pragma once

#include "shell/main-window.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <atomic>

// A window for tests: ports of the system's choosing and every folder under the test's own root,
// so a test never reads or writes the user's settings, plug-in folders or storage.
inline MainWindow::Options windowTestOptions (const juce::File& root)
{
    MainWindow::Options o;
    o.storageRoot = root;
    o.commandPort = o.devicePort = o.leasePort = o.leaseReplyPort = o.panelPort = 0;
    o.settingsFolder = root.getChildFile ("settings");
    o.updateManifestUrl = "file:///nonexistent/manifest.json";
    o.pluginStateFolder = root.getChildFile ("plugin-state");
    o.vst3Folders = { root.getChildFile ("vst3") };
    o.probeProgram = vexmora::test::builtBinary ("Vexmora Plug-in Probe");
    // Live is closed unless a test says otherwise: the process tests beside it start programs
    // named like Live's.
    o.isLiveRunning = [] { return false; };
    // Never the real program's shared EDIT region, nor another test's.
    static std::atomic<int> windows { 0 };
    o.editRegionStem = "/vxedit.w" + juce::String (vexmora::test::currentProcessId()) + "." + juce::String (++windows);
    return o;
}

// The start-up plug-in scan's report replaces the activity log: tests of the log let it land first.
inline bool waitForStartupScan (MainWindow& window)
{
    const bool done = vexmora::test::pumpUntil ([&] { return window.discovery().cyclesRun() > 0 && ! window.discovery().isScanThreadRunning(); });
    vexmora::test::drainMessages();
    return done;
}
