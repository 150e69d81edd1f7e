/*
 * Gives the bridge tests control over what would otherwise depend on threads and time: when posted
 * work runs, what the handler answers and what the clock says. Code under test gets functions from
 * the executor and the clock that point back to these objects, so the objects must outlive it. The
 * handler records calls under one mutex and hands out copies, which lets a test read them while
 * worker threads go on. The functions at the end wait for a condition and receive UDP datagrams
 * within a time limit.
 */
#pragma once

#include "bridge/command-handler.h"
#include "platform/loopback-socket.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace bridgetest
{
// The sentence ALIGN gives while no device holds the lease.
inline const juce::String cannotReach ("ALIGN can't reach the Vexmora device in Live. Wait a moment, then try again. If this stays, add the device again.");

// Stands in for the message thread: posted functions wait in a queue until the test runs them.
class QueuedExecutor
{
public:
    // The returned function may be called from several threads at once; it only queues, and
    // nothing runs until runAll().
    std::function<void (std::function<void()>)> executor()
    {
        return [this] (std::function<void()> fn) {
            const std::lock_guard<std::mutex> guard (mutex);
            queue.push_back (std::move (fn));
        };
    }

    // Runs everything posted so far (and whatever those calls post); returns how many ran.
    int runAll()
    {
        // With two functions queued, the first of which posts a third, the first round runs two,
        // the second runs one, and the result is 3. A function that posts itself again each time
        // would keep this from returning.
        int count = 0;
        for (;;)
        {
            std::vector<std::function<void()>> batch;
            {
                // The batch is taken out under the lock but run without it. A function that posts
                // again locks the same mutex, which would deadlock if it were still held here.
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

    // Functions that runAll() has already taken into its batch no longer count, even if they have
    // yet to run.
    size_t pending()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return queue.size();
    }

private:
    std::mutex mutex;
    std::vector<std::function<void()>> queue;
};

// The program's side of the bridge as a test sets it: the worker-thread answers come from the
// std::function members (empty: admitted, accepted, the started reply returned as it is; an
// empty result check falls back to the lease check), and every message-thread call is recorded.
struct TestHandler : vexmora::bridge::CommandHandler
{
    struct SessionCall
    {
        vexmora::records::CommandRequest request;
        vexmora::records::LiveSession candidate;
        vexmora::bridge::PreparationTicket ticket;
    };

    using LeaseCheck = std::function<bool (const juce::String& lifecycleId, juce::String& message)>;
    // These four functions are read without the mutex, so set them before the bridge starts to use
    // the handler.
    std::function<bool (const vexmora::records::CommandRequest&, juce::String& message)> admit;
    std::function<vexmora::records::CommandResponse (const vexmora::records::CommandRequest&, const vexmora::records::LiveSession&, vexmora::records::CommandResponse)> action;
    LeaseCheck lease;
    LeaseCheck resultLease;

    bool admitSessionEdit (const vexmora::records::CommandRequest& request, juce::String& message) override
    {
        return admit ? admit (request, message) : true;
    }

    vexmora::records::CommandResponse handleAction (const vexmora::records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                    vexmora::records::CommandResponse reply) override
    {
        return action ? action (request, session, std::move (reply)) : reply;
    }

    bool validateLease (const juce::String& lifecycleId, juce::String& message) override
    {
        return lease ? lease (lifecycleId, message) : true;
    }

    bool validateResultLease (const juce::String& lifecycleId, juce::String& message) override
    {
        // A test that sets only lease steers both checks. Setting resultLease as well lets a
        // command pass at the start and its result be refused later.
        return resultLease ? resultLease (lifecycleId, message) : validateLease (lifecycleId, message);
    }

    void rejectReplacementResult (const vexmora::records::CommandRequest& request, const juce::String& reason) override
    {
        const std::lock_guard<std::mutex> g (mutex);
        rejects.add (request.cmd + ": " + reason);
    }

    void sessionEditArrived (const vexmora::records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                             vexmora::bridge::PreparationTicket ticket) override
    {
        const std::lock_guard<std::mutex> g (mutex);
        // The ticket is kept with the call so that the test can finish this very preparation
        // later.
        sessionCalls.push_back ({ request, candidate, ticket });
    }

    void pingArrived() override
    {
        const std::lock_guard<std::mutex> g (mutex);
        ++pings;
    }

    void transportFailed (const juce::String& text) override
    {
        const std::lock_guard<std::mutex> g (mutex);
        errors.add (text);
    }

    void bridgeLog (const juce::String& text) override
    {
        const std::lock_guard<std::mutex> g (mutex);
        logs.add (text);
    }

    void bridgeLogAt (const juce::String& text, juce::Time when) override
    {
        {
            // This inner block gives the mutex back before bridgeLog() locks it; a std::mutex
            // can't be locked twice by one thread. Lines from bridgeLog() itself add no time, so
            // the positions in logTimes and logs need not match.
            const std::lock_guard<std::mutex> g (mutex);
            logTimes.add (when.toMilliseconds());
        }
        bridgeLog (text);
    }

    juce::Array<juce::int64> logTimeStamps()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return logTimes;
    }

    //----------------------------------------------------------------------------------------------
    size_t sessionCallCount()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return sessionCalls.size();
    }

    // Returns a copy, which stays valid when later calls make the vector grow. An index past the
    // end throws, so wait for sessionCallCount() first.
    SessionCall sessionCall (size_t index)
    {
        const std::lock_guard<std::mutex> g (mutex);
        return sessionCalls.at (index);
    }

    bool logged (const juce::String& fragment)
    {
        const std::lock_guard<std::mutex> g (mutex);
        for (const auto& line : logs)
            if (line.contains (fragment))
                return true;
        return false;
    }

    juce::StringArray errorTexts()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return errors;
    }

    juce::StringArray rejectTexts()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return rejects;
    }

    int pingCount()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return pings;
    }

    // Session calls, pings and log times stay, so indexes and counts a test has already noted
    // still hold.
    void clearRecords()
    {
        const std::lock_guard<std::mutex> g (mutex);
        logs.clear();
        errors.clear();
        rejects.clear();
    }

private:
    std::mutex mutex;
    std::vector<SessionCall> sessionCalls;
    juce::StringArray logs, errors, rejects;
    juce::Array<juce::int64> logTimes;
    int pings = 0;
};

// A steady clock the test moves by hand.
class FakeClock
{
public:
    std::function<juce::int64()> clock()
    {
        return [this] { return nanoseconds.load(); };
    }
    // Sets the time itself, not a step: 3.0 makes the clock read 3'000'000'000. It starts at one
    // second, so a smaller value turns it back.
    void setSeconds (double seconds) { nanoseconds = static_cast<juce::int64> (seconds * 1.0e9); }

private:
    std::atomic<juce::int64> nanoseconds { 1'000'000'000 };
};

// Waits (bounded) until the condition holds; the bound only limits a failing test's run time.
inline bool eventually (const std::function<bool()>& condition, int limitMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (limitMs);
    // The condition is checked before the time, so it gets at least one try. It runs on the
    // calling thread, and nothing here empties a QueuedExecutor: a condition that depends on
    // posted work must call runAll() itself.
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
    // Larger than any UDP payload, so a datagram is never cut short. It is trimmed below to the
    // bytes received, which lets tests compare whole datagrams.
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
    // Port 0 lets the system choose. ASSERT can't be used in a function that returns a value, so
    // after a failed bind the test goes on with an unbound socket.
    EXPECT_TRUE (socket->bind (0, error)) << error;
    return socket;
}
} // namespace bridgetest
