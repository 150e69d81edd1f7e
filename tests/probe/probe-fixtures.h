#pragma once

#include "discovery/module-identity.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <ostream>

namespace vexmora::plugins
{
inline void PrintTo (const ModuleIdentity& id, std::ostream* os)
{
    *os << "{" << id.name << " | " << id.vendor << " | " << id.version << " | " << id.araClass << "}";
}
} // namespace vexmora::plugins

namespace vexmora::test
{
// What the test modules report about themselves.
inline const plugins::ModuleIdentity fullModuleIdentity { "Probe Test Editor", "Vexmora Test Modules", "2.4.1",
                                                          "Probe Test Editor ARA Factory" };
inline const juce::String quotedModuleName =
    juce::CharPointer_UTF8 ("Qu\"ote \xc3\x9cn\xc3\xaf\x63\xc3\xb8\x64\xc3\xa9 \xe2\x9c\x93 \xe5\x90\x8d\xe5\x89\x8d");
inline const juce::String quotedModuleVendor = juce::CharPointer_UTF8 ("Vend\xc3\xb6r \"Q\"");

inline void expectIdentity (const std::optional<plugins::ModuleIdentity>& actual, const std::optional<plugins::ModuleIdentity>& expected)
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
        plugins::bundleCodeFilePath ("ProbeTest " + suffix + ".vst3", plugins::thisModulePlatform()));
}

inline juce::File probeProgramBinary()
{
    return builtBinary ("Vexmora Plug-in Probe");
}

// An executable shell script standing in for a program.
inline juce::File writeScript (const juce::File& file, const juce::String& body)
{
    writeText (file, "#!/bin/sh\n" + body + "\n");
    file.setExecutePermission (true);
    return file;
}
} // namespace vexmora::test
