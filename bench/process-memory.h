#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// This process's resident memory in KiB, as /proc/self/status gives it. Its peak (VmHWM) is the
// program's own from its start, where getrusage keeps the peak of the process it was forked from
// (a benchmark's parent with its fixtures in memory). Benchmarks only; Linux.
inline long processStatusKiB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::atol (line.c_str() + std::strlen (field));
    return 0;
}

inline long residentKiB() { return processStatusKiB ("VmRSS:"); }
inline long peakResidentKiB() { return processStatusKiB ("VmHWM:"); }

// Sets the peak back to what is resident now, so that a later peak is that of what ran since.
inline void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}
