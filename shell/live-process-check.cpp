/*
 * Runs a blocking check on one worker thread and posts each result to the message thread. A
 * request raises a flag that wakes the worker, which runs the check with the lock released. The
 * object, the worker and each posted answer share ownership of the state, so a detached worker can
 * still use it. Stopping is final: later requests are refused.
 */
#include "shell/live-process-check.h"

#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

#include <chrono>

namespace vexmora::shell
{
// Held by the worker too, so that a worker left to end on its own finds it.
struct LiveProcessCheck::Shared
{
    Check check;
    Answer answer; // message thread only; dropped by stop
    mutable std::mutex lock;
    std::condition_variable changed;
    bool requested = false;
    bool checking = false;
    bool stopping = false;
};

LiveProcessCheck::LiveProcessCheck (Check check, Answer answer) : shared (std::make_shared<Shared>())
{
    shared->check = std::move (check);
    shared->answer = std::move (answer);
    worker = std::thread ([state = shared] {
        std::unique_lock<std::mutex> held (state->lock);
        for (;;)
        {
            state->changed.wait (held, [&] { return state->requested || state->stopping; });
            if (state->stopping)
                break;
            // Both flags change under one lock hold, so isChecking sees no gap between them.
            state->requested = false;
            state->checking = true;
            held.unlock();
            const bool running = state->check();
            held.lock();
            state->checking = false;
            state->changed.notify_all();
            // A stop during the check discards its result.
            if (state->stopping)
                break;
            held.unlock();
            juce::MessageManager::callAsync ([state, running] {
                if (state->answer)
                    state->answer (running);
            });
            held.lock();
        }
    });
}

LiveProcessCheck::~LiveProcessCheck()
{
    stop();
}

bool LiveProcessCheck::request()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const std::lock_guard<std::mutex> held (shared->lock);
    if (shared->stopping)
        return false;
    // Requests made before the worker wakes share one flag and so one check.
    if (! shared->checking)
    {
        shared->requested = true;
        shared->changed.notify_all();
    }
    return true;
}

void LiveProcessCheck::stop()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    shared->answer = nullptr; // an answer already posted finds nobody
    bool ended = true;
    {
        std::unique_lock<std::mutex> held (shared->lock);
        shared->stopping = true;
        shared->changed.notify_all();
        // An idle worker passes at once; a request not yet picked up is dropped unrun.
        ended = shared->changed.wait_for (held, std::chrono::milliseconds (stopWaitMs), [this] { return ! shared->checking; });
    }
    // The destructor after an explicit stop ends here.
    if (! worker.joinable())
        return;
    if (ended)
        worker.join();
    else
        worker.detach(); // stuck in the system's walk: it ends with it, and answers nobody
}

bool LiveProcessCheck::isChecking() const
{
    const std::lock_guard<std::mutex> held (shared->lock);
    // Can be false before the posted answer has run.
    return shared->checking || shared->requested;
}
} // namespace vexmora::shell
