/*
 * Exercises LiveReplacement as a state machine without a device, a timer or files. Small step
 * functions are chained into scenarios, run on a fresh object, and the resulting state, answers
 * and tickets are compared with tables. Pending and finishing act as two separate conditions:
 * verifying is both at once, idle is neither, and overdue counts as neither while still accepting
 * a late result. The ticket returned by begin ties a watchdog to one replacement, and the product
 * and operation passed to later calls decide whether they apply to it.
 */
#include "workflow/live-replacement.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
using Product = vexmora::workflow::LiveReplacement::Product;
using State = vexmora::workflow::LiveReplacement::State;
using Step = std::function<void (vexmora::workflow::LiveReplacement&)>;

const juce::String refusal ("This Live device did not start the pending replacement. Files were kept.");

// Captures by value, since the step runs long after these arguments are gone. Most scenarios need
// just the owner, so the product defaults to ALIGN and the operation to "op-1".
Step beginFor (const juce::String& owner, Product product = Product::align, const juce::String& operation = "op-1")
{
    return [=] (vexmora::workflow::LiveReplacement& r) { r.begin (owner, product, operation); };
}
// Passes false for the shutdown argument, so verification is expected to start even with nothing
// pending. The assertion ends this lambda alone, and the steps after it still run.
const Step verify = [] (vexmora::workflow::LiveReplacement& r) { ASSERT_TRUE (r.beginVerifying (false)); };
// Clears the pending half when the replacement is ALIGN's. The finishing half stays until
// endVerify, which is why the two are separate steps.
const Step takeAlign = [] (vexmora::workflow::LiveReplacement& r) { r.takeResult (Product::align); };
const Step endVerify = [] (vexmora::workflow::LiveReplacement& r) { r.endVerifying(); };
// Makes a replacement pending again without a new begin, so the ticket from the first begin stays
// in force for the whole group.
const Step nextDub = [] (vexmora::workflow::LiveReplacement& r) { r.handOver ("device-A"); };
Step abandonOf (Product product)
{
    return [=] (vexmora::workflow::LiveReplacement& r) { r.abandon (product); };
}
// The operation must match the one given to begin: finishing "op-2" while "op-1" is pending
// changes nothing.
Step finishOf (Product product, const juce::String& operation)
{
    return [=] (vexmora::workflow::LiveReplacement& r) { r.finish (product, operation); };
}
// Reads the ticket when the step runs, not when the table is built, so it aims at whichever
// replacement is current by then. The return value is dropped here because these scenarios look at
// the state left behind.
const Step watchdog = [] (vexmora::workflow::LiveReplacement& r) { r.fireWatchdog (r.currentTicket()); };

void run (vexmora::workflow::LiveReplacement& r, const std::vector<Step>& steps)
{
    for (const auto& step : steps)
        step (r);
}
} // namespace

// Each workflow drives the same lifecycle: Commit or Revert asks Live, its result is verified,
// a group hands the next Dub over, and the time-outs and refusals end it. Which state each way
// ends in decides what the quit, the idle-only actions and the result lease see.
TEST (LiveReplacement, EachTransitionLeadsToItsState)
{
    // Take the group's next Dub after finishing: begin gives pending, verify gives verifying,
    // takeAlign drops the owner and gives finishing, nextDub brings device-A back and gives
    // verifying, and endVerify leaves pending. Without nextDub the same chain ends idle.
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        State state;
        // Empty whenever the state is neither pending nor verifying, so an overdue replacement
        // names no owner here although it still knows which device may report.
        juce::String pendingOwner;
    } cases[] = {
        { "nothing asked", {}, State::idle, "" },
        { "Live asked", { beginFor ("device-A") }, State::pending, "device-A" },
        { "its result arrives", { beginFor ("device-A"), verify }, State::verifying, "device-A" },
        { "the result is taken", { beginFor ("device-A"), verify, takeAlign }, State::finishing, "" },
        { "the result is finished", { beginFor ("device-A"), verify, takeAlign, endVerify }, State::idle, "" },
        { "a group's next Dub while finishing", { beginFor ("device-A"), verify, takeAlign, nextDub }, State::verifying, "device-A" },
        { "a group's next Dub after finishing", { beginFor ("device-A"), verify, takeAlign, nextDub, endVerify }, State::pending, "device-A" },
        { "a result for another operation", { beginFor ("device-A"), verify, endVerify }, State::pending, "device-A" },
        { "a result with nothing pending", { verify }, State::finishing, "" },
        { "ALIGN's abandoned", { beginFor ("device-A"), abandonOf (Product::align) }, State::idle, "" },
        { "EDIT's refused", { beginFor ("device-A", Product::edit), abandonOf (Product::edit) }, State::overdue, "" },
        { "EDIT's watchdog", { beginFor ("device-A", Product::edit), watchdog }, State::overdue, "" },
        { "ALIGN's watchdog leaves the abandon to ALIGN", { beginFor ("device-A"), watchdog }, State::pending, "device-A" },
        { "EDIT's late result", { beginFor ("device-A", Product::edit), watchdog, finishOf (Product::edit, "op-1") }, State::idle, "" },
        { "EDIT's result", { beginFor ("device-A", Product::edit), finishOf (Product::edit, "op-1") }, State::idle, "" },
        { "EDIT's result of another operation", { beginFor ("device-A", Product::edit), finishOf (Product::edit, "op-2") }, State::pending, "device-A" },
        { "a new replacement after an overdue one", { beginFor ("device-A", Product::edit), watchdog, beginFor ("device-B") }, State::pending, "device-B" },
        // One workflow's ending never ends the other's replacement.
        { "an EDIT refusal during ALIGN's", { beginFor ("device-A"), abandonOf (Product::edit) }, State::pending, "device-A" },
        { "an EDIT result during ALIGN's", { beginFor ("device-A"), finishOf (Product::edit, "op-1") }, State::pending, "device-A" },
        { "an ALIGN refusal during EDIT's", { beginFor ("device-A", Product::edit), abandonOf (Product::align) }, State::pending, "device-A" },
        { "an ALIGN result taken during EDIT's", { beginFor ("device-A", Product::edit), verify, takeAlign, endVerify }, State::pending, "device-A" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vexmora::workflow::LiveReplacement r;
        run (r, c.steps);
        EXPECT_EQ (r.state(), c.state);
        // Verifying appears in this check and in the next one, because a result under verification
        // has not yet been taken from the pending replacement.
        EXPECT_EQ (r.isPending(), c.state == State::pending || c.state == State::verifying);
        EXPECT_EQ (r.isFinishing(), c.state == State::verifying || c.state == State::finishing);
        // Overdue is not active: an EDIT replacement that Live never answered must not hold back
        // whatever waits for activity to end.
        EXPECT_EQ (r.isActive(), r.isPending() || r.isFinishing());
        EXPECT_EQ (r.pendingOwner(), c.pendingOwner);
    }
}

// The result lease: only the device that started the pending replacement may report it, and
// EDIT's device still may once its replacement is overdue.
TEST (LiveReplacement, ResultsPassOnlyFromTheDeviceThatStartedIt)
{
    // Separates the two refusals, since each has its own message. With an overdue EDIT
    // replacement, device-A is accepted and device-B gets anotherDevice; once it is finished, even
    // device-A gets ended.
    enum class Answer
    {
        accepted,
        anotherDevice, // a replacement waits, started by another device
        ended          // no replacement waits for a result: the report is late, repeated or stale
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        // The lifecycle id sent with the report. An empty one is refused even when the pending
        // owner is empty too, so two missing ids never count as a match.
        juce::String requester;
        Answer answer;
    } cases[] = {
        { "nothing pending", {}, "device-A", Answer::ended },
        { "pending, its device", { beginFor ("device-A") }, "device-A", Answer::accepted },
        { "pending, another device", { beginFor ("device-A") }, "device-B", Answer::anotherDevice },
        { "pending without an owner", { beginFor ("") }, "", Answer::anotherDevice },
        { "pending, no lifecycle id", { beginFor ("device-A") }, "", Answer::anotherDevice },
        { "the result already taken", { beginFor ("device-A"), verify, takeAlign }, "device-A", Answer::ended },
        { "ALIGN's ended by its watchdog", { beginFor ("device-A"), watchdog, abandonOf (Product::align) }, "device-A", Answer::ended },
        { "EDIT's overdue", { beginFor ("device-A", Product::edit), watchdog }, "device-A", Answer::accepted },
        { "EDIT's overdue, another device", { beginFor ("device-A", Product::edit), watchdog }, "device-B", Answer::anotherDevice },
        { "EDIT's refused report", { beginFor ("device-A", Product::edit), abandonOf (Product::edit) }, "device-A", Answer::accepted },
        { "EDIT's finished", { beginFor ("device-A", Product::edit), finishOf (Product::edit, "op-1") }, "device-A", Answer::ended },
    };
    const juce::String ended ("This report is for a change that has already ended. Files were kept.");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vexmora::workflow::LiveReplacement r;
        run (r, c.steps);
        juce::String message;
        EXPECT_EQ (r.acceptsResultFrom (c.requester, message), c.answer == Answer::accepted);
        // An accepted report must leave the message empty. The other two answers are told apart by
        // their exact text, as the return value is false for both.
        EXPECT_EQ (message, c.answer == Answer::accepted ? juce::String() : c.answer == Answer::ended ? ended
                                                                                                      : refusal);
    }
}

// The watchdog is armed when Live is asked, goes off once, and finds nothing to do once a
// result came or another replacement began. A group keeps one watchdog for all its Dubs.
TEST (LiveReplacement, TheWatchdogFiresOnceForItsOwnPendingReplacement)
{
    const struct
    {
        const char* name;
        // Steps here act on the current replacement, while the ticket under test is the one kept
        // from the first begin. The two differ once another begin has run.
        std::vector<Step> after; // the steps after the watched begin
        bool fires;
    } cases[] = {
        { "still pending", {}, true },
        { "fired before", { watchdog }, false },
        { "a result being verified", { verify }, false },
        { "the result finished", { verify, takeAlign, endVerify }, false },
        { "the group's next Dub pending", { verify, takeAlign, nextDub, endVerify }, true },
        { "another replacement began", { beginFor ("device-A") }, false },
        { "abandoned", { abandonOf (Product::align) }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vexmora::workflow::LiveReplacement r;
        // Kept apart from the object's current ticket. In the case where another replacement
        // began, owner, product and operation are all identical, so the ticket alone shows that
        // this watchdog is out of date.
        const auto watched = r.begin ("device-A", Product::align, "op-1");
        run (r, c.after);
        EXPECT_EQ (r.fireWatchdog (watched), c.fires);
        // ALIGN's replacement stays pending after its watchdog fires, so the state cannot prevent
        // a second firing. The object has to remember that this ticket is used up.
        EXPECT_FALSE (r.fireWatchdog (watched)) << "once";
    }
    vexmora::workflow::LiveReplacement r;
    EXPECT_FALSE (r.fireWatchdog (vexmora::workflow::LiveReplacement::Ticket())) << "no replacement";

    // EDIT's: a refused report leaves it overdue with its watchdog still to come; its late
    // result cancels it.
    const auto edit = r.begin ("device-A", Product::edit, "commit-1");
    // The refusal already makes the state overdue, yet the watchdog below still returns true once
    // and leaves the state as it is. Overdue alone therefore does not mean that the watchdog has
    // gone off.
    r.abandon (Product::edit);
    EXPECT_TRUE (r.fireWatchdog (edit));
    EXPECT_EQ (r.state(), State::overdue);
    EXPECT_FALSE (r.fireWatchdog (edit));
    const auto again = r.begin ("device-A", Product::edit, "commit-2");
    r.finish (Product::edit, "commit-2");
    EXPECT_FALSE (r.fireWatchdog (again));
}

TEST (LiveReplacement, TheTicketNamesWhatWasAskedOfLive)
{
    vexmora::workflow::LiveReplacement r;
    EXPECT_FALSE (r.currentTicket().isValid());
    EXPECT_FALSE (r.isPendingFor (Product::align));
    // Taken before begin as a lower bound. The comparison allows equality because both readings
    // can fall in the same millisecond.
    const auto before = juce::Time::currentTimeMillis();
    const auto first = r.begin ("device-A", Product::edit, "commit-1");
    EXPECT_TRUE (r.isPendingFor (Product::edit));
    EXPECT_FALSE (r.isPendingFor (Product::align));
    const auto t = r.currentTicket();
    EXPECT_EQ (t.serial, first.serial);
    EXPECT_EQ (t.product, Product::edit);
    EXPECT_EQ (t.owner, "device-A");
    EXPECT_EQ (t.operationId, "commit-1");
    EXPECT_GE (t.askedAtMs, before);
    ASSERT_TRUE (r.fireWatchdog (t));
    EXPECT_EQ (r.currentTicket().serial, first.serial) << "an overdue replacement keeps its ticket";
    // Overdue ends the pending answer for its own product too, although the ticket is still there
    // to be read.
    EXPECT_FALSE (r.isPendingFor (Product::edit));
    // Begins straight from overdue, with no abandon or finish in between, and must get a new
    // serial so the older ticket cannot match it.
    const auto second = r.begin ("device-B", Product::align);
    EXPECT_NE (second.serial, first.serial);
    r.abandon (Product::align);
    // ALIGN's abandon drops the ticket and goes idle, unlike EDIT's, which turns overdue and keeps
    // it for a late result.
    EXPECT_FALSE (r.currentTicket().isValid());
}

// Once the program shuts down or the user's quit went ahead, no result is verified any more;
// what was pending stays for the restart to find on disk.
TEST (LiveReplacement, NoResultIsVerifiedAfterTheQuit)
{
    vexmora::workflow::LiveReplacement r;
    r.begin ("device-A", Product::align);
    // Passing true refuses this one call and is not remembered: the pending state stays and
    // isQuitRequested is still false afterwards.
    EXPECT_FALSE (r.beginVerifying (true));
    EXPECT_EQ (r.state(), State::pending);
    EXPECT_FALSE (r.isQuitRequested());
    r.markQuitRequested();
    EXPECT_TRUE (r.isQuitRequested());
    // The argument is false this time, so the refusal comes from the recorded quit alone.
    EXPECT_FALSE (r.beginVerifying (false));
    EXPECT_EQ (r.state(), State::pending);
}
