#include "platform/child-process.h"

#include "platform/win32-child-process-command-line.h"
#include "platform/win32-child-process-start.h"
#include "platform/win32-windows.h"

#include <chrono>
#include <vector>

namespace vexmora::platform
{
namespace
{
using Clock = std::chrono::steady_clock;

// An anonymous pipe cannot be waited on together with the process: the reader looks at least
// this often, and at once again while there is more to read.
constexpr DWORD pollIntervalMs = 20;
// Before the one more attempt that a transient start failure gets.
constexpr DWORD startRetryPauseMs = 200;
// A terminated process ends within moments; a caller is not held past this if it does not.
constexpr DWORD endLimitMs = 10000;

// NTSTATUS error codes (an unhandled exception, a failed stack check) are how a crash ends a
// Windows process, and so are the few warning-level exceptions that end one when nothing
// handles them (guard page, misalignment, breakpoint, single step); anything else is a code
// the program chose.
bool isCrashCode (DWORD code)
{
    return (code & 0xF0000000u) == 0xC0000000u || (code >= 0x80000001u && code <= 0x80000004u);
}

int millisecondsUntil (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left <= 0 ? 0 : (int) std::min<long long> (left, 1 << 30);
}

// Takes what is waiting in the pipe without blocking; false once the writers are all gone.
bool drainPipe (HANDLE pipe, ChildRunResult& result, const ChildRunOptions& options)
{
    char buffer[4096];
    for (;;)
    {
        DWORD waiting = 0;
        if (! ::PeekNamedPipe (pipe, nullptr, 0, nullptr, &waiting, nullptr))
            return false; // broken: every write end is closed
        if (waiting == 0)
            return true;
        DWORD got = 0;
        if (! ::ReadFile (pipe, buffer, (DWORD) std::min<size_t> (waiting, sizeof (buffer)), &got, nullptr) || got == 0)
            return false;
        result.output.append (buffer, got);
        if (result.output.size() > 2 * options.outputCap)
            keepNewestOutput (result.output, options.outputCap, result.outputTruncated);
    }
}

struct AttributeList
{
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

    explicit AttributeList (HANDLE* handles, size_t count)
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList (nullptr, 1, 0, &size);
        storage.resize (size);
        auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (storage.data());
        if (! ::InitializeProcThreadAttributeList (candidate, 1, 0, &size))
            return;
        list = candidate;
        // Only these handles reach the child, whatever other threads made inheritable meanwhile.
        if (! ::UpdateProcThreadAttribute (list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof (HANDLE), nullptr, nullptr))
        {
            ::DeleteProcThreadAttributeList (list);
            list = nullptr;
        }
    }
    ~AttributeList()
    {
        if (list != nullptr)
            ::DeleteProcThreadAttributeList (list);
    }
    AttributeList (const AttributeList&) = delete;
    AttributeList& operator= (const AttributeList&) = delete;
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

    SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    if (! ::CreatePipe (&readRaw, &writeRaw, &inheritable, 0))
    {
        result.error = "Could not create a pipe: " + win32::failure ("CreatePipe", ::GetLastError());
        return result;
    }
    win32::Handle readEnd (readRaw), writeEnd (writeRaw);
    ::SetHandleInformation (readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    win32::Handle nul (::CreateFileW (L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, 0, nullptr));

    // The child and everything it starts live in a job that ends with its last handle: the time
    // limit ends them all, and so does this process ending, however it ends.
    win32::Handle job (::CreateJobObjectW (nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (! job.valid() || ! ::SetInformationJobObject (job.get(), JobObjectExtendedLimitInformation, &limits, sizeof (limits)))
    {
        result.error = "Could not create a job for the child: " + win32::failure ("CreateJobObjectW", ::GetLastError());
        return result;
    }

    std::wstring commandLine;
    for (const auto& a : arguments)
        commandLine += (commandLine.empty() ? L"" : L" ") + win32::quotedArgument (win32::wide (a));
    const auto program = win32::wide (arguments[0]);

    HANDLE passed[] = { writeEnd.get(), nul.get() };
    AttributeList attributes (passed, nul.valid() ? 2 : 1);
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof (startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.valid() ? nul.get() : nullptr;
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = options.keepsStandardError ? writeEnd.get() : nul.valid() ? nul.get()
                                                                                              : nullptr;
    startup.lpAttributeList = attributes.list;

    PROCESS_INFORMATION info {};
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT
                        | (attributes.list != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const auto startError = win32::startRetryingTransientError (
        [&]() -> unsigned long {
            if (::CreateProcessW (program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &startup.StartupInfo, &info))
                return 0;
            const auto error = ::GetLastError();
            return error != 0 ? error : (unsigned long) ERROR_GEN_FAILURE; // failed, whatever it says
        },
        [] { ::Sleep (startRetryPauseMs); });
    writeEnd.reset();
    nul.reset();
    if (startError != 0)
    {
        result.error = "Could not start " + arguments[0] + ": " + win32::failure ("CreateProcessW", (DWORD) startError);
        return result;
    }
    win32::Handle process (info.hProcess), thread (info.hThread);
    // In the job before it runs a single instruction, so nothing it starts escapes the limit.
    if (! ::AssignProcessToJobObject (job.get(), process.get()))
    {
        ::TerminateProcess (process.get(), 1);
        ::WaitForSingleObject (process.get(), endLimitMs);
        result.error = "Could not start " + arguments[0] + ": " + win32::failure ("AssignProcessToJobObject", ::GetLastError());
        return result;
    }
    ::ResumeThread (thread.get());

    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, options.timeLimitMs));
    bool ended = false, pipeOpen = true, cancelled = false;
    for (;;)
    {
        if (pipeOpen)
            pipeOpen = drainPipe (readEnd.get(), result, options);
        if (! ended)
            ended = ::WaitForSingleObject (process.get(), 0) == WAIT_OBJECT_0;
        if (ended && ! pipeOpen)
            break;
        if (options.cancel != nullptr && options.cancel->load())
        {
            cancelled = ! ended;
            break;
        }
        const int left = millisecondsUntil (deadline);
        if (left == 0)
            break;
        const DWORD wait = (DWORD) std::min<int> (left, (int) pollIntervalMs);
        if (ended)
            ::Sleep (wait); // a helper it started still holds the pipe
        else
            ::WaitForSingleObject (process.get(), wait);
    }

    if (! ended || pipeOpen)
        ::TerminateJobObject (job.get(), 1); // the child, or whatever of its job still holds the pipe
    if (pipeOpen)
        drainPipe (readEnd.get(), result, options);

    if (! ended)
    {
        // The child itself as well: the job's termination can fail, and the child would run on.
        ::TerminateProcess (process.get(), 1);
        result.outcome = cancelled ? ChildOutcome::cancelled : ChildOutcome::timedOut;
        if (::WaitForSingleObject (process.get(), endLimitMs) != WAIT_OBJECT_0)
            result.error = "The child did not end within " + juce::String ((int) endLimitMs / 1000) + " s of being killed.";
    }
    else
    {
        DWORD code = 0;
        ::GetExitCodeProcess (process.get(), &code);
        result.outcome = isCrashCode (code) ? ChildOutcome::signalled : ChildOutcome::exited;
        (result.outcome == ChildOutcome::signalled ? result.signal : result.exitCode) = (int) code;
    }

    keepNewestOutput (result.output, options.outputCap, result.outputTruncated);
    return result;
}
} // namespace vexmora::platform
