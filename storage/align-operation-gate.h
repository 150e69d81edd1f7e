#pragma once

#include <juce_core/juce_core.h>

// The one ALIGN operation at a time. Every call takes the gate's own lock for its whole body
// and calls nothing else that locks, so it can be used under the main window's other locks.
class AlignOperationGate
{
public:
    enum State
    {
        idle = 0,
        preparing = 1,
        aligning = 2,
        committing = 3,
        reverting = 4
    };

    // Claims the gate; on success operationId receives a fresh 32-digit lowercase hex id.
    bool begin (int newState, const juce::String& requestId, juce::String& operationId, juce::String& error);

    // Releases the gate only for the running operation's id; an empty or stale id changes nothing.
    void finish (const juce::String& operationId);

    // Releases whatever runs. For the few places that must end an operation whose id they lost.
    void forceRelease();

    bool isBusy() const;
    bool isIn (int expectedState, const juce::String& operationId) const;
    int state() const;
    juce::String requestId() const;

    static juce::String stateName (int state);

private:
    juce::CriticalSection lock;
    int currentState = idle;
    juce::String currentOperationId;
    juce::String currentRequestId;
};
