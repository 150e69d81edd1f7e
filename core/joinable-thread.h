#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace vexmora::core
{
// A juce::Thread whose end the joining thread can be sure of. JUCE detaches its threads and
// waits for them by polling, which gives no ordering between the thread's last work and what
// the joiner does next (a race detector reports every such pair); so the work ends by
// releasing a flag that join() acquires.
class JoinableThread : public juce::Thread
{
public:
    using juce::Thread::Thread;

    // Asks the thread to exit, wakes its wait(), and waits for it without a limit.
    void join()
    {
        signalThreadShouldExit();
        notify();
        waitForThreadToExit (-1);
        (void) ended.load (std::memory_order_acquire);
    }

protected:
    virtual void work() = 0;

private:
    void run() final
    {
        work();
        ended.store (true, std::memory_order_release);
    }

    std::atomic<bool> ended { false };
};
} // namespace vexmora::core
