#pragma once

// The processors this process may run on. Free function with no state: any thread.
namespace vexmora::platform
{
// How many CPUs the process's affinity set holds (what `taskset` or a container leaves it),
// which can be fewer than the machine has; at least 1.
int usableCpuCount();
} // namespace vexmora::platform
