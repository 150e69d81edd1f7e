#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/window-system-errors.h"
#include "platform/window-system.h"

#if defined(__SANITIZE_ADDRESS__)
// A failed module load (a fake plug-in's code file is no library) leaves the C library's error
// message in a thread slot the leak checker does not always scan; many modules loaded and
// unloaded in one process grow the C library's thread-local vector the same way, and the
// loader keeps a loaded module's list of dependencies past its unloading. The C library's, not
// ours (named by the loader's own functions, where a stack unwound by frame pointers ends).
// No table of the suppressions used: tests read the programs' output.
extern "C" const char* __asan_default_options()
{
    return "print_suppressions=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    // JUCE's check for the X server's shared-memory extension leaves what libXext allocated for
    // it behind: seen where Xvfb offers the extension. A stack unwound by frame pointers ends in
    // libXext, so that is the name matched (the sanitized programs keep libXext loaded).
    return "leak:_dlerror_run\nleak:_dl_exception_create\nleak:_dl_resize_dtv\nleak:_dl_map_object_deps\nleak:isShmAvailable\nleak:libXext.so\nleak:VocAlign.so\nleak:VocAlign6Pro.so\nleak:StandinAraEditor.so\n";
}
#endif

// Every test program runs with JUCE initialised on its main thread, which is the message thread.
// Its window system's protocol errors are not fatal, as in the programs (JUCE's own handler
// there): a window that goes while another test's or a plug-in's code asks about it, on the one
// display a pass shares, ended a test program with X's default handler.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    vexmora::platform::prepareWindowSystem();
    juce::ScopedJuceInitialiser_GUI juce;
    vexmora::platform::keepWindowSystemErrorsNonFatal();
    return RUN_ALL_TESTS();
}
