#include "support/unprivileged-run.h"

#include "support/built-program.h"
#include "support/test-support.h"

#include <juce_core/juce_core.h>

#if ! defined(_WIN32)
#include <unistd.h>
#endif

namespace vexmora::test
{
namespace
{
// Set in the unprivileged child: a child that is still privileged fails instead of starting
// another.
const char* const childVariable = "VEXMORA_TEST_UNPRIVILEGED_CHILD";
const char* const dropper = "/usr/bin/setpriv"; // util-linux, as every test machine has it
} // namespace

bool permissionsBindThisUser()
{
#if defined(_WIN32)
    return true;
#else
    // Root bypasses a file's mode through two capabilities (override and read-search, bits 1 and
    // 2 of the effective set); without them root is bound like any user.
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("CapEff:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    if (line.isEmpty())
        return ::geteuid() != 0;
    return (line.getHexValue64() & 0x6) == 0;
#endif
}

::testing::AssertionResult runCurrentTestUnprivileged()
{
    if (std::getenv (childVariable) != nullptr)
        return ::testing::AssertionFailure() << "the child without the capabilities still reads every file";
    if (! juce::File (dropper).existsAsFile())
        return ::testing::AssertionFailure() << dropper << " is missing: the case cannot run without the capabilities";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        return ::testing::AssertionFailure() << "no test is running";
    const auto name = juce::String (test->test_suite_name()) + "." + test->name();

    // Root keeps its ids (the clone may sit in a folder only root enters) but loses the two
    // capabilities that override a file's mode, for the child and everything it starts.
    const auto run = runToEndWithOutput ({ dropper, "--bounding-set=-dac_override,-dac_read_search", "--", "/usr/bin/env",
                                           juce::String (childVariable) + "=1",
                                           juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                           "--gtest_filter=" + name },
                                         generousWaitMs);
    if (run.exited && run.exitCode == 0 && run.output.contains ("[  PASSED  ] 1 test.") && ! run.output.contains ("[  SKIPPED ]"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " without the capabilities (exit " << run.exitCode << "):\n"
                                         << run.output;
}
} // namespace vexmora::test
