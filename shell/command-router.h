#pragma once

#include "alignflow/align-workflow.h"
#include "bridge/command-handler.h"
#include "bridge/device-lease.h"
#include "workflow/edit-workflow-side.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace vexmora::shell
{
// Everything the Live bridge asks, sent to the part of the program it belongs to: the device's
// window and status commands ("showActivity", "reportStatus") and the connection's news (pings,
// a lost transport, refused requests) to the window; the EDIT commands to the EDIT workflow; the
// session edits, the ALIGN commands and "dubOptions" to the ALIGN workflow; the lease checks to
// the device lease, except that a replacement handed over for EDIT is finished by its own device.
// Once the program shuts down or quits every command is refused, whoever it was for.
//
// Threads: as bridge::CommandHandler. setEdit is called before the bridge starts.
class CommandRouter : public bridge::CommandHandler
{
public:
    // What the window answers itself.
    class Window
    {
    public:
        virtual ~Window() = default;
        // Bridge workers: both only post to the message thread.
        virtual void showRuntimeActivity (const juce::String& page) = 0;
        virtual void recordDeviceReportedError (const juce::String& product, const juce::String& message) = 0;
        // Message thread.
        virtual void pingArrived() = 0;
        virtual void transportFailed (const juce::String& text) = 0;
        virtual void bridgeLogAt (const juce::String& text, juce::Time when) = 0;
    };

    // All borrowed: the runtime owns them and stops the bridge before any goes. lease null: every
    // device owns the program (a program that runs without the lease). The host says when the
    // program shuts down, the shared state when it quits.
    CommandRouter (alignflow::AlignWorkflow& align, bridge::DeviceLease* lease, Window& window, const workflow::WorkflowHost& host, const workflow::WorkflowState& state);

    // The EDIT workflow (null: EDIT commands are refused), and whether a replacement handed over
    // for EDIT belongs to the device with this lifecycle id.
    void setEdit (workflow::EditWorkflowSide* edit, std::function<bool (const juce::String& lifecycleId)> editOwnsResult);

    bool admitSessionEdit (const records::CommandRequest& request, juce::String& message) override;
    records::CommandResponse handleAction (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                           records::CommandResponse reply) override;
    bool validateLease (const juce::String& lifecycleId, juce::String& message) override;
    bool validateResultLease (const juce::String& lifecycleId, juce::String& message) override;
    void rejectReplacementResult (const records::CommandRequest& request, const juce::String& reason) override;
    void handOverNotDelivered (const records::CommandRequest& request, const records::CommandResponse& reply) override;
    void sessionEditArrived (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                             bridge::PreparationTicket ticket) override;
    void pingArrived() override;
    void transportFailed (const juce::String& text) override;
    void bridgeLog (const juce::String& text) override;
    void bridgeLogAt (const juce::String& text, juce::Time when) override;

private:
    // Starts the reply to any command (not ok, the session it was checked against); false when
    // it is refused because the program is shutting down or quitting.
    bool startReply (const records::CommandRequest& request, const vexmora::records::LiveSession& session, records::CommandResponse& reply) const;

    alignflow::AlignWorkflow& align;
    bridge::DeviceLease* lease;
    Window& window;
    const workflow::WorkflowHost& host;
    const workflow::WorkflowState& state;
    workflow::EditWorkflowSide* edit = nullptr;
    std::function<bool (const juce::String&)> editOwnsResult;

    JUCE_DECLARE_NON_COPYABLE (CommandRouter)
};
} // namespace vexmora::shell
