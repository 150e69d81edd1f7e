#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace vexmora::core
{
// How a hop to the message thread ended.
enum class MessageHopResult
{
    Completed = 0,            // the function ran to its end
    TimedOutBeforeStart = 1,  // the function did not run and never will
    TimedOutWhileRunning = 2, // the function started and had not finished in time
};

// Runs the function on the message thread and waits for it at most limitMs (plus a short grace
// once it has started). A worker that asks the message thread for something uses this instead
// of callAsync and an unbounded wait: a job the message thread has not started when the limit
// passes is cancelled and never runs, so the worker can tell "nothing happened" from "it may
// have happened". The caller turns the outcome into its own sentence.
// A test of the built program may lengthen every limit (platform/test-limits.h).
//
// Any thread. On the message thread the function runs at once. While the alive flag is false
// (the owner is shutting down) nothing runs: the call returns at once, or as soon as the flag
// falls while it waits, with TimedOutBeforeStart when the function had not started.
MessageHopResult runCancellableMessageHop (std::function<void()> function, int limitMs,
                                           const std::shared_ptr<std::atomic<bool>>& alive);

// The same with a second flag watched like the first (for example the server whose worker
// waits): nothing runs, and the wait ends, as soon as either is false.
MessageHopResult runCancellableMessageHop (std::function<void()> function, int limitMs,
                                           const std::shared_ptr<std::atomic<bool>>& alive,
                                           const std::shared_ptr<std::atomic<bool>>& alsoAlive);

// How a worker's job on the message thread ended, as the worker that answers a device sees it.
enum class HopEnd
{
    ran,              // it ran to its end within the limit
    shuttingDown,     // it did not run: the owner is gone or shutting down, or the server stopped
    notStartedInTime, // it did not start within the limit and never will
    stillRunning,     // it started and had not ended at the limit; it ends by itself later
};

// The hop every ALIGN and EDIT job of a bridge worker takes. Besides the alive flags, the owner's
// isShuttingDown is asked where the job would run (the worker's own look may come before it), so
// only stillRunning leaves work going on that the worker no longer sees: each caller decides,
// beside its call, what such a job may still do. alsoAlive may be null.
// Any thread; isShuttingDown is called on the message thread and on the worker.
HopEnd runWorkerHop (std::function<void()> job, int limitMs, const std::shared_ptr<std::atomic<bool>>& alive,
                     const std::function<bool()>& isShuttingDown,
                     const std::shared_ptr<std::atomic<bool>>& alsoAlive = nullptr);
} // namespace vexmora::core
