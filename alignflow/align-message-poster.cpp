#include "alignflow/align-message-poster.h"

#include "platform/thread-check.h"

#include <limits>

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

bool AlignMessagePoster::runAndWait (juce::WaitableEvent& done, juce::int64 limitMs, std::function<void()> run,
                                     std::function<void()> notRun) const
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        run();
        return true;
    }
    auto alive = host.aliveFlag();
    juce::MessageManager::callAsync ([this, alive, run = std::move (run), notRun = std::move (notRun)] {
        if (alive != nullptr && alive->load() && ! host.isShuttingDown())
            run();
        else
            notRun();
    });
    return done.wait ((int) juce::jlimit<juce::int64> (0, std::numeric_limits<int>::max(), limitMs));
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
