#include "discovery/module-identity.h"
#include "platform/child-process.h"
#include "probe-fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
namespace plugins = vexmora::plugins;
using vexmora::platform::ChildOutcome;

// Runs the probe program through sh so that its standard error lands in a file: "$P" is the
// probe program, "$M" the test modules folder, "$E" the standard error file.
struct ProgramCase
{
    const char* label;
    const char* command;
    int exitCode;
    const char* standardOutput;
    bool usageOnStandardError;

    friend void PrintTo (const ProgramCase& c, std::ostream* os) { *os << c.label; }
};

class ProbeProgram : public testing::TestWithParam<ProgramCase>
{
};

TEST_P (ProbeProgram, FollowsTheProtocol)
{
    const auto& c = GetParam();
    vexmora::test::TempFolder temp;
    const auto errors = temp / "stderr.txt";
    const juce::String script = juce::String ("P=\"$1\"; M=\"$2\"; ") + c.command + " 2>\"$3\"";

    const auto run = vexmora::platform::runChildProcess ({ "/bin/sh", "-c", script, "sh", vexmora::test::probeProgramBinary().getFullPathName(),
                                                           vexmora::test::buildFolder().getChildFile ("test-vst3-modules").getFullPathName(),
                                                           errors.getFullPathName() });
    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_EQ (run.exitCode, c.exitCode);
    EXPECT_EQ (run.output, std::string (c.standardOutput));
    // Standard error is not part of the protocol (debug builds of the framework print a banner
    // there); only the usage line is looked for.
    EXPECT_EQ (errors.loadFileAsString().contains ("usage: Vexmora Plug-in Probe <path to .vst3>\n"), c.usageOnStandardError);
}

INSTANTIATE_TEST_SUITE_P (
    CommandLines,
    ProbeProgram,
    testing::Values (
        ProgramCase { "noArgument", "\"$P\"", 64, "", true },
        ProgramCase { "missingPath", "\"$P\" \"$M/Nothing.vst3\"", 2, "", false },
        ProgramCase { "nullFactory", "\"$P\" \"$M/ProbeTest NullFactory.vst3\"", 2, "", false },
        ProgramCase { "entryRefuses", "\"$P\" \"$M/ProbeTest EntryRefuses.vst3\"", 2, "", false },
        ProgramCase { "identity", "\"$P\" \"$M/ProbeTest Full.vst3\"", 0,
                      "\nVEXMORA-PROBE {\"name\": \"Probe Test Editor\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"2.4.1\", "
                      "\"araClass\": \"Probe Test Editor ARA Factory\"}\n",
                      false },
        ProgramCase { "noAudioClass", "\"$P\" \"$M/ProbeTest AraOnly.vst3\"", 0,
                      "\nVEXMORA-PROBE {\"name\": \"\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"\", "
                      "\"araClass\": \"Probe Test Analyzer ARA Factory\"}\n",
                      false },
        ProgramCase { "relativePathAndExtraArguments", "cd \"$M\" && \"$P\" \"ProbeTest NoAra.vst3\" ignored", 0,
                      "\nVEXMORA-PROBE {\"name\": \"Probe Test Gain\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"1.0.3\", "
                      "\"araClass\": \"\"}\n",
                      false }),
    [] (const auto& info) { return std::string (info.param.label); });

// A name with a double quote and non-ASCII characters is escaped on the line and reads back
// unchanged with the program's own parser.
TEST (ProbeProgram, NonAsciiNameRoundTrips)
{
    const auto run = vexmora::platform::runChildProcess (
        { vexmora::test::probeProgramBinary().getFullPathName(), vexmora::test::testModuleBundle ("Quoted").getFullPathName() });
    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    ASSERT_EQ (run.exitCode, 0);

    const juce::String output (run.output);
    ASSERT_TRUE (output.startsWith ("\nVEXMORA-PROBE {\"name\": \"Qu\\\"ote \\u00dc")) << run.output;
    EXPECT_TRUE (output.endsWith ("}\n"));
    // The framework's writer escapes everything outside printable ASCII.
    EXPECT_TRUE (std::all_of (run.output.begin(), run.output.end(), [] (char c) { return (unsigned char) c < 0x80; }));

    const auto parsed = plugins::parseBoundedJson (output.fromFirstOccurrenceOf ("VEXMORA-PROBE ", false, false).trim());
    ASSERT_TRUE (parsed.isObject());
    const auto identity = plugins::identityFromJson (parsed);
    EXPECT_EQ (identity.name, vexmora::test::quotedModuleName);
    EXPECT_EQ (identity.vendor, vexmora::test::quotedModuleVendor);
    EXPECT_EQ (identity.version, "1.2\\3");
}
} // namespace
