/*
 * Counts the CPUs the calling thread may run on, falling back to the online count, and never
 * returns below 1.
 */
#include "platform/cpu-set.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace vexmora::platform
{
int usableCpuCount()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (::sched_getaffinity (0, sizeof (set), &set) == 0)
        return std::max (1, CPU_COUNT (&set));
    return (int) std::max (1L, ::sysconf (_SC_NPROCESSORS_ONLN));
}
} // namespace vexmora::platform
