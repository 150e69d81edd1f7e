#pragma once

// Thread rules that the code checks, not only states. A function that may run only on the
// message thread starts with VEXMORA_ASSERT_MESSAGE_THREAD(); a call from any other thread
// prints the function's name and ends the program, so a wrong-thread call shows up in the
// first test that makes it instead of as a rare race. The check is on unless the build
// turns VEXMORA_THREAD_CHECKS off.
namespace vexmora::platform
{
// True on JUCE's message thread (false when there is no message manager).
bool isMessageThread();

// Prints "<function> must run on the message thread" and aborts.
[[noreturn]] void failMessageThreadCheck (const char* function);
} // namespace vexmora::platform

#if VEXMORA_THREAD_CHECKS
#define VEXMORA_ASSERT_MESSAGE_THREAD() \
    do \
    { \
        if (! ::vexmora::platform::isMessageThread()) \
            ::vexmora::platform::failMessageThreadCheck (__func__); \
    } while (false)
#else
#define VEXMORA_ASSERT_MESSAGE_THREAD() \
    do \
    { \
    } while (false)
#endif
