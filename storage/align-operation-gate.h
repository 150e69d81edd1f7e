#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vexmora::storage
{
// The one ALIGN operation at a time. Any thread: every call takes the gate's own lock for its
// whole body and calls nothing else that locks, so it can be used under the main window's other
// locks.
class AlignOperationGate
{
public:
    // The values are the wire's (and the refusal message's names, by stateName).
    enum class State
    {
        idle = 0,
        preparing = 1,
        aligning = 2,
        committing = 3,
        reverting = 4
    };

    // Claims the gate; on success operationId receives a fresh 32-digit lowercase hex id.
    bool begin (State newState, const juce::String& requestId, juce::String& operationId, juce::String& error);

    // Releases the gate only for the running operation's id; an empty or stale id changes nothing.
    void finish (const juce::String& operationId);

    // Releases whatever runs. For the few places that must end an operation whose id they lost.
    void forceRelease();

    bool isBusy() const;
    bool isIn (State expectedState, const juce::String& operationId) const;
    State state() const;
    juce::String requestId() const;
    // Counts every begin and end: ALIGN writes its records only inside an operation, so an answer
    // read from them holds until this changes.
    std::uint64_t changes() const;

    static juce::String stateName (State state);

    // One claim of the gate that finishes its operation when it goes out of scope, unless
    // release() handed the operation on (to a job or a pending replacement, which then
    // finishes it by id). Moveable, not copyable; the gate must outlive it. It belongs to
    // one thread at a time.
    class Operation
    {
    public:
        Operation() = default;
        ~Operation() { finish(); }
        Operation (Operation&& other) noexcept;
        Operation& operator= (Operation&& other) noexcept;
        Operation (const Operation&) = delete;
        Operation& operator= (const Operation&) = delete;

        // True while this object holds a running operation.
        bool isActive() const { return gate != nullptr; }
        explicit operator bool() const { return isActive(); }
        const juce::String& id() const { return operationId; }

        // Finishes the operation now (nothing when it is not active).
        void finish();

        // Hands the running operation on: returns its id and no longer finishes it.
        juce::String release();

    private:
        friend class AlignOperationGate;
        Operation (AlignOperationGate& g, juce::String id) : gate (&g), operationId (std::move (id)) {}

        AlignOperationGate* gate = nullptr;
        juce::String operationId;
    };

    // begin as a scoped claim: an inactive Operation, with the reason in error, when refused.
    Operation beginScoped (State newState, const juce::String& requestId, juce::String& error);

private:
    juce::CriticalSection lock;
    State currentState = State::idle;
    juce::String currentOperationId;
    juce::String currentRequestId;
    std::uint64_t handOvers = 0;
};
} // namespace vexmora::storage
