#include "platform/system-tray.h"
#include "support/built-program.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using vexmora::test::builtProgram;
using vexmora::test::runToEnd;
using vexmora::test::ScopedHome;

// The real program on its fixed ports and its single-instance lock: this test program runs
// alone (see CMakeLists.txt), never beside another start of the program.
TEST (SingleInstance, ASecondOrdinaryStartEndsAtOnceAndTheFirstQuitsOnSigterm)
{
    ScopedHome home;
    auto log = home.musicFolder().getChildFile ("Vexmora/diagnostics/vexmora.log");

    pid_t first = ::fork();
    ASSERT_GE (first, 0);
    if (first == 0)
    {
        ::execl (builtProgram().getFullPathName().toRawUTF8(), "Vexmora", (char*) nullptr);
        ::_exit (127);
    }

    for (int i = 0; i < 200 && ! log.loadFileAsString().contains ("started"); ++i)
        juce::Thread::sleep (50);
    ASSERT_TRUE (log.loadFileAsString().contains ("started")) << "the first instance did not start";

    // Without a notification area (Xvfb) the program says so once and shows its window instead.
    if (! vexmora::platform::systemTrayAvailable())
    {
        EXPECT_TRUE (log.loadFileAsString().contains ("No system tray on this desktop: Vexmora runs without a tray icon and shows its window."));
    }

    EXPECT_EQ (runToEnd ({ builtProgram().getFullPathName() }), 0);
    EXPECT_EQ (log.loadFileAsString().indexOf ("started"), log.loadFileAsString().lastIndexOf ("started"));

    ::kill (first, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i)
    {
        done = ::waitpid (first, &status, WNOHANG);
        if (done == 0)
            juce::Thread::sleep (50);
    }
    if (done == 0)
    {
        ::kill (first, SIGKILL);
        ::waitpid (first, &status, 0);
        FAIL() << "the first instance did not quit on SIGTERM";
    }
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    EXPECT_TRUE (log.loadFileAsString().contains ("Vexmora stopped."));
}
