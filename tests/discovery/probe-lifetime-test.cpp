#include "discovery-fixtures.h"
#include "platform/child-process.h"
#include "platform/process-control.h"
#include "support/windows-headers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <thread>

namespace
{
using namespace vexmora::test;

constexpr int probeEndsWithinMs = 30000;

#if defined(_WIN32)
// Windows has no shell to start a probe and leave: the test program runs itself as that parent.
TEST (ProbeLifetimeChild, StartsAProbeAndEnds)
{
    if (std::getenv ("VEXMORA_TEST_PROBE_PARENT") == nullptr)
        GTEST_SKIP() << "runs as a child of ProbeLifetime.AProbeDoesNotOutliveTheProcessThatStartedIt";
    std::wstring commandLine = L"\"" + std::wstring (probeProgramBinary().getFullPathName().toWideCharPointer()) + L"\" \""
                               + std::wstring (testModuleBundle ("Hang").getFullPathName().toWideCharPointer()) + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION info {};
    ASSERT_TRUE (::CreateProcessW (probeProgramBinary().getFullPathName().toWideCharPointer(), commandLine.data(), nullptr, nullptr,
                                   FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    std::printf ("probe=%lu\n", (unsigned long) info.dwProcessId);
    std::fflush (stdout);
    ::Sleep (300);
    ::TerminateProcess (::GetCurrentProcess(), 0); // ends as a killed Vexmora would, nothing cleaned up
}

// A probe whose parent ends (Vexmora killed mid-probe) ends with it, even on a module that hangs.
TEST (ProbeLifetime, AProbeDoesNotOutliveTheProcessThatStartedIt)
{
    setEnvironment ("VEXMORA_TEST_PROBE_PARENT", "1");
    const auto run = vexmora::platform::runChildProcess (
        { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
          "--gtest_filter=ProbeLifetimeChild.StartsAProbeAndEnds" });
    setEnvironment ("VEXMORA_TEST_PROBE_PARENT", nullptr);
    ASSERT_EQ (run.outcome, vexmora::platform::ChildOutcome::exited) << run.error;
    const auto pid = (DWORD) juce::String (run.output).fromFirstOccurrenceOf ("probe=", false, false).getLargeIntValue();
    ASSERT_GT (pid, 0u) << run.output;

    // Held open, the id cannot pass to another process while the test waits.
    const HANDLE probe = ::OpenProcess (SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (probe == nullptr)
        return; // already gone
    // A busy machine may start the probe late; it ends once it finds its parent gone.
    const bool gone = ::WaitForSingleObject (probe, probeEndsWithinMs) == WAIT_OBJECT_0;
    if (! gone)
        ::TerminateProcess (probe, 1);
    ::CloseHandle (probe);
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
    // The shell names itself as the probe's starter, as Vexmora does, so a probe that starts
    // only after the shell has ended still knows its starter is gone.
    const auto command = juce::String (vexmora::platform::starterProcessVariable) + "=$$ \"" + probeProgramBinary().getFullPathName()
                         + "\" \"" + testModuleBundle ("Hang").getFullPathName() + "\" >/dev/null 2>&1 & echo $!; sleep 0.3";
    const auto run = vexmora::platform::runChildProcess ({ "/bin/sh", "-c", command });
    ASSERT_EQ (run.outcome, vexmora::platform::ChildOutcome::exited);
    const auto pid = (pid_t) juce::String (run.output).trim().getIntValue();
    ASSERT_GT (pid, 0);

    // A busy machine may start the probe late; it ends once it finds its parent gone.
    bool gone = false;
    for (int i = 0; i < probeEndsWithinMs / 10 && ! gone; ++i)
    {
        gone = ! processAlive (pid);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! gone)
        ::kill (pid, SIGKILL);
    EXPECT_TRUE (gone);
}

// The late start itself, without a race: a probe whose named starter is not its parent (it was
// handed on to another) answers at once instead of probing a module that hangs.
TEST (ProbeLifetime, AProbeWhoseStarterIsGoneEndsAtOnce)
{
    vexmora::platform::ChildRunOptions options;
    options.timeLimitMs = generousWaitMs;
    const auto run = vexmora::platform::runChildProcess (
        { "/usr/bin/env", juce::String (vexmora::platform::starterProcessVariable) + "=1", probeProgramBinary().getFullPathName(),
          testModuleBundle ("Hang").getFullPathName() },
        options);
    ASSERT_EQ (run.outcome, vexmora::platform::ChildOutcome::exited) << run.error;
    EXPECT_EQ (run.exitCode, static_cast<int> (vexmora::discovery::plugins::ProbeExitCode::noIdentity));
}

#endif

TEST (ProbeLifetime, ACancelledRunKillsTheProbeAtOnce)
{
    std::atomic<bool> cancel { false };
    std::thread canceller ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        cancel = true;
    });
    const auto run = vexmora::discovery::plugins::runProbe (probeProgramBinary(), testModuleBundle ("Hang").getFullPathName(), generousProbeLimitMs, &cancel);
    canceller.join();
    EXPECT_EQ (run.outcome, vexmora::discovery::plugins::ProbeOutcome::cancelled);
    EXPECT_FALSE (run.blamesModule());
}
} // namespace
