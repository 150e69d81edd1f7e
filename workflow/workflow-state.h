#pragma once

#include "storage/align-operation-gate.h"

#include <juce_core/juce_core.h>

#include <atomic>

// What the ALIGN and EDIT workflows share: the one ALIGN operation at a time, the replacement
// that waits for Live (ALIGN and EDIT both start one, and only its device may report the
// result), and whether an earlier replacement ended uncertain. The main window owns it and
// hands it by reference to each workflow; it reads it to refuse a quit while ALIGN is busy.
//
// Threads and locks:
// - The flags are atomic: read without a lock on the bridge workers and the message thread.
// - replacementOwner is read and written only under replacementLock, and a change of
//   replacementPending that goes with an owner is made under the same lock.
// - Lock order: the bridge's session lock may be taken while replacementLock is held (a handler
//   that copies the session under it), never the other way round. The gate's own lock may be
//   taken under either; the gate calls out to nothing that locks.
// The refusal while an ALIGN change is unfinished, with what it refuses ("before ..."; empty:
// nothing more). It names the way out as the window does: a restart does not end what the
// records on disk hold, Clear does.
inline juce::String alignUncertainSentence (const juce::String& before = {})
{
    return "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes"
         + (before.isEmpty() ? juce::String() : " " + before) + ".";
}

struct WorkflowState
{
    AlignOperationGate alignOperationGate;

    // An ALIGN replacement ended without a verified result in this run; only a verified finish
    // (or a restart) clears it.
    std::atomic<bool> recoveryUncertain { false };

    juce::CriticalSection replacementLock;
    // Live was asked to replace clips and its result has not arrived yet.
    std::atomic<bool> replacementPending { false };
    // Live's result has arrived and is being verified.
    std::atomic<bool> replacementFinishing { false };
    // The lifecycle id of the device that started the pending replacement (under replacementLock).
    juce::String replacementOwner;
    // Which workflow's replacement is pending: only ALIGN's leaves ALIGN uncertain when its
    // device goes. Set with the pending flag, under replacementLock; read only while it is set.
    enum class Product
    {
        align,
        edit
    };
    Product replacementProduct = Product::align;
    // The user's quit went ahead (set under replacementLock): ALIGN commands are refused from then on.
    std::atomic<bool> quitRequested { false };
};
