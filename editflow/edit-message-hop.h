#pragma once

#include "bridge/live-bridge-server.h"
#include "core/message-hop.h"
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
// Each caller decides what its job may still do once it outlives the wait (stillRunning): the
// rule is written beside each call.
// Threads: any; on the message thread the job runs at once.
class EditMessageHop
{
public:
    static constexpr const char* timedOutText = "EDIT timed out waiting for the runtime.";

    EditMessageHop (bridge::LiveBridgeServer& bridgeToUse, const workflow::WorkflowHost& hostToUse) : bridge (bridgeToUse), host (hostToUse) {}

    // Runs the job and waits up to the limit. A job the message thread had not started when the
    // limit passed never runs, nor one that would start while the program shuts down.
    core::HopEnd run (std::function<void()> job, int limitMs) const;
    // Runs the job on the message thread without waiting for it: at once when already there,
    // else when the message thread gets to it, unless the program is shutting down by then.
    void post (std::function<void()> job) const;

private:
    bridge::LiveBridgeServer& bridge;
    const workflow::WorkflowHost& host; // its alive flag: a job posted for a window that is gone never runs
};

// The result of one message-thread job, shared by the waiting worker and the job. A job that
// outlives its worker's wait finds it abandoned, writes nothing into it, and learns so from
// finish, so that it can undo what must not outlast the worker's answer.
// Threads: finish and isAbandoned on the message thread, take and wait on the worker; the lock
// keeps them apart.
struct EditJob
{
    struct Result
    {
        bool ok = false;
        juce::String error, message, commitPath, backupPath, state;
        int trackIndex = -1;
        double startBeats = 0.0;
    };
    // The job's last step: stores the result and signals. False when the worker had already
    // given up on it (nothing is stored): the worker answered without it.
    bool finish (const Result& result);
    // The worker's read: the result when the job finished, else marks the job abandoned. After
    // it, either the worker has the result or the job's finish answers false, never both.
    std::optional<Result> take();
    bool isAbandoned();
    bool wait (int limitMs) { return done.wait (limitMs); }

private:
    std::mutex lock;
    Result result;
    bool finished = false, abandoned = false;
    juce::WaitableEvent done;
};
} // namespace vexmora::editflow
