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

    void post (std::function<void()> call) const;
    // A bridge worker's job: run on the message thread (at once when already on it), or notRun
    // in its place once the window is gone or the program is shutting down; either signals
    // done. True when done was signalled within limitMs. A job the worker stopped waiting for
    // still runs later, and must see for itself that its operation has ended.
    bool runAndWait (juce::WaitableEvent& done, juce::int64 limitMs, std::function<void()> run, std::function<void()> notRun) const;
    void afterDelay (int milliseconds, std::function<void()> call) const;

private:
    workflow::WorkflowHost& host;
    TimerScheduler timers;
    AlignScheduler* scheduler = &timers;

    JUCE_DECLARE_NON_COPYABLE (AlignMessagePoster)
};
} // namespace vexmora::alignflow
