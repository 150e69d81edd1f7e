#include "platform/system-tray.h"
#include "support/built-program.h"
#include "support/program-instance.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using vexmora::test::ProgramInstance;
using vexmora::test::ScopedHome;
using vexmora::test::TempFolder;

// Two ordinary starts under one single-instance lock of their own (and ports of their own, so a
// running Vexmora disturbs nothing): the second, a start by the user, ends at once with 0 and
// brings the first one's window to the front; the first quits on SIGTERM.
TEST (SingleInstance, ASecondOrdinaryStartEndsAtOnceAndTheFirstQuitsOnSigterm)
{
    ScopedHome home;
    TempFolder scratch;
    const int ports = vexmora::test::findFreePortBase();
    ASSERT_NE (ports, 0);

    ProgramInstance first (scratch / "first", ports);
    ASSERT_TRUE (first.waitForLog ("started")) << "the first instance did not start: " << first.standardError();
    // Without a notification area (Xvfb) the program says so once and shows its window instead.
    if (! vexmora::platform::systemTrayAvailable())
    {
        EXPECT_TRUE (first.waitForLog ("No system tray on this desktop: Vexmora runs without a tray icon and shows its window."));
    }

    // The same instance name: the same lock.
    ProgramInstance second (scratch / "second", ports, {}, { "--started-by-user" });
    EXPECT_EQ (second.waitForExit (vexmora::test::generousWaitMs), 0);
    EXPECT_TRUE (second.standardOutput().contains ("Vexmora is already running; its window comes to the front.")) << second.standardOutput();
    EXPECT_TRUE (first.waitForLog ("Vexmora was started again: its window comes to the front."));
    EXPECT_EQ (first.log().indexOf (" started;"), first.log().lastIndexOf (" started;"));

    first.terminate();
    EXPECT_EQ (first.waitForExit (vexmora::test::generousWaitMs), 0) << "the first instance did not quit on SIGTERM";
    EXPECT_TRUE (first.log().contains ("Vexmora stopped."));
}
