#include "discovery/module-identity.h"
#include "platform/child-process.h"
#include "probe-fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
namespace plugins = vexmora::discovery::plugins;
using vexmora::platform::ChildOutcome;

// What a case makes in its scratch folder before the probe program runs.
enum class Prepare
{
    nothing,
    emptyBundle, // the folder Empty.vst3
    garbageFile  // Garbage.so, a text file
};

// Runs the probe program with its standard error in a file. Arguments that start with "$M/" or
// "$D/" name files in the test modules folder or the scratch folder.
struct ProgramCase
{
    const char* label;
    Prepare prepare;
    bool inModulesFolder; // the working folder: the test modules folder, else the scratch folder
    std::vector<const char*> arguments;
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
    const auto modules = vexmora::test::buildFolder().getChildFile ("test-vst3-modules");
    if (c.prepare == Prepare::emptyBundle)
    {
        ASSERT_TRUE ((temp / "Empty.vst3").createDirectory().wasOk());
    }
    if (c.prepare == Prepare::garbageFile)
        vexmora::test::writeText (temp / "Garbage.so", "garbage\n");

    // The test child enters the working folder and runs the probe program there, its standard
    // output passed through and its standard error into the file.
    const auto errors = temp / "stderr.txt";
    juce::StringArray command { vexmora::test::testChildProgram().getFullPathName(), "cd",
                                (c.inModulesFolder ? modules : temp.path()).getFullPathName(),
                                "run", errors.getFullPathName(), vexmora::test::probeProgramBinary().getFullPathName() };
    for (const juce::String argument : c.arguments)
    {
        if (argument.startsWith ("$M/") || argument.startsWith ("$D/"))
            command.add ((argument[1] == 'M' ? modules : temp.path()).getChildFile (argument.substring (3)).getFullPathName());
        else
            command.add (argument);
    }

    const auto run = vexmora::platform::runChildProcess (command);
    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    EXPECT_EQ (run.exitCode, c.exitCode);
    EXPECT_EQ (run.output, vexmora::test::withSystemLineBreaks (c.standardOutput));
    // Standard error is not part of the protocol (debug builds of the framework print a banner
    // there); only the line saying why is looked for.
    const auto standardError = errors.loadFileAsString();
    EXPECT_TRUE (standardError.contains (vexmora::test::withSystemLineBreaks (c.standardErrorHas))) << standardError;
}

INSTANTIATE_TEST_SUITE_P (
    CommandLines,
    ProbeProgram,
    testing::Values (
        ProgramCase { "noArgument", Prepare::nothing, false, {}, 64, "", "usage: Vexmora Plug-in Probe <path to .vst3>\n" },
        ProgramCase { "help", Prepare::nothing, false, { "--help" }, 2, "", "usage: Vexmora Plug-in Probe <path to .vst3>\n" },
        ProgramCase { "missingPath", Prepare::nothing, false, { "$M/Nothing.vst3" }, 2, "", "no identity: nothing exists at " },
        ProgramCase { "emptyBundle", Prepare::emptyBundle, false, { "$D/Empty.vst3" }, 2, "", "holds no module binary" },
        ProgramCase { "garbageFile", Prepare::garbageFile, false, { "$D/Garbage.so" }, 2, "", "could not be loaded as a VST3 module" },
        ProgramCase { "nullFactory", Prepare::nothing, false, { "$M/ProbeTest NullFactory.vst3" }, 2, "", "offers no plug-in factory" },
        ProgramCase { "entryRefuses", Prepare::nothing, false, { "$M/ProbeTest EntryRefuses.vst3" }, 2, "", "refused its entry" },
        ProgramCase { "identity", Prepare::nothing, false, { "$M/ProbeTest Full.vst3" }, 0, "\nVEXMORA-PROBE {\"name\": \"Probe Test Editor\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"2.4.1\", "
                                                                                            "\"araClass\": \"Probe Test Editor ARA Factory\"}\n",
                      "" },
        ProgramCase { "noAudioClass", Prepare::nothing, false, { "$M/ProbeTest AraOnly.vst3" }, 0, "\nVEXMORA-PROBE {\"name\": \"\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"\", "
                                                                                                   "\"araClass\": \"Probe Test Analyzer ARA Factory\"}\n",
                      "" },
        ProgramCase { "relativePathAndExtraArguments", Prepare::nothing, true, { "ProbeTest NoAra.vst3", "ignored" }, 0, "\nVEXMORA-PROBE {\"name\": \"Probe Test Gain\", \"vendor\": \"Vexmora Test Modules\", \"version\": \"1.0.3\", "
                                                                                                                         "\"araClass\": \"\"}\n",
                      "" }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// A name with a double quote and non-ASCII characters is escaped on the line and reads back
// unchanged with the program's own parser.
TEST (ProbeProgram, NonAsciiNameRoundTrips)
{
    const auto run = vexmora::platform::runChildProcess (
        { vexmora::test::probeProgramBinary().getFullPathName(), vexmora::test::testModuleBundle ("Quoted").getFullPathName() });
    ASSERT_EQ (run.outcome, ChildOutcome::exited);
    ASSERT_EQ (run.exitCode, 0);

    const juce::String output (run.output);
    ASSERT_TRUE (output.startsWith (vexmora::test::withSystemLineBreaks ("\nVEXMORA-PROBE {\"name\": \"Qu\\\"ote \\u00dc")))
        << run.output;
    EXPECT_TRUE (output.endsWith (vexmora::test::withSystemLineBreaks ("}\n")));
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
