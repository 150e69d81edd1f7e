#include "platform/pro-audio-scope.h"

#include <juce_core/juce_core.h>

#include <pthread.h>
#include <sched.h>

namespace vexmora::platform
{
// A real-time priority a little above the lowest, the nearest thing to the Windows class.
ProAudioScope::ProAudioScope()
{
    int previousPolicy = 0;
    sched_param current {};
    if (pthread_getschedparam (pthread_self(), &previousPolicy, &current) != 0)
        return;
    saved[0] = previousPolicy;
    saved[1] = current.sched_priority;

    sched_param wanted {};
    wanted.sched_priority = juce::jmax (1, sched_get_priority_min (SCHED_FIFO) + 10);
    wasEntered = pthread_setschedparam (pthread_self(), SCHED_FIFO, &wanted) == 0;
}

ProAudioScope::~ProAudioScope()
{
    if (! wasEntered)
        return;
    sched_param previous {};
    previous.sched_priority = (int) saved[1];
    pthread_setschedparam (pthread_self(), (int) saved[0], &previous);
}
} // namespace vexmora::platform
