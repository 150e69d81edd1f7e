#pragma once

#include "discovery/module-identity.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <ostream>
#include <string>

namespace vexmora::discovery::plugins
{
inline void PrintTo (const ModuleIdentity& id, std::ostream* os)
{
    *os << "{" << id.name << " | " << id.vendor << " | " << id.version << " | " << id.araClass << "}";
}
} // namespace vexmora::discovery::plugins

namespace vexmora::test
{
// A probe limit no healthy module's answer reaches, however busy the machine.
inline constexpr int generousProbeLimitMs = generousWaitMs;

// What the test modules report about themselves.
inline const discovery::plugins::ModuleIdentity fullModuleIdentity { "Probe Test Editor", "Vexmora Test Modules", "2.4.1",
                                                                     "Probe Test Editor ARA Factory" };
inline const juce::String quotedModuleName =
    juce::CharPointer_UTF8 ("Qu\"ote \xc3\x9cn\xc3\xaf\x63\xc3\xb8\x64\xc3\xa9 \xe2\x9c\x93 \xe5\x90\x8d\xe5\x89\x8d");
inline const juce::String quotedModuleVendor = juce::CharPointer_UTF8 ("Vend\xc3\xb6r \"Q\"");

inline void expectIdentity (const std::optional<discovery::plugins::ModuleIdentity>& actual, const std::optional<discovery::plugins::ModuleIdentity>& expected)
{
    ASSERT_EQ (actual.has_value(), expected.has_value());
    if (expected)
    {
        EXPECT_EQ (*actual, *expected);
    }
}

// The test VST3 modules laid out by standins/test-vst3-modules.
inline juce::File testModuleBundle (const juce::String& suffix)
{
    return buildFolder().getChildFile ("test-vst3-modules").getChildFile ("ProbeTest " + suffix + ".vst3");
}

inline juce::File testModuleCodeFile (const juce::String& suffix)
{
    return testModuleBundle (suffix).getChildFile (
        discovery::plugins::bundleCodeFilePath ("ProbeTest " + suffix + ".vst3", discovery::plugins::thisModulePlatform()));
}

inline juce::File probeProgramBinary()
{
    return builtBinary ("Vexmora Plug-in Probe");
}

// The tests' own child program (tests/probe/test-child): its arguments say what it does.
inline juce::File testChildProgram()
{
    return builtBinary ("vexmora-test-child");
}

// A copy of the test child program at file (".exe" is added on Windows) that does what the script
// says, one action a line, whatever arguments it is started with: a stand-in for a program.
inline juce::File childStandingIn (const juce::File& file, const juce::String& script)
{
    const auto program = file.withFileExtension (testChildProgram().getFileExtension());
    EXPECT_TRUE (testChildProgram().copyFileTo (program)) << program.getFullPathName();
    program.setExecutePermission (true);
    writeText (program.getSiblingFile (program.getFileName() + ".script"), script);
    return program;
}

// The line breaks a program writes on standard output and error in text mode: "\r\n" on Windows.
inline std::string withSystemLineBreaks (const std::string& text)
{
#if JUCE_WINDOWS
    std::string result;
    for (const char c : text)
        result += c == '\n' ? std::string ("\r\n") : std::string (1, c);
    return result;
#else
    return text;
#endif
}

// The system the build runs on.
#if JUCE_WINDOWS
inline constexpr discovery::plugins::ModulePlatform thisSystem = discovery::plugins::ModulePlatform::windowsX64;
#else
inline constexpr discovery::plugins::ModulePlatform thisSystem = discovery::plugins::ModulePlatform::linuxX64;
#endif
} // namespace vexmora::test
