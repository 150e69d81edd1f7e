/*
 * Admits one operation at a time by pairing a state with a generated id. A successful claim stores
 * both, and only a finish carrying that id, or a forced release, returns the state to idle. An
 * Operation wraps such a claim and passes it along by move, or by bare id through release. The
 * state, both ids and the change counter are written together under one lock.
 */
#include "storage/align-operation-gate.h"

#include <utility>

namespace vexmora::storage
{
juce::String AlignOperationGate::stateName (State state)
{
    switch (state)
    {
        case State::preparing: return "preparing";
        case State::aligning: return "aligning";
        case State::committing: return "committing";
        case State::reverting: return "reverting";
        case State::idle: break;
    }
    return "idle";
}

bool AlignOperationGate::begin (State newState, const juce::String& requestId, juce::String& operationId, juce::String& error)
{
    const juce::ScopedLock sl (lock);
    // Both refusals return before anything is written, so the caller's operationId and the running
    // claim stay as they were.
    if (newState == State::idle || requestId.isEmpty())
    {
        error = "The operation request is incomplete.";
        return false;
    }
    if (currentState != State::idle)
    {
        error = "ALIGN is already " + stateName (currentState) + ". Wait for it to finish.";
        return false;
    }
    currentState = newState;
    // Only a change between idle and busy counts, so the number is odd while an operation runs: 0
    // at first, 1 after begin, 2 after finish.
    ++handOvers;
    currentRequestId = requestId;
    currentOperationId = juce::Uuid().toString().removeCharacters ("-").toLowerCase();
    operationId = currentOperationId;
    return true;
}

void AlignOperationGate::finish (const juce::String& operationId)
{
    const juce::ScopedLock sl (lock);
    // After a forced release the former owner may still call finish; its id no longer matches, so
    // a newer operation keeps running.
    if (operationId.isNotEmpty() && operationId == currentOperationId)
    {
        ++handOvers;
        currentState = State::idle;
        currentOperationId.clear();
        currentRequestId.clear();
    }
}

void AlignOperationGate::forceRelease()
{
    const juce::ScopedLock sl (lock);
    if (currentState != State::idle)
        ++handOvers;
    currentState = State::idle;
    currentOperationId.clear();
    currentRequestId.clear();
}

std::uint64_t AlignOperationGate::changes() const
{
    const juce::ScopedLock sl (lock);
    return handOvers;
}

bool AlignOperationGate::isBusy() const
{
    const juce::ScopedLock sl (lock);
    return currentState != State::idle;
}

bool AlignOperationGate::isIn (State expectedState, const juce::String& operationId) const
{
    const juce::ScopedLock sl (lock);
    // State and id are compared under one lock, so no hand-over can fall between the two checks.
    return currentState == expectedState && currentOperationId.isNotEmpty() && currentOperationId == operationId;
}

AlignOperationGate::State AlignOperationGate::state() const
{
    const juce::ScopedLock sl (lock);
    return currentState;
}

juce::String AlignOperationGate::requestId() const
{
    const juce::ScopedLock sl (lock);
    return currentRequestId;
}

AlignOperationGate::Operation AlignOperationGate::beginScoped (State newState, const juce::String& requestId, juce::String& error)
{
    juce::String id;
    if (! begin (newState, requestId, id, error))
        return {};
    return Operation (*this, std::move (id));
}

//---------------------------------------------------------------------------------------------
AlignOperationGate::Operation::Operation (Operation&& other) noexcept
    : gate (std::exchange (other.gate, nullptr)), operationId (std::move (other.operationId))
{
    other.operationId.clear();
}

AlignOperationGate::Operation& AlignOperationGate::Operation::operator= (Operation&& other) noexcept
{
    if (this != &other)
    {
        // The held claim must end before its id is overwritten, or the gate would stay busy.
        // Assigning a refused beginScoped result to an active Operation therefore ends that
        // operation too.
        finish();
        gate = std::exchange (other.gate, nullptr);
        operationId = std::move (other.operationId);
        other.operationId.clear();
    }
    return *this;
}

void AlignOperationGate::Operation::finish()
{
    // Clearing the pointer first makes a second call, such as the destructor's, do nothing.
    if (auto* g = std::exchange (gate, nullptr))
        g->finish (operationId);
    operationId.clear();
}

juce::String AlignOperationGate::Operation::release()
{
    gate = nullptr;
    return std::exchange (operationId, {});
}
} // namespace vexmora::storage
