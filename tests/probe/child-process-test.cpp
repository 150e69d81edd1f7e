#include "platform/child-process.h"
#include "probe-fixtures.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
using vexmora::platform::ChildOutcome;
using vexmora::platform::ChildRunOptions;
using vexmora::platform::runChildProcess;

// A killed process is gone or a zombie waiting for its reaper; waits for that state, not a time.
bool processEnded (int pid)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const juce::File stat ("/proc/" + juce::String (pid) + "/stat");
        if (! stat.exists())
            return true;
        const auto text = stat.loadFileAsString();
        const auto state = text.fromLastOccurrenceOf (") ", false, false).trimStart();
        if (state.startsWithChar ('Z') || state.startsWithChar ('X'))
            return true;
        juce::Thread::sleep (10);
    }
    return false;
}

struct ScriptCase
{
    const char* label;
    const char* script;
    int timeLimitMs;
    ChildOutcome outcome;
    int exitCode;
    int signal;
    const char* output;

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
    const auto run = runChildProcess ({ "/bin/sh", "-c", c.script }, options);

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
        ScriptCase { "exitCodeAndOutput", "printf 'one\\ntwo'; exit 3", 10000, ChildOutcome::exited, 3, 0, "one\ntwo" },
        ScriptCase { "standardErrorNotCaptured", "echo out; echo err >&2", 10000, ChildOutcome::exited, 0, 0, "out\n" },
        // Standard input is /dev/null: a child that reads it sees its end at once.
        ScriptCase { "standardInputIsEmpty", "cat; echo done", 10000, ChildOutcome::exited, 0, 0, "done\n" },
        ScriptCase { "crashBySignal", "echo before; kill -SEGV $$", 10000, ChildOutcome::signalled, 0, SIGSEGV, "before\n" },
        ScriptCase { "hangsSilently", "sleep 30", 200, ChildOutcome::timedOut, 0, 0, "" },
        ScriptCase { "hangsAfterOutput", "echo partial; sleep 30", 200, ChildOutcome::timedOut, 0, 0, "partial\n" }),
    [] (const auto& info) { return std::string (info.param.label); });

// The helper a child starts is in its process group: at the limit it dies with the child.
TEST (ChildProcess, KillsTheWholeGroupAtTheLimit)
{
    ChildRunOptions options;
    options.timeLimitMs = 300;
    const auto run = runChildProcess ({ "/bin/sh", "-c", "sleep 30 & echo $!; wait" }, options);

    ASSERT_EQ (run.outcome, ChildOutcome::timedOut);
    const int helper = juce::String (run.output).trim().getIntValue();
    ASSERT_GT (helper, 0) << run.output;
    EXPECT_TRUE (processEnded (helper));
}

// A child that ends but leaves a helper holding its standard output does not hold the caller
// past the limit; its exit code still counts and the helper is killed.
TEST (ChildProcess, ChildThatExitsLeavingThePipeOpen)
{
    ChildRunOptions options;
    options.timeLimitMs = 300;
    const auto run = runChildProcess ({ "/bin/sh", "-c", "sleep 30 & echo $!; exit 5" }, options);

    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_EQ (run.exitCode, 5);
    const int helper = juce::String (run.output).trim().getIntValue();
    ASSERT_GT (helper, 0) << run.output;
    EXPECT_TRUE (processEnded (helper));
}

TEST (ChildProcess, ReportsWhatCannotBeStarted)
{
    vexmora::test::TempFolder temp;
    const auto notExecutable = temp / "plain.txt";
    vexmora::test::writeText (notExecutable, "#!/bin/sh\nexit 0\n");
    const auto folder = temp / "folder";
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto noInterpreter = temp / "garbage";
    vexmora::test::writeText (noInterpreter, "\x01\x02 not a program");
    ASSERT_TRUE (noInterpreter.setExecutePermission (true));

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
    const auto run = runChildProcess (
        { "/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i+1)); done" }, options);

    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_TRUE (run.outputTruncated);
    EXPECT_LE (run.output.size(), options.outputCap);
    ASSERT_GE (run.output.size(), 10u);
    EXPECT_EQ (run.output.rfind ("line 2999\n"), run.output.size() - 10);
    EXPECT_EQ (run.output.compare (0, 5, "line "), 0) << run.output;
}

// The arguments reach the child unchanged: spaces, quotes and non-ASCII text.
TEST (ChildProcess, PassesArgumentsUnchanged)
{
    const juce::String argument = juce::CharPointer_UTF8 ("a \"b\" \xc3\xbc \xe2\x9c\x93 $HOME");
    const auto run = runChildProcess ({ "/bin/sh", "-c", "printf '%s' \"$1\"", "sh", argument });
    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_EQ (run.output, argument.toStdString());
}
} // namespace
