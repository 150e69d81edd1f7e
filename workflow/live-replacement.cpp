/*
 * Keeps the replacement's state as three flags (pending, verifying, overdue) and folds them into
 * one atomic for readers without the lock. Transitions that change a flag publish before they
 * release the lock, so the atomic never lags behind a finished transition. The ticket's serial,
 * product and operation id let a late call miss a replacement it does not belong to.
 */
#include "workflow/live-replacement.h"

namespace vexmora::workflow
{
const char* const LiveReplacement::notTheOwnerSentence = "This Live device did not start the pending replacement. Files were kept.";
const char* const LiveReplacement::endedSentence = "This report is for a change that has already ended. Files were kept.";

// Verifying is tested first, so it hides overdue: with verifying and overdue set and pending
// clear, readers see finishing until endVerifying uncovers overdue.
void LiveReplacement::publish()
{
    // Under lock: the one place the readable state follows the fields.
    if (verifying)
        current.store (pending ? State::verifying : State::finishing);
    else if (pending)
        current.store (State::pending);
    else
        current.store (overdue ? State::overdue : State::idle);
}

LiveReplacement::Ticket LiveReplacement::begin (const juce::String& newOwner, Product product, const juce::String& operationId)
{
    const juce::ScopedLock sl (lock);
    ticket = {};
    // Counts from 1, as 0 means no ticket. After a second begin the serial is 2, and a watchdog
    // still holding 1 fails the comparison in fireWatchdog.
    ticket.serial = ++lastSerial;
    ticket.product = product;
    ticket.owner = newOwner;
    ticket.operationId = operationId;
    ticket.askedAtMs = juce::Time::currentTimeMillis();
    owner = newOwner;
    pending = true;
    overdue = false;
    watchdogFired = false;
    publish();
    return ticket;
}

void LiveReplacement::handOver (const juce::String& newOwner)
{
    const juce::ScopedLock sl (lock);
    // takeResult clears pending and owner but leaves the ticket, so a group's next Dub normally
    // keeps its serial, and a watchdog that has fired stays spent. Only without any earlier ticket
    // is one made here, with no operation id.
    if (! ticket.isValid())
    {
        ticket.serial = ++lastSerial;
        ticket.product = Product::align;
        ticket.askedAtMs = juce::Time::currentTimeMillis();
    }
    ticket.owner = newOwner;
    owner = newOwner;
    pending = true;
    overdue = false;
    publish();
}

bool LiveReplacement::beginVerifying (bool shuttingDown)
{
    // markQuitRequested takes the same lock, so a quit lands either before this test and refuses
    // the result, or after verifying is set.
    const juce::ScopedLock sl (lock);
    if (shuttingDown || quitRequested.load())
        return false;
    verifying = true;
    publish();
    return true;
}

void LiveReplacement::takeResult (Product product)
{
    const juce::ScopedLock sl (lock);
    // An overdue replacement is not pending, so it passes through here unchanged and ends in
    // finish.
    if (! pending || ticket.product != product)
        return;
    pending = false;
    owner.clear();
    publish();
}

void LiveReplacement::endVerifying()
{
    const juce::ScopedLock sl (lock);
    verifying = false;
    publish();
}

void LiveReplacement::finish (Product product, const juce::String& operationId)
{
    const juce::ScopedLock sl (lock);
    if (! (pending || overdue) || ticket.product != product || ticket.operationId != operationId)
        return;
    pending = overdue = false;
    owner.clear();
    publish();
}

void LiveReplacement::abandon (Product product)
{
    const juce::ScopedLock sl (lock);
    if (! pending || ticket.product != product)
        return;
    pending = false;
    // EDIT keeps its owner because acceptsResultFrom still compares a late report with it.
    overdue = product == Product::edit;
    if (! overdue)
        owner.clear();
    publish();
}

bool LiveReplacement::withdraw (Product product, const juce::String& operationId)
{
    const juce::ScopedLock sl (lock);
    // An empty id is refused here, whereas finish lets two empty ids match.
    if (! pending || verifying || ticket.product != product || operationId.isEmpty() || ticket.operationId != operationId)
        return false;
    pending = overdue = false;
    owner.clear();
    publish();
    return true;
}

bool LiveReplacement::fireWatchdog (const Ticket& watched)
{
    const juce::ScopedLock sl (lock);
    // An overdue EDIT replacement (its report was refused) still has its watchdog to come.
    const bool waiting = (pending && ! verifying) || overdue;
    if (! watched.isValid() || watched.serial != ticket.serial || ! waiting || watchdogFired)
        return false;
    // Set for both products: ALIGN's replacement stays pending after this call, and without the
    // flag a second call would return true again.
    watchdogFired = true;
    if (ticket.product == Product::edit)
    {
        pending = false;
        overdue = true;
        publish();
    }
    return true;
}

void LiveReplacement::markQuitRequested()
{
    const juce::ScopedLock sl (lock);
    quitRequested = true;
}

bool LiveReplacement::isPending() const
{
    const auto s = current.load();
    return s == State::pending || s == State::verifying;
}

bool LiveReplacement::isFinishing() const
{
    const auto s = current.load();
    return s == State::verifying || s == State::finishing;
}

bool LiveReplacement::isPendingFor (Product product) const
{
    const juce::ScopedLock sl (lock);
    return pending && ticket.product == product;
}

juce::String LiveReplacement::pendingOwner() const
{
    const juce::ScopedLock sl (lock);
    // An overdue replacement still has an owner stored, but it is not given out here.
    return pending ? owner : juce::String();
}

LiveReplacement::Ticket LiveReplacement::currentTicket() const
{
    const juce::ScopedLock sl (lock);
    return pending || overdue ? ticket : Ticket();
}

bool LiveReplacement::acceptsResultFrom (const juce::String& lifecycleId, juce::String& message) const
{
    const juce::ScopedLock sl (lock);
    if (! (pending || overdue))
    {
        // A late or repeated report, or one of a run before a restart: no device owns a change now.
        message = endedSentence;
        return false;
    }
    // The empty test keeps a report without an id from matching a replacement begun with an empty
    // owner.
    if (lifecycleId.isNotEmpty() && lifecycleId == owner)
        return true;
    message = notTheOwnerSentence;
    return false;
}
} // namespace vexmora::workflow
