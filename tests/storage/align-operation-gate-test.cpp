#include "storage/align-operation-gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST (AlignOperationGate, ClaimsRefusalsAndReleases)
{
    AlignOperationGate gate;
    juce::String id, error;

    EXPECT_FALSE (gate.begin (AlignOperationGate::committing, "", id, error));
    EXPECT_EQ (error, "The operation request is incomplete.");
    EXPECT_FALSE (gate.begin (AlignOperationGate::idle, "r1", id, error));
    EXPECT_FALSE (gate.isBusy());

    ASSERT_TRUE (gate.begin (AlignOperationGate::committing, "r1", id, error));
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (gate.requestId(), "r1");

    juce::String other;
    EXPECT_FALSE (gate.begin (AlignOperationGate::preparing, "r2", other, error));
    EXPECT_EQ (error, "ALIGN is already committing. Wait for it to finish.");
    EXPECT_EQ (gate.state(), AlignOperationGate::committing);

    EXPECT_TRUE (gate.isIn (AlignOperationGate::committing, id));
    EXPECT_FALSE (gate.isIn (AlignOperationGate::reverting, id));
    EXPECT_FALSE (gate.isIn (AlignOperationGate::committing, ""));

    // Neither a stale nor an empty id releases a running operation.
    gate.finish ("0123456789abcdef0123456789abcdef");
    gate.finish ("");
    EXPECT_TRUE (gate.isBusy());

    gate.finish (id);
    EXPECT_FALSE (gate.isBusy());
    EXPECT_TRUE (gate.requestId().isEmpty());
    EXPECT_FALSE (gate.isIn (AlignOperationGate::idle, ""));

    juce::String second;
    ASSERT_TRUE (gate.begin (AlignOperationGate::reverting, "r3", second, error));
    EXPECT_NE (second, id);
    gate.forceRelease();
    EXPECT_EQ (gate.state(), AlignOperationGate::idle);
}

TEST (AlignOperationGate, ExactlyOneOfEightRacingClaimsWins)
{
    for (int round = 0; round < 50; ++round)
    {
        AlignOperationGate gate;
        std::atomic<int> winners { 0 };
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back ([&, t]
            {
                while (! go.load())
                    std::this_thread::yield();
                juce::String id, error;
                if (gate.begin (1 + t % 4, "request-" + juce::String (t), id, error))
                    ++winners;
            });
        go = true;
        for (auto& th : threads)
            th.join();
        EXPECT_EQ (winners.load(), 1);
    }
}
