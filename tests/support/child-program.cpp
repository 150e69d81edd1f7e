/*
 * Starts a child program with its output bound to files and follows it through a small per-system
 * record until its exit status has been collected. The start functions all end in the one that
 * takes both files, which first kills and forgets the previous child. Waiting, killing and the
 * running check share the record's reaped flag and exit code: whichever collects the status first
 * stores it, and later calls answer from there. The status can be collected once, so no other code
 * may wait for this child.
 */
#include "support/child-program.h"

#include <string>
#include <vector>

#include "support/windows-headers.h"

#if defined(_WIN32)
#include "platform/win32-child-process-command-line.h"
#include "platform/win32-child-process-start.h"

#include <iostream>
#endif

#if ! defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vexmora::test
{
namespace
{
// Cuts at the first equals sign, since a value may hold more: "A=b=c" gives "A". Windows entries
// that begin with an equals sign get an empty name, so they are normally kept.
juce::String nameOf (const juce::String& entry) { return entry.upToFirstOccurrenceOf ("=", false, false); }

// This process's environment without the names the extras set, then the extras.
juce::StringArray environmentWith (const juce::StringArray& extras)
{
    // Inherited entries of the same name are left out, not just followed by the extras, because a
    // lookup in the child may stop at the first match.
    juce::StringArray names;
    for (const auto& extra : extras)
        names.add (nameOf (extra));
    juce::StringArray environment;
#if defined(_WIN32)
    if (auto* inherited = ::GetEnvironmentStringsW())
    {
        // The block is a run of null-terminated strings closed by an empty one, so each step is
        // the length plus its terminator. Names are compared without case, as Windows does: an
        // extra PATH replaces an inherited Path.
        for (auto* entry = inherited; *entry != 0; entry += wcslen (entry) + 1)
            if (const juce::String text (entry); ! names.contains (nameOf (text), true))
                environment.add (text);
        ::FreeEnvironmentStringsW (inherited);
    }
#else
    for (char** e = environ; *e != nullptr; ++e)
        if (const auto text = juce::String::fromUTF8 (*e); ! names.contains (nameOf (text)))
            environment.add (text);
#endif
    environment.addArray (extras);
    return environment;
}

#if defined(_WIN32)
// The handle must be inheritable or the child could not write to it. The sharing flags let the
// test read the file while the child still has it open.
HANDLE openOutput (const juce::File& file)
{
    SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    return ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Called for each top-level window. The message is posted, not sent, so a hung child cannot block
// the test, and TRUE keeps the search going because a program may have several windows.
BOOL CALLBACK askToClose (HWND window, LPARAM pid)
{
    DWORD owner = 0;
    ::GetWindowThreadProcessId (window, &owner);
    if ((LPARAM) owner == pid)
        ::PostMessageW (window, WM_CLOSE, 0, 0);
    return TRUE;
}
#endif
} // namespace

// Destroying this record does not end the child, so kill() has to come before it is dropped.
struct ChildProgram::Process
{
    // Set once the exit status has been collected. On POSIX the system may then give the pid to
    // another process, so it must not be signalled or waited for again.
    bool reaped = false;
    int exitCode = -1;
#if defined(_WIN32)
    HANDLE handle = nullptr;
    DWORD pid = 0;
    ~Process()
    {
        if (handle != nullptr)
            ::CloseHandle (handle);
    }
#else
    pid_t pid = -1;
#endif
};

ChildProgram::ChildProgram() = default;
// Runs before the members are destroyed, so the child has ended by the time its folder object
// goes.
ChildProgram::~ChildProgram() { kill(); }

// The folder is made at the first need and kept for later starts, which write over the same file
// names.
juce::File ChildProgram::ownFile (const juce::String& name)
{
    if (ownFolder == nullptr)
        ownFolder = std::make_unique<TempFolder>();
    return ownFolder->path().getChildFile (name);
}

bool ChildProgram::start (const juce::StringArray& arguments, const juce::StringArray& extraEnvironment)
{
    const auto output = ownFile ("output.txt");
    return start (arguments, output, output, extraEnvironment);
}

bool ChildProgram::startApart (const juce::StringArray& arguments)
{
    return start (arguments, ownFile ("output.txt"), ownFile ("error.txt"));
}

bool ChildProgram::start (const juce::StringArray& arguments, const juce::File& output, const juce::File& error,
                          const juce::StringArray& extraEnvironment)
{
    // With the record cleared first, a start that fails below leaves started() false and
    // waitForExit() at -1, not the previous child's results.
    kill();
    process.reset();
    outFile = output;
    errFile = error;
    if (arguments.isEmpty())
        return false;
    const auto environment = environmentWith (extraEnvironment);
    // A shared file is opened once and used for both streams. Two separate openings would each
    // keep their own position and write over one another.
    const bool together = output == error;

#if defined(_WIN32)
    // Each entry ends with a null, and one more null closes the block.
    std::wstring block;
    for (const auto& entry : environment)
        block += std::wstring (entry.toWideCharPointer()) + L'\0';
    block += L'\0';
    // CreateProcessW takes one string and may write into it, hence the quoting of each argument
    // and the modifiable buffer.
    std::wstring commandLine;
    for (const auto& argument : arguments)
        commandLine += (commandLine.empty() ? L"" : L" ") + platform::win32::quotedArgument (argument.toWideCharPointer());

    HANDLE out = openOutput (output), err = together ? out : openOutput (error);
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info {};
    // The program's own rule for Wine's one transient start failure, and the code of a start that
    // still fails in the test's output, so that the failure names its cause.
    const unsigned long startError = platform::win32::startRetryingTransientError (
        [&]() -> unsigned long {
            return ::CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                                     &startup, &info)
                       ? 0
                       : ::GetLastError();
        },
        [] { ::Sleep (200); });
    // The child has its own copies by now. When both streams share one handle, the placeholder
    // keeps it from being closed twice.
    for (auto h : { out, together ? INVALID_HANDLE_VALUE : err })
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle (h);
    if (startError != 0)
    {
        std::cerr << "[child-program] " << arguments[0] << " did not start: CreateProcessW error " << startError << std::endl;
        return false;
    }
    ::CloseHandle (info.hThread);
    process = std::make_unique<Process>();
    process->handle = info.hProcess;
    process->pid = info.dwProcessId;
#else
    std::vector<std::string> environmentText, argumentText;
    for (const auto& entry : environment)
        environmentText.push_back (entry.toStdString());
    for (const auto& argument : arguments)
        argumentText.push_back (argument.toStdString());
    // Pointers are taken after the string vectors are complete: a vector that grows moves its
    // strings, which can leave earlier pointers dangling. Both lists must end with a null pointer.
    std::vector<char*> envp, argv;
    for (auto& e : environmentText)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    for (auto& a : argumentText)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added, so descriptor 1 is already the output file
    // when it is copied to 2.
    if (together)
        ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    else
        ::posix_spawn_file_actions_addopen (&actions, 2, error.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The path is used as given, with no search through PATH, and the error comes back as the
    // return value.
    const int failed = ::posix_spawn (&pid, argumentText[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy (&actions);
    if (failed != 0)
        return false;
    process = std::make_unique<Process>();
    process->pid = pid;
#endif
    return true;
}

// Stays true after the child has ended, until the next start.
bool ChildProgram::started() const { return process != nullptr; }

// A wait of no length, which also collects the exit status if the child has just ended.
bool ChildProgram::isRunning() { return waitForExit (0) == -2; }

void ChildProgram::terminate()
{
    if (process == nullptr || process->reaped)
        return;
#if defined(_WIN32)
    ::EnumWindows (askToClose, (LPARAM) process->pid);
#else
    ::kill (process->pid, SIGTERM);
#endif
}

// A held child still counts as running, and it acts on terminate() only once it is let go; kill()
// ends it even while held.
bool ChildProgram::hold (bool held)
{
    if (process == nullptr || process->reaped)
        return false;
#if defined(_WIN32)
    juce::ignoreUnused (held);
    return false;
#else
    return ::kill (process->pid, held ? SIGSTOP : SIGCONT) == 0;
#endif
}

int ChildProgram::waitForExit (int limitMs)
{
    if (process == nullptr)
        return -1;
    if (process->reaped)
        return process->exitCode;
#if defined(_WIN32)
    if (::WaitForSingleObject (process->handle, (DWORD) juce::jmax (0, limitMs)) != WAIT_OBJECT_0)
        return -2;
    DWORD code = 0;
    ::GetExitCodeProcess (process->handle, &code);
    process->exitCode = (int) code;
#else
    // A negative limit counts as 0.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, limitMs);
    for (;;)
    {
        int status = 0;
        // The status is asked for before the clock is read, so even a limit of 0 notices a child
        // that has ended. WNOHANG makes the call return at once while the child runs.
        if (::waitpid (process->pid, &status, WNOHANG) == process->pid)
        {
            // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137, which is killedExitCode.
            process->exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            break;
        }
        if (juce::Time::getMillisecondCounter() >= end)
            return -2;
        juce::Thread::sleep (10);
    }
#endif
    process->reaped = true;
    return process->exitCode;
}

void ChildProgram::kill()
{
    if (process == nullptr || process->reaped)
        return;
#if defined(_WIN32)
    ::TerminateProcess (process->handle, killedExitCode);
    ::WaitForSingleObject (process->handle, INFINITE);
    // Read back, not assumed: the child may have ended with its own code just before the call.
    DWORD code = 0;
    ::GetExitCodeProcess (process->handle, &code);
    process->exitCode = (int) code;
#else
    ::kill (process->pid, SIGKILL);
    // This wait has no limit, as SIGKILL cannot be caught or ignored. It also removes the ended
    // child from the process table.
    int status = 0;
    ::waitpid (process->pid, &status, 0);
    process->exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
#endif
    process->reaped = true;
}

juce::String ChildProgram::outputAtEnd (int limitMs)
{
    // The file is read after the child has ended, so its last writes are included. With nothing
    // started the wait gives -1 and there is nothing to kill.
    if (waitForExit (limitMs) == -2)
        kill();
    return output();
}
} // namespace vexmora::test
