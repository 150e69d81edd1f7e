#include "support/program-instance.h"

#include "platform/loopback-socket.h"
#include "support/built-program.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vexmora::test
{
int findFreePortBase()
{
    return vexmora::platform::loopback::findFreePortRun (5);
}

ProgramInstance::ProgramInstance (const juce::File& scratch, int portBase, juce::StringArray extraEnvironment)
    : errFile (scratch.getChildFile ("stderr.txt")), outFile (scratch.getChildFile ("stdout.txt")), ports (portBase)
{
    scratch.createDirectory();
    extraEnvironment.add ("VEXMORA_PORT_BASE=" + juce::String (portBase));
    extraEnvironment.add ("VEXMORA_INSTANCE=test-" + juce::String (portBase) + "-" + juce::String (::getpid()));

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

    pid = ::fork();
    if (pid == 0)
    {
        const int err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            ::dup2 (err, 2);
        if (out >= 0)
            ::dup2 (out, 1);
        char* argv[] = { const_cast<char*> ("Vexmora"), nullptr };
        ::execve (program.c_str(), argv, envp.data());
        ::_exit (127);
    }
}

ProgramInstance::~ProgramInstance()
{
    if (pid > 0 && ! reaped)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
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
    if (pid > 0 && ! reaped)
        ::kill (pid, SIGTERM);
}

int ProgramInstance::waitForExit (int limitMs)
{
    if (pid <= 0)
        return -1;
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
}
} // namespace vexmora::test
