#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

// The machine's load, printed beside every benchmark's figures: others share this machine.
inline void printMachineLoad()
{
    double one = 0;
    if (auto* f = std::fopen ("/proc/loadavg", "r"))
    {
        if (std::fscanf (f, "%lf", &one) != 1)
            one = 0;
        std::fclose (f);
    }
    std::printf ("machine: load average %.1f (1 min) on %d cores\n", one, juce::SystemStats::getNumCpus());
}
