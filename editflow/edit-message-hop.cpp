/*
 * Hands work to the message thread and settles who owns a job's result when the waiting side gives
 * up. In EditJob one lock orders finish against take, so a result is either available to the taker
 * or refused to the finisher.
 */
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

// Taking before the job finished abandons it for good: a later finish drops its result and returns
// false.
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

core::HopEnd EditMessageHop::run (std::function<void()> job, int limitMs) const
{
    return core::runWorkerHop (
        std::move (job), limitMs, host.aliveFlag(), [this] { return host.isShuttingDown(); },
        bridge.servingFlag());
}

// On the message thread the job runs before this returns; from elsewhere it is queued, and dropped
// if the host has gone or is shutting down by then.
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
