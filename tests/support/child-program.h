#pragma once

#include "support/test-support.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vexmora::test
{
// The exit code a killed program leaves on every system: 128 + SIGKILL's number (on Windows the
// code the tests and the program's stop point give TerminateProcess).
constexpr int killedExitCode = 137;

// A program running beside the test for as long as the test wants (a device holding a lease, a
// writer hammering shared memory), its standard output and error written to files that can be
// read while it runs. Started without a copy of this process (posix_spawn; on Windows
// CreateProcess): a fork of a test process whose other threads hold locks can hang for good in
// the copy, which a sanitizer's allocator makes likely. Killed at the end when still running.
// One thread at a time.
class ChildProgram
{
public:
    ChildProgram();
    ~ChildProgram();
    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

    // Starts arguments[0] (a full path) with the rest, this process's environment and the
    // extra NAME=value entries; standard output and error both go to a file of its own. A
    // program still running from an earlier start is killed first. False when it did not start.
    bool start (const juce::StringArray& arguments, const juce::StringArray& extraEnvironment = {});
    // The same with standard output alone in output() and standard error in errorOutput(), for a
    // program whose output is read as data.
    bool startApart (const juce::StringArray& arguments);
    // The same with standard output and error in the given files (one file when they are the same).
    bool start (const juce::StringArray& arguments, const juce::File& output, const juce::File& error,
                const juce::StringArray& extraEnvironment = {});

    bool started() const;
    // What it has written so far (standard output, and error when they share the file).
    juce::String output() const { return outFile.loadFileAsString(); }
    juce::String errorOutput() const { return errFile.loadFileAsString(); }

    bool isRunning();
    // Asks it to end as the system would: SIGTERM, or on Windows a close request to its windows.
    void terminate();
    // Stops it where it is (SIGSTOP), or lets it go on (SIGCONT): a stall of the whole program.
    // False where the system has no such signal (Windows) or nothing runs.
    bool hold (bool held);
    // Waits for the end: the exit code, 128 + signal when a signal ended it, -2 at the limit,
    // -1 when nothing was started.
    int waitForExit (int limitMs);
    // Ends it at once (when still running) and waits for it.
    void kill();
    // Waits for the end and returns everything it wrote. A child is bounded by its own limits;
    // this one only ends one that hangs (it is killed).
    juce::String outputAtEnd (int limitMs = 10 * 60 * 1000);

private:
    juce::File ownFile (const juce::String& name);

    struct Process; // the system's handle of the child
    std::unique_ptr<TempFolder> ownFolder;
    juce::File outFile, errFile;
    std::unique_ptr<Process> process;
};
} // namespace vexmora::test
