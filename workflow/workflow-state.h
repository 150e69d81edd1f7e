#pragma once

#include "storage/align-operation-gate.h"
#include "workflow/align-uncertainty.h"
#include "workflow/live-replacement.h"

#include <juce_core/juce_core.h>

#include <atomic>

// What the ALIGN and EDIT workflows share: the one ALIGN operation at a time, the replacement
// that waits for Live (ALIGN and EDIT both start one, and only its device may report the
// result), and whether an earlier replacement ended uncertain. The main window owns it and
// hands it by reference to each workflow; it reads it to refuse a quit while ALIGN is busy.
//
// Threads and locks:
// - alignUncertainty is atomic: read without a lock on the bridge workers and the message thread.
// - Lock order: the replacement's own lock is the innermost; it calls out to nothing while it
//   holds it, so the bridge's session lock and the gate's lock are never taken under it. The
//   gate's own lock likewise calls out to nothing that locks.

namespace vexmora::workflow
{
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
    storage::AlignOperationGate alignOperationGate;

    // An ALIGN change ended without proof in this run; its transitions say why it rose and ended.
    AlignUncertainty alignUncertainty;

    // The replacement that waits for Live, its device, watchdog and the user's quit.
    LiveReplacement liveReplacement;
};
} // namespace vexmora::workflow
