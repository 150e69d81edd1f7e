#pragma once

#include "workflow/align-work-state.h"

#include <juce_core/juce_core.h>

namespace vexmora::alignflow
{
// Whether the window's update after a plug-in scan may load the current Guide and Dub into the
// ALIGN engine again. Loading resets the engine's session, so it must never happen while ALIGN
// is doing anything (its editor open, a Capture, a Commit or a replacement: every work state
// but idle), and only when the selection differs from the one the engine already holds.
// Pure: any thread.
struct AlignReloadInputs
{
    workflow::AlignWorkState alignWorkState = workflow::AlignWorkState::idle;
    bool blocked = false; // something blocks ALIGN (the blocking error is set)
    bool hasGuide = false;
    bool hasDub = false;
    int dubCount = 0;          // all Dubs of the session; the reload serves a single Dub only
    juce::String selectionKey; // of the session's clips now
    juce::String loadedKey;    // of the clips the engine holds; empty when none
};

bool alignEngineReloadDue (const AlignReloadInputs& inputs);
} // namespace vexmora::alignflow
