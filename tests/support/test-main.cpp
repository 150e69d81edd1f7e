#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/window-system.h"

#if defined(__SANITIZE_ADDRESS__)
// A failed module load (a fake plug-in's code file is no library) leaves the C library's error
// message in a thread slot the leak checker does not always scan; many modules loaded and
// unloaded in one process grow the C library's thread-local vector the same way. The C
// library's, not ours.
// Full stacks for allocations: an allocation made by a library JUCE has since unloaded has a
// fast-unwound stack that ends in an unknown module, which no suppression can name.
// No table of the suppressions used: tests read the programs' output.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0:print_suppressions=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    // JUCE's check for the X server's shared-memory extension leaves libXext's record of the
    // display behind (libXext is loaded and unloaded by JUCE): seen where Xvfb offers the extension.
    return "leak:_dlerror_run\nleak:_dl_exception_create\nleak:_dl_resize_dtv\nleak:isShmAvailable\nleak:VocAlign.so\nleak:VocAlign6Pro.so\nleak:StandinAraEditor.so\n";
}
#endif

// Every test program runs with JUCE initialised on its main thread, which is the message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    vexmora::platform::prepareWindowSystem();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
