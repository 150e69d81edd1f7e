#pragma once

#include "bridge/preparation-ticket.h"
#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

namespace vexmora::bridge
{
// Everything the Live bridge asks of the program, in one object installed before the bridge
// starts and kept alive until it has stopped. The bridge calls the first group on its worker
// threads, possibly on two at once, so those must do their own locking and move work to the
// message thread themselves; the second group it posts to the message thread. No call is made
// while the bridge holds a lock of its own. Nothing is posted once the bridge is shutting down,
// and a call posted before stop that has not run yet is dropped, so the handler may go away
// once stop has returned. Without a handler the bridge admits every session edit, accepts every
// lease, answers other commands with "Action handler not configured." and posts nothing.
class CommandHandler
{
public:
    virtual ~CommandHandler() = default;

    //-- Bridge worker threads ------------------------------------------------------------------
    // A session edit that passed the bridge's own checks: false refuses it with the message
    // (empty: "ALIGN is busy. Wait for the current operation to finish.").
    virtual bool admitSessionEdit (const records::CommandRequest& request, juce::String& message) = 0;
    // Every command that passed the bridge's checks and is neither "ping" nor a session edit.
    // The reply comes started (ids, runtime fields, ok false); the handler fills and returns it.
    virtual records::CommandResponse handleAction (const records::CommandRequest& request, const records::LiveSession& session,
                                                   records::CommandResponse reply) = 0;
    // Whether the device with this lifecycle id owns the program (false fills the message).
    virtual bool validateLease (const juce::String& lifecycleId, juce::String& message) = 0;
    // Whether the device with this lifecycle id started the pending replacement. Asked instead of
    // validateLease for the result commands, and before a refused result reaches
    // rejectReplacementResult.
    virtual bool validateResultLease (const juce::String& lifecycleId, juce::String& message) = 0;
    // A result command from the replacement's owner was refused before it reached handleAction
    // (unreadable, wrong identity or lifecycle, lease refused).
    virtual void rejectReplacementResult (const records::CommandRequest& request, const juce::String& reason) = 0;
    // The reply that handed Live a change ("applying") certainly did not reach the device: its
    // connection was gone before the reply was written, or the write failed. Live was asked
    // nothing. (A reply that went out but was lost on the way cannot be told from one delivered.)
    virtual void handOverNotDelivered (const records::CommandRequest& /*request*/, const records::CommandResponse& /*reply*/) {}

    //-- Message thread (posted) -----------------------------------------------------------------
    // A session edit the bridge waits for: answer with LiveBridgeServer::completePreparation.
    virtual void sessionEditArrived (const records::CommandRequest& request, const records::LiveSession& candidate,
                                     PreparationTicket ticket) = 0;
    // At least one ping was answered since the last call (pings are gathered into one call).
    virtual void pingArrived() = 0;
    // The transport could not bind or lost its socket.
    virtual void transportFailed (const juce::String& text) = 0;
    // Refused requests and dropped packets, for the activity log. The bridge gathers them and
    // hands over each batch in one posted call, each line with the time it happened; a handler
    // that keeps times overrides bridgeLogAt.
    virtual void bridgeLog (const juce::String& text) = 0;
    virtual void bridgeLogAt (const juce::String& text, juce::Time /*when*/) { bridgeLog (text); }
};
} // namespace vexmora::bridge
