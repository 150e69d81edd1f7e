#pragma once

#include "support/child-program.h"
#include "support/test-support.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vexmora::test
{
// The first of five consecutive loopback ports that are free for TCP and UDP right now (the
// program's layout: command, device, panel, lease, lease reply). 0 when none was found.
int findFreePortBase();

// The built Vexmora running as a child process beside any real one: its own single-instance
// lock (VEXMORA_INSTANCE), its own ports (VEXMORA_PORT_BASE) and the caller's HOME (use a
// ScopedHome), started with the given arguments. Standard output and error go to files in the
// given folder. Killed at the end when it is still running.
class ProgramInstance
{
public:
    ProgramInstance (const juce::File& scratch, int portBase, juce::StringArray extraEnvironment = {},
                     juce::StringArray arguments = {});
    ProgramInstance (const ProgramInstance&) = delete;
    ProgramInstance& operator= (const ProgramInstance&) = delete;

    bool started() const { return child.started(); }
    int portBase() const { return ports; }
    juce::File logFile() const;
    juce::String log() const { return logFile().loadFileAsString(); }
    juce::String standardError() const { return errFile.loadFileAsString(); }
    juce::String standardOutput() const { return outFile.loadFileAsString(); }

    // Waits (bounded) until the log holds the text; a program that has ended writes no more, so
    // the wait ends with it.
    bool waitForLog (const juce::String& fragment, int limitMs = generousWaitMs);

    // Asks the program to end as the system would: SIGTERM, or on Windows a close request to its
    // windows.
    void terminate() { child.terminate(); }
    // Stops the program where it is, or lets it go on (see ChildProgram::hold).
    bool hold (bool held) { return child.hold (held); }
    // Waits for the end: the exit code, 128 + signal when a signal ended it, -2 at the limit.
    int waitForExit (int limitMs) { return child.waitForExit (limitMs); }

    // Whether the program ended because another program of the machine took one of its ports
    // between the search for free ones and its own bind: fresh ones are then worth a try.
    bool endedOnATakenPort();

private:
    juce::File errFile, outFile, musicFolder;
    int ports = 0;
    ChildProgram child;
};
// Starts the program on free ports and waits until it listens on them. Another test of the
// machine may take one of the ports before the program binds it: the program then says so and
// ends, and the start moves to fresh ports once. Null, with why, when it did not listen.
std::unique_ptr<ProgramInstance> startListening (const juce::File& scratch, juce::String& why, juce::StringArray extraEnvironment = {},
                                                 juce::StringArray arguments = {});
} // namespace vexmora::test
