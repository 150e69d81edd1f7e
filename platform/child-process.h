#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace vexmora::platform
{
// How one child process run ended.
enum class ChildOutcome
{
    exited,        // ended by itself; exitCode holds its code
    signalled,     // ended by a signal it did not handle (a crash); signal holds it (on Windows the
                   // exception's status code, such as 0xC0000005)
    timedOut,      // still running at the time limit; its whole process group (job) was killed
    failedToStart, // could not be started at all (missing file, not executable, ...)
    cancelled      // the caller asked to stop; its whole process group was killed
};

struct ChildRunOptions
{
    int timeLimitMs = 10000;
    // What is kept of standard output. Beyond this only the newest bytes are kept, starting at a
    // line boundary, so the last lines of a chatty child are never lost.
    size_t outputCap = 1024 * 1024;
    // Set by another thread (a shutdown) to kill the child at once; read at every poll wake.
    const std::atomic<bool>* cancel = nullptr;
    // Names this process in the child's environment (starterProcessVariable) for a child that
    // ends with its starter.
    bool namesStarter = false;
    // Standard error joins standard output in the one pipe, in the order written (for a caller
    // that shows everything a child printed, a sanitizer's report included); otherwise it goes to
    // the null device.
    bool keepsStandardError = false;
};

struct ChildRunResult
{
    ChildOutcome outcome = ChildOutcome::failedToStart;
    int exitCode = -1;
    int signal = 0;
    std::string output;           // standard output, as bytes
    bool outputTruncated = false; // older output was dropped to stay within the cap
    juce::String error;           // why it failed to start, or that a killed child did not end
};

// Runs arguments[0] (a full path, no search of PATH) with the remaining arguments and reads its
// standard output through a pipe it polls, so a child that hangs while printing nothing cannot
// hold the caller past the limit. Standard input is the null device, and so is standard error
// unless the options keep it. The child runs in a process group of its own (on Windows a job
// object, which also ends it when this process ends); at the limit the whole group is killed,
// so helpers it started cannot keep the pipe open either, and so is the child itself (it may have
// left its group); the wait for it to end after that is bounded too. The child is started without a copy
// of this process (posix_spawn), so it never waits on a lock another thread held at the fork.
// Safe to call from several threads at once.
ChildRunResult runChildProcess (const juce::StringArray& arguments, const ChildRunOptions& options = {});

// Keeps the newest cap bytes of the output, cut at a line start so no partial line looks like
// a whole one; sets truncated when anything was dropped. Any thread.
void keepNewestOutput (std::string& output, size_t cap, bool& truncated);
} // namespace vexmora::platform
