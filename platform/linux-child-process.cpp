/*
 * Starts a child with posix_spawn, collects its output through a pipe and turns its end into a
 * result. One loop watches three things: whether the child has ended, whether the pipe is still
 * open, and whether the deadline or a cancel request has come. It ends normally once the child is
 * reaped and the pipe is closed, since either can happen first. After the loop, leftover processes
 * of the group are killed, the outcome is set from the wait status or from the reason for the
 * kill, and the output is trimmed to its cap.
 */
#include "platform/child-process.h"

#include "platform/process-control.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexmora::platform
{
namespace
{
using Clock = std::chrono::steady_clock;

// While the child runs, poll wakes at least this often to notice that it ended with its
// standard output still open (a helper it started may hold the pipe).
constexpr int exitCheckIntervalMs = 20;

// Owns one descriptor and closes it once; reset may be called early, and the destructor then does
// nothing.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int descriptor) : fd (descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const { return fd; }
    void reset()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

private:
    int fd = -1;
};

// Rounds down, so less than a millisecond left counts as expired. The upper limit keeps the value
// within poll's int.
int millisecondsUntil (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left <= 0 ? 0 : (int) std::min<long long> (left, 1 << 30);
}

// Does not wait: waitpid gives 0 while the child runs, which returns false. After a true result
// the pid has been collected and must not be waited for again, which is why the caller keeps a
// reaped flag.
bool reapIfEnded (pid_t pid, int& status)
{
    for (;;)
    {
        const auto r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// A killed child is reaped within moments, unless the kernel holds it in an uninterruptible
// wait (a hung file system): the caller is not held past this.
constexpr int reapLimitMs = 10000;

// Checks before it looks at the clock, so a child that has already ended is collected even with a
// limit of 0.
bool reapWithin (pid_t pid, int& status, int limitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (limitMs);
    while (! reapIfEnded (pid, status))
    {
        if (millisecondsUntil (deadline) == 0)
            return false;
        ::poll (nullptr, 0, 5);
    }
    return true;
}

// Pairs each init with its destroy, so that every return from runChildProcess releases both
// objects.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup()
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }
    SpawnSetup (const SpawnSetup&) = delete;
    SpawnSetup& operator= (const SpawnSetup&) = delete;
};
} // namespace

ChildRunResult runChildProcess (const juce::StringArray& arguments, const ChildRunOptions& options)
{
    ChildRunResult result;
    if (arguments.isEmpty() || arguments[0].isEmpty())
    {
        result.error = "No program was given.";
        return result;
    }

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        result.error = "Could not create a pipe: " + juce::String (std::strerror (errno));
        return result;
    }
    // The read end is made non-blocking so that the loop below can drain it until it is empty. The
    // write end stays blocking, so the child sees an ordinary pipe.
    FileDescriptor readEnd (fds[0]), writeEnd (fds[1]);
    ::fcntl (readEnd.get(), F_SETFL, ::fcntl (readEnd.get(), F_GETFL) | O_NONBLOCK);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen (&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Both pipe ends are close-on-exec, but the copy made by dup2 is not, so the child keeps the
    // pipe just as its standard output and, if asked, its standard error.
    posix_spawn_file_actions_adddup2 (&setup.actions, writeEnd.get(), STDOUT_FILENO);
    if (options.keepsStandardError)
        posix_spawn_file_actions_adddup2 (&setup.actions, writeEnd.get(), STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors other threads opened without close-on-exec must not reach the child.
    posix_spawn_file_actions_addclosefrom_np (&setup.actions, 3);
#endif

    // Blocked and ignored signals are inherited through exec. The child therefore starts with an
    // empty mask and default actions, whatever this process or its calling thread has set.
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setflags (&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid; the kill of -pid further down
    // relies on it.
    posix_spawnattr_setpgroup (&setup.attributes, 0);
    posix_spawnattr_setsigmask (&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault (&setup.attributes, &allSignals);

    std::vector<std::string> argumentBytes;
    for (const auto& a : arguments)
        argumentBytes.emplace_back (a.toStdString());
    // Pointers are taken after all strings are in place, because a growing vector would move them
    // and leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& a : argumentBytes)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // This environment as it is, or a copy naming this process as the child's starter.
    std::vector<std::string> environmentBytes;
    std::vector<char*> environment;
    if (options.namesStarter)
    {
        // An inherited entry of the same name is left out, so the child finds one value. The "="
        // in the prefix keeps longer names that merely begin alike.
        const auto starterPrefix = std::string (starterProcessVariable) + "=";
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if (std::strncmp (*e, starterPrefix.c_str(), starterPrefix.size()) != 0)
                environmentBytes.emplace_back (*e);
        environmentBytes.push_back (starterPrefix + std::to_string (::getpid()));
        for (auto& e : environmentBytes)
            environment.push_back (e.data());
        environment.push_back (nullptr);
    }

    pid_t pid = 0;
    const int spawnError = ::posix_spawn (&pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                                          options.namesStarter ? environment.data() : environ);
    // The parent's copy must be closed, or the read end would not report the end of the output
    // after the child exits.
    writeEnd.reset();
    // posix_spawn returns the error number itself. The outcome is still failedToStart, its initial
    // value.
    if (spawnError != 0)
    {
        result.error = "Could not start " + arguments[0] + ": " + juce::String (std::strerror (spawnError));
        return result;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, options.timeLimitMs));
    int status = 0;
    bool reaped = false, pipeOpen = true;
    char buffer[4096];

    bool cancelled = false;
    for (;;)
    {
        if (! reaped)
            reaped = reapIfEnded (pid, status);
        // The child may have ended with output still in the pipe, or closed its output and kept
        // running, so both conditions are needed.
        if (reaped && ! pipeOpen)
            break;
        if (options.cancel != nullptr && options.cancel->load())
        {
            // A child that ended before the request was noticed keeps its own exit code or signal.
            cancelled = ! reaped;
            break;
        }

        const int left = millisecondsUntil (deadline);
        if (left == 0)
            break;
        // Once the child is reaped and there is no cancel flag, just the pipe is left to watch and
        // poll may sleep until the deadline. Otherwise it wakes every 20 ms at the latest.
        const int wait = reaped && options.cancel == nullptr ? left : std::min (left, exitCheckIntervalMs);

        if (! pipeOpen)
        {
            ::poll (nullptr, 0, wait);
            continue;
        }

        pollfd p { readEnd.get(), POLLIN, 0 };
        const int ready = ::poll (&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            pipeOpen = false;
        // Covers a timeout and an interrupted poll; both go back to the checks at the top of the
        // loop.
        if (ready <= 0)
            continue;

        for (;;)
        {
            const auto n = ::read (readEnd.get(), buffer, sizeof (buffer));
            if (n > 0)
            {
                result.output.append (buffer, (size_t) n);
                // Trimming at twice the cap avoids moving the whole buffer on each read. With a
                // cap of 1 MiB, nothing is dropped until the output passes 2 MiB.
                if (result.output.size() > 2 * options.outputCap)
                    keepNewestOutput (result.output, options.outputCap, result.outputTruncated);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 means that every write end is closed. EAGAIN means the pipe is empty for
            // now, so it stays open and poll waits again.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                pipeOpen = false;
            break;
        }
    }

    if (! reaped || pipeOpen)
        ::kill (-pid, SIGKILL); // the child, or whatever of its group still holds the pipe

    // Still unreaped here means that the loop ended by cancel or deadline. A child that was reaped
    // while a helper held the pipe falls to the branches below and reports its own end.
    if (! reaped)
    {
        ::kill (pid, SIGKILL); // the child itself, also when it has left its group
        result.outcome = cancelled ? ChildOutcome::cancelled : ChildOutcome::timedOut;
        if (! reapWithin (pid, status, reapLimitMs))
            result.error = "The child did not end within " + juce::String (reapLimitMs / 1000) + " s of being killed.";
    }
    else if (WIFSIGNALED (status))
    {
        result.outcome = ChildOutcome::signalled;
        result.signal = WTERMSIG (status);
    }
    else
    {
        result.outcome = ChildOutcome::exited;
        result.exitCode = WEXITSTATUS (status);
    }

    // The loop lets the output reach twice the cap, so this last trim brings it within the limit.
    keepNewestOutput (result.output, options.outputCap, result.outputTruncated);
    return result;
}
} // namespace vexmora::platform
