/*
 * Checks the gate that admits one ALIGN operation at a time. A claim takes the gate from idle to a
 * busy state and hands back an id, and finishing needs that id, so a latecomer cannot end someone
 * else's operation. The scoped Operation carries such a claim and finishes it when it goes, unless
 * the claim was moved or released first. The tests go from plain claims through scoped ownership
 * to threads that race for one gate.
 */
#include "storage/align-operation-gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
using State = vexmora::storage::AlignOperationGate::State;
using Operation = vexmora::storage::AlignOperationGate::Operation;

// The states travel as these numbers.
static_assert (static_cast<int> (State::idle) == 0 && static_cast<int> (State::preparing) == 1
               && static_cast<int> (State::aligning) == 2 && static_cast<int> (State::committing) == 3
               && static_cast<int> (State::reverting) == 4);
// A claim changes owner by a move, and a throw halfway would leave it unclear who has to finish
// it.
static_assert (std::is_nothrow_move_constructible_v<Operation> && std::is_nothrow_move_assignable_v<Operation>);
// A copy would give one claim two owners, and the first to go would end it under the other.
static_assert (! std::is_copy_constructible_v<Operation> && ! std::is_copy_assignable_v<Operation>);

TEST (AlignOperationGate, ClaimsRefusalsAndReleases)
{
    vexmora::storage::AlignOperationGate gate;
    juce::String id, error;

    // A claim needs a request id and a state other than idle. Refused for either reason, it leaves
    // the gate free.
    EXPECT_FALSE (gate.begin (State::committing, "", id, error));
    EXPECT_EQ (error, "The operation request is incomplete.");
    EXPECT_FALSE (gate.begin (State::idle, "r1", id, error));
    EXPECT_FALSE (gate.isBusy());

    ASSERT_TRUE (gate.begin (State::committing, "r1", id, error));
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (gate.requestId(), "r1");

    juce::String other;
    // The second claim gets its own string, so that id still holds the winner's for the checks
    // below.
    EXPECT_FALSE (gate.begin (State::preparing, "r2", other, error));
    // The refusal names the state that holds the gate, not the one asked for: committing, not
    // preparing.
    EXPECT_EQ (error, "ALIGN is already committing. Wait for it to finish.");
    EXPECT_EQ (gate.state(), State::committing);

    EXPECT_TRUE (gate.isIn (State::committing, id));
    EXPECT_FALSE (gate.isIn (State::reverting, id));
    EXPECT_FALSE (gate.isIn (State::committing, ""));

    // Neither a stale nor an empty id releases a running operation.
    gate.finish ("0123456789abcdef0123456789abcdef");
    gate.finish ("");
    EXPECT_TRUE (gate.isBusy());

    gate.finish (id);
    EXPECT_FALSE (gate.isBusy());
    EXPECT_TRUE (gate.requestId().isEmpty());
    // An empty id matches nothing, not even an idle gate, so a caller without a claim never passes
    // this check.
    EXPECT_FALSE (gate.isIn (State::idle, ""));

    juce::String second;
    ASSERT_TRUE (gate.begin (State::reverting, "r3", second, error));
    // Each claim gets a new id; with a repeated one, a late finish from the first operation could
    // end the second.
    EXPECT_NE (second, id);
    // Needs no id, unlike finish, and so ends whatever is running.
    gate.forceRelease();
    EXPECT_EQ (gate.state(), State::idle);
}

TEST (AlignOperationGate, StateNamesAreTheRefusalWords)
{
    const std::pair<State, const char*> cases[] = {
        { State::idle, "idle" },
        { State::preparing, "preparing" },
        { State::aligning, "aligning" },
        { State::committing, "committing" },
        { State::reverting, "reverting" },
        { static_cast<State> (9), "idle" },
    };
    // The last case, 9, is no declared state and falls back to the word for idle.
    for (auto [state, name] : cases)
        EXPECT_EQ (vexmora::storage::AlignOperationGate::stateName (state), name) << name;
}

TEST (AlignOperationGate, ScopedOperationFinishesUnlessHandedOn)
{
    vexmora::storage::AlignOperationGate gate;
    juce::String error;
    {
        auto operation = gate.beginScoped (State::aligning, "r1", error);
        ASSERT_TRUE (operation);
        EXPECT_TRUE (gate.isIn (State::aligning, operation.id()));

        // A refused claim is an inactive object that finishes nothing when it goes.
        auto refused = gate.beginScoped (State::committing, "r2", error);
        EXPECT_FALSE (refused);
        EXPECT_EQ (error, "ALIGN is already aligning. Wait for it to finish.");
    }
    EXPECT_FALSE (gate.isBusy());

    // Moved into a longer-lived owner, the operation runs until that owner goes.
    juce::String handedOn;
    {
        // Made without a claim, it has nothing to finish until one is moved in.
        Operation kept;
        {
            auto operation = gate.beginScoped (State::committing, "r3", error);
            ASSERT_TRUE (operation);
            kept = std::move (operation);
            // The source is inactive after the move, so the end of this inner scope does not
            // finish the operation.
            EXPECT_FALSE (operation);
        }
        EXPECT_TRUE (gate.isIn (State::committing, kept.id()));

        // Released, it is the caller's to finish by id.
        handedOn = kept.release();
        EXPECT_FALSE (kept);
    }
    EXPECT_TRUE (gate.isIn (State::committing, handedOn));
    gate.finish (handedOn);
    EXPECT_FALSE (gate.isBusy());

    // An operation that was ended by id elsewhere does not end a newer one when it goes.
    {
        auto old = gate.beginScoped (State::preparing, "r4", error);
        ASSERT_TRUE (old);
        // Ends the claim behind the object's back: old still carries the id of r4, which the gate
        // no longer knows.
        gate.finish (old.id());
        juce::String newer;
        ASSERT_TRUE (gate.begin (State::reverting, "r5", newer, error));
        // The id of r4 is not that of r5, so the gate stays in reverting.
        old.finish();
        EXPECT_TRUE (gate.isIn (State::reverting, newer));
        gate.finish (newer);
    }

    // Assigning over an active operation finishes it first.
    auto first = gate.beginScoped (State::aligning, "r6", error);
    ASSERT_TRUE (first);
    // The object that is moved in is empty, so r6 ends here rather than at the end of the test.
    first = Operation();
    EXPECT_FALSE (gate.isBusy());
}

TEST (AlignOperationGate, ExactlyOneOfEightRacingClaimsWins)
{
    // One round may happen to run in order, so the race is repeated, each time on a new gate.
    for (int round = 0; round < 50; ++round)
    {
        vexmora::storage::AlignOperationGate gate;
        std::atomic<int> winners { 0 };
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back ([&, t] {
                // Threads wait here until all of them exist; otherwise the first could claim the
                // gate before the last was started.
                while (! go.load())
                    std::this_thread::yield();
                juce::String id, error;
                // 1 + t % 4 gives the states 1 to 4 and never 0, since a claim for idle would be
                // refused whatever the race did.
                if (gate.begin (static_cast<State> (1 + t % 4), "request-" + juce::String (t), id, error))
                    ++winners;
            });
        go = true;
        for (auto& th : threads)
            th.join();
        // The winner never finishes, so even a thread that comes very late finds the gate busy,
        // and the count is exact.
        EXPECT_EQ (winners.load(), 1);
    }
}
} // namespace
