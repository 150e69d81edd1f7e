/*
 * Asks JUCE which thread is current, and ends the process with a message when a caller's check
 * fails.
 */
#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace vexmora::platform
{
bool isMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

void failMessageThreadCheck (const char* function)
{
    std::fprintf (stderr, "Vexmora: %s must run on the message thread\n", function);
    // abort need not flush open streams.
    std::fflush (stderr);
    std::abort();
}
} // namespace vexmora::platform
