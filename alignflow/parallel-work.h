#pragma once

#include "platform/cpu-set.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace vexmora::alignflow
{
// Runs work(0) .. work(count - 1) on as many threads as the process may use CPUs (the caller's
// among them) and returns when all are done. For independent pieces of file work, such as the
// copies of several clips; work must not touch message-thread state.
inline void runInParallel (size_t count, const std::function<void (size_t)>& work)
{
    std::atomic<size_t> next { 0 };
    const auto drain = [&] {
        for (size_t i = next++; i < count; i = next++)
            work (i);
    };
    const auto cpus = (size_t) vexmora::platform::usableCpuCount();
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min (count, cpus); ++i)
        helpers.emplace_back (drain);
    drain();
    for (auto& t : helpers)
        t.join();
}
} // namespace vexmora::alignflow
