/*
 * Holds one session and at most one pending edit of it, and hands the result between threads
 * through a lock and an event. An edit begins on a copy and gets a sequence number as its ticket;
 * an answer must match that ticket before it replaces the session, and the waiting thread then
 * collects it and frees the slot. The event only wakes the waiter: the outcome is read from the
 * pending record and the closed flag under the lock.
 */
#include "bridge/session-store.h"

namespace vexmora::bridge
{
records::LiveSession SessionStore::get() const
{
    const juce::ScopedLock lock (sessionLock);
    return session;
}

void SessionStore::reset()
{
    // The pending record is left alone, so an edit already begun can still complete after a reset
    // and replace the emptied session.
    const juce::ScopedLock lock (sessionLock);
    session.hasGuide = false;
    session.hasDub = false;
    session.guide = records::LiveClip();
    session.dub = records::LiveClip();
    // Extra Dubs go with the first Dub; kept, they would return on the next "addDubs".
    session.extraDubs.clear();
}

SessionStore::PreparationStart SessionStore::beginPreparation (const records::CommandRequest& request)
{
    PreparationStart start;
    const juce::ScopedLock lock (sessionLock);
    if (closed)
    {
        start.status = PreparationStart::Status::closed;
        return start;
    }
    if (pending.active)
    {
        start.status = PreparationStart::Status::busy;
        return start;
    }

    start.candidate = session;
    start.result = start.candidate.applyCommand (request);
    if (start.result != records::SessionEditResult::applied)
    {
        start.status = PreparationStart::Status::refused;
        return start;
    }

    // A fresh record drops the last edit's results. The counter rises before use, so the first
    // ticket is 1 and the default 0 belongs to no begun edit.
    pending = PendingPreparation();
    pending.active = true;
    pending.sequence = ++preparationCounter;
    pending.requestId = request.id;
    pending.command = request.cmd;
    pending.sessionId = request.sessionId;
    start.ticket.sequence = pending.sequence;
    start.status = PreparationStart::Status::started;
    // Drops a signal left by an answer that raced with the end of an earlier wait; kept, it would
    // end the next wait at once as unconfirmed.
    preparationEvent.reset();
    return start;
}

SessionStore::PreparationEnd SessionStore::awaitPreparation (PreparationTicket ticket, int waitMs)
{
    const bool signalled = preparationEvent.wait (waitMs);

    PreparationEnd end;
    const juce::ScopedLock lock (sessionLock);
    const bool mine = pending.active && pending.sequence == ticket.sequence;

    // Shutdown outranks an answer that has already arrived, even though that answer has changed
    // the stored session.
    if (closed)
        end.status = PreparationEnd::Status::closed;
    else if (mine && pending.completed)
    {
        // Taken even when it raced with the end of the wait.
        end.status = PreparationEnd::Status::completed;
        end.ok = pending.resultOk;
        end.message = pending.resultMessage;
        end.session = pending.resultSession;
    }
    else
        end.status = PreparationEnd::Status::unconfirmed;

    end.abandoned = ! signalled && mine && ! pending.completed;
    // Frees the slot after a timeout too; a late answer then finds nothing active and
    // completePreparation returns false.
    if (mine)
        pending = PendingPreparation();
    return end;
}

bool SessionStore::completePreparation (PreparationTicket ticket, const juce::String& requestId, const juce::String& cmd,
                                        const juce::String& sessionId, const records::LiveSession& prepared, bool ok,
                                        const juce::String& message)
{
    {
        const juce::ScopedLock lock (sessionLock);
        if (! pending.active || pending.completed || pending.sequence != ticket.sequence || pending.requestId != requestId
            || pending.command != cmd || pending.sessionId != sessionId)
            return false;

        // For example, ok false with hasDub true and the matching id still stores what was
        // prepared; with neither clip, or another id, the session falls back to defaults.
        if (ok || (prepared.sessionId == sessionId && (prepared.hasGuide || prepared.hasDub)))
            session = prepared;
        else
            session = records::LiveSession();
        session.sessionId = sessionId;

        // Copied after the fallback and the id are settled, so the waiter receives exactly what
        // was stored.
        pending.resultSession = session;
        pending.resultOk = ok;
        pending.resultMessage = message;
        pending.completed = true;
    }
    // Signalled after completed is set, so the woken waiter finds the answer, and outside the
    // lock, which that waiter needs next.
    preparationEvent.signal();
    return true;
}

bool SessionStore::isAwaited (PreparationTicket ticket) const
{
    const juce::ScopedLock lock (sessionLock);
    return ! closed && pending.active && ! pending.completed && pending.sequence == ticket.sequence;
}

void SessionStore::close()
{
    {
        const juce::ScopedLock lock (sessionLock);
        closed = true;
    }
    // After the flag: an edit that began before it has already reset the event.
    preparationEvent.signal();
}

void SessionStore::open()
{
    const juce::ScopedLock lock (sessionLock);
    closed = false;
    // Clears a signal that close may have left with no one waiting.
    preparationEvent.reset();
}
} // namespace vexmora::bridge
