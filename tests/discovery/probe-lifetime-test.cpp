#include "discovery-fixtures.h"
#include "platform/child-process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace
{
using namespace vexmora::test;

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
