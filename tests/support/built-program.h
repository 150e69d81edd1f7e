#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::test
{
// The built Vexmora program (<build>/bin/Vexmora, on Windows Vexmora.exe).
juce::File builtProgram();

// Runs the program with the arguments to its end: its exit code, -1 when it could not start,
// -2 when it had to be killed at the limit.
int runToEnd (const juce::StringArray& args, int timeoutMs = 30000);

// The same, keeping what the program wrote to standard output and standard error together.
struct ProgramRun
{
    int exitCode = -1;
    juce::String output;
};
ProgramRun runToEndWithOutput (const juce::StringArray& args, int timeoutMs = 30000);
} // namespace vexmora::test
