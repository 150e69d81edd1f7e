#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace vexmora::alignflow
{
// Delayed calls on the message thread. The program uses JUCE's one-shot timers; tests use a
// clock they advance themselves. Message thread only.
class AlignScheduler
{
public:
    virtual ~AlignScheduler() = default;
    virtual void callAfterDelay (int milliseconds, std::function<void()> call) = 0;
};

// Message thread only. It owns its pending calls: those not yet due when it goes are dropped
// with it, not left to JUCE's timer list.
class TimerScheduler : public AlignScheduler
{
public:
    TimerScheduler();
    ~TimerScheduler() override;
    void callAfterDelay (int milliseconds, std::function<void()> call) override;

private:
    struct OneShot;
    std::vector<std::unique_ptr<OneShot>> pending;
};
} // namespace vexmora::alignflow
