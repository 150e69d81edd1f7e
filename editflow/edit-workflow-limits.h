#pragma once

namespace vexmora::editflow
{
// Hop limits and waits in milliseconds; tests shorten them.
struct EditWorkflowLimits
{
    int editorsMs = 5000; // the editor list the device shows
    // Reading the active editor before a selection or a Consolidate: a busy message thread
    // must not turn a clip away, so it waits as long as the selection itself may.
    int admitEditorMs = 90000;
    int selectClipMs = 90000;
    int openEditorMs = 60000, openEditorWaitMs = 20000;
    int closeMs = 15000;
    int replaceMs = 25000, replaceWaitMs = 25000;
    int resultMs = 15000, resultWaitMs = 15000;
    // How long a replacement handed to Live may stay pending: the commit controller gives
    // up on Live after 60 s; a little later the replacement is ended as uncertain.
    int pendingWatchdogMs = 65000;
};
} // namespace vexmora::editflow
