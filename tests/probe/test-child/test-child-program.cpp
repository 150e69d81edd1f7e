// A small program the child-process and probe tests start in place of real programs, the same on
// Linux and Windows. Its arguments are actions, done in order:
//   out TEXT       TEXT on standard output          line TEXT   TEXT and a line feed
//   err TEXT       TEXT and a line feed on standard error
//   lines N        "line 0" to "line N-1", one a line
//   args ...       each further argument, each followed by a zero byte (ends the actions)
//   copy-input     standard input to standard output, up to its end
//   sleep MS       waits
//   crash          an access violation (SIGSEGV here, 0xC0000005 on Windows)
//   abort          abort (SIGABRT here; on Windows a fail-fast exit, 0xC0000409)
//   breakpoint     a breakpoint nothing handles (SIGTRAP here, 0x80000003 on Windows)
//   exit CODE      ends with the code (without one the program ends with 0)
//   helper MS      starts a second copy of this program that sleeps MS while it holds this
//                  one's standard output, and prints its process id and a line feed
//   cd FOLDER      makes FOLDER the working folder
//   leave-group FILE  moves into its starter's process group (so the group it was started in is
//                  empty; on Windows a job cannot be left, so nothing moves) and writes its
//                  process id into FILE
//   first-run-exits FILE  when FILE does not exist: makes it and ends with 1 (a process the
//                  system ended early); else goes on
//   run FILE PROGRAM ARGS...   runs PROGRAM with ARGS, its standard error into FILE, its standard
//                  output this one's; ends with its exit code (ends the actions)
// When a file named like the program plus ".script" lies beside it, the actions come from there
// instead, one a line ("line TEXT"), with "$1" standing for the first argument: such a copy
// stands in for a program that is started with arguments of its own (the probe). A first
// argument "--actions" takes the actions from the arguments even then.
// Output is written unbuffered and as bytes (no line-end translation on Windows).
#include "platform/win32-child-process-command-line.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace
{
// Exit code for an action this program does not know: no test case expects it.
constexpr int badActions = 70;

using Arguments = std::vector<std::string>;

void write (std::FILE* stream, const std::string& bytes)
{
    std::fwrite (bytes.data(), 1, bytes.size(), stream);
    std::fflush (stream);
}

int fail (const std::string& why)
{
    write (stderr, "test child: " + why + "\n");
    return badActions;
}

// Read through a pointer the compiler cannot see to be null, so the store is really made.
int* volatile nowhere = nullptr;

#if defined(_WIN32)
std::wstring wide (const std::string& text)
{
    const int length = ::MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0);
    std::wstring result ((size_t) length, L'\0');
    ::MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), length);
    return result;
}

std::string utf8 (const wchar_t* text)
{
    const int length = ::WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result ((size_t) std::max (length - 1, 0), '\0');
    ::WideCharToMultiByte (CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    return result;
}

// The arguments as UTF-8 (main's own are in the ANSI code page), the program's name first.
Arguments programArguments (int, char**)
{
    Arguments arguments;
    int count = 0;
    if (auto** list = ::CommandLineToArgvW (::GetCommandLineW(), &count))
    {
        for (int i = 0; i < count; ++i)
            arguments.push_back (utf8 (list[i]));
        ::LocalFree (list);
    }
    return arguments;
}

std::string ownPath()
{
    wchar_t path[32768];
    const auto length = ::GetModuleFileNameW (nullptr, path, 32768);
    path[length < 32768 ? length : 32767] = 0;
    return utf8 (path);
}

// Wine ignores the job's "die on unhandled exception" limit and starts its debugger instead,
// whose crash dialog nobody answers here: under Wine this program ends a crash itself, as the
// limit would, with the exception's code. On Windows the runner's job does it.
void endCrashesAsTheJobWouldUnderWine()
{
    const auto ntdll = ::GetModuleHandleW (L"ntdll.dll");
    if (ntdll == nullptr || ::GetProcAddress (ntdll, "wine_get_version") == nullptr)
        return;
    ::SetUnhandledExceptionFilter ([] (EXCEPTION_POINTERS* exception) -> LONG {
        ::TerminateProcess (::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
}

int ownId()
{
    return (int) ::GetCurrentProcessId();
}

bool leaveGroup()
{
    return true;
}

void prepareTheProcess()
{
    endCrashesAsTheJobWouldUnderWine();
    ::_setmode (::_fileno (stdin), _O_BINARY);
    ::_setmode (::_fileno (stdout), _O_BINARY);
    ::_setmode (::_fileno (stderr), _O_BINARY);
}

[[noreturn]] void abortNow()
{
    // What current C runtimes' abort does: a fail-fast exit, no handler, no dialog, the crash code
    // (the compiler here has no intrinsic for it).
    __asm__ volatile("int $0x29"
                     :
                     : "c"(FAST_FAIL_FATAL_APP_EXIT));
    __builtin_unreachable();
}

// Starts arguments[0]; standard output is this process's, standard error the given handle (or
// this process's). The child's process id and handle, or -1.
int start (const Arguments& arguments, HANDLE standardError, HANDLE& process)
{
    std::wstring commandLine;
    for (const auto& a : arguments)
        commandLine += (commandLine.empty() ? L"" : L" ") + vexmora::platform::win32::quotedArgument (wide (a));
    HANDLE shared[] = { ::GetStdHandle (STD_INPUT_HANDLE), ::GetStdHandle (STD_OUTPUT_HANDLE), standardError };
    for (auto h : shared)
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            ::SetHandleInformation (h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = shared[0];
    startup.hStdOutput = shared[1];
    startup.hStdError = shared[2];
    PROCESS_INFORMATION info {};
    const auto program = wide (arguments[0]);
    if (! ::CreateProcessW (program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return -1;
    ::CloseHandle (info.hThread);
    process = info.hProcess;
    return (int) info.dwProcessId;
}

int startHelper (const Arguments& arguments)
{
    HANDLE process = nullptr;
    const int pid = start (arguments, ::GetStdHandle (STD_ERROR_HANDLE), process);
    if (process != nullptr)
        ::CloseHandle (process);
    return pid;
}

int runWithErrorsInto (const std::string& errorFile, const Arguments& arguments)
{
    SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE errors = ::CreateFileW (wide (errorFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (errors == INVALID_HANDLE_VALUE)
        return fail ("cannot write " + errorFile);
    HANDLE process = nullptr;
    const int pid = start (arguments, errors, process);
    ::CloseHandle (errors);
    if (pid < 0)
        return fail ("cannot start " + arguments[0]);
    ::WaitForSingleObject (process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess (process, &code);
    ::CloseHandle (process);
    ::ExitProcess (code); // a crash code passes through as it came
}
#else
Arguments programArguments (int argc, char** argv)
{
    return Arguments (argv, argv + argc);
}

std::string ownPath()
{
    return std::filesystem::read_symlink ("/proc/self/exe").string();
}

int ownId()
{
    return (int) ::getpid();
}

bool leaveGroup()
{
    return ::setpgid (0, ::getpgid (::getppid())) == 0;
}

void prepareTheProcess() {}

[[noreturn]] void abortNow()
{
    std::abort();
}

// Starts arguments[0] in this process's group; standard error goes to errorFile when one is
// given. The child's process id, or -1.
int start (const Arguments& arguments, const std::string& errorFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (! errorFile.empty())
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    return error == 0 ? (int) pid : -1;
}

int startHelper (const Arguments& arguments)
{
    return start (arguments, {});
}

int runWithErrorsInto (const std::string& errorFile, const Arguments& arguments)
{
    const int pid = start (arguments, errorFile);
    if (pid < 0)
        return fail ("cannot start " + arguments[0]);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
    {
    }
    if (WIFSIGNALED (status))
    {
        std::signal (WTERMSIG (status), SIG_DFL);
        std::raise (WTERMSIG (status)); // passes the crash on as it came
    }
    return WEXITSTATUS (status);
}
#endif

// The lines of the script beside the program, each split into its action and its text, with
// "$1" replaced by the first argument.
bool readScript (const std::string& file, const std::string& firstArgument, Arguments& actions)
{
    std::ifstream in (file, std::ios::binary);
    if (! in)
        return false;
    std::string line;
    while (std::getline (in, line))
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        for (size_t at = line.find ("$1"); at != std::string::npos; at = line.find ("$1", at + firstArgument.size()))
            line.replace (at, 2, firstArgument);
        const auto space = line.find (' ');
        actions.push_back (line.substr (0, space));
        if (space != std::string::npos)
            actions.push_back (line.substr (space + 1));
        else if (actions.back() != "crash" && actions.back() != "breakpoint" && actions.back() != "abort" && actions.back() != "copy-input")
            actions.push_back ({});
    }
    return true;
}

int perform (const Arguments& actions)
{
    for (size_t i = 0; i < actions.size(); ++i)
    {
        const auto& action = actions[i];
        const auto operand = [&]() -> const std::string* { return i + 1 < actions.size() ? &actions[++i] : nullptr; };

        if (action == "crash")
            *nowhere = 1;
        else if (action == "breakpoint")
            __asm__ volatile("int3");
        else if (action == "abort")
            abortNow();
        else if (action == "copy-input")
        {
            char buffer[4096];
            for (size_t got; (got = std::fread (buffer, 1, sizeof (buffer), stdin)) > 0;)
                write (stdout, std::string (buffer, got));
        }
        else if (action == "args")
        {
            for (++i; i < actions.size(); ++i)
                write (stdout, actions[i] + '\0');
        }
        else if (action == "run")
        {
            if (i + 2 >= actions.size())
                return fail ("run needs a file and a program");
            return runWithErrorsInto (actions[i + 1], Arguments (actions.begin() + (long) i + 2, actions.end()));
        }
        else if (const auto* text = operand())
        {
            if (action == "out")
                write (stdout, *text);
            else if (action == "line")
                write (stdout, *text + "\n");
            else if (action == "err")
                write (stderr, *text + "\n");
            else if (action == "lines")
            {
                std::string all;
                for (int n = 0, count = std::atoi (text->c_str()); n < count; ++n)
                    all += "line " + std::to_string (n) + "\n";
                write (stdout, all);
            }
            else if (action == "sleep")
                std::this_thread::sleep_for (std::chrono::milliseconds (std::atoi (text->c_str())));
            else if (action == "exit")
                return std::atoi (text->c_str());
            else if (action == "helper")
            {
                const int pid = startHelper ({ ownPath(), "--actions", "sleep", *text });
                if (pid < 0)
                    return fail ("cannot start a helper");
                write (stdout, std::to_string (pid) + "\n");
            }
            else if (action == "leave-group")
            {
                if (! leaveGroup())
                    return fail ("cannot leave the process group");
                std::ofstream (std::filesystem::u8path (*text), std::ios::binary) << ownId();
            }
            else if (action == "first-run-exits")
            {
                // The first run makes the file and ends with 1 at once, as a process the system
                // ended before its code ran; later runs go on.
                if (! std::filesystem::exists (std::filesystem::u8path (*text)))
                {
                    std::ofstream (std::filesystem::u8path (*text), std::ios::binary) << ownId();
                    return 1;
                }
            }
            else if (action == "cd")
            {
                std::error_code error;
                std::filesystem::current_path (std::filesystem::u8path (*text), error);
                if (error)
                    return fail ("cannot enter " + *text);
            }
            else
                return fail ("unknown action " + action);
        }
        else if (action == "out" || action == "line" || action == "err" || action == "lines" || action == "sleep"
                 || action == "exit" || action == "helper" || action == "cd" || action == "leave-group" || action == "first-run-exits")
            return fail (action + " needs an operand");
        else
            return fail ("unknown action " + action);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    prepareTheProcess();
    const auto arguments = programArguments (argc, argv);
    if (arguments.size() > 1 && arguments[1] == "--actions")
        return perform (Arguments (arguments.begin() + 2, arguments.end()));

    Arguments actions;
    if (readScript (ownPath() + ".script", arguments.size() > 1 ? arguments[1] : std::string(), actions))
        return perform (actions);
    return perform (Arguments (arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
}
