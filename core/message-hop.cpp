#include "core/message-hop.h"

#include "platform/test-limits.h"
#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace vexmora::core
{
namespace
{
// A job that started may be finishing just as the limit passes; it gets this much longer.
constexpr int runningGraceMs = 250;
// How often a waiting worker looks at the alive flag.
constexpr int aliveCheckMs = 20;

enum class HopState
{
    pending,
    running,
    done,
    cancelled,
};

// Shared between the waiting worker and the posted call; whichever moves the state out of
// pending first decides whether the function runs.
struct HopJob
{
    std::function<void()> function;
    std::atomic<HopState> state { HopState::pending };
    juce::WaitableEvent finished;

    bool moveFrom (HopState from, HopState to)
    {
        return state.compare_exchange_strong (from, to);
    }
};

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

MessageHopResult runCancellableMessageHop (std::function<void()> function, int limitMs,
                                           const std::shared_ptr<std::atomic<bool>>& alive)
{
    return runCancellableMessageHop (std::move (function), limitMs, alive, alive);
}

MessageHopResult runCancellableMessageHop (std::function<void()> function, int limitMs,
                                           const std::shared_ptr<std::atomic<bool>>& ownerAlive,
                                           const std::shared_ptr<std::atomic<bool>>& alsoAlive)
{
    if (ownerAlive == nullptr || alsoAlive == nullptr)
        return MessageHopResult::TimedOutBeforeStart;
    struct BothAlive
    {
        std::shared_ptr<std::atomic<bool>> a, b;
        bool load() const { return a->load() && b->load(); }
    };
    const auto alive = std::make_shared<BothAlive> (BothAlive { ownerAlive, alsoAlive });
    if (! alive->load())
        return MessageHopResult::TimedOutBeforeStart;

    if (platform::isMessageThread())
    {
        function();
        return MessageHopResult::Completed;
    }

    auto job = std::make_shared<HopJob>();
    job->function = std::move (function);

    juce::MessageManager::callAsync ([job, alive] {
        if (! alive->load())
        {
            if (job->moveFrom (HopState::pending, HopState::cancelled))
                job->finished.signal();
            return;
        }
        if (! job->moveFrom (HopState::pending, HopState::running))
            return; // the worker gave up before the message thread got here
        job->function();
        job->function = nullptr; // what it holds is released here, on the message thread
        job->state.store (HopState::done);
        job->finished.signal();
    });

    const double deadline = nowMs() + vexmora::platform::messageHopLimitMs (limitMs);
    for (;;)
    {
        const double left = deadline - nowMs();
        if (left <= 0.0)
            break;
        if (job->finished.wait (juce::jmin (aliveCheckMs, (int) std::ceil (left))))
            break;
        if (! alive->load())
            break;
    }

    if (job->state.load() == HopState::done)
        return MessageHopResult::Completed;
    if (job->state.load() == HopState::cancelled || job->moveFrom (HopState::pending, HopState::cancelled))
        return MessageHopResult::TimedOutBeforeStart;

    // Running, or done a moment ago.
    job->finished.wait (runningGraceMs);
    return job->state.load() == HopState::done ? MessageHopResult::Completed : MessageHopResult::TimedOutWhileRunning;
}

HopEnd runWorkerHop (std::function<void()> job, int limitMs, const std::shared_ptr<std::atomic<bool>>& alive,
                     const std::function<bool()>& isShuttingDown, const std::shared_ptr<std::atomic<bool>>& alsoAlive)
{
    const auto closing = [&] { return isShuttingDown != nullptr && isShuttingDown(); };
    auto refused = std::make_shared<std::atomic<bool>> (false);
    auto guarded = [refused, isShuttingDown, job = std::move (job)] {
        if (isShuttingDown != nullptr && isShuttingDown())
            refused->store (true);
        else
            job();
    };
    const auto hop = alsoAlive != nullptr ? runCancellableMessageHop (std::move (guarded), limitMs, alive, alsoAlive)
                                          : runCancellableMessageHop (std::move (guarded), limitMs, alive);
    switch (hop)
    {
        case MessageHopResult::Completed:
            return refused->load() ? HopEnd::shuttingDown : HopEnd::ran;
        case MessageHopResult::TimedOutBeforeStart:
        {
            const bool gone = alive == nullptr || ! alive->load() || (alsoAlive != nullptr && ! alsoAlive->load());
            return gone || closing() ? HopEnd::shuttingDown : HopEnd::notStartedInTime;
        }
        case MessageHopResult::TimedOutWhileRunning:
            return HopEnd::stillRunning;
    }
    return HopEnd::stillRunning;
}
} // namespace vexmora::core
