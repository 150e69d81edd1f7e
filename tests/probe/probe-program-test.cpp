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
// probe program, "$M" the test modules folder, "$D" a scratch folder.
struct ProgramCase
{
    const char* label;
    const char* command;
    int exitCode;
    const char* standardOutput;
    const char* standardErrorHas; // a line the program must write to standard error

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
    const juce::String script = juce::String ("P=\"$1\"; M=\"$2\"; D=\"$(dirname \"$3\")\"; ") + c.command + " 2>\"$3\"";

    const auto run = vexmora::platform::runChildProcess ({ "/bin/sh", "-c", script, "sh", vexmora::test::probeProgramBinary().getFullPathName(),
                                                           vexmora::test::buildFolder().getChildFile ("test-vst3-modules").getFullPathName(),
                                                           errors.getFullPathName() });
    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_EQ (run.exitCode, c.exitCode);
    EXPECT_EQ (run.output, std::string (c.standardOutput));
    // Standard error is not part of the protocol (debug builds of the framework print a banner
    // there); only the line saying why is looked for.
    EXPECT_TRUE (errors.loadFileAsString().contains (c.standardErrorHas)) << errors.loadFileAsString();
}

INSTANTIATE_TEST_SUITE_P (
    CommandLines,
    ProbeProgram,
    testing::Values (
        ProgramCase { "noArgument", "\"$P\"", 64, "", "usage: Vexmora Plug-in Probe <path to .vst3>\n" },
        ProgramCase { "help", "\"$P\" --help", 2, "", "usage: Vexmora Plug-in Probe <path to .vst3>\n" },
        ProgramCase { "missingPath", "\"$P\" \"$M/Nothing.vst3\"", 2, "", "no identity: nothing exists at " },
        ProgramCase { "emptyBundle", "mkdir \"$D/Empty.vst3\" && \"$P\" \"$D/Empty.vst3\"", 2, "", "holds no module binary" },
        ProgramCase { "garbageFile", "echo garbage > \"$D/Garbage.so\" && \"$P\" \"$D/Garbage.so\"", 2, "",
                      "could not be loaded as a VST3 module" },
        ProgramCase { "nullFactory", "\"$P\" \"$M/ProbeTest NullFactory.vst3\"", 2, "", "offers no plug-in factory" },
        ProgramCase { "entryRefuses", "\"$P\" \"$M/ProbeTest EntryRefuses.vst3\"", 2, "", "refused its entry" },
        ProgramCase { "identity", "\"$P\" \"$M/ProbeTest Full.vst3\"", 0,
                      "\nVEXMORA-PROBE {\"name\": \"Probe Test Editor\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"2.4.1\", "
                      "\"araClass\": \"Probe Test Editor ARA Factory\"}\n",
                      "" },
        ProgramCase { "noAudioClass", "\"$P\" \"$M/ProbeTest AraOnly.vst3\"", 0,
                      "\nVEXMORA-PROBE {\"name\": \"\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"\", "
                      "\"araClass\": \"Probe Test Analyzer ARA Factory\"}\n",
                      "" },
        ProgramCase { "relativePathAndExtraArguments", "cd \"$M\" && \"$P\" \"ProbeTest NoAra.vst3\" ignored", 0,
                      "\nVEXMORA-PROBE {\"name\": \"Probe Test Gain\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"1.0.3\", "
                      "\"araClass\": \"\"}\n",
                      "" }),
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
