#include "core/message-hop.h"
#include "platform/thread-check.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <thread>

using vexmora::test::drainMessages;
using vexmora::test::pumpUntil;

namespace
{
// One hop made from a worker thread; the test's own thread is the message thread and decides
// whether (and when) it runs the posted call.
struct WorkerHop
{
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<int> runs { 0 };
    std::atomic<bool> ranOnMessageThread { false };
    std::atomic<bool> returned { false };
    vexmora::core::MessageHopResult result = vexmora::core::MessageHopResult::Completed;
    juce::WaitableEvent returnedEvent { true };
    std::thread worker;

    void start (int limitMs, std::function<void()> body = {})
    {
        worker = std::thread ([this, limitMs, body] {
            result = vexmora::core::runCancellableMessageHop ([this, body] {
                ++runs;
                ranOnMessageThread = vexmora::platform::isMessageThread();
                if (body)
                    body();
            },
                                                              limitMs, alive);
            returned = true;
            returnedEvent.signal();
        });
    }

    ~WorkerHop()
    {
        if (worker.joinable())
            worker.join();
    }
};
} // namespace

TEST (MessageHop, AWorkerGetsItsFunctionRunOnTheMessageThread)
{
    WorkerHop hop;
    hop.start (10000);
    ASSERT_TRUE (pumpUntil ([&] { return hop.returned.load(); }));
    hop.worker.join();
    EXPECT_EQ (hop.result, vexmora::core::MessageHopResult::Completed);
    EXPECT_EQ (hop.runs.load(), 1);
    EXPECT_TRUE (hop.ranOnMessageThread.load());
}

TEST (MessageHop, AJobTheBusyMessageThreadNeverStartedIsCancelledAndNeverRuns)
{
    WorkerHop hop;
    hop.start (100);
    hop.worker.join(); // this (the message) thread does not run the loop meanwhile
    EXPECT_EQ (hop.result, vexmora::core::MessageHopResult::TimedOutBeforeStart);

    drainMessages();
    EXPECT_EQ (hop.runs.load(), 0);
}

TEST (MessageHop, AJobStillRunningAtTheLimitIsReportedAsSuch)
{
    WorkerHop hop;
    // The function outlasts the limit and its grace: it returns only once the worker has given up.
    // The limit leaves the pumping message thread time to start it on a loaded machine (under
    // Wine 50 ms was missed once).
    hop.start (3000, [&hop] {
        for (int i = 0; i < 2000 && ! hop.returned.load(); ++i)
            juce::Thread::sleep (5);
    });
    ASSERT_TRUE (pumpUntil ([&] { return hop.returned.load(); }));
    hop.worker.join();
    EXPECT_EQ (hop.result, vexmora::core::MessageHopResult::TimedOutWhileRunning);
    EXPECT_EQ (hop.runs.load(), 1);
}

TEST (MessageHop, NothingRunsOnceTheAliveFlagIsFalse)
{
    {
        WorkerHop hop;
        hop.alive->store (false);
        hop.start (100000);
        hop.worker.join();
        EXPECT_EQ (hop.result, vexmora::core::MessageHopResult::TimedOutBeforeStart);
        drainMessages();
        EXPECT_EQ (hop.runs.load(), 0);
    }

    // A worker already waiting returns soon after the flag falls, long before its limit, and
    // the posted call that the message thread reaches later does nothing.
    WorkerHop hop;
    hop.start (100000);
    hop.alive->store (false);
    ASSERT_TRUE (hop.returnedEvent.wait (10000)) << "the hop kept waiting after its owner went away";
    hop.worker.join();
    EXPECT_EQ (hop.result, vexmora::core::MessageHopResult::TimedOutBeforeStart);
    drainMessages();
    EXPECT_EQ (hop.runs.load(), 0);
}

TEST (MessageHop, OnTheMessageThreadTheFunctionRunsAtOnce)
{
    auto alive = std::make_shared<std::atomic<bool>> (true);
    int runs = 0;
    EXPECT_EQ (vexmora::core::runCancellableMessageHop ([&runs] { ++runs; }, 0, alive), vexmora::core::MessageHopResult::Completed);
    EXPECT_EQ (runs, 1);

    alive->store (false);
    EXPECT_EQ (vexmora::core::runCancellableMessageHop ([&runs] { ++runs; }, 0, alive), vexmora::core::MessageHopResult::TimedOutBeforeStart);
    EXPECT_EQ (runs, 1);
}
