#pragma once

#include "align/alignment-engine-adapter.h"
#include "alignflow/align-workflow.h"

#include <juce_core/juce_core.h>

namespace vexmora::alignflow
{
// ALIGN's answer to a finished plug-in scan: when the reload guard allows (ALIGN idle and not
// blocked, one Dub, clips other than those the engine holds), the session's Guide and Dub
// working files are loaded into the engine again, so the integration the scan chose holds the
// clips Live shows. As on an Align press, a load refused for an editor still made from the old
// instance closes that editor and is tried once more; a failed load is reported and blocks
// ALIGN as a failed Align press would.
// Threads: message thread only.
class AlignEngineReload
{
public:
    // Borrowed: the window owns all of them and outlives this object.
    AlignEngineReload (AlignWorkflow& workflow, const storage::StorageLayout& storage, bridge::LiveBridgeServer& bridge, workflow::WorkflowHost& host);

    // After the scan's result was applied and the engine's block lifted; engine null: nothing to
    // load. blocked: something still blocks ALIGN. False when a load was due and failed.
    bool afterScanResult (vexmora::align::AlignmentEngineAdapter* engine, bool blocked);

    // The engine was emptied (another plug-in was chosen): it holds none of the clips loaded here.
    void forgetLoadedClips();

private:
    AlignWorkflow& workflow;
    const storage::StorageLayout& storage;
    bridge::LiveBridgeServer& bridge;
    workflow::WorkflowHost& host;
    // The clips the engine was last loaded with after a scan (empty: none, or reset since).
    juce::String loadedKey;

    JUCE_DECLARE_NON_COPYABLE (AlignEngineReload)
};
} // namespace vexmora::alignflow
