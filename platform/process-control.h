#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Settings of the whole process and its end.
namespace vexmora::platform
{
// The program's arguments after its own name, as the system passed them. On Windows they are
// read from the wide command line, so a path outside the ANSI code page arrives whole; here
// each argument is UTF-8. Main thread, from main.
juce::StringArray programArguments (int argc, char** argv);

// What the system answered to the two timing settings. The program goes on whatever they say;
// they are returned so that a test can see what the system took.
struct ProcessTimingResults
{
    bool powerThrottlingCallFound = false;  // the system has the call for it
    bool powerThrottlingOff = false;        // and took the opt-out
    unsigned long powerThrottlingError = 0; // else the system's error code for it
    bool timerPeriodSet = false;            // the 1 ms period was granted
};

// Power throttling off and a 1 ms timer period for the life of the process (nothing to do
// here: everything stays false). Called once, at start, on the message thread.
ProcessTimingResults configureProcessTiming();

// Ends the process at once with the code; no static destructor runs. Any thread.
[[noreturn]] void terminateSelf (unsigned int exitCode);

// A crash ends the process at once with the crash's code, without the system's crash dialog or
// a debugger that would hold it open (the probe: its parent reads the code as "crashed"). A
// crash signal already does so here. Called once, first thing, on the main thread.
void endAtOnceOnCrash();

// A child process (the plug-in probe) asks to be killed when the process that started it
// ends, so no child outlives a killed parent. Returns false when the parent is already gone.
// Called once, first thing, on the child's main thread.
bool endWhenParentEnds();

// The starter's process id, given to a child that ends with its starter (the probe): a child
// that starts late, after its starter ended, is already someone else's child and cannot tell
// from its parent id alone. Read by endWhenParentEnds on Linux.
constexpr const char* starterProcessVariable = "VEXMORA_STARTER_PROCESS";

// This process's id, as the system's process lists show it. Any thread.
std::uint32_t currentProcessId();

// The most memory this process has held resident so far, in KiB (benchmarks). Any thread.
long peakResidentKiB();
} // namespace vexmora::platform
