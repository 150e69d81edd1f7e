/*
 * Each delayed call becomes a timer in the scheduler's list; when due, it removes itself from the
 * list and then makes its call.
 */
#include "alignflow/align-scheduler.h"

#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace vexmora::alignflow
{
struct TimerScheduler::OneShot : public juce::Timer
{
    OneShot (TimerScheduler& ownerToUse, std::function<void()> callToMake) : owner (ownerToUse), call (std::move (callToMake)) {}

    void timerCallback() override
    {
        stopTimer();
        // The erase below destroys this object, so the call must move to a local first.
        auto toMake = std::move (call);
        // Deleting a timer from its own callback is allowed; nothing of this object is used after.
        auto& list = owner.pending;
        list.erase (std::remove_if (list.begin(), list.end(), [this] (const auto& p) { return p.get() == this; }), list.end());
        if (toMake)
            toMake();
    }

    TimerScheduler& owner;
    std::function<void()> call;
};

TimerScheduler::TimerScheduler() = default;
// Defined here because deleting the list's timers needs the complete OneShot.
TimerScheduler::~TimerScheduler() = default;

void TimerScheduler::callAfterDelay (int milliseconds, std::function<void()> call)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    pending.push_back (std::make_unique<OneShot> (*this, std::move (call)));
    // A delay of 0 or less becomes 1 ms, so the call comes from a later timer callback.
    pending.back()->startTimer (juce::jmax (1, milliseconds));
}
} // namespace vexmora::alignflow
