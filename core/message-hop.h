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
} // namespace vexmora::core
