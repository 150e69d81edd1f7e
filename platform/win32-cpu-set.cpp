/*
 * Counts the processors this process may run on, falling back to the system's count.
 */
#include "platform/cpu-set.h"

#include "platform/win32-windows.h"

#include <algorithm>
#include <bitset>

namespace vexmora::platform
{
int usableCpuCount()
{
    DWORD_PTR processMask = 0, systemMask = 0;
    // One bit stands for one processor: a mask of 0x0D gives 3. An empty mask falls through.
    if (::GetProcessAffinityMask (::GetCurrentProcess(), &processMask, &systemMask) && processMask != 0)
        return (int) std::bitset<sizeof (DWORD_PTR) * 8> (processMask).count();
    SYSTEM_INFO info {};
    ::GetSystemInfo (&info);
    return std::max (1, (int) info.dwNumberOfProcessors);
}
} // namespace vexmora::platform
