#include "platform/child-process.h"
#include "probe-fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <vector>

namespace
{
using vexmora::platform::ChildOutcome;
using vexmora::platform::ChildRunOptions;
using vexmora::platform::runChildProcess;

juce::File child()
{
    return vexmora::test::testChildProgram();
}

// How a crash ends a process: a signal here, the exception's status code on Windows.
#if JUCE_WINDOWS
constexpr int accessViolation = (int) 0xC0000005u;
constexpr int abortCrash = (int) 0xC0000409u; // a fail-fast exit, as the C runtime's abort makes it
constexpr int breakpoint = (int) 0x80000003u;
constexpr int exitMinusOne = -1; // all 32 bits of the code
#else
constexpr int accessViolation = SIGSEGV;
constexpr int abortCrash = SIGABRT;
constexpr int breakpoint = SIGTRAP;
constexpr int exitMinusOne = 255; // the low byte
#endif

// Limits for children that hang: well past a child's start even under Wine on a busy machine,
// where starting a process (and a helper) takes a good part of a second.
constexpr int hangLimitMs = 3000;

struct ScriptCase
{
    const char* label;
    std::vector<const char*> actions; // the test child's arguments
    int timeLimitMs;
    ChildOutcome outcome;
    int exitCode;
    int signal;
    const char* output;
    bool keepsStandardError = false;

    friend void PrintTo (const ScriptCase& c, std::ostream* os) { *os << c.label; }
};

class ChildProcessScripts : public testing::TestWithParam<ScriptCase>
{
};

TEST_P (ChildProcessScripts, EndsAsExpected)
{
    const auto& c = GetParam();
    ChildRunOptions options;
    options.timeLimitMs = c.timeLimitMs;
    options.keepsStandardError = c.keepsStandardError;
    juce::StringArray arguments (child().getFullPathName());
    for (const auto* action : c.actions)
        arguments.add (juce::CharPointer_UTF8 (action));
    const auto run = runChildProcess (arguments, options);

    EXPECT_EQ (run.outcome, c.outcome);
    if (c.outcome == ChildOutcome::exited)
    {
        EXPECT_EQ (run.exitCode, c.exitCode);
    }
    if (c.outcome == ChildOutcome::signalled)
    {
        EXPECT_EQ (run.signal, c.signal);
    }
    EXPECT_EQ (run.output, std::string (c.output));
    EXPECT_FALSE (run.outputTruncated);
}

INSTANTIATE_TEST_SUITE_P (
    Outcomes,
    ChildProcessScripts,
    testing::Values (
        ScriptCase { "exitCodeAndOutput", { "line", "one", "out", "two", "exit", "3" }, 10000, ChildOutcome::exited, 3, 0, "one\ntwo" },
        ScriptCase { "standardErrorNotCaptured", { "line", "out", "err", "err" }, 10000, ChildOutcome::exited, 0, 0, "out\n" },
        ScriptCase { "standardErrorKeptWhenAsked", { "line", "out", "err", "err", "line", "after", "exit", "2" }, 10000, ChildOutcome::exited, 2, 0, "out\nerr\nafter\n", true },
        // Standard input is the null device: a child that reads it sees its end at once.
        ScriptCase { "standardInputIsEmpty", { "copy-input", "line", "done" }, 10000, ChildOutcome::exited, 0, 0, "done\n" },
        // A crash: on Windows "signal" is the exception's status code the process ends with.
        ScriptCase { "crashBySignal", { "line", "before", "crash" }, 10000, ChildOutcome::signalled, 0, accessViolation, "before\n" },
        ScriptCase { "abortBySignal", { "line", "before", "abort" }, 10000, ChildOutcome::signalled, 0, abortCrash, "before\n" },
        ScriptCase { "breakpointBySignal", { "breakpoint" }, 10000, ChildOutcome::signalled, 0, breakpoint, "" },
        // Codes a program chooses are exits, also large and negative ones.
        ScriptCase { "negativeExitCode", { "exit", "-1" }, 10000, ChildOutcome::exited, exitMinusOne, 0, "" },
        ScriptCase { "hangsSilently", { "sleep", "30000" }, hangLimitMs, ChildOutcome::timedOut, 0, 0, "" },
        ScriptCase { "hangsAfterOutput", { "line", "partial", "sleep", "30000" }, hangLimitMs, ChildOutcome::timedOut, 0, 0, "partial\n" }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// The helper a child starts is in its process group (job): at the limit it dies with the child.
TEST (ChildProcess, KillsTheWholeGroupAtTheLimit)
{
    ChildRunOptions options;
    options.timeLimitMs = hangLimitMs;
    const auto run = runChildProcess ({ child().getFullPathName(), "helper", "30000", "sleep", "30000" }, options);

    ASSERT_EQ (run.outcome, ChildOutcome::timedOut);
    const int helper = juce::String (run.output).trim().getIntValue();
    ASSERT_GT (helper, 0) << run.output;
    EXPECT_TRUE (vexmora::test::processEnds (helper));
}

// A child that moved out of the process group it was started in (on Windows a job cannot be
// left) is killed at the limit all the same, and the caller gets its answer: it is not held
// until the child ends by itself.
TEST (ChildProcess, KillsAChildThatLeftItsGroupAtTheLimit)
{
    vexmora::test::TempFolder temp;
    const auto pidFile = temp / "child.pid";
    ChildRunOptions options;
    options.timeLimitMs = hangLimitMs;
    auto run = std::async (std::launch::async, [&] {
        return runChildProcess ({ child().getFullPathName(), "leave-group", pidFile.getFullPathName(), "sleep", "300000" }, options);
    });

    // Far past the limit and the kill; the child sleeps for much longer.
    const bool answered = run.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    const int pid = pidFile.loadFileAsString().getIntValue();
    if (! answered)
        vexmora::test::killProcess (pid); // lets the runner return, so that the test can end
    ASSERT_TRUE (answered) << "the runner still waits for the child it was to kill";
    const auto result = run.get();
    EXPECT_EQ (result.outcome, ChildOutcome::timedOut);
    EXPECT_TRUE (result.error.isEmpty()) << result.error;
    ASSERT_GT (pid, 0);
    EXPECT_TRUE (vexmora::test::processEnds (pid));
}

// A child that ends but leaves a helper holding its standard output does not hold the caller
// past the limit; its exit code still counts and the helper is killed.
TEST (ChildProcess, ChildThatExitsLeavingThePipeOpen)
{
    ChildRunOptions options;
    options.timeLimitMs = hangLimitMs;
    const auto run = runChildProcess ({ child().getFullPathName(), "helper", "30000", "exit", "5" }, options);

    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_EQ (run.exitCode, 5);
    const int helper = juce::String (run.output).trim().getIntValue();
    ASSERT_GT (helper, 0) << run.output;
    EXPECT_TRUE (vexmora::test::processEnds (helper));
}

TEST (ChildProcess, ReportsWhatCannotBeStarted)
{
    vexmora::test::TempFolder temp;
    const auto notExecutable = temp / "plain.txt";
    vexmora::test::writeText (notExecutable, "#!/bin/sh\nexit 0\n");
    const auto folder = temp / "folder";
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // Marked as a program, as each system marks one: the executable bit, or the extension.
#if JUCE_WINDOWS
    const auto noInterpreter = temp / "garbage.exe";
    vexmora::test::writeText (noInterpreter, "\x01\x02 not a program");
#else
    const auto noInterpreter = temp / "garbage";
    vexmora::test::writeText (noInterpreter, "\x01\x02 not a program");
    ASSERT_TRUE (noInterpreter.setExecutePermission (true));
#endif

    for (const auto& program : { (temp / "missing").getFullPathName(), notExecutable.getFullPathName(),
                                 folder.getFullPathName(), noInterpreter.getFullPathName(), juce::String() })
    {
        SCOPED_TRACE (program);
        const auto run = runChildProcess ({ program, "argument" });
        EXPECT_EQ (run.outcome, ChildOutcome::failedToStart);
        EXPECT_TRUE (run.error.isNotEmpty());
        EXPECT_TRUE (run.output.empty());
    }
}

// Beyond the cap the newest output is kept from a line start, so the last lines survive.
TEST (ChildProcess, KeepsTheNewestLinesWithinTheCap)
{
    ChildRunOptions options;
    options.outputCap = 100;
    const auto run = runChildProcess ({ child().getFullPathName(), "lines", "3000" }, options);

    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_TRUE (run.outputTruncated);
    EXPECT_LE (run.output.size(), options.outputCap);
    ASSERT_GE (run.output.size(), 10u);
    EXPECT_EQ (run.output.rfind ("line 2999\n"), run.output.size() - 10);
    EXPECT_EQ (run.output.compare (0, 5, "line "), 0) << run.output;
}

// The arguments reach the child unchanged: spaces, quotes, backslashes before quotes and at
// the end, empty ones, non-ASCII text, and what a shell or the system would expand.
TEST (ChildProcess, PassesArgumentsUnchanged)
{
    const juce::StringArray arguments { juce::CharPointer_UTF8 ("a \"b\" \xc3\xbc \xe2\x9c\x93 $HOME %PATH% *"),
                                        "",
                                        "back\\slash\\\"quote",
                                        "ends with\\",
                                        "tab\tand\nbreak",
                                        juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5") };
    juce::StringArray command { child().getFullPathName(), "args" };
    command.addArray (arguments);
    const auto run = runChildProcess (command);

    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    std::string expected;
    for (const auto& a : arguments)
        expected += a.toStdString() + '\0';
    EXPECT_EQ (run.output, expected);
}
} // namespace
