#pragma once

#include "bridge/live-bridge-server.h"
#include "workflow/workflow-host.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vexmora::editflow
{
// Carries one piece of EDIT work from a bridge worker to the message thread and waits for it.
// Threads: any; on the message thread the job runs at once.
class EditMessageHop
{
public:
    static constexpr const char* timedOutText = "EDIT timed out waiting for the runtime.";

    EditMessageHop (bridge::LiveBridgeServer& bridgeToUse, const workflow::WorkflowHost& hostToUse) : bridge (bridgeToUse), host (hostToUse) {}

    // Runs the job and waits up to the limit; false with timedOutText when it did not finish. A
    // job the message thread had not started when the limit passed never runs; one that had
    // started finishes on its own and writes only into an abandoned EditJob.
    bool run (std::function<void()> job, int limitMs, juce::String& error) const;

private:
    bridge::LiveBridgeServer& bridge;
    const workflow::WorkflowHost& host; // its alive flag: a job posted for a window that is gone never runs
};

// The result of one message-thread job, shared by the waiting worker and the job. A job that
// outlives its worker's wait finds it abandoned and writes nothing into it.
// Threads: finish on the message thread, take and wait on the worker; the lock keeps them apart.
struct EditJob
{
    struct Result
    {
        bool ok = false;
        juce::String error, message, commitPath, backupPath, state;
        int trackIndex = -1;
        double startBeats = 0.0;
    };
    // The job's last step: stores the result unless the worker gave up, then signals.
    void finish (const Result& result);
    // The worker's read: the result when the job finished, else marks the job abandoned.
    std::optional<Result> take();
    bool wait (int limitMs) { return done.wait (limitMs); }

private:
    std::mutex lock;
    Result result;
    bool finished = false, abandoned = false;
    juce::WaitableEvent done;
};
} // namespace vexmora::editflow
