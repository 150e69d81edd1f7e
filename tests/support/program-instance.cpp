#include "support/program-instance.h"

#include "platform/loopback-socket.h"
#include "support/built-program.h"
#include "support/test-support.h"

#include <string>
#include <vector>

#include "support/windows-headers.h"

#if ! defined(_WIN32)
 #include <csignal>
 #include <fcntl.h>
 #include <sys/wait.h>
 #include <unistd.h>
extern char** environ;
#endif

namespace vexmora::test
{
int findFreePortBase()
{
    return vexmora::platform::loopback::findFreePortRun (5);
}

#if defined(_WIN32)
struct ProgramInstance::Process
{
    HANDLE handle = nullptr;
    ~Process()
    {
        if (handle != nullptr)
            ::CloseHandle (handle);
    }
};

namespace
{
HANDLE openOutput (const juce::File& file)
{
    SECURITY_ATTRIBUTES inheritable { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    return ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL CALLBACK askToClose (HWND window, LPARAM pid)
{
    DWORD owner = 0;
    ::GetWindowThreadProcessId (window, &owner);
    if ((LPARAM) owner == pid)
        ::PostMessageW (window, WM_CLOSE, 0, 0);
    return TRUE;
}
} // namespace
#else
struct ProgramInstance::Process
{
};
#endif

ProgramInstance::ProgramInstance (const juce::File& scratch, int portBase, juce::StringArray extraEnvironment, juce::StringArray arguments)
    : errFile (scratch.getChildFile ("stderr.txt")), outFile (scratch.getChildFile ("stdout.txt")), ports (portBase)
{
    scratch.createDirectory();
    extraEnvironment.add ("VEXMORA_PORT_BASE=" + juce::String (portBase));
    extraEnvironment.add ("VEXMORA_INSTANCE=test-" + juce::String (portBase) + "-" + juce::String (currentProcessId()));

#if defined(_WIN32)
    // The environment block: this process's, then the extras (a later name wins when Windows reads it,
    // so the extras replace earlier copies by being removed from the inherited part first).
    juce::StringArray names;
    for (const auto& extra : extraEnvironment)
        names.add (extra.upToFirstOccurrenceOf ("=", false, false).toUpperCase());
    std::wstring block;
    if (auto* inherited = ::GetEnvironmentStringsW())
    {
        for (auto* entry = inherited; *entry != 0; entry += wcslen (entry) + 1)
        {
            const juce::String text (entry);
            if (! names.contains (text.upToFirstOccurrenceOf ("=", false, false).toUpperCase()))
                block += std::wstring (entry) + L'\0';
        }
        ::FreeEnvironmentStringsW (inherited);
    }
    for (const auto& extra : extraEnvironment)
        block += std::wstring (extra.toWideCharPointer()) + L'\0';
    block += L'\0';

    HANDLE err = openOutput (errFile), out = openOutput (outFile);
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring commandLine = L"\"" + std::wstring (builtProgram().getFullPathName().toWideCharPointer()) + L"\"";
    for (const auto& argument : arguments)
        commandLine += L" " + std::wstring (argument.toWideCharPointer()); // plain words: no quoting needed
    PROCESS_INFORMATION info {};
    if (::CreateProcessW (builtProgram().getFullPathName().toWideCharPointer(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info))
    {
        ::CloseHandle (info.hThread);
        process = std::make_shared<Process>();
        process->handle = info.hProcess;
        pid = (int) info.dwProcessId;
    }
    for (auto h : { err, out })
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle (h);
#else
    // Everything the child needs is made before fork: it only redirects and executes.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back (*e);
    for (const auto& extra : extraEnvironment)
        environment.push_back (extra.toStdString());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    const auto program = builtProgram().getFullPathName().toStdString();
    const auto errPath = errFile.getFullPathName().toStdString();
    const auto outPath = outFile.getFullPathName().toStdString();
    std::vector<std::string> argumentText { "Vexmora" };
    for (const auto& argument : arguments)
        argumentText.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& a : argumentText)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid = ::fork();
    if (pid == 0)
    {
        const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            ::dup2 (err, 2);
        if (out >= 0)
            ::dup2 (out, 1);
        ::execve (program.c_str(), argv.data(), envp.data());
        ::_exit (127);
    }
#endif
}

ProgramInstance::~ProgramInstance()
{
    if (pid > 0 && ! reaped)
    {
#if defined(_WIN32)
        ::TerminateProcess (process->handle, killedExitCode);
        ::WaitForSingleObject (process->handle, INFINITE);
#else
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
#endif
    }
}

juce::File ProgramInstance::logFile() const
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Vexmora/diagnostics/vexmora.log");
}

bool ProgramInstance::waitForLog (const juce::String& fragment, int limitMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! log().contains (fragment))
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

void ProgramInstance::terminate()
{
    if (pid <= 0 || reaped)
        return;
#if defined(_WIN32)
    ::EnumWindows (askToClose, (LPARAM) pid);
#else
    ::kill (pid, SIGTERM);
#endif
}

int ProgramInstance::waitForExit (int limitMs)
{
    if (pid <= 0)
        return -1;
#if defined(_WIN32)
    if (! reaped && ::WaitForSingleObject (process->handle, (DWORD) juce::jmax (0, limitMs)) != WAIT_OBJECT_0)
        return -2;
    reaped = true;
    DWORD code = 0;
    ::GetExitCodeProcess (process->handle, &code);
    return (int) code;
#else
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    for (;;)
    {
        int status = 0;
        const pid_t done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
        {
            reaped = true;
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        if (juce::Time::getMillisecondCounter() > end)
            return -2;
        juce::Thread::sleep (10);
    }
#endif
}
} // namespace vexmora::test
