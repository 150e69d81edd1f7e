/*
 * Answers the JSON commands a device sends and guards the stored session while an edit is being
 * prepared. handleMessage parses the text and checks the runtime identity and lifecycle; dispatch
 * then checks shutdown and lease and routes by command, mostly to the action handler. A session
 * edit instead works on a copy of the session, posts it through notifySession and blocks until
 * completePreparation delivers the outcome or the wait ends. The two sides meet in pending and
 * session, both guarded by sessionLock, with preparationEvent as the wake-up. Only one edit can be
 * pending at a time.
 */
#include "records/bridge-commands.h"
#include "records/bridge-json.h"
#include "bridge/live-bridge-server.h"

namespace
{
// Used when a lease validator refuses without a sentence of its own. It starts with "ALIGN " so
// that forProduct can reword it for EDIT commands.
const juce::String cannotReachText ("ALIGN can't reach the Vexmora device in Live. Wait a moment, then try again. If this stays, add the device again.");
// Covers both a wait that ran out and a wake-up that brought no completed result.
const juce::String unconfirmedText ("ALIGN could not confirm the prepared audio. Set the clip again, then retry.");
const juce::String alignShuttingDownText ("ALIGN is shutting down.");

// For the EDIT commands the leading product word of a lease sentence is "EDIT".
juce::String forProduct (const juce::String& cmd, const juce::String& text)
{
    // The match includes the space, so only a whole leading word counts. substring (5) drops the
    // five letters and keeps that space: "ALIGN can't reach" becomes "EDIT can't reach". A
    // sentence that begins otherwise, such as "Another Vexmora device", passes through unchanged.
    if (bridge::isEditCommand (cmd) && text.startsWith ("ALIGN "))
        return "EDIT" + text.substring (5);
    return text;
}

// An empty return means the clip is acceptable. The first failing check decides the sentence, so a
// named clip outside the Arrangement that also lacks a path gets the Arrangement sentence.
juce::String clipRefusal (const bridge::LiveClip& clip)
{
    if (clip.name.isEmpty())
        return "clip.name is required.";
    if (! clip.isArrangement)
        return "Arrangement View only. Select an Arrangement audio clip.";
    if (clip.filePath.isEmpty())
        return "clip.filePath is required. Use an audio clip that exists on disk.";
    return {};
}
} // namespace

//==================================================================================================
void LiveBridgeServer::setHandler (bridge::CommandHandler& handler)
{
    // The lambdas capture this pointer by value, and copies of them travel into posted calls, so
    // the handler must outlive everything that may still run them.
    auto* h = &handler;
    onSession = [h] (const bridge::CommandRequest& request, const bridge::LiveSession& candidate, PreparationTicket ticket)
    { h->sessionEditArrived (request, candidate, ticket); };
    onError = [h] (const juce::String& text) { h->transportFailed (text); };
    onPing = [h] { h->pingArrived(); };
    precheck = [h] (const bridge::CommandRequest& request, juce::String& message) { return h->admitSessionEdit (request, message); };
    // The handler receives a reply already filled with the request's ids and ok = false, so it has
    // to set ok itself to report success.
    actionHandler = [this, h] (const bridge::CommandRequest& request, const bridge::LiveSession& session)
    { return h->handleAction (request, session, startReply (request)); };
    leaseValidator = [h] (const juce::String& id, juce::String& message) { return h->validateLease (id, message); };
    // Installing this one also turns on the owner check in rejectResult and replaces
    // leaseValidator for result commands in dispatch.
    resultLeaseValidator = [h] (const juce::String& id, juce::String& message) { return h->validateResultLease (id, message); };
    onReject = [h] (const bridge::CommandRequest& request, const juce::String& reason) { h->rejectReplacementResult (request, reason); };
    onLog = [h] (const juce::String& text) { h->bridgeLog (text); };
}

// These setters assign without a lock, and the code that calls the callbacks takes none either, so
// set them before messages arrive. An empty callback switches its step off: no precheck admits the
// edit, and an empty result validator makes dispatch fall back to leaseValidator. Without an
// action handler, commands handed over are refused.
void LiveBridgeServer::setOnSession (SessionCallback callback) { onSession = std::move (callback); }
void LiveBridgeServer::setOnError (TextCallback callback) { onError = std::move (callback); }
void LiveBridgeServer::setOnPing (PingCallback callback) { onPing = std::move (callback); }
void LiveBridgeServer::setPrecheck (Precheck callback) { precheck = std::move (callback); }
void LiveBridgeServer::setActionHandler (ActionHandler callback) { actionHandler = std::move (callback); }
void LiveBridgeServer::setLeaseValidator (LeaseValidator callback) { leaseValidator = std::move (callback); }
void LiveBridgeServer::setResultLeaseValidator (LeaseValidator callback) { resultLeaseValidator = std::move (callback); }
void LiveBridgeServer::setOnReject (RejectCallback callback) { onReject = std::move (callback); }
void LiveBridgeServer::setOnLog (TextCallback callback) { onLog = std::move (callback); }

void LiveBridgeServer::notifyError (const juce::String& text)
{
    if (shuttingDown.load() || ! onError)
        return;
    // The closure owns copies of the callback and the text, so it depends neither on the caller's
    // string nor on the member staying the same until it runs.
    post ([callback = onError, text] { callback (text); });
}

void LiveBridgeServer::notifyLog (const juce::String& text)
{
    if (shuttingDown.load() || ! onLog)
        return;
    post ([callback = onLog, text] { callback (text); });
}

void LiveBridgeServer::notifyPing()
{
    if (shuttingDown.load() || ! onPing)
        return;
    post ([callback = onPing] { callback(); });
}

void LiveBridgeServer::notifySession (const bridge::CommandRequest& request, const bridge::LiveSession& candidate, PreparationTicket ticket)
{
    if (shuttingDown.load() || ! onSession)
        return;
    // Request, candidate and ticket are copied because the worker that posted them may time out
    // and return before the callback runs.
    post ([callback = onSession, request, candidate, ticket] { callback (request, candidate, ticket); });
}

//==================================================================================================
bridge::CommandResponse LiveBridgeServer::startReply (const bridge::CommandRequest& request) const
{
    // Starts as a refusal: ok stays false until a path sets it, so an early return only has to
    // fill in the error.
    bridge::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.lifecycleId = request.lifecycleId;
    reply.operationId = request.operationId;
    {
        // The lock covers just the two helper fields, so they are read as a pair; the runtime
        // fields are filled after it is released.
        const juce::ScopedLock sl (helperLock);
        reply.helperLifecycleId = helperLifecycleId;
        reply.helperVersion = helperVersion;
    }
    fillRuntimeFields (reply);
    reply.ok = false;
    return reply;
}

// A refused result command may cancel a pending replacement, so only the device that owns the
// replacement may cause that: with an owner check installed, anyone else's refusal is only logged.
void LiveBridgeServer::rejectResult (const bridge::CommandRequest& request, const juce::String& reason, bool traced)
{
    if (! onReject)
        return;
    if (resultLeaseValidator)
    {
        // The owner's sentence is discarded; the log line gives the original reason for the
        // refusal instead.
        juce::String ownerMessage;
        if (! resultLeaseValidator (request.lifecycleId, ownerMessage))
        {
            notifyLog ("Ignored a refused " + request.cmd + " from a device that does not own the replacement: " + reason);
            return;
        }
    }
    if (traced)
        appendNativeTrace ("reject " + request.cmd + " op=" + request.operationId + " reason=" + reason);
    onReject (request, reason);
}

LiveBridgeServer::HandledMessage LiveBridgeServer::handleMessage (const juce::String& text)
{
    HandledMessage handled;
    const auto raw = bridge::parseJsonBounded (text);
    // Read before the strict parse, so that even a request that fails parsing can be answered on
    // the port it named.
    if (auto* object = raw.getDynamicObject(); object != nullptr && ! raw.isArray())
        handled.replyPort = bridge::varToInt (raw["replyPort"]);

    bridge::CommandRequest request;
    juce::String parseError;
    if (! bridge::parseCommandRequest (text, request, parseError))
    {
        // The strict parse failed, so the ids are picked from the raw object as far as they exist.
        // They let the device match the reply to its request, and let rejectResult check the owner
        // and name the operation. Text that is not a JSON object leaves them empty.
        bridge::CommandRequest rawIds;
        if (raw.getDynamicObject() != nullptr && ! raw.isArray())
        {
            rawIds.id = bridge::varToText (raw["id"]);
            rawIds.cmd = bridge::varToText (raw["cmd"]);
            rawIds.lifecycleId = bridge::varToText (raw["lifecycleId"]);
            rawIds.sessionId = bridge::varToText (raw["sessionId"]);
            rawIds.operationId = bridge::varToText (raw["operationId"]);
            rawIds.runtimeLifecycleId = bridge::varToText (raw["runtimeLifecycleId"]);
        }
        auto reply = startReply (rawIds);
        // Only the reply loses its operation id; rawIds keeps it for the trace and the reject
        // callback below.
        reply.operationId.clear();
        if (bridge::isResultCommand (rawIds.cmd))
            rejectResult (rawIds, parseError, true);
        reply.error = parseError;
        notifyLog ("Refused a request: " + parseError);
        handled.reply = bridge::commandResponseToJson (reply);
        return handled;
    }

    const bool result = bridge::isResultCommand (request.cmd);
    if (result)
        appendNativeTrace ("recv " + request.cmd + " id=" + request.id + " op=" + request.operationId + " lifecycle="
                           + request.runtimeLifecycleId + " jsonChars=" + juce::String (text.length()));

    juce::String refusal;
    // The identity must match for every command, ping included. Only the lifecycle check spares
    // ping, so a device still holding an outdated lifecycle id can get an answer to it.
    if (request.runtimeId != runtimeIdentity || request.launcherId != launcherIdentity)
        refusal = "Unsupported runtime identity. Install the current Vexmora.amxd and runtime.";
    else if (request.cmd != "ping")
    {
        const auto board = getRuntimeSnapshot();
        // The separate empty test refuses a request without an id even if the board's own id were
        // empty too.
        if (request.runtimeLifecycleId.isEmpty() || request.runtimeLifecycleId.toStdString() != board.lifecycleId)
            refusal = "Runtime lifecycle changed. Resynchronize Vexmora before retrying.";
    }

    bridge::CommandResponse reply;
    if (refusal.isNotEmpty())
    {
        reply = startReply (request);
        reply.operationId.clear();
        reply.error = refusal;
        if (result)
            rejectResult (request, refusal, true);
    }
    else
    {
        reply = dispatch (request);
    }

    handled.reply = bridge::commandResponseToJson (reply);
    return handled;
}

//==================================================================================================
bridge::CommandResponse LiveBridgeServer::dispatch (const bridge::CommandRequest& request)
{
    auto reply = startReply (request);
    const auto& cmd = request.cmd;
    const bool result = bridge::isResultCommand (cmd);

    if (shuttingDown.load())
    {
        reply.error = juce::String (bridge::isEditCommand (cmd) ? "EDIT" : "ALIGN") + " is shutting down.";
        return reply;
    }

    // Result commands are judged by the replacement's owner when that check exists, other commands
    // by the current lease. With neither validator installed the command goes on unchecked.
    const auto& validator = (result && resultLeaseValidator) ? resultLeaseValidator : leaseValidator;
    if (validator)
    {
        juce::String message;
        if (! validator (request.lifecycleId, message))
        {
            // Untraced, unlike the refusals in handleMessage. If the result validator itself
            // refused, rejectResult asks it again with the same id, and a second no means the
            // refusal is only logged.
            if (result)
                rejectResult (request, message, false);
            reply.state = "lease-error";
            reply.error = forProduct (cmd, message.isNotEmpty() ? message : cannotReachText);
            return reply;
        }
    }

    if (cmd == "ping")
    {
        // Comes after the lease check, so a refused device cannot mark the link ready. The runtime
        // fields were filled by startReply before this change, so they are filled again to report
        // the new state.
        setConnectionState (connectionReady);
        fillRuntimeFields (reply);
        reply.ok = true;
        if (! shuttingDown.load())
            notifyPing();
        return reply;
    }

    // These get the stored session as it stands; the request's sessionId is not compared with it
    // here.
    if (bridge::isStatusCommand (cmd) || bridge::isEditCommand (cmd))
        return handOver (request, getSession(), std::move (reply));

    if (cmd == "getSession")
    {
        const juce::ScopedLock sl (sessionLock);
        reply.ok = true;
        reply.session = session;
        reply.sessionId = session.sessionId;
        return reply;
    }

    if (bridge::isSessionEditCommand (cmd))
        return handleSessionEdit (request, std::move (reply));

    if (bridge::isAlignCommand (cmd))
    {
        if (request.sessionId.isEmpty())
        {
            reply.error = "sessionId is required.";
            return reply;
        }
        // The session is copied under the lock and the handler runs after its release, so a long
        // action does not block completePreparation or other readers of the session.
        bridge::LiveSession forHandler;
        bool known = true;
        {
            const juce::ScopedLock sl (sessionLock);
            if (session.sessionId.isNotEmpty() && session.sessionId == request.sessionId)
                forHandler = session;
            else if (cmd == "commitResult" || cmd == "revertResult")
                forHandler.sessionId = request.sessionId;
            else
                known = false;
        }
        if (! known)
        {
            reply.error = "Set Guide and Dub again after reloading the device.";
            notifyLog ("Refused " + cmd + ": " + reply.error);
            return reply;
        }
        return handOver (request, forHandler, std::move (reply));
    }

    reply.error = "Unknown command: " + cmd;
    return reply;
}

bridge::CommandResponse LiveBridgeServer::handOver (const bridge::CommandRequest& request, const bridge::LiveSession& forHandler,
                                                    bridge::CommandResponse reply)
{
    // The passed reply is used only here. Otherwise the handler's answer replaces it, with empty
    // lifecycle ids filled in.
    if (! actionHandler)
    {
        reply.error = "Action handler not configured.";
        return reply;
    }
    auto answer = actionHandler (request, forHandler);
    if (answer.lifecycleId.isEmpty())
        answer.lifecycleId = request.lifecycleId;
    if (answer.helperLifecycleId.isEmpty())
        answer.helperLifecycleId = currentHelperLifecycleId();
    // Filled after the handler has run, so the answer reports any status change the action made.
    fillRuntimeFields (answer);
    return answer;
}

//==================================================================================================
bridge::CommandResponse LiveBridgeServer::handleSessionEdit (const bridge::CommandRequest& request, bridge::CommandResponse reply)
{
    // Changes the shared reply through the reference but returns a copy of it, so callers can
    // write return refuse (...).
    const auto refuse = [this, &reply] (const juce::String& sentence)
    {
        reply.ok = false;
        reply.error = sentence;
        notifyLog ("Refused " + reply.cmd + ": " + sentence);
        return reply;
    };

    // Refusals carry the stored session too, so the device sees what is still in force.
    reply.session = getSession();

    if (request.sessionId.isEmpty())
        return refuse ("sessionId is required.");

    if (bridge::isSetCommand (request.cmd))
    {
        // Adding Dubs goes through this check as well: clip must be valid in addition to each
        // entry of clips.
        if (const auto sentence = clipRefusal (request.clip); sentence.isNotEmpty())
            return refuse (sentence);

        if (bridge::isAddDubsCommand (request.cmd))
        {
            if (request.clips.empty())
                return refuse ("Tick at least one clip, then add the Dubs.");
            for (const auto& clip : request.clips)
                if (const auto sentence = clipRefusal (clip); sentence.isNotEmpty())
                    return refuse (sentence);
        }
    }

    // Asked before sessionLock is taken, so the callback does not run under it. Things may change
    // meanwhile, which is why shutdown and pending are tested again under the lock.
    if (precheck)
    {
        juce::String message;
        if (! precheck (request, message))
            return refuse (message.isNotEmpty() ? message : juce::String ("ALIGN is busy. Wait for the current operation to finish."));
    }

    bridge::LiveSession candidate;
    PreparationTicket ticket;
    {
        const juce::ScopedLock sl (sessionLock);
        // Checked under the lock that stop() signals under: no wait can begin after stop.
        if (shuttingDown.load())
        {
            reply.state = "error";
            reply.error = alignShuttingDownText;
            return reply;
        }
        if (pending.active)
        {
            reply.error = "ALIGN is busy preparing the selected clip. Wait, then try again.";
            notifyLog ("Refused " + reply.cmd + ": " + reply.error);
            return reply;
        }

        // The command is applied to a copy. The stored session stays unchanged until
        // completePreparation accepts a result, so a refused or timed-out edit leaves nothing to
        // undo.
        candidate = session;
        const int applied = candidate.applyCommand (request);
        if (applied == 1)
            reply.error = "This ALIGN session is no longer current. Refresh it before clearing a clip.";
        else if (applied == 2)
            reply.error = "Set the first Dub with Set Dub, then add more.";
        else
        {
            pending = PendingPreparation();
            pending.active = true;
            // A new number for each accepted edit tells a late completion from the current one,
            // even if both edits have the same command and session.
            pending.sequence = ++preparationCounter;
            pending.requestId = request.id;
            pending.command = request.cmd;
            pending.sessionId = request.sessionId;
            ticket.sequence = pending.sequence;
            // Clears a signal left by an earlier edit, which would end the wait at once. It must
            // happen before notifySession, or the reset could wipe out this edit's own completion.
            preparationEvent.reset();
        }
    }
    if (reply.error.isNotEmpty())
    {
        notifyLog ("Refused " + reply.cmd + ": " + reply.error);
        return reply;
    }

    notifySession (request, candidate, ticket);

    // Blocks the calling thread without holding sessionLock, which completePreparation needs to
    // store its result. It ends on a signal or at the limit, so the state is examined afresh
    // below.
    const bool signalled = preparationEvent.wait (transportOptions.sessionEditWaitMs);

    const juce::ScopedLock sl (sessionLock);
    const bool mine = pending.active && pending.sequence == ticket.sequence;
    // A completion can take the lock just after the limit passes and before this thread does. Then
    // signalled is false but completed is true, and the result is used rather than reported as
    // unconfirmed.
    if (! signalled && ! (mine && pending.completed))
    {
        reply.ok = false;
        reply.state = "error";
        reply.error = shuttingDown.load() ? alignShuttingDownText : unconfirmedText;
        // Releasing the slot lets the next edit in. If edit 7 times out and edit 8 starts, a
        // completion with ticket 7 no longer matches the pending sequence and is ignored.
        if (mine)
        {
            pending = PendingPreparation();
            notifyLog ("Refused " + reply.cmd + ": " + reply.error);
        }
        return reply;
    }

    // Shutdown takes precedence over a finished preparation, so the reply is an error even if the
    // result arrived.
    if (shuttingDown.load())
    {
        reply.ok = false;
        reply.state = "error";
        reply.error = alignShuttingDownText;
    }
    else if (mine && pending.completed)
    {
        reply.ok = pending.resultOk;
        reply.state = pending.resultOk ? "ready" : "error";
        reply.error = pending.resultMessage;
        // Set for failures as well: it is the session completePreparation stored, which may still
        // hold clips.
        reply.session = pending.resultSession;
        reply.sessionId = pending.resultSession.sessionId;
    }
    else
    {
        reply.ok = false;
        reply.state = "error";
        reply.error = unconfirmedText;
    }
    // The result has been copied into the reply, so the slot can be freed; until then other edits
    // are refused as busy.
    if (mine)
        pending = PendingPreparation();
    return reply;
}

void LiveBridgeServer::completePreparation (PreparationTicket ticket, const juce::String& requestId, const juce::String& cmd,
                                            const juce::String& sessionId, const bridge::LiveSession& prepared, bool ok,
                                            const juce::String& message)
{
    {
        const juce::ScopedLock sl (sessionLock);
        // The outcome must match the waiting edit in ticket, request, command and session, and
        // only the first one counts. A late or repeated call returns without touching the stored
        // session or waking anyone.
        if (! pending.active || pending.completed || pending.sequence != ticket.sequence || pending.requestId != requestId
            || pending.command != cmd || pending.sessionId != sessionId)
            return;

        // A failed preparation may still leave a usable session: it is kept if it has the same id
        // and holds a Guide or a Dub. Otherwise the stored session is emptied.
        if (ok || (prepared.sessionId == sessionId && (prepared.hasGuide || prepared.hasDub)))
            session = prepared;
        else
            session = bridge::LiveSession();
        // Set on both branches, so even an emptied session keeps its id and later commands for it
        // still match in dispatch.
        session.sessionId = sessionId;

        pending.resultSession = session;
        pending.resultOk = ok;
        pending.resultMessage = message;
        // Set together with the result under the lock, so a waiter that sees completed also sees
        // the whole outcome.
        pending.completed = true;
    }
    // Signalled after the lock is released, because the woken thread takes sessionLock first.
    preparationEvent.signal();
}
