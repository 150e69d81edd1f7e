#pragma once

#include "bridge/preparation-ticket.h"
#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

namespace vexmora::bridge
{
// The ALIGN session the bridge keeps, and the one session edit that waits for the program to
// prepare it. The stored session changes only when the program completes a pending edit (or
// through reset): an edit is applied to a copy, the candidate, which the program prepares first.
//
// Threads: any thread may read, reset or begin; the worker that began an edit waits for it in
// awaitPreparation; the program completes it (the request pipeline calls complete on the message
// thread). One lock guards everything here; it is never held while the worker waits.
class SessionStore
{
public:
    SessionStore() = default;
    SessionStore (const SessionStore&) = delete;
    SessionStore& operator= (const SessionStore&) = delete;

    // A copy of the stored session.
    records::LiveSession get() const;
    // Drops the Guide and every Dub; the session id and the audio format stay.
    void reset();

    //----------------------------------------------------------------------------------------------
    // Pending preparation

    struct PreparationStart
    {
        enum class Status
        {
            started, // the candidate waits for the program; wait with awaitPreparation
            closed,  // the store is closed for shutdown
            busy,    // another edit is pending
            refused, // the edit does not apply to the stored session (see result)
        };
        Status status = Status::refused;
        records::SessionEditResult result = records::SessionEditResult::applied;
        records::LiveSession candidate;
        PreparationTicket ticket;
    };

    // Applies the edit to a copy of the stored session and, when it applies, makes it the
    // pending preparation.
    PreparationStart beginPreparation (const records::CommandRequest& request);

    struct PreparationEnd
    {
        enum class Status
        {
            completed,   // the program answered: ok, message and session hold its verdict
            closed,      // the store was closed for shutdown
            unconfirmed, // no answer in time, or the pending edit is no longer this one
        };
        Status status = Status::unconfirmed;
        // The wait ran out while this edit was still pending; it has been given up.
        bool abandoned = false;
        bool ok = false;
        juce::String message;
        records::LiveSession session;
    };

    // Waits up to waitMs for the program's answer to the edit begun with this ticket and
    // leaves the preparation idle when it is still this edit's.
    PreparationEnd awaitPreparation (PreparationTicket ticket, int waitMs);

    // The program's verdict on a pending edit. Ignored (false) unless ticket, request id, command
    // and session id all name the edit still pending. The stored session becomes the prepared
    // one, or, after a refusal with nothing usable prepared, a default session; either way with
    // the edit's session id.
    bool completePreparation (PreparationTicket ticket, const juce::String& requestId, const juce::String& cmd,
                              const juce::String& sessionId, const records::LiveSession& prepared, bool ok, const juce::String& message);

    // True while the edit begun with this ticket is still waited for and not yet answered:
    // once its wait ran out the device has been told it failed, and its work must not count.
    bool isAwaited (PreparationTicket ticket) const;

    // Closed, no edit begins and a waiting one wakes at once (shutdown); open again on start.
    void close();
    void open();

private:
    struct PendingPreparation
    {
        bool active = false;
        bool completed = false;
        juce::uint64 sequence = 0;
        juce::String requestId;
        juce::String command;
        juce::String sessionId;
        records::LiveSession resultSession;
        bool resultOk = false;
        juce::String resultMessage;
    };

    mutable juce::CriticalSection sessionLock;
    records::LiveSession session;
    PendingPreparation pending;
    juce::uint64 preparationCounter = 0;
    bool closed = false;
    // Reset under the lock when an edit begins, so a close that follows always wakes its wait.
    juce::WaitableEvent preparationEvent { false };
};
} // namespace vexmora::bridge
