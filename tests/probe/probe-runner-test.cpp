#include "discovery/probe-runner.h"
#include "probe-fixtures.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using vexmora::discovery::plugins::ModuleIdentity;
using vexmora::discovery::plugins::ProbeOutcome;
namespace plugins = vexmora::discovery::plugins;

//---------------------------------------------------------------------------------------------
struct OutputCase
{
    // Becomes the last part of the test's name through the lambda that ends the suite, so it must
    // be unique within the table and hold only letters, digits and underscores.
    const char* label;
    // An owning string, since one row builds its text at run time with 100000 opening brackets.
    std::string output;
    std::optional<ModuleIdentity> expected;

    // Keeps failure messages short and readable: only the label is printed, not the raw output
    // with its invalid bytes or its very long nesting.
    friend void PrintTo (const OutputCase& c, std::ostream* os) { *os << c.label; }
};

class ProbeOutput : public testing::TestWithParam<OutputCase>
{
};

// The last line that begins with the marker decides alone. In lastIsNotJson a good line comes
// first, yet the result is empty because there is no falling back to it. In crLfAndNoFinalBreak
// the earlier line's vendor "M" is not merged into the later line's name "E".
TEST_P (ProbeOutput, LastMarkedLineWins)
{
    const auto& c = GetParam();
    const auto identity = plugins::parseProbeOutput (c.output);
    vexmora::test::expectIdentity (identity, c.expected);
}

// Keys absent from the JSON object come back as empty strings, as lastOfTwo shows, while a value
// that is not an object gives no identity at all. deeplyNested must be turned down without using
// up the stack, which would end the whole test program.
INSTANTIATE_TEST_SUITE_P (
    Texts,
    ProbeOutput,
    testing::Values (
        OutputCase { "one", "\nVEXMORA-PROBE {\"name\": \"E\", \"vendor\": \"M\", \"version\": \"1\", \"araClass\": \"A\"}\n",
                     ModuleIdentity { "E", "M", "1", "A" } },
        OutputCase { "lastOfTwo", "VEXMORA-PROBE {\"name\": \"First\"}\nnoise\nVEXMORA-PROBE {\"name\": \"Second\"}\n",
                     ModuleIdentity { "Second", "", "", "" } },
        OutputCase { "crLfAndNoFinalBreak", "chatter\r\nVEXMORA-PROBE {\"vendor\": \"M\"} \r\n\r\nVEXMORA-PROBE {\"name\": \"E\"}",
                     ModuleIdentity { "E", "", "", "" } },
        OutputCase { "markerMidLineIgnored", "VEXMORA-PROBE {\"name\": \"E\"}\nsay VEXMORA-PROBE {\"name\": \"X\"}\n",
                     ModuleIdentity { "E", "", "", "" } },
        OutputCase { "escapedText", "VEXMORA-PROBE {\"name\": \"Q\\\"\\u00fc\\u2713\"}\n",
                     ModuleIdentity { juce::CharPointer_UTF8 ("Q\"\xc3\xbc\xe2\x9c\x93"), "", "", "" } },
        // Undecodable bytes elsewhere in the output do not matter.
        OutputCase { "binaryChatter", std::string ("\xff\xfe\x80 junk\n") + "VEXMORA-PROBE {\"name\": \"E\"}\n",
                     ModuleIdentity { "E", "", "", "" } },
        OutputCase { "lastIsNotJson", "VEXMORA-PROBE {\"name\": \"E\"}\nVEXMORA-PROBE not-json\n", std::nullopt },
        OutputCase { "array", "VEXMORA-PROBE [\"E\"]\n", std::nullopt },
        OutputCase { "markerWithoutSpace", "VEXMORA-PROBE{\"name\": \"E\"}\n", std::nullopt },
        OutputCase { "noMarker", "loaded\nname: E\n", std::nullopt },
        OutputCase { "empty", "", std::nullopt },
        OutputCase { "invalidUtf8InMarkedLine", "VEXMORA-PROBE {\"name\": \"\xff\"}\n", std::nullopt },
        OutputCase { "deeplyNested", "VEXMORA-PROBE {\"name\": " + std::string (100000, '[') + "}\n", std::nullopt }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

//---------------------------------------------------------------------------------------------
// Test child programs standing in for the probe program show the exit-code rules.
struct RunnerScriptCase
{
    const char* label;
    const char* script; // the stand-in's actions; "$1" is the path it is given
    // The outcome after any second attempt, not that of the first child alone.
    ProbeOutcome outcome;
    std::optional<ModuleIdentity> expected;

    friend void PrintTo (const RunnerScriptCase& c, std::ostream* os) { *os << c.label; }
};

class ProbeExitRules : public testing::TestWithParam<RunnerScriptCase>
{
};

// An identity needs both exit code 0 and a readable marked line. Code 2 is the probe's own answer
// that there is no identity, and another code, or 0 without a readable line, counts as a crash.
TEST_P (ProbeExitRules, DecideTheOutcome)
{
    const auto& c = GetParam();
    vexmora::test::TempFolder temp;
    // The returned file must be used rather than the path passed in, because the copy takes the
    // test child's extension. Its script lies beside it in the scratch folder, so temp has to
    // outlive the run.
    const auto probe = vexmora::test::childStandingIn (temp / "probe", c.script);

    // Only the hanging stand-in meets the limit; the others must have started and ended within it,
    // which under Wine on a busy machine takes a good part of a second.
    const auto run = plugins::runProbe (probe, "/any/Editor.vst3", 4000);
    EXPECT_EQ (run.outcome, c.outcome) << run.detail;
    vexmora::test::expectIdentity (run.identity, c.expected);
    // Crashes and time-outs are held against the module; an identity or a plain "no identity" is
    // not.
    EXPECT_EQ (run.blamesModule(), c.outcome == ProbeOutcome::crashed || c.outcome == ProbeOutcome::timedOut);
    EXPECT_EQ (run.askedTwice, c.outcome == ProbeOutcome::crashed); // a hang is not waited out twice
}

INSTANTIATE_TEST_SUITE_P (
    Scripts,
    ProbeExitRules,
    testing::Values (
        RunnerScriptCase { "identity", "line\nline VEXMORA-PROBE {\"name\": \"$1\"}\nexit 0", ProbeOutcome::identity,
                           ModuleIdentity { "/any/Editor.vst3", "", "", "" } },
        RunnerScriptCase { "twoMarkers", "line VEXMORA-PROBE {\"name\": \"A\"}\nline VEXMORA-PROBE {\"name\": \"B\"}", ProbeOutcome::identity,
                           ModuleIdentity { "B", "", "", "" } },
        RunnerScriptCase { "zeroWithoutJson", "line VEXMORA-PROBE not-json\nexit 0", ProbeOutcome::crashed, std::nullopt },
        RunnerScriptCase { "zeroWithoutMarker", "exit 0", ProbeOutcome::crashed, std::nullopt },
        RunnerScriptCase { "noIdentity", "exit 2", ProbeOutcome::noIdentity, std::nullopt },
        // Exit code 2 means no identity even when a marker was printed.
        RunnerScriptCase { "noIdentityDespiteMarker", "line VEXMORA-PROBE {\"name\": \"A\"}\nexit 2", ProbeOutcome::noIdentity, std::nullopt },
        RunnerScriptCase { "otherCode", "line VEXMORA-PROBE {\"name\": \"A\"}\nexit 1", ProbeOutcome::crashed, std::nullopt },
        RunnerScriptCase { "usageCode", "exit 64", ProbeOutcome::crashed, std::nullopt },
        // A signal here, the exception's status code on Windows; after a marker or before any.
        RunnerScriptCase { "signal", "abort", ProbeOutcome::crashed, std::nullopt },
        RunnerScriptCase { "crashAfterMarker", "line VEXMORA-PROBE {\"name\": \"A\"}\ncrash", ProbeOutcome::crashed, std::nullopt },
        RunnerScriptCase { "hangs", "line VEXMORA-PROBE {\"name\": \"A\"}\nsleep 30000", ProbeOutcome::timedOut, std::nullopt }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// A child that ends without an answer is run once more before the module is blamed: the system
// may have ended it before any of its code ran.
struct RetryCase
{
    const char* label;
    const char* script; // "FIRST" is a file that the first run makes
    ProbeOutcome outcome;
    // Compared in full, so the wording and the order of the two exit codes are both fixed here.
    const char* detail;

    friend void PrintTo (const RetryCase& c, std::ostream* os) { *os << c.label; }
};

class ProbeRetry : public testing::TestWithParam<RetryCase>
{
};

TEST_P (ProbeRetry, AChildThatEndedWithoutAnAnswerIsAskedOnceMore)
{
    const auto& c = GetParam();
    vexmora::test::TempFolder temp;
    const auto first = temp / "first-run";
    // The replacement is case-sensitive, so the action's own name "first-run-exits" stays as it is
    // and only the placeholder "FIRST" becomes the path.
    const auto probe = vexmora::test::childStandingIn (temp / "probe", juce::String (c.script).replace ("FIRST", first.getFullPathName()));

    const auto run = plugins::runProbe (probe, "/any/Editor.vst3", 4000);
    EXPECT_EQ (run.outcome, c.outcome) << run.detail;
    EXPECT_EQ (run.detail, c.detail);
    EXPECT_TRUE (first.existsAsFile()); // the first run did end early
    EXPECT_TRUE (run.askedTwice);
    // One failed run followed by an answer clears the module; two failed runs blame it.
    EXPECT_EQ (run.blamesModule(), c.outcome != ProbeOutcome::identity);
}

// In answersTheSecondTime the first run makes the file and exits with 1, then the second finds it
// and goes on to print the marker and exit with 0. The detail therefore reads "exit code 1, then
// exit code 0" and the outcome is an identity.
INSTANTIATE_TEST_SUITE_P (
    Scripts,
    ProbeRetry,
    testing::Values (
        RetryCase { "answersTheSecondTime", "first-run-exits FIRST\nline VEXMORA-PROBE {\"name\": \"$1\"}\nexit 0", ProbeOutcome::identity,
                    "exit code 1, then exit code 0" },
        RetryCase { "crashesTwice", "first-run-exits FIRST\nexit 3", ProbeOutcome::crashed, "exit code 1, then exit code 3" }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

//---------------------------------------------------------------------------------------------
// The real probe program on the test modules.
struct RunnerModuleCase
{
    const char* label;
    // Only the part that varies: testModuleBundle turns "Full" into "ProbeTest Full.vst3".
    const char* bundle;
    // Generous wherever the probe has to finish by itself, so that a slow machine cannot turn a
    // result into a time-out. The hanging module gets just 500 ms, since its case always waits the
    // limit out.
    int timeLimitMs;
    ProbeOutcome outcome;
    std::optional<ModuleIdentity> expected;

    friend void PrintTo (const RunnerModuleCase& c, std::ostream* os) { *os << c.label; }
};

class ProbeProgramRuns : public testing::TestWithParam<RunnerModuleCase>
{
};

TEST_P (ProbeProgramRuns, ReportTheModule)
{
    const auto& c = GetParam();
    const auto run = plugins::runProbe (vexmora::test::probeProgramBinary(),
                                        vexmora::test::testModuleBundle (c.bundle).getFullPathName(), c.timeLimitMs);
    EXPECT_EQ (run.outcome, c.outcome) << run.detail;
    vexmora::test::expectIdentity (run.identity, c.expected);
}

// A missing bundle gives noIdentity and not crashed: the probe program itself reports that nothing
// exists there and exits with 2, so no module is blamed.
INSTANTIATE_TEST_SUITE_P (
    TestModules,
    ProbeProgramRuns,
    testing::Values (
        RunnerModuleCase { "full", "Full", vexmora::test::generousProbeLimitMs, ProbeOutcome::identity, vexmora::test::fullModuleIdentity },
        RunnerModuleCase { "araOnly", "AraOnly", vexmora::test::generousProbeLimitMs, ProbeOutcome::identity,
                           ModuleIdentity { "", "Vexmora Test Modules", "", "Probe Test Analyzer ARA Factory" } },
        RunnerModuleCase { "noAra", "NoAra", vexmora::test::generousProbeLimitMs, ProbeOutcome::identity,
                           ModuleIdentity { "Probe Test Gain", "Vexmora Test Modules", "1.0.3", "" } },
        // The module prints a false marker line of its own; the probe's line comes last.
        RunnerModuleCase { "chatterWithFalseMarker", "Chatter", vexmora::test::generousProbeLimitMs, ProbeOutcome::identity,
                           ModuleIdentity { "Probe Test Chatter", "Vexmora Test Modules", "0.9", "" } },
        RunnerModuleCase { "quotedNonAscii", "Quoted", vexmora::test::generousProbeLimitMs, ProbeOutcome::identity,
                           ModuleIdentity { vexmora::test::quotedModuleName, vexmora::test::quotedModuleVendor, "1.2\\3", "" } },
        RunnerModuleCase { "crashes", "Crash", vexmora::test::generousProbeLimitMs, ProbeOutcome::crashed, std::nullopt },
        RunnerModuleCase { "hangs", "Hang", 500, ProbeOutcome::timedOut, std::nullopt },
        RunnerModuleCase { "nullFactory", "NullFactory", vexmora::test::generousProbeLimitMs, ProbeOutcome::noIdentity, std::nullopt },
        RunnerModuleCase { "missingBundle", "DoesNotExist", vexmora::test::generousProbeLimitMs, ProbeOutcome::noIdentity, std::nullopt }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// Sends a path with spaces, quotes and non-ASCII characters through runProbe to the real program,
// which must receive it unchanged to find the bundle. A plain TEST, so it does not use the
// parameterised fixture of the same name.
TEST (ProbeProgramRuns, NonAsciiBundlePath)
{
    vexmora::test::TempFolder temp;
    // Windows allows no double quote in a file name; a single one and a per cent sign it does.
#if JUCE_WINDOWS
    const auto folder = temp.path().getChildFile (juce::CharPointer_UTF8 ("\xc3\x9cn\xc3\xaf \xe2\x9c\x93 'q' %PATH%"));
#else
    const auto folder = temp.path().getChildFile (juce::CharPointer_UTF8 ("\xc3\x9cn\xc3\xaf \xe2\x9c\x93 \"q\""));
#endif
    // Only the parent folder has an unusual name. The bundle keeps its own, because the path of
    // the code file inside it is worked out from the bundle's name.
    const auto copy = folder.getChildFile ("ProbeTest Full.vst3");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (vexmora::test::testModuleBundle ("Full").copyDirectoryTo (copy));

    const auto run = plugins::runProbe (vexmora::test::probeProgramBinary(), copy.getFullPathName());
    // Stops the test here on failure, as the next line dereferences the optional identity.
    ASSERT_EQ (run.outcome, ProbeOutcome::identity) << run.detail;
    EXPECT_EQ (*run.identity, vexmora::test::fullModuleIdentity);
}

//---------------------------------------------------------------------------------------------
// runProbeProcess marks a bundle as crashed only when the module is to blame.
class ProbeProgramSetting : public testing::Test
{
protected:
    // Runs even when a fatal assertion leaves the test body early, so the replaced program cannot
    // leak into later tests in the same process.
    ~ProbeProgramSetting() override { plugins::setProbeProgramFile (previous); }
    // Initialised while the fixture is built, before the test body can change the setting.
    juce::File previous = plugins::probeProgramFile();
};

TEST_F (ProbeProgramSetting, CrashFlagFollowsTheModule)
{
    // runProbeProcess has no parameter for the program, so the setting must be in place before the
    // first call.
    plugins::setProbeProgramFile (vexmora::test::probeProgramBinary());

    const struct
    {
        const char* bundle;
        bool identity;
        bool crashed;
    } cases[] = { { "Full", true, false }, { "Crash", false, true }, { "NullFactory", false, false }, { "DoesNotExist", false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails. For "Full" it starts true and must come back false.
        bool crashed = ! c.crashed;
        const auto identity = plugins::runProbeProcess (vexmora::test::testModuleBundle (c.bundle).getFullPathName(), crashed);
        EXPECT_EQ (identity.has_value(), c.identity);
        EXPECT_EQ (crashed, c.crashed);
    }
}

// A probe program that is missing or cannot be run is not the plug-in's fault.
TEST_F (ProbeProgramSetting, UnstartableProbeIsNotACrash)
{
    vexmora::test::TempFolder temp;
    const auto notExecutable = temp / "Vexmora Plug-in Probe";
    // The text would be a valid shell script that exits with 0, but the file is never given
    // execute permission. Had it run, the missing marker would have counted as a crash instead of
    // probeUnavailable.
    vexmora::test::writeText (notExecutable, "#!/bin/sh\nexit 0\n");

    // Three ways to have no usable program: a path where nothing exists, a file that cannot be
    // executed, and an empty path.
    for (const auto& program : { temp / "missing", notExecutable, juce::File() })
    {
        SCOPED_TRACE (program.getFullPathName());
        const auto run = plugins::runProbe (program, vexmora::test::testModuleBundle ("Full").getFullPathName());
        EXPECT_EQ (run.outcome, ProbeOutcome::probeUnavailable);
        EXPECT_FALSE (run.blamesModule());
        EXPECT_TRUE (run.detail.isNotEmpty());

        // The same program again, now through the setting, to check that the simpler call agrees
        // with runProbe and clears a flag that was true beforehand.
        plugins::setProbeProgramFile (program);
        bool crashed = true;
        EXPECT_FALSE (plugins::runProbeProcess (vexmora::test::testModuleBundle ("Full").getFullPathName(), crashed).has_value());
        EXPECT_FALSE (crashed);
    }
}

// The platform is an argument, so both names are checked on either system; the default file is
// checked only for the system the tests run on.
TEST (ProbeProgramFile, NamesPerPlatform)
{
    EXPECT_EQ (plugins::probeProgramFileName (plugins::ModulePlatform::windowsX64), "Vexmora Plug-in Probe.exe");
    EXPECT_EQ (plugins::probeProgramFileName (plugins::ModulePlatform::linuxX64), "Vexmora Plug-in Probe");
    const auto beside = plugins::defaultProbeProgramFile();
#if JUCE_WINDOWS
    EXPECT_EQ (beside.getFileName(), "Vexmora Plug-in Probe.exe");
#else
    EXPECT_EQ (beside.getFileName(), "Vexmora Plug-in Probe");
#endif
    // The default lies in the folder of the running executable, whatever the working folder is.
    EXPECT_EQ (beside.getParentDirectory(), juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
}
} // namespace

namespace
{
// The search runs several probes at once; each run keeps to its own child and output.
TEST (ProbeProgramRuns, ParallelRunsKeepTheirOwnResults)
{
    const struct
    {
        const char* bundle;
        ProbeOutcome outcome;
        // Empty where no identity is expected, matching the empty string that the final check puts
        // in place of a missing identity.
        const char* name;
    } cases[] = { { "Full", ProbeOutcome::identity, "Probe Test Editor" }, { "Crash", ProbeOutcome::crashed, "" }, { "NoAra", ProbeOutcome::identity, "Probe Test Gain" }, { "NullFactory", ProbeOutcome::noIdentity, "" }, { "Chatter", ProbeOutcome::identity, "Probe Test Chatter" }, { "PlainFactory", ProbeOutcome::identity, "Probe Test Plain" } };

    // Sized before any thread starts. Each thread then writes only its own element and the vector
    // never reallocates, so no lock is needed.
    std::vector<plugins::ProbeRun> runs (std::size (cases));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; the references to runs
    // and cases stay valid since the threads are joined within this test.
    for (size_t i = 0; i < std::size (cases); ++i)
        threads.emplace_back ([&, i] {
            runs[i] = plugins::runProbe (vexmora::test::probeProgramBinary(), vexmora::test::testModuleBundle (cases[i].bundle).getFullPathName());
        });
    // Joining must come before the results are read, and also before the vector is destroyed, as
    // destroying a joinable std::thread ends the process.
    for (auto& t : threads)
        t.join();

    // Checks run on the main thread after the joins, so each failure carries its bundle's trace,
    // which SCOPED_TRACE keeps per thread.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].bundle);
        EXPECT_EQ (runs[i].outcome, cases[i].outcome) << runs[i].detail;
        EXPECT_EQ (runs[i].identity ? runs[i].identity->name : juce::String(), juce::String (cases[i].name));
    }
}
} // namespace
