/*
 * Sorts what arrives over the bridge between the window, the EDIT workflow and the ALIGN workflow.
 * Commands first pass startReply, which fills in the common reply fields and refuses them once the
 * program is ending; after that the command alone decides who answers. Lease checks, undelivered
 * replies and session edits come in through their own methods and do not pass that gate.
 */
#include "shell/command-router.h"

#include "platform/thread-check.h"

namespace vexmora::shell
{
CommandRouter::CommandRouter (alignflow::AlignWorkflow& alignToUse, bridge::DeviceLease* leaseToUse, Window& windowToUse, const workflow::WorkflowHost& hostToUse,
                              const workflow::WorkflowState& stateToUse)
    : align (alignToUse), lease (leaseToUse), window (windowToUse), host (hostToUse), state (stateToUse)
{
}

// The ownership test is kept beside the EDIT side but used separately: validateResultLease asks it
// alone, and without one each result goes to the ALIGN check.
void CommandRouter::setEdit (workflow::EditWorkflowSide* editToUse, std::function<bool (const juce::String&)> ownsResult)
{
    edit = editToUse;
    editOwnsResult = std::move (ownsResult);
}

bool CommandRouter::admitSessionEdit (const records::CommandRequest& request, juce::String& message)
{
    return align.bridgeCommands().admitSelectionChange (request, message);
}

records::CommandResponse CommandRouter::handleAction (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                      records::CommandResponse reply)
{
    using records::Command;
    // Once the program is going, nothing is done for anyone.
    if (! startReply (request, session, reply))
        return reply;

    if (request.command == Command::showActivity)
    {
        window.showRuntimeActivity (request.product);
        reply.ok = true;
        reply.state = "shown";
        return reply;
    }
    // Only passes the device's error on, so the reply says "recorded" whatever the text holds.
    if (request.command == Command::reportStatus)
    {
        window.recordDeviceReportedError (request.product, request.failure);
        reply.ok = true;
        reply.state = "recorded";
        return reply;
    }
    // Must come before the ALIGN call below, which takes every command not matched by then.
    if (records::isEditCommand (request.command))
    {
        // The EDIT side returns a reply of its own; the one prepared by startReply serves only the
        // refusal below.
        if (edit != nullptr)
            return edit->handleEditBridgeAction (request);
        reply.error = "EDIT is not available in this Vexmora build yet. No Live clip was changed.";
        return reply;
    }
    // The reply goes along already filled with the session and ok = false, so the ALIGN side has
    // to set success itself.
    return align.bridgeCommands().handleAlignCommand (request, session, std::move (reply));
}

bool CommandRouter::startReply (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                records::CommandResponse& reply) const
{
    // Filled in before the shutdown test, so a refused command also carries the session it was
    // checked against.
    reply.ok = false;
    reply.sessionId = session.sessionId;
    reply.session = session;
    // Either sign is enough to refuse: the host shutting down, or a quit requested in the shared
    // state.
    if (! host.isShuttingDown() && ! state.liveReplacement.isQuitRequested())
        return true;
    // Live has acted on a replacement whose result comes now; nothing here can say what it did.
    const bool result = request.command == records::Command::commitResult || request.command == records::Command::revertResult;
    // For example, a commitResult refused here says Live may have changed, while a showActivity
    // says no Live change was made.
    reply.error = result ? "ALIGN is shutting down. Live may have changed; it was not verified. Your audio was kept."
                         : "ALIGN is shutting down. No Live change was made.";
    return false;
}

bool CommandRouter::validateLease (const juce::String& lifecycleId, juce::String& message)
{
    // Without a lease any lifecycle id passes and message stays untouched; otherwise the lease
    // decides and may fill in the message.
    return lease == nullptr || lease->validate (lifecycleId, message);
}

bool CommandRouter::validateResultLease (const juce::String& lifecycleId, juce::String& message)
{
    // A replacement handed over for EDIT is finished by its device even after the watchdog.
    if (editOwnsResult && editOwnsResult (lifecycleId))
        return true;
    return align.bridgeCommands().validateResultLease (lifecycleId, message);
}

void CommandRouter::rejectReplacementResult (const records::CommandRequest& request, const juce::String& reason)
{
    align.bridgeCommands().rejectReplacementFinalization (request, reason);
}

void CommandRouter::handOverNotDelivered (const records::CommandRequest& request, const records::CommandResponse& reply)
{
    // Sorted by the same test as in handleAction, so the side that handled a command also learns
    // that its reply did not get through. With no EDIT side there is nothing to tell, and the
    // ALIGN side is not told instead.
    if (records::isEditCommand (request.command))
    {
        if (edit != nullptr)
            edit->handOverNotDelivered (request, reply);
        return;
    }
    align.bridgeCommands().handOverNotDelivered (request, reply);
}

void CommandRouter::sessionEditArrived (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                                        bridge::PreparationTicket ticket)
{
    // The ticket is passed on unchanged with the candidate session; nothing is decided here.
    VEXMORA_ASSERT_MESSAGE_THREAD();
    align.bridgeCommands().handleLiveSessionChange (request, candidate, ticket);
}

void CommandRouter::pingArrived()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    window.pingArrived();
}

void CommandRouter::transportFailed (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    window.transportFailed (text);
}

void CommandRouter::bridgeLog (const juce::String& text)
{
    // Stamped on arrival, for callers that have no time of their own; bridgeLogAt does the rest,
    // including the thread check.
    bridgeLogAt (text, juce::Time::getCurrentTime());
}

void CommandRouter::bridgeLogAt (const juce::String& text, juce::Time when)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    window.bridgeLogAt (text, when);
}
} // namespace vexmora::shell
