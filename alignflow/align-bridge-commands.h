#pragma once

#include "bridge/command-handler.h"
#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

namespace vexmora::alignflow
{
// What the bridge's command handler asks of ALIGN: the session edits (their precheck, then the
// edit itself), ALIGN's own commands, and what becomes of Live's results and of an "applying"
// answer that never reached the device.
// Threads: bridge workers, except handleLiveSessionChange (message thread).
class AlignBridgeCommands
{
public:
    virtual ~AlignBridgeCommands() = default;

    virtual bool admitSelectionChange (const records::CommandRequest& request, juce::String& message) = 0;
    virtual void handleLiveSessionChange (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                                          bridge::PreparationTicket ticket) = 0;
    // ALIGN's commands: "dubOptions", "align", "commit", "revert" and the two results; anything
    // else is an unknown action.
    virtual records::CommandResponse handleAlignCommand (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                         records::CommandResponse reply) = 0;
    virtual bool validateResultLease (const juce::String& lifecycleId, juce::String& message) const = 0;
    virtual void rejectReplacementFinalization (const records::CommandRequest& request, const juce::String& reason) = 0;
    // The "applying" answer to "commit" or "revert" never reached the device.
    virtual void handOverNotDelivered (const records::CommandRequest& request, const records::CommandResponse& reply) = 0;
};
} // namespace vexmora::alignflow
