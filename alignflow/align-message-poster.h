#pragma once

#include "alignflow/align-scheduler.h"
#include "workflow/workflow-host.h"

#include <functional>

namespace vexmora::alignflow
{
// Runs ALIGN's calls on the message thread, at once or after a delay; each is dropped once the
// window is gone or the program is shutting down.
// Threads: post from any thread; afterDelay and setScheduler on the message thread.
class AlignMessagePoster
{
public:
    explicit AlignMessagePoster (workflow::WorkflowHost& hostToUse) : host (hostToUse) {}

    // Where the delayed calls run; null: JUCE's timers.
    void setScheduler (AlignScheduler* schedulerToUse) { scheduler = schedulerToUse != nullptr ? schedulerToUse : &timers; }

    // How a bridge worker's job on the message thread ended.
    enum class HopEnd
    {
        ran,              // it ran to its end within the limit
        shuttingDown,     // it did not run: the window is gone or the program is shutting down
        notStartedInTime, // it did not start within the limit and never will
        stillRunning,     // it started and had not ended at the limit; it ends by itself later
    };

    void post (std::function<void()> call) const;
    // A bridge worker's job, run on the message thread (at once when already on it) and waited
    // for at most limitMs. The job does not run once the window is gone or the program is
    // shutting down, nor once the worker stopped waiting for it before it started, so only
    // stillRunning leaves work going on that the worker no longer sees.
    HopEnd runAndWait (juce::int64 limitMs, std::function<void()> job) const;
    void afterDelay (int milliseconds, std::function<void()> call) const;

private:
    workflow::WorkflowHost& host;
    TimerScheduler timers;
    AlignScheduler* scheduler = &timers;

    JUCE_DECLARE_NON_COPYABLE (AlignMessagePoster)
};
} // namespace vexmora::alignflow
