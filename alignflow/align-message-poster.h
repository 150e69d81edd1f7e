#pragma once

#include "alignflow/align-scheduler.h"
#include "core/message-hop.h"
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

    void post (std::function<void()> call) const;
    // A bridge worker's job on the message thread, waited for at most limitMs (core::runWorkerHop).
    core::HopEnd runAndWait (juce::int64 limitMs, std::function<void()> job) const;
    void afterDelay (int milliseconds, std::function<void()> call) const;

private:
    workflow::WorkflowHost& host;
    TimerScheduler timers;
    AlignScheduler* scheduler = &timers;

    JUCE_DECLARE_NON_COPYABLE (AlignMessagePoster)
};
} // namespace vexmora::alignflow
