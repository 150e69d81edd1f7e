/*
 * Wraps a pthread mutex set up as recursive and priority-inheriting; a thread that locks it
 * several times must unlock it as often.
 */
#include "platform/realtime-mutex.h"

#include <ctime>

namespace vexmora::platform
{
RealtimeMutex::RealtimeMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init (&attributes);
    pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init (&mutex, &attributes);
    pthread_mutexattr_destroy (&attributes);
}

RealtimeMutex::~RealtimeMutex() { pthread_mutex_destroy (&mutex); }

void RealtimeMutex::lock() { pthread_mutex_lock (&mutex); }
void RealtimeMutex::unlock() { pthread_mutex_unlock (&mutex); }
bool RealtimeMutex::try_lock() { return pthread_mutex_trylock (&mutex) == 0; }

bool RealtimeMutex::tryLockFor (int microseconds)
{
    // Trying first takes a free mutex without reading the clock.
    if (pthread_mutex_trylock (&mutex) == 0)
        return true;
    // A priority-inheriting mutex times out against the real-time clock.
    timespec until {};
    clock_gettime (CLOCK_REALTIME, &until);
    until.tv_nsec += (long) microseconds * 1000L;
    // Carries whole seconds over, since a nanosecond field of 1000000000 or more is rejected as
    // invalid: 900000000 plus 200000 microseconds becomes one more second and 100000000.
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    return pthread_mutex_timedlock (&mutex, &until) == 0;
}
} // namespace vexmora::platform
