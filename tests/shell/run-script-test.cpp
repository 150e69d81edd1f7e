// The README's run command ends Vexmora through its own quit path on Ctrl+C: the terminal sends
// SIGINT to its whole foreground process group (the script, xvfb-run, Xvfb and Vexmora).
#include "support/built-program.h"
#include "support/program-instance.h"
#include "support/test-support.h"
#include "unused-display.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// How the script was started: from a terminal, in the foreground, or in the background by a shell
// without job control, which starts it with SIGINT ignored (a user then sends it kill -INT).
enum class Start
{
    foreground,
    backgroundWithoutJobControl
};

// Runs the script with DISPLAY set to the given value (unset when empty), presses Ctrl+C once
// Vexmora has started, and checks that it ended through its quit path.
void startAndPressCtrlC (const std::string& display, Start start = Start::foreground)
{
    vexmora::test::ScopedHome home;
    const int ports = vexmora::test::findFreePortBase();
    ASSERT_NE (ports, 0);
    const auto log = home.musicFolder().getChildFile ("Vexmora/diagnostics/vexmora.log");

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("DISPLAY=", 0) != 0)
            environment.emplace_back (*e);
    if (! display.empty())
        environment.push_back ("DISPLAY=" + display);
    environment.push_back ("VEXMORA_PORT_BASE=" + std::to_string (ports));
    environment.push_back ("VEXMORA_INSTANCE=run-script-" + std::to_string (::getpid()));
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    const std::string script = juce::File (VEXMORA_SOURCE_DIR).getChildFile ("scripts/start-vexmora").getFullPathName().toStdString();
    const std::string program = vexmora::test::builtProgram().getFullPathName().toStdString();

    const pid_t shell = ::fork();
    ASSERT_GE (shell, 0);
    if (shell == 0)
    {
        ::setpgid (0, 0); // a foreground group of its own, as a terminal gives a command
        if (start == Start::backgroundWithoutJobControl)
            ::signal (SIGINT, SIG_IGN); // as bash leaves it for "script &"
        char* argv[] = { const_cast<char*> ("bash"), const_cast<char*> (script.c_str()), const_cast<char*> (program.c_str()), nullptr };
        ::execve ("/bin/bash", argv, envp.data());
        ::_exit (127);
    }
    ::setpgid (shell, shell);

    for (int i = 0; i < 400 && ! log.loadFileAsString().contains ("started"); ++i)
        juce::Thread::sleep (50);
    const bool started = log.loadFileAsString().contains ("started");

    ::kill (-shell, SIGINT); // Ctrl+C
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && done == 0; ++i)
    {
        done = ::waitpid (shell, &status, WNOHANG);
        if (done == 0)
            juce::Thread::sleep (50);
    }
    if (done == 0)
    {
        ::kill (-shell, SIGKILL);
        ::waitpid (shell, &status, 0);
    }
    ASSERT_TRUE (started) << "Vexmora did not start under the script";
    ASSERT_NE (done, 0) << "the script did not end after Ctrl+C";
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    EXPECT_TRUE (log.loadFileAsString().contains ("Vexmora stopped.")) << log.loadFileAsString();
}
} // namespace

// Without a display, as on a server, and with one that does not answer: the script starts Xvfb
// through xvfb-run.
TEST (RunScript, CtrlCEndsVexmoraThroughItsQuitPath)
{
    startAndPressCtrlC ({});
}

TEST (RunScript, ADisplayThatDoesNotAnswerGetsAVirtualOne)
{
    startAndPressCtrlC (unusedDisplay().toStdString());
}

TEST (RunScript, StartedInTheBackgroundItStillForwardsSigint)
{
    startAndPressCtrlC ({}, Start::backgroundWithoutJobControl);
}
