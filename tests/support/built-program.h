#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace vexmora::test
{
// The built Vexmora program (<build>/bin/Vexmora, on Windows Vexmora.exe).
juce::File builtProgram();

// Runs the program with the arguments to its end: its exit code, 128 + the signal that ended
// it (on Windows the crash's status code), -1 when it could not start, -2 when it had to be
// killed at the limit.
int runToEnd (const juce::StringArray& args, int timeoutMs = 30000);

// The same, keeping what the program wrote to standard output and standard error together; an
// end other than its own exit is named in a last line of the output. A cancel flag set by
// another thread kills the program at once.
struct ProgramRun
{
    int exitCode = -1;
    bool exited = false; // ended by itself with an exit code: not a crash, not killed
    juce::String output;
};
ProgramRun runToEndWithOutput (const juce::StringArray& args, int timeoutMs = 30000, const std::atomic<bool>* cancel = nullptr);
// The same keeping standard output alone (standard error goes to the null device), for a
// program whose output is read as data.
ProgramRun runToEndWithStandardOutput (const juce::StringArray& args, int timeoutMs = 30000);

// runToEndWithOutput on a thread of its own while this (the message) thread runs the loop, for
// a program that talks to this process's window; at the limit the program is killed.
ProgramRun runToEndWhilePumping (const juce::StringArray& args, int timeoutMs);
} // namespace vexmora::test
