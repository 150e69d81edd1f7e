#include "editflow/edit-message-hop.h"

#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

namespace vexmora::editflow
{
bool EditJob::finish (const Result& r)
{
    bool taken = false;
    {
        const std::lock_guard<std::mutex> g (lock);
        if (! abandoned)
            result = r;
        taken = ! abandoned;
        finished = true;
    }
    done.signal();
    return taken;
}

std::optional<EditJob::Result> EditJob::take()
{
    const std::lock_guard<std::mutex> g (lock);
    if (! finished)
    {
        abandoned = true;
        return std::nullopt;
    }
    return result;
}

bool EditJob::isAbandoned()
{
    const std::lock_guard<std::mutex> g (lock);
    return abandoned;
}

EditMessageHop::End EditMessageHop::run (std::function<void()> job, int limitMs) const
{
    // The shutdown is seen where the job would run: the worker's own look may come before it.
    auto refused = std::make_shared<std::atomic<bool>> (false);
    const auto hop = bridge.runMessageJob (
        [this, refused, job = std::move (job)] {
            if (host.isShuttingDown())
                refused->store (true);
            else
                job();
        },
        limitMs, host.aliveFlag());
    switch (hop)
    {
        case core::MessageHopResult::Completed:
            return refused->load() ? End::shuttingDown : End::ran;
        case core::MessageHopResult::TimedOutBeforeStart:
        {
            const auto alive = host.aliveFlag();
            return alive == nullptr || ! alive->load() || host.isShuttingDown() || bridge.isShuttingDown() ? End::shuttingDown
                                                                                                           : End::notStartedInTime;
        }
        case core::MessageHopResult::TimedOutWhileRunning:
            return End::stillRunning;
    }
    return End::stillRunning;
}

void EditMessageHop::post (std::function<void()> job) const
{
    if (platform::isMessageThread())
    {
        if (! host.isShuttingDown())
            job();
        return;
    }
    juce::MessageManager::callAsync ([this, alive = host.aliveFlag(), job = std::move (job)] {
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            job();
    });
}
} // namespace vexmora::editflow
