/*
 * Provokes an X protocol error on purpose and checks that it raises a counter by one while the
 * process keeps running. Xlib is loaded at run time, and the error comes from asking for the tree
 * of a window already destroyed. The code is compiled on Linux only, and the test skips itself
 * where no display opens.
 */
#include "platform/window-system-errors.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#if JUCE_LINUX
namespace
{
// A protocol error (a question about a window that has gone) is counted and the program goes on,
// as it does in the programs under JUCE's own handler; X's default handler would end it.
TEST (WindowSystemErrors, AnErrorIsCountedAndTheProgramGoesOn)
{
    juce::DynamicLibrary x11;
    ASSERT_TRUE (x11.open ("libX11.so.6"));
    using Window = unsigned long;
    // The casts have to match Xlib's C signatures by hand, as the compiler cannot check them.
    const auto openDisplay = (void* (*) (const char*) ) x11.getFunction ("XOpenDisplay");
    const auto rootWindow = (Window (*) (void*)) x11.getFunction ("XDefaultRootWindow");
    const auto createWindow = (Window (*) (void*, Window, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long))
                                  x11.getFunction ("XCreateSimpleWindow");
    const auto destroyWindow = (int (*) (void*, Window)) x11.getFunction ("XDestroyWindow");
    const auto queryTree = (int (*) (void*, Window, Window*, Window*, Window**, unsigned*)) x11.getFunction ("XQueryTree");
    const auto sync = (int (*) (void*, int)) x11.getFunction ("XSync");
    const auto closeDisplay = (int (*) (void*)) x11.getFunction ("XCloseDisplay");
    ASSERT_TRUE (openDisplay && rootWindow && createWindow && destroyWindow && queryTree && sync && closeDisplay);
    auto* display = openDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    vexmora::platform::keepWindowSystemErrorsNonFatal();
    const auto gone = createWindow (display, rootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    destroyWindow (display, gone);
    // Xlib buffers requests; this round trip makes sure the window is gone, and earlier errors
    // counted, before the counter is read.
    sync (display, 0);
    const int before = vexmora::platform::windowSystemErrorsSeen();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    EXPECT_EQ (0, queryTree (display, gone, &root, &parent, &children, &count));
    sync (display, 0);
    EXPECT_EQ (before + 1, vexmora::platform::windowSystemErrorsSeen());
    closeDisplay (display);
}
} // namespace
#endif
