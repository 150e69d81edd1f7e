/*
 * Checks that usableCpuCount() follows the affinity in force when it is called. Both variants take
 * the CPUs allowed at the start, narrow them to one and then two, and compare the count; Windows
 * narrows the whole process, other systems a single thread.
 */
#include "platform/cpu-set.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/windows-headers.h"

#if ! defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

namespace
{
#if defined(_WIN32)
// The count follows the process's affinity mask (what `start /affinity` leaves), not the machine's CPUs.
TEST (CpuSet, CountsTheProcessorsTheProcessMayRunOn)
{
    const int all = vexmora::platform::usableCpuCount();
    EXPECT_GE (all, 1);
    EXPECT_LE (all, (int) std::thread::hardware_concurrency());

    DWORD_PTR own = 0, system = 0;
    ASSERT_TRUE (::GetProcessAffinityMask (::GetCurrentProcess(), &own, &system));
    for (const int wanted : { 1, 2 })
    {
        DWORD_PTR fewer = 0;
        int taken = 0;
        // Takes the lowest allowed CPUs: with own = 0b1010, wanted 1 gives 0b0010 and wanted 2
        // gives 0b1010.
        for (int cpu = 0; cpu < (int) sizeof (DWORD_PTR) * 8 && taken < wanted; ++cpu)
            if ((own >> cpu) & 1u)
            {
                fewer |= (DWORD_PTR) 1 << cpu;
                ++taken;
            }
        // A process held to one CPU cannot be narrowed to two, so that case is skipped.
        if (taken < wanted)
            continue;
        ASSERT_TRUE (::SetProcessAffinityMask (::GetCurrentProcess(), fewer));
        // The count is kept and checked after the full mask is back, since the mask applies to the
        // whole process.
        const int seen = vexmora::platform::usableCpuCount();
        ::SetProcessAffinityMask (::GetCurrentProcess(), own);
        EXPECT_EQ (seen, wanted);
    }
}
#else
// The count follows the affinity set, as `taskset -c 0,1` leaves it, not the machine's CPUs.
TEST (CpuSet, CountsTheProcessorsTheThreadMayRunOn)
{
    const int all = vexmora::platform::usableCpuCount();
    EXPECT_GE (all, 1);
    EXPECT_LE (all, (int) std::thread::hardware_concurrency());

    cpu_set_t own;
    CPU_ZERO (&own);
    ASSERT_EQ (pthread_getaffinity_np (pthread_self(), sizeof (own), &own), 0);
    for (const int wanted : { 1, 2 })
    {
        if (CPU_COUNT (&own) < wanted)
            continue;
        cpu_set_t fewer;
        CPU_ZERO (&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
            if (CPU_ISSET (static_cast<std::size_t> (cpu), &own))
            {
                CPU_SET (static_cast<std::size_t> (cpu), &fewer);
                ++taken;
            }
        // Stays 0 if the affinity cannot be set, which then fails the comparison below.
        int seen = 0;
        // The narrowed set belongs to this short-lived thread, so the test's own thread keeps its
        // CPUs for the next round.
        std::thread worker ([&] {
            if (pthread_setaffinity_np (pthread_self(), sizeof (fewer), &fewer) == 0)
                seen = vexmora::platform::usableCpuCount();
        });
        worker.join();
        EXPECT_EQ (seen, wanted);
    }
}
#endif
} // namespace
