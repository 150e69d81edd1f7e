/*
 * Brings calls to the message thread at once, with a waiting worker, or after a delay, each tied
 * to the host's alive flag taken when the call is made.
 */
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
        // The flag is tested before host is touched, because this object may be gone by the time
        // the call runs.
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            call();
    });
}

core::HopEnd AlignMessagePoster::runAndWait (juce::int64 limitMs, std::function<void()> job) const
{
    // Clamped before the cast: -5 becomes 0, and 3000000000 becomes 2147483647 instead of
    // wrapping.
    return core::runWorkerHop (std::move (job), (int) juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), limitMs),
                               host.aliveFlag(), [this] { return host.isShuttingDown(); });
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
