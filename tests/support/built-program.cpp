/*
 * Runs a program to its end through the platform layer and turns the way it ended into an exit
 * code and, unless it exited by itself, a bracketed note after its output. The public functions
 * share one private runner and differ in whether standard error is kept, what can cancel the run
 * and which thread waits for it.
 */
#include "support/built-program.h"

#include "platform/child-process.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <thread>

namespace vexmora::test
{
juce::File builtProgram()
{
    return builtBinary ("Vexmora");
}

namespace
{
ProgramRun runChild (const juce::StringArray& args, int timeoutMs, const std::atomic<bool>* cancel, bool keepsStandardError)
{
    // Not juce::ChildProcess: its fork copies this process, and the copy allocates before it
    // starts the program, which can wait for ever on a lock another thread of a test held.
    platform::ChildRunOptions options;
    options.timeLimitMs = timeoutMs;
    options.keepsStandardError = keepsStandardError;
    options.cancel = cancel;
    const auto result = platform::runChildProcess (args, options);

    // Just the file name is wanted for the notes, so args[0] is taken as it stands, with no check
    // that it is an absolute path.
    const auto name = juce::File::createFileWithoutCheckingPath (args[0]).getFileName();
    ProgramRun run;
    run.output = juce::String::fromUTF8 (result.output.data(), (int) result.output.size());
    switch (result.outcome)
    {
        case platform::ChildOutcome::exited:
            run.exitCode = result.exitCode;
            run.exited = true;
            break;
        case platform::ChildOutcome::signalled:
#if JUCE_WINDOWS
            run.exitCode = result.signal;
#else
            // As a shell reports it: signal 11 gives 139.
            run.exitCode = 128 + result.signal;
#endif
            run.output << "\n[" << name << " crashed: " << result.signal << "]";
            break;
        case platform::ChildOutcome::failedToStart:
            run.exitCode = -1;
            run.output << "\n[" << result.error << "]";
            break;
        case platform::ChildOutcome::timedOut:
            run.exitCode = -2;
            run.output << "\n[" << name << " was still running after " << timeoutMs << " ms and was killed]";
            break;
        // The code is the same as for a timeout; the note in the output tells the two apart.
        case platform::ChildOutcome::cancelled:
            run.exitCode = -2;
            run.output << "\n[" << name << " was killed when the test stopped waiting for it]";
            break;
    }
    // A failed start has already put its error in the output above.
    if (result.outcome != platform::ChildOutcome::failedToStart && result.error.isNotEmpty())
        run.output << "\n[" << result.error << "]";
    return run;
}
} // namespace

ProgramRun runToEndWithOutput (const juce::StringArray& args, int timeoutMs, const std::atomic<bool>* cancel)
{
    return runChild (args, timeoutMs, cancel, true);
}

ProgramRun runToEndWithStandardOutput (const juce::StringArray& args, int timeoutMs)
{
    return runChild (args, timeoutMs, nullptr, false);
}

int runToEnd (const juce::StringArray& args, int timeoutMs)
{
    return runToEndWithOutput (args, timeoutMs).exitCode;
}

// The runner thread writes run before it sets done, and run is read here after the join, so it
// needs no lock.
ProgramRun runToEndWhilePumping (const juce::StringArray& args, int timeoutMs)
{
    std::atomic<bool> done { false }, stop { false };
    ProgramRun run;
    std::thread runner ([&] {
        run = runToEndWithOutput (args, timeoutMs, &stop);
        done = true;
    });
    pumpUntil ([&] { return done.load(); }, timeoutMs);
    // Set even when the program has ended, where it changes nothing; at the limit it is what lets
    // the join return soon.
    stop = true;
    runner.join();
    return run;
}
} // namespace vexmora::test
