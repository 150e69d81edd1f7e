#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace vexmora::core
{
// Runs work(0) .. work(count - 1) on up to maxThreads threads (the caller's among them) and
// returns when all are done; every helper thread is joined, never ended by force. A thread the
// system will not start leaves its share to those that run. work must not touch message-thread
// state.
inline void runInParallel (size_t count, size_t maxThreads, const std::function<void (size_t)>& work)
{
    std::atomic<size_t> next { 0 };
    const auto drain = [&] {
        for (size_t i = next++; i < count; i = next++)
            work (i);
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min (count, maxThreads); ++i)
    {
        try
        {
            helpers.emplace_back (drain);
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    drain();
    for (auto& t : helpers)
        t.join();
}
} // namespace vexmora::core
