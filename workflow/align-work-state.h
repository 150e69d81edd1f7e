#pragma once

namespace vexmora::workflow
{
// What ALIGN is busy with, as the idle-only actions (plug-in locations, the integration choice,
// the editor search, the engine's reload) ask it. The numbers are the codes the refusal texts
// are keyed by; anything but idle refuses.
enum class AlignWorkState
{
    idle = 0,
    preparing = 1,  // a session change runs
    editorOpen = 2, // the alignment plug-in's editor window is open and visible
    aligning = 3,
    committing = 4,
    reverting = 5,
    replacementPending = 6, // Live was asked to replace clips and has not answered yet
    recoveryUncertain = 7,  // also any gate state without a code of its own
    busy = 8                // the gate is busy, seen without the ALIGN workflow to name why
};
} // namespace vexmora::workflow
