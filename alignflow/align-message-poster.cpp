#include "alignflow/align-message-poster.h"

#include "core/message-hop.h"
#include "platform/thread-check.h"

#include <atomic>
#include <limits>
#include <memory>

namespace vexmora::alignflow
{
void AlignMessagePoster::post (std::function<void()> call) const
{
    auto alive = host.aliveFlag();
    juce::MessageManager::callAsync ([this, alive, call = std::move (call)] {
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            call();
    });
}

AlignMessagePoster::HopEnd AlignMessagePoster::runAndWait (juce::int64 limitMs, std::function<void()> job) const
{
    // The shutdown is seen where the job would run: a worker's own look may come before it.
    auto refused = std::make_shared<std::atomic<bool>> (false);
    const auto hop = core::runCancellableMessageHop (
        [this, refused, job = std::move (job)] {
            if (host.isShuttingDown())
                refused->store (true);
            else
                job();
        },
        (int) juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), limitMs), host.aliveFlag());
    switch (hop)
    {
        case core::MessageHopResult::Completed:
            return refused->load() ? HopEnd::shuttingDown : HopEnd::ran;
        case core::MessageHopResult::TimedOutBeforeStart:
        {
            const auto alive = host.aliveFlag();
            return alive == nullptr || ! alive->load() || host.isShuttingDown() ? HopEnd::shuttingDown : HopEnd::notStartedInTime;
        }
        case core::MessageHopResult::TimedOutWhileRunning:
            return HopEnd::stillRunning;
    }
    return HopEnd::stillRunning;
}

void AlignMessagePoster::afterDelay (int milliseconds, std::function<void()> call) const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto alive = host.aliveFlag();
    scheduler->callAfterDelay (milliseconds, [this, alive, call = std::move (call)] {
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            call();
    });
}
} // namespace vexmora::alignflow
