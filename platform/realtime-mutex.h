#pragma once

#include <pthread.h>

namespace vexmora::platform
{
// A recursive mutex that a real-time thread may wait on for a bounded time: while it waits, the
// holder runs at the waiter's priority (priority inheritance), so a holder that was preempted
// in the middle of a short hold finishes it at once instead of whenever it is scheduled again.
// POSIX threads on both systems (winpthreads on Windows, which has no priority inheritance:
// there the bounded wait is the only guard).
// Uncontended locking stays in user space. Any thread; lock/unlock/try_lock make it usable with
// std::lock_guard and std::unique_lock.
class RealtimeMutex
{
public:
    RealtimeMutex();
    ~RealtimeMutex();
    RealtimeMutex (const RealtimeMutex&) = delete;
    RealtimeMutex& operator= (const RealtimeMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();
    // Waits at most `microseconds` for the mutex; false when it stayed busy.
    bool tryLockFor (int microseconds);

private:
    pthread_mutex_t mutex;
};
} // namespace vexmora::platform
