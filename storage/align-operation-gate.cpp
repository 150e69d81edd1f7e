#include "storage/align-operation-gate.h"

juce::String AlignOperationGate::stateName (int state)
{
    switch (state)
    {
        case preparing:  return "preparing";
        case aligning:   return "aligning";
        case committing: return "committing";
        case reverting:  return "reverting";
        default:         return "idle";
    }
}

bool AlignOperationGate::begin (int newState, const juce::String& requestId, juce::String& operationId, juce::String& error)
{
    const juce::ScopedLock sl (lock);
    if (newState == idle || requestId.isEmpty())
    {
        error = "The operation request is incomplete.";
        return false;
    }
    if (currentState != idle)
    {
        error = "ALIGN is already " + stateName (currentState) + ". Wait for it to finish.";
        return false;
    }
    currentState = newState;
    currentRequestId = requestId;
    currentOperationId = juce::Uuid().toString().removeCharacters ("-").toLowerCase();
    operationId = currentOperationId;
    return true;
}

void AlignOperationGate::finish (const juce::String& operationId)
{
    const juce::ScopedLock sl (lock);
    if (operationId.isNotEmpty() && operationId == currentOperationId)
    {
        currentState = idle;
        currentOperationId.clear();
        currentRequestId.clear();
    }
}

void AlignOperationGate::forceRelease()
{
    const juce::ScopedLock sl (lock);
    currentState = idle;
    currentOperationId.clear();
    currentRequestId.clear();
}

bool AlignOperationGate::isBusy() const
{
    const juce::ScopedLock sl (lock);
    return currentState != idle;
}

bool AlignOperationGate::isIn (int expectedState, const juce::String& operationId) const
{
    const juce::ScopedLock sl (lock);
    return currentState == expectedState && currentOperationId.isNotEmpty() && currentOperationId == operationId;
}

int AlignOperationGate::state() const
{
    const juce::ScopedLock sl (lock);
    return currentState;
}

juce::String AlignOperationGate::requestId() const
{
    const juce::ScopedLock sl (lock);
    return currentRequestId;
}
