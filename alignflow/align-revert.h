#pragma once

#include "alignflow/align-context.h"
#include "alignflow/replacement-finalization.h"
#include "records/bridge-records.h"
#include "storage/recovery-record.h"

#include <juce_core/juce_core.h>

namespace vexmora::alignflow
{
// ALIGN's Revert up to the "applying" answer: the protected copy of what Live played before the
// Commit goes back in place of the aligned Dub, for one Dub or every committed Dub of a group.
// It only checks, copies and writes records; Live's result is the replacement's
// (ReplacementFinalization).
//
// Threads: the bridge worker that handles "revert" (or the message thread).
class AlignRevert
{
public:
    // Borrowed: the workflow's context and its replacement outlive this object.
    AlignRevert (const AlignContext& context, ReplacementFinalization& replacement);

    // The "revert" command after the workflow's common checks: the "applying" answer, or the
    // refusal.
    records::CommandResponse handle (const records::CommandRequest& request, const vexmora::records::LiveSession& session, records::CommandResponse reply);

private:
    records::CommandResponse revertDub (const records::CommandRequest& request, const vexmora::records::LiveSession& session, records::CommandResponse reply);
    bool revertGroup (const records::CommandRequest& request, const vexmora::records::LiveSession& session, records::CommandResponse& reply);
    // A copy of the protected original beside the Set for Live to play (empty: Live plays the
    // protected original itself).
    juce::String materializeRevertedAudio (const storage::RecoveryRecord& record, const juce::String& setPath);

    const AlignContext& context;
    ReplacementFinalization& replacement;

    JUCE_DECLARE_NON_COPYABLE (AlignRevert)
};
} // namespace vexmora::alignflow
