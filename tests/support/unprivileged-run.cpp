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
    return ::geteuid() != 0;
#endif
}

::testing::AssertionResult runCurrentTestUnprivileged()
{
    if (std::getenv (childVariable) != nullptr)
        return ::testing::AssertionFailure() << "the unprivileged child still reads every file";
    if (! juce::File (dropper).existsAsFile())
        return ::testing::AssertionFailure() << dropper << " is missing: the case cannot run as an unprivileged user";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
        return ::testing::AssertionFailure() << "no test is running";
    const auto name = juce::String (test->test_suite_name()) + "." + test->name();

    // nobody's own ids; its temporary files go where every user may write.
    const auto run = runToEndWithOutput ({ dropper, "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/env",
                                           juce::String (childVariable) + "=1", "TMPDIR=/tmp",
                                           juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                           "--gtest_filter=" + name },
                                         generousWaitMs);
    if (run.exited && run.exitCode == 0 && run.output.contains ("[  PASSED  ] 1 test.") && ! run.output.contains ("[  SKIPPED ]"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " as the user nobody (exit " << run.exitCode << "):\n"
                                         << run.output;
}
} // namespace vexmora::test
