/*
 * Turns facts gathered by the caller into a verdict. request and answer run the same refusal test
 * first and end in the same quitting step, which picks the farewell. The one piece of state is
 * questionOpen: request sets it when it asks, answer clears it on a stay or a refusal, and while
 * it is set a further request skips the question.
 */
#include "shell/quit-policy.h"

#include "platform/thread-check.h"

namespace vexmora::shell
{
std::optional<juce::String> QuitPolicy::refusalOf (const Facts& facts)
{
    if (facts.replacementFinishing)
        return juce::String ("ALIGN is finishing a change in Live. Quit when it is done.");
    // A pending replacement keeps its audio: quitting then is safe, the step is not.
    if (facts.alignBusy && ! facts.replacementPending)
        return juce::String ("ALIGN is busy. Quit when the current step is done.");
    return std::nullopt;
}

QuitPolicy::Decision QuitPolicy::quitting (const Facts& facts)
{
    Decision d;
    d.verdict = Verdict::quit;
    // A pending replacement is tested before uncertain recovery, so its text wins when both hold;
    // with neither, farewell stays empty.
    if (facts.replacementPending)
        d.farewell = workflow::RuntimeMessage::failure ("ALIGN is waiting for Live. Audio was kept; quitting now is safe. Restart Vexmora to continue.");
    else if (facts.recoveryUncertain)
        d.farewell = workflow::RuntimeMessage::blocked ("ALIGN recovery is uncertain. Audio was kept; quitting is safe. Next time, check the Dubs in "
                                                        "Live, then use Troubleshooting > Clear unfinished changes.");
    return d;
}

QuitPolicy::Decision QuitPolicy::request (const Facts& facts)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (const auto refusal = refusalOf (facts))
        return { Verdict::refuse, *refusal, std::nullopt };
    if (! questionOpen && facts.editSessionOpen)
    {
        questionOpen = true;
        return { Verdict::ask, {}, std::nullopt };
    }
    return quitting (facts);
}

QuitPolicy::Decision QuitPolicy::answer (bool quit, const Facts& facts)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! quit)
    {
        questionOpen = false;
        return { Verdict::stay, {}, std::nullopt };
    }
    if (const auto refusal = refusalOf (facts))
    {
        // Cleared so that the next request asks again; left set, it would quit without a question.
        questionOpen = false;
        return { Verdict::refuse, *refusal, std::nullopt };
    }
    return quitting (facts);
}

vexmora::ui::Question QuitPolicy::question (std::function<void (bool quit)> answered)
{
    vexmora::ui::Question q;
    q.title = "Quit Vexmora?";
    q.message = "An EDIT session is open.\n\nQuitting discards any edits you have not committed. Commit them first to keep them.";
    // Each choice holds its own copy of answered, so the question does not depend on the caller's
    // function object staying alive.
    q.choices = { { "Keep Editing", [answered] { answered (false); } }, { "Quit and Discard", [answered] { answered (true); } } };
    q.safeChoice = 0;
    q.closingAnswers = false;
    return q;
}

bool QuitPolicy::quitsOnItsOwn (const DeviceGone& facts)
{
    // ownerSeen keeps a run in which no device ever held the lease from ending itself.
    if (! facts.leaseExpired || facts.leaseOwned || ! facts.ownerSeen || facts.windowVisible)
        return false;
    const auto& w = facts.work;
    return ! (w.alignBusy || w.replacementPending || w.editSessionOpen || w.recoveryUncertain);
}
} // namespace vexmora::shell
