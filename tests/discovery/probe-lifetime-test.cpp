#include "discovery-fixtures.h"
#include "platform/child-process.h"
#include "platform/live-process.h"
#include "support/windows-headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace
{
using namespace vexmora::test;

#if defined(_WIN32)
juce::Array<int> runningProbes()
{
    juce::Array<int> pids;
    for (const auto& p : vexmora::platform::listProcesses())
        if (p.executableName == probeProgramBinary().getFileName())
            pids.add (p.pid);
    return pids;
}

// A probe whose parent ends (Vexmora killed mid-probe) ends with it, even on a module that hangs.
TEST (ProbeLifetime, AProbeDoesNotOutliveTheProcessThatStartedIt)
{
    const auto before = runningProbes();
    wchar_t system[MAX_PATH] {};
    ::GetSystemDirectoryW (system, MAX_PATH);
    const auto cmd = juce::File (juce::String (system)).getChildFile ("cmd.exe").getFullPathName();
    // The interpreter starts the probe on a hanging module and ends about 0.3 s later.
    const auto command = "start \"\" /b \"" + probeProgramBinary().getFullPathName() + "\" \""
                         + testModuleBundle ("Hang").getFullPathName() + "\" >NUL 2>&1 & ping -n 2 -w 300 192.0.2.1 >NUL";
    auto isNew = [&before] (int pid) { return ! before.contains (pid); };
    std::atomic<bool> ended { false };
    vexmora::platform::ChildRunResult run;
    std::thread starter ([&] {
        run = vexmora::platform::runChildProcess ({ cmd, "/c", command });
        ended = true;
    });
    bool seen = false; // the probe did run while its parent lived
    while (! ended)
    {
        const auto now = runningProbes();
        seen = seen || std::any_of (now.begin(), now.end(), isNew);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    starter.join();
    ASSERT_EQ (run.outcome, vexmora::platform::ChildOutcome::exited);
    EXPECT_TRUE (seen);

    bool gone = false;
    for (int i = 0; i < 200 && ! gone; ++i)
    {
        const auto now = runningProbes();
        gone = std::none_of (now.begin(), now.end(), isNew);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_TRUE (gone);
}
#else
bool processAlive (pid_t pid)
{
    return ::kill (pid, 0) == 0;
}

// A probe whose parent ends (Vexmora killed mid-probe) ends with it, even on a module that hangs.
TEST (ProbeLifetime, AProbeDoesNotOutliveTheProcessThatStartedIt)
{
    const auto command = "\"" + probeProgramBinary().getFullPathName() + "\" \"" + testModuleBundle ("Hang").getFullPathName()
                         + "\" >/dev/null 2>&1 & echo $!; sleep 0.3";
    const auto run = vexmora::platform::runChildProcess ({ "/bin/sh", "-c", command });
    ASSERT_EQ (run.outcome, vexmora::platform::ChildOutcome::exited);
    const auto pid = (pid_t) juce::String (run.output).trim().getIntValue();
    ASSERT_GT (pid, 0);

    bool gone = false;
    for (int i = 0; i < 200 && ! gone; ++i)
    {
        gone = ! processAlive (pid);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! gone)
        ::kill (pid, SIGKILL);
    EXPECT_TRUE (gone);
}

#endif

TEST (ProbeLifetime, ACancelledRunKillsTheProbeAtOnce)
{
    std::atomic<bool> cancel { false };
    std::thread canceller ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        cancel = true;
    });
    const auto run = vexmora::plugins::runProbe (probeProgramBinary(), testModuleBundle ("Hang").getFullPathName(), 60000, &cancel);
    canceller.join();
    EXPECT_EQ (run.outcome, vexmora::plugins::ProbeOutcome::cancelled);
    EXPECT_FALSE (run.blamesModule());
}
} // namespace
