#pragma once

#include "platform/loopback-socket.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace bridgetest
{
// Stands in for the message thread: posted functions wait in a queue until the test runs them.
class QueuedExecutor
{
public:
    std::function<void (std::function<void()>)> executor()
    {
        return [this] (std::function<void()> fn)
        {
            const std::lock_guard<std::mutex> guard (mutex);
            queue.push_back (std::move (fn));
        };
    }

    // Runs everything posted so far (and whatever those calls post); returns how many ran.
    int runAll()
    {
        int count = 0;
        for (;;)
        {
            std::vector<std::function<void()>> batch;
            {
                const std::lock_guard<std::mutex> guard (mutex);
                batch.swap (queue);
            }
            if (batch.empty())
                return count;
            for (auto& fn : batch)
            {
                fn();
                ++count;
            }
        }
    }

    size_t pending()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return queue.size();
    }

private:
    std::mutex mutex;
    std::vector<std::function<void()>> queue;
};

// A steady clock the test moves by hand.
class FakeClock
{
public:
    std::function<juce::int64()> clock()
    {
        return [this] { return nanoseconds.load(); };
    }
    void setSeconds (double seconds) { nanoseconds = static_cast<juce::int64> (seconds * 1.0e9); }

private:
    std::atomic<juce::int64> nanoseconds { 1'000'000'000 };
};

// Waits (bounded) until the condition holds; the bound only limits a failing test's run time.
inline bool eventually (const std::function<bool()>& condition, int limitMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (limitMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

// One datagram received on the socket within the bound, as raw bytes; empty when none came.
inline std::vector<char> receiveDatagram (vexmora::platform::loopback::UdpSocket& socket, int limitMs = 10000, int* senderPort = nullptr)
{
    if (socket.waitReadable (limitMs) != vexmora::platform::loopback::WaitResult::ready)
        return {};
    std::vector<char> buffer (65536);
    const int size = socket.receive (buffer.data(), buffer.size(), senderPort);
    if (size <= 0)
        return {};
    buffer.resize (static_cast<size_t> (size));
    return buffer;
}

// A UDP socket bound to a free loopback port.
inline std::unique_ptr<vexmora::platform::loopback::UdpSocket> boundUdpSocket()
{
    auto socket = std::make_unique<vexmora::platform::loopback::UdpSocket>();
    juce::String error;
    EXPECT_TRUE (socket->bind (0, error)) << error;
    return socket;
}
} // namespace bridgetest
