#include "support/message-loop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace vexmora::test
{
bool pumpUntil (const std::function<bool()>& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void drainMessages()
{
    // Posted calls run in order: once this marker has run, so has everything posted before it.
    auto reached = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([reached] { reached->store (true); });
    if (! pumpUntil ([&reached] { return reached->load(); }))
        ADD_FAILURE() << "the message loop did not reach a call posted to it";
}
} // namespace vexmora::test
