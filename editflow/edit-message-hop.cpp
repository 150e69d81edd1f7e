#include "editflow/edit-message-hop.h"

namespace vexmora::editflow
{
void EditJob::finish (const Result& r)
{
    {
        const std::lock_guard<std::mutex> g (lock);
        if (! abandoned)
            result = r;
        finished = true;
    }
    done.signal();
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

bool EditMessageHop::run (std::function<void()> job, int limitMs, juce::String& error) const
{
    if (bridge.runMessageJob (std::move (job), limitMs, host.aliveFlag()) == core::MessageHopResult::Completed)
        return true;
    error = timedOutText;
    return false;
}
} // namespace vexmora::editflow
