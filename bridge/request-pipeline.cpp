/*
 * Takes a command text through a fixed series of gates and turns the outcome into a JSON reply.
 * handleMessage parses the text and checks the identity, then dispatch checks for shutdown and the
 * lease before it picks a route: an answer on the spot, the program's handler, or a session edit
 * that waits for a verdict. Replies start out as failures, and a route has to set ok itself. Calls
 * to the handler on the message thread go through post(), which ties each one to the open period
 * it was posted in. Workers may run all this at once, so shared state is atomic or sits behind
 * small locks that are released before the handler is called.
 */
#include "bridge/request-pipeline.h"

#include "platform/thread-check.h"
#include "records/bridge-commands.h"
#include "records/bridge-json.h"

#include <juce_events/juce_events.h>

namespace vexmora::bridge
{
namespace
{
// This sentence passes through forProduct, which looks for the leading "ALIGN ", so keep that
// start when rewording it.
const juce::String deviceUnreachableText ("ALIGN can't reach the Vexmora device in Live. Wait a moment, then try again. If this stays, add the device again.");
const juce::String unconfirmedText ("ALIGN could not confirm the prepared audio. Set the clip again, then retry.");
const juce::String alignShuttingDownText ("ALIGN is shutting down.");

// For the EDIT commands the leading product word of a lease sentence is "EDIT".
juce::String forProduct (records::Command command, const juce::String& text)
{
    // Index 5 is the space after "ALIGN", so "ALIGN can't reach" becomes "EDIT can't reach". Text
    // with another beginning is returned unchanged.
    if (records::isEditCommand (command) && text.startsWith ("ALIGN "))
        return "EDIT" + text.substring (5);
    return text;
}

// Gives the first failing rule, or nullopt for an acceptable clip. The path is tested for being
// present; the disk is not consulted.
std::optional<core::Refusal> clipRefusal (const records::LiveClip& clip)
{
    using core::Refusal;
    if (clip.name.isEmpty())
        return Refusal ("clip.name is required.");
    if (! clip.isArrangement)
        return Refusal ("Arrangement View only. Select an Arrangement audio clip.");
    if (clip.filePath.isEmpty())
        return Refusal ("clip.filePath is required. Use an audio clip that exists on disk.");
    return std::nullopt;
}
} // namespace

// Both are kept by reference, so the board and the store must outlive the pipeline.
RequestPipeline::RequestPipeline (RuntimeStatusBoard& b, SessionStore& s) : board (b), store (s) {}

//==================================================================================================
void RequestPipeline::setHandler (CommandHandler& newHandler) { handler = &newHandler; }

// Stored without a lock although worker threads read it in post(), so it has to be set before
// commands are served. The same holds for the wait time below.
void RequestPipeline::setExecutor (Executor newExecutor) { executor = std::move (newExecutor); }

void RequestPipeline::setSessionEditWaitMs (int milliseconds) { sessionEditWaitMs = milliseconds; }

void RequestPipeline::setTraceFile (const juce::File& file) { traceLog.setFile (file); }

void RequestPipeline::setHelperVersion (const juce::String& version)
{
    const juce::ScopedLock sl (helperLock);
    helperVersion = version;
}

void RequestPipeline::setHelperLifecycleId (const juce::String& id)
{
    const juce::ScopedLock sl (helperLock);
    helperLifecycleId = id;
}

juce::String RequestPipeline::getHelperLifecycleId() const
{
    const juce::ScopedLock sl (helperLock);
    return helperLifecycleId;
}

// Supplies the initial helperVersion. It is empty when no JUCE application object exists.
juce::String RequestPipeline::applicationVersionText()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationVersion();
    return {};
}

void RequestPipeline::appendNativeTrace (const juce::String& line) { traceLog.append (line); }

void RequestPipeline::open()
{
    shuttingDown = false;
    store.open();
    {
        // Deliveries posted before an earlier close never ran.
        const std::lock_guard<std::mutex> guard (logMutex);
        pendingLogLines.clear();
        droppedLogLines = 0;
        // A flag left true by a dropped delivery would make notifyLog believe that one is still
        // waiting, and no line would be delivered again. The ping flag below is cleared for the
        // same reason.
        logDeliveryPosted = false;
    }
    pingPosted = false;
    const std::lock_guard<std::mutex> guard (deliveryMutex);
    // A new flag rather than the old one set back to true: calls queued before the last close hold
    // the old one, which stays false, so they do nothing even after a reopen.
    delivering = std::make_shared<std::atomic<bool>> (true);
}

void RequestPipeline::close()
{
    // Raised before the store closes, so that new commands are turned away while a waiting edit is
    // being ended.
    shuttingDown = true;
    store.close();
    const std::lock_guard<std::mutex> guard (deliveryMutex);
    // Changes the object that the queued calls share. Replacing the pointer would leave them
    // running.
    delivering->store (false);
}

// The caller gets shared ownership of the flag of the current open period, so a later open() does
// not revive a wait that began before a close.
std::shared_ptr<std::atomic<bool>> RequestPipeline::servingFlag() const
{
    const std::lock_guard<std::mutex> guard (deliveryMutex);
    return delivering;
}

//==================================================================================================
void RequestPipeline::post (std::function<void (CommandHandler&)> call)
{
    // Without a handler the call is discarded, not kept for one installed later.
    if (handler.load() == nullptr || shuttingDown.load())
        return;

    std::shared_ptr<std::atomic<bool>> flag;
    {
        // The lock is for the pointer, which open() replaces. The flag behind it is atomic.
        const std::lock_guard<std::mutex> guard (deliveryMutex);
        flag = delivering;
    }
    // The handler is looked up when the call runs: one replaced while the call waited may be gone.
    // The call runs only while the pipeline is open, so it may use this.
    auto run = [this, flag, call = std::move (call)] {
        // Tested before anything is reached through this. The captured pointer keeps the flag
        // itself alive.
        if (! flag->load())
            return;
        if (auto* target = handler.load())
            call (*target);
    };
    if (executor)
        executor (std::move (run));
    else
        juce::MessageManager::callAsync (std::move (run));
}

void RequestPipeline::notifyError (const juce::String& text)
{
    post ([text] (CommandHandler& h) { h.transportFailed (text); });
}

void RequestPipeline::notifyLog (const juce::String& text)
{
    // post() makes the same test, but it has to come first here: if post() dropped the delivery
    // after logDeliveryPosted was raised, later lines would wait in vain until the next open().
    if (handler.load() == nullptr || shuttingDown.load())
        return;
    {
        const std::lock_guard<std::mutex> guard (logMutex);
        // If 250 lines arrive before a delivery runs, 200 are kept and 50 counted, and the
        // delivery ends with a line that reports the 50. The time is taken now, so the log shows
        // when a line arose and not when it was written.
        if (pendingLogLines.size() >= maxPendingLogLines)
            ++droppedLogLines;
        else
            pendingLogLines.push_back ({ text, juce::Time::getCurrentTime() });
        if (logDeliveryPosted)
            return;
        // Raised under the lock, while the post follows after its release: deliverLogLines takes
        // the same mutex, so an executor that ran the call at once would otherwise lock it twice.
        logDeliveryPosted = true;
    }
    // The posted call runs only while the pipeline is open, so it may use this.
    post ([this] (CommandHandler& h) { deliverLogLines (h); });
}

void RequestPipeline::deliverLogLines (CommandHandler& target)
{
    std::vector<PendingLogLine> lines;
    juce::int64 dropped = 0;
    {
        const std::lock_guard<std::mutex> guard (logMutex);
        // The swap empties the shared list in one step, so workers are not held up while the
        // handler writes.
        lines.swap (pendingLogLines);
        std::swap (dropped, droppedLogLines);
        // Cleared under the same lock as the swap: a line that arrives afterwards finds the flag
        // down and posts a new delivery.
        logDeliveryPosted = false;
    }
    for (const auto& line : lines)
        target.bridgeLogAt (line.text, line.when);
    // Reported last because lines are dropped once the list is full, and so came after the kept
    // ones.
    if (dropped > 0)
        target.bridgeLogAt (juce::String (dropped) + " more bridge log lines came faster than they could be written and were dropped.",
                            juce::Time::getCurrentTime());
}

void RequestPipeline::notifyPing()
{
    // exchange returns the old value, so of two workers that arrive together just one posts.
    if (pingPosted.exchange (true))
        return;
    post ([this] (CommandHandler& h) {
        // Cleared before the handler runs, so a ping that arrives during the call posts another
        // one and is not lost.
        pingPosted = false;
        h.pingArrived();
    });
}

void RequestPipeline::notifySession (const records::CommandRequest& request, const records::LiveSession& candidate, PreparationTicket ticket)
{
    // Captured by value, because the waiting worker may time out and return before this call runs.
    post ([request, candidate, ticket] (CommandHandler& h) { h.sessionEditArrived (request, candidate, ticket); });
}

//==================================================================================================
records::CommandResponse RequestPipeline::startReply (const records::CommandRequest& request) const
{
    records::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.lifecycleId = request.lifecycleId;
    reply.operationId = request.operationId;
    {
        // One lock covers both fields, so a reply cannot mix an id and a version from the middle
        // of a change.
        const juce::ScopedLock sl (helperLock);
        reply.helperLifecycleId = helperLifecycleId;
        reply.helperVersion = helperVersion;
    }
    board.fillRuntimeFields (reply);
    reply.ok = false;
    return reply;
}

// A ping needs the right runtime and launcher identity but no matching lifecycle. Other commands
// need both.
std::optional<core::Refusal> RequestPipeline::identityRefusal (const records::CommandRequest& request) const
{
    if (request.runtimeId != runtimeIdentity || request.launcherId != launcherIdentity)
        return core::Refusal ("Unsupported runtime identity. Install the current Vexmora.amxd and runtime.");
    if (request.command != records::Command::ping)
    {
        const auto current = board.snapshot();
        // The empty id is tested separately, so that it cannot match a board whose own id is
        // empty.
        if (request.runtimeLifecycleId.isEmpty() || request.runtimeLifecycleId.toStdString() != current.lifecycleId)
            return core::Refusal ("Runtime lifecycle changed. Resynchronize Vexmora before retrying.");
    }
    return std::nullopt;
}

bool RequestPipeline::leaseAccepts (const records::CommandRequest& request, juce::String& message)
{
    auto* target = handler.load();
    if (target == nullptr)
        return true;
    // Result commands are put to the same test that rejectResult uses for ownership of the
    // replacement.
    return records::isResultCommand (request.command) ? target->validateResultLease (request.lifecycleId, message)
                                                      : target->validateLease (request.lifecycleId, message);
}

// A refused result command may cancel a pending replacement, so only the device that owns the
// replacement may cause that: anyone else's refusal is only logged.
void RequestPipeline::rejectResult (const records::CommandRequest& request, const juce::String& reason, bool traced)
{
    auto* target = handler.load();
    if (target == nullptr)
        return;
    juce::String ownerMessage;
    // Asked here as well because a request refused for its form or identity has not reached the
    // lease check in dispatch. One refused by that check usually ends in this branch.
    if (! target->validateResultLease (request.lifecycleId, ownerMessage))
    {
        notifyLog ("Ignored a refused " + request.cmd + " from a device that does not own the replacement: " + reason);
        return;
    }
    if (traced)
        appendNativeTrace ("reject " + request.cmd + " op=" + request.operationId + " reason=" + reason);
    target->rejectReplacementResult (request, reason);
}

// Produces a reply for refused input too. A malformed text is answered from whatever ids can be
// read, while a well-formed one goes on to the identity check and then to dispatch.
RequestPipeline::Answer RequestPipeline::handleMessage (const juce::String& text)
{
    Answer handled;
    const auto raw = records::parseJsonBounded (text);
    const bool rawObject = raw.getDynamicObject() != nullptr && ! raw.isArray();
    // Read before the request is validated, so that even a refusal can go to the port the sender
    // named.
    if (rawObject)
        handled.replyPort = records::varToInt (raw["replyPort"]);

    const auto read = records::readCommandRequest (raw);
    if (! read)
    {
        const auto& parseError = read.refusal().sentence();
        // Gathers the ids without validation. If the text was not an object they stay empty, and
        // the reply simply has none to echo.
        records::CommandRequest rawIds;
        if (rawObject)
        {
            rawIds.id = records::varToText (raw["id"]);
            rawIds.cmd = records::varToText (raw["cmd"]);
            // Lets a malformed result command still be recognised as one, so that rejectResult can
            // tell the program about it.
            rawIds.command = records::commandFromName (rawIds.cmd);
            rawIds.lifecycleId = records::varToText (raw["lifecycleId"]);
            rawIds.sessionId = records::varToText (raw["sessionId"]);
            rawIds.operationId = records::varToText (raw["operationId"]);
            rawIds.runtimeLifecycleId = records::varToText (raw["runtimeLifecycleId"]);
        }
        auto reply = startReply (rawIds);
        // The reply to a refused request names no operation, but rawIds keeps the id for
        // rejectResult.
        reply.operationId.clear();
        if (records::isResultCommand (rawIds.command))
            rejectResult (rawIds, parseError, true);
        reply.error = parseError;
        notifyLog ("Refused a request: " + parseError);
        handled.reply = records::commandResponseToJson (reply);
        return handled;
    }

    const auto& request = read.value();
    const bool result = records::isResultCommand (request.command);
    // Traced before the checks, so a result that is refused afterwards leaves its "recv" line too.
    // The length counts characters, not bytes.
    if (result)
        appendNativeTrace ("recv " + request.cmd + " id=" + request.id + " op=" + request.operationId + " lifecycle="
                           + request.runtimeLifecycleId + " jsonChars=" + juce::String (text.length()));

    records::CommandResponse reply;
    if (const auto refusal = identityRefusal (request))
    {
        reply = startReply (request);
        reply.operationId.clear();
        reply.error = refusal->sentence();
        if (result)
            rejectResult (request, refusal->sentence(), true);
    }
    else
    {
        reply = dispatch (request);
        // The callback copies the request and the reply because it may run after this function has
        // returned. It also keeps the handler pointer, so the handler must live until the
        // transport has finished with the answer.
        if (reply.ok && reply.state == "applying")
            if (auto* target = handler.load())
                handled.notDelivered = [target, request, reply] { target->handOverNotDelivered (request, reply); };
    }

    handled.reply = records::commandResponseToJson (reply);
    return handled;
}

//==================================================================================================
records::CommandResponse RequestPipeline::dispatch (const records::CommandRequest& request)
{
    auto reply = startReply (request);
    const auto command = request.command;

    // Comes before the lease check, so the handler is not consulted once shutdown has begun.
    if (shuttingDown.load())
    {
        reply.error = juce::String (records::isEditCommand (command) ? "EDIT" : "ALIGN") + " is shutting down.";
        return reply;
    }

    juce::String leaseMessage;
    if (! leaseAccepts (request, leaseMessage))
    {
        if (records::isResultCommand (command))
            rejectResult (request, leaseMessage, false);
        // A state of its own tells the device a lease problem from other failures, whose state is
        // set elsewhere or left as it was.
        reply.state = "lease-error";
        reply.error = forProduct (command, leaseMessage.isNotEmpty() ? leaseMessage : deviceUnreachableText);
        return reply;
    }

    if (command == records::Command::ping)
    {
        board.setConnectionState (ConnectionState::ready);
        // startReply filled these fields before the state became ready, so they are filled again
        // for the reply to show the change.
        board.fillRuntimeFields (reply);
        reply.ok = true;
        notifyPing();
        return reply;
    }

    // These get the stored session as it is, even an empty one. Unlike the align commands, they
    // need no session id.
    if (records::isStatusCommand (command) || records::isEditCommand (command))
        return handOver (request, store.get(), std::move (reply));

    if (command == records::Command::getSession)
    {
        reply.ok = true;
        reply.session = store.get();
        reply.sessionId = reply.session.sessionId;
        return reply;
    }

    if (records::isSessionEditCommand (command))
        return handleSessionEdit (request, std::move (reply));

    if (records::isAlignCommand (command))
    {
        if (request.sessionId.isEmpty())
        {
            reply.error = "sessionId is required.";
            return reply;
        }
        auto forHandler = store.get();
        if (forHandler.sessionId.isEmpty() || forHandler.sessionId != request.sessionId)
        {
            // A result names a session that may have gone since; its report is still heard.
            if (command != records::Command::commitResult && command != records::Command::revertResult)
            {
                reply.error = "Set Guide and Dub again after reloading the device.";
                notifyLog ("Refused " + request.cmd + ": " + reply.error);
                return reply;
            }
            // The handler gets a blank session with just the requested id. If the store holds "s2"
            // and a commit result names "s1", passing the stored session would attach the clips of
            // "s2" to a report about "s1".
            forHandler = records::LiveSession();
            forHandler.sessionId = request.sessionId;
        }
        return handOver (request, forHandler, std::move (reply));
    }

    reply.error = "Unknown command: " + request.cmd;
    return reply;
}

records::CommandResponse RequestPipeline::handOver (const records::CommandRequest& request, const records::LiveSession& forHandler, records::CommandResponse reply)
{
    auto* target = handler.load();
    if (target == nullptr)
    {
        reply.error = "Action handler not configured.";
        return reply;
    }
    auto answer = target->handleAction (request, forHandler, std::move (reply));
    // Only blanks are filled in, so an id that the handler chose itself is kept.
    if (answer.lifecycleId.isEmpty())
        answer.lifecycleId = request.lifecycleId;
    if (answer.helperLifecycleId.isEmpty())
        answer.helperLifecycleId = getHelperLifecycleId();
    // Filled after the handler returns, since the runtime state may have changed while it worked.
    board.fillRuntimeFields (answer);
    return answer;
}

//==================================================================================================
records::CommandResponse RequestPipeline::handleSessionEdit (const records::CommandRequest& request, records::CommandResponse reply)
{
    // Changes the shared reply and returns a copy of it, so a failed check can refuse and leave in
    // one statement.
    const auto refuse = [this, &reply] (const juce::String& sentence) {
        reply.ok = false;
        reply.error = sentence;
        notifyLog ("Refused " + reply.cmd + ": " + sentence);
        return reply;
    };

    // Set before the checks, so that a refusal also shows the device the session as it stands.
    reply.session = store.get();

    if (request.sessionId.isEmpty())
        return refuse ("sessionId is required.");

    if (records::isSetCommand (request.command))
    {
        if (const auto refusal = clipRefusal (request.clip))
            return refuse (refusal->sentence());

        if (records::isAddDubsCommand (request.command))
        {
            if (request.clips.empty())
                return refuse ("Tick at least one clip, then add the Dubs.");
            // One unusable clip refuses the whole batch, so no part of it is added.
            for (const auto& clip : request.clips)
                if (const auto refusal = clipRefusal (clip))
                    return refuse (refusal->sentence());
        }
    }

    if (auto* target = handler.load())
    {
        juce::String message;
        // Asked before the store begins a preparation, so a refused edit does not occupy it.
        if (! target->admitSessionEdit (request, message))
            return refuse (message.isNotEmpty() ? message : juce::String ("ALIGN is busy. Wait for the current operation to finish."));
    }

    const auto start = store.beginPreparation (request);
    switch (start.status)
    {
        case SessionStore::PreparationStart::Status::closed:
            // Answered directly, because a log line would be discarded during shutdown anyway.
            reply.state = "error";
            reply.error = alignShuttingDownText;
            return reply;
        case SessionStore::PreparationStart::Status::busy:
            return refuse ("ALIGN is busy preparing the selected clip. Wait, then try again.");
        case SessionStore::PreparationStart::Status::refused:
            return refuse (start.result == records::SessionEditResult::noFirstDub
                               ? "Set the first Dub with Set Dub, then add more."
                               : "This ALIGN session is no longer current. Refresh it before clearing a clip.");
        case SessionStore::PreparationStart::Status::started:
            break;
    }

    // Posted after beginPreparation, which supplies the candidate and the ticket that the program
    // must hand back.
    notifySession (request, start.candidate, start.ticket);

    // Blocks this thread for up to sessionEditWaitMs, 30000 ms unless set otherwise. The handler
    // call posted above and completePreparation both belong to the message thread, so a session
    // edit handled on that thread would hold up its own answer until the wait ran out.
    const auto end = store.awaitPreparation (start.ticket, sessionEditWaitMs);
    reply.ok = false;
    reply.state = "error";
    switch (end.status)
    {
        case SessionStore::PreparationEnd::Status::completed:
            // Completed means that a verdict came, not that it was good: ok may still be false,
            // with the reason in message.
            reply.ok = end.ok;
            reply.state = end.ok ? "ready" : "error";
            reply.error = end.message;
            reply.session = end.session;
            reply.sessionId = end.session.sessionId;
            break;
        case SessionStore::PreparationEnd::Status::closed:
            reply.error = alignShuttingDownText;
            break;
        // As in the closed case, the reply keeps the session read before the edit began.
        case SessionStore::PreparationEnd::Status::unconfirmed:
            reply.error = unconfirmedText;
            break;
    }
    if (end.abandoned)
        notifyLog ("Refused " + reply.cmd + ": " + reply.error);
    return reply;
}

bool RequestPipeline::completePreparation (PreparationTicket ticket, const juce::String& requestId, const juce::String& cmd,
                                           const juce::String& sessionId, const records::LiveSession& prepared, bool ok,
                                           const juce::String& message)
{
    // The verdict comes from the message thread while a worker is blocked in awaitPreparation, and
    // the store brings the two together.
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return store.completePreparation (ticket, requestId, cmd, sessionId, prepared, ok, message);
}
} // namespace vexmora::bridge
