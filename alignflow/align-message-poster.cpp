#include "alignflow/align-message-poster.h"

#include "platform/thread-check.h"

void AlignMessagePoster::post (std::function<void()> call) const
{
    auto alive = host.aliveFlag();
    juce::MessageManager::callAsync ([this, alive, call = std::move (call)] {
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            call();
    });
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
