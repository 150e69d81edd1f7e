#pragma once

#include "alignflow/align-workflow.h"
#include "bridge/command-handler.h"

namespace vexmora::alignflow
{
// The bridge's calls routed to an ALIGN workflow alone, for programs and tests that run the
// workflow without a window (the window's command router sends the device's window, status and
// EDIT commands elsewhere). Every device owns the lease here; pings, transport failures and
// logs are dropped.
// Threads: as bridge::CommandHandler.
class AlignWorkflowCommandHandler : public bridge::CommandHandler
{
public:
    explicit AlignWorkflowCommandHandler (AlignWorkflow& workflowToUse) : workflow (workflowToUse.bridgeCommands()) {}

    bool admitSessionEdit (const records::CommandRequest& r, juce::String& m) override { return workflow.admitSelectionChange (r, m); }
    records::CommandResponse handleAction (const records::CommandRequest& r, const vexmora::records::LiveSession& s, records::CommandResponse reply) override
    {
        return workflow.handleAlignCommand (r, s, std::move (reply));
    }
    bool validateLease (const juce::String&, juce::String&) override { return true; }
    bool validateResultLease (const juce::String& id, juce::String& m) override { return workflow.validateResultLease (id, m); }
    void rejectReplacementResult (const records::CommandRequest& r, const juce::String& reason) override
    {
        workflow.rejectReplacementFinalization (r, reason);
    }
    void handOverNotDelivered (const records::CommandRequest& r, const records::CommandResponse& reply) override
    {
        workflow.handOverNotDelivered (r, reply);
    }
    void sessionEditArrived (const records::CommandRequest& r, const vexmora::records::LiveSession& c, bridge::PreparationTicket t) override
    {
        workflow.handleLiveSessionChange (r, c, t);
    }
    void pingArrived() override {}
    void transportFailed (const juce::String&) override {}
    void bridgeLog (const juce::String&) override {}

private:
    AlignBridgeCommands& workflow;
};
} // namespace vexmora::alignflow
