#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace vexmora::workflow
{
// The one replacement in Live that waits for its result. ALIGN (a Commit or Revert; a group of
// Dubs goes through it once per Dub) and EDIT (a Commit or Revert of its clip) ask Live through
// it; only the device that started it may report the result, its watchdog ends it when no
// result comes, and the user's quit closes it to results. No caller writes its state: every
// change is one of the transitions below, which look at the current state first.
//
//   idle --begin--> pending --beginVerifying--> verifying --takeResult--> finishing
//   finishing --handOver (a group's next Dub)--> verifying --endVerifying--> pending
//   finishing --endVerifying--> idle
//   pending --finish / abandon--> idle; EDIT's goes overdue instead when abandoned or when its
//   watchdog fires (its device's late result still settles EDIT's own record and hold; a new
//   begin replaces it)
//   pending --withdraw (the hand-over never reached the device)--> idle
//
// Threads: every method may be called from any thread (bridge workers, the message thread,
// the lease's posted calls). The state is atomic and read without a lock; the owner, product
// and ticket change only under the object's own lock, together with the state. That lock is the
// innermost of the program: no method calls out while holding it, so the bridge's session lock
// and the operation gate's lock are never taken under it.
class LiveReplacement
{
public:
    // Which workflow's replacement it is: only ALIGN's leaves ALIGN uncertain when its device
    // goes; EDIT's result settles EDIT's own record.
    enum class Product
    {
        align,
        edit
    };

    enum class State
    {
        idle,      // nothing is asked of Live
        pending,   // Live was asked to replace clips; its result has not arrived
        verifying, // a result is being verified while Live still owes one: before the result is
                   // taken, or once a group's next Dub has been asked for
        finishing, // a result was taken and is being verified; nothing more is owed
        overdue    // an EDIT replacement ended without its result: nothing is pending, but its
                   // device's late result is still taken
    };

    // The replacement a workflow started: later calls that carry it end only that one.
    struct Ticket
    {
        std::uint64_t serial = 0; // 0: none
        Product product = Product::align;
        juce::String owner; // the lifecycle id of the device that started it
        juce::String operationId;
        juce::int64 askedAtMs = 0; // when Live was asked (juce::Time::currentTimeMillis)

        bool isValid() const { return serial != 0; }
    };

    static const char* const notTheOwnerSentence;
    // A result while no replacement waits for one.
    static const char* const endedSentence;

    LiveReplacement() = default;

    //-- Transitions -------------------------------------------------------------------------------
    // Live is asked to replace clips for this device (an "applying" answer). Replaces whatever
    // was pending or overdue; a result being verified stays so. Arms the returned ticket's
    // watchdog.
    Ticket begin (const juce::String& owner, Product product, const juce::String& operationId = {});
    // The group's next Dub is asked of Live with the same ticket and watchdog.
    void handOver (const juce::String& owner);
    // A result command has arrived and will be verified: false (nothing changes) once the program
    // is shutting down or the user's quit went ahead.
    bool beginVerifying (bool shuttingDown);
    // The verification admitted the result: nothing is pending for this product any more (a
    // result being verified stays so until endVerifying).
    void takeResult (Product product);
    // The verification is over: back to pending when the group's next Dub was handed over, else
    // idle.
    void endVerifying();
    // EDIT's result of this operation was handled: its replacement ends (pending or overdue).
    // Another product's replacement, or another operation's, is left alone.
    void finish (Product product, const juce::String& operationId);
    // The replacement of this product ends without a verified result (a time-out, a refused
    // report, a stale flag): ALIGN's is no longer pending; EDIT's becomes overdue.
    void abandon (Product product);
    // The "applying" answer of this operation never reached its device: Live was asked nothing,
    // and the replacement ends as if it had not begun. False (nothing changes) unless exactly
    // that replacement is pending with no result being verified: a result proves it arrived.
    bool withdraw (Product product, const juce::String& operationId);
    // The ticket's watchdog went off: true, once, when that replacement is still pending and no
    // result is being verified, or overdue. An EDIT replacement becomes overdue at once; ALIGN
    // abandons its own once its records are marked. Its result, or a new begin, cancels it.
    bool fireWatchdog (const Ticket& ticket);
    // The user's quit went ahead: results are refused from then on (never cleared).
    void markQuitRequested();

    //-- Reads ---------------------------------------------------------------------------------
    State state() const { return current.load(); }
    // Live owes the result of a replacement (whether or not a result is being verified).
    bool isPending() const;
    // A result is being verified right now.
    bool isFinishing() const;
    // Pending or being verified: an operation that must end before idle-only actions.
    bool isActive() const { return isPending() || isFinishing(); }
    bool isPendingFor (Product product) const;
    bool isQuitRequested() const { return quitRequested.load(); }
    // The owner of the pending replacement (empty: none pending).
    juce::String pendingOwner() const;
    // The replacement started last, while it is pending, being finished or overdue (else an
    // invalid ticket).
    Ticket currentTicket() const;
    // The result lease: a result command passes only from the device that started the pending
    // replacement (or an overdue one); otherwise message gets notTheOwnerSentence, or
    // endedSentence when no replacement waits for a result.
    bool acceptsResultFrom (const juce::String& lifecycleId, juce::String& message) const;

private:
    void publish();

    mutable juce::CriticalSection lock;
    std::atomic<State> current { State::idle };
    std::atomic<bool> quitRequested { false };
    // Under lock.
    Ticket ticket;
    juce::String owner;     // empty while nothing is pending or overdue
    bool pending = false;   // Live owes the ticket's result
    bool verifying = false; // a result command is being verified
    bool overdue = false;   // EDIT's replacement ended without its result
    bool watchdogFired = false;
    std::uint64_t lastSerial = 0;

    JUCE_DECLARE_NON_COPYABLE (LiveReplacement)
};
} // namespace vexmora::workflow
