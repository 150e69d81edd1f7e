/*
 * Checks the verdicts that decide whether the program quits, refuses, asks or stays. Facts about
 * running work go into request, which may open a question inside the policy object; answer then
 * takes the reply together with the facts as they stand at that moment. That open question is the
 * state carried between calls, so each scenario here builds its own policy. The question's wording
 * and buttons, and the separate rule for quitting without a request, are checked through static
 * functions.
 */
#include "shell/quit-policy.h"

#include <gtest/gtest.h>

namespace
{
using Verdict = vexmora::shell::QuitPolicy::Verdict;
using Kind = vexmora::workflow::RuntimeMessage::Kind;

// Value-initialised facts, the baseline that the cases switch single flags on from. The first case
// relies on these defaults holding nothing back.
vexmora::shell::QuitPolicy::Facts idle()
{
    return {};
}
} // namespace

// What a quit request decides in each state, in the order the checks run.
TEST (QuitPolicy, RequestDecidesByTheState)
{
    // Both refusals are compared as whole strings, so a change of wording has to be made here too.
    const juce::String finishing ("ALIGN is finishing a change in Live. Quit when it is done.");
    const juce::String busy ("ALIGN is busy. Quit when the current step is done.");
    // The combined rows pin down the order. A busy ALIGN alone refuses, but with a pending
    // replacement the request quits with a failure farewell; once that replacement is finishing as
    // well, it refuses again. The refusal text stays empty for verdicts other than refuse.
    const struct
    {
        const char* name;
        std::function<void (vexmora::shell::QuitPolicy::Facts&)> arrange;
        Verdict verdict;
        juce::String refusal;
        std::optional<Kind> farewell;
    } cases[] = {
        { "idle quits silently", [] (vexmora::shell::QuitPolicy::Facts&) {}, Verdict::quit, {}, std::nullopt },
        { "a result being verified refuses", [] (vexmora::shell::QuitPolicy::Facts& f) { f.replacementFinishing = f.replacementPending = true; }, Verdict::refuse, finishing, std::nullopt },
        { "a running step refuses", [] (vexmora::shell::QuitPolicy::Facts& f) { f.alignBusy = true; }, Verdict::refuse, busy, std::nullopt },
        { "a step refuses before an open EDIT session asks", [] (vexmora::shell::QuitPolicy::Facts& f) { f.alignBusy = f.editSessionOpen = true; }, Verdict::refuse, busy, std::nullopt },
        { "a pending replacement quits: its audio is kept", [] (vexmora::shell::QuitPolicy::Facts& f) { f.alignBusy = f.replacementPending = true; }, Verdict::quit, {}, Kind::failure },
        { "an uncertain recovery quits and says so without an error", [] (vexmora::shell::QuitPolicy::Facts& f) { f.recoveryUncertain = true; }, Verdict::quit, {}, Kind::blocked },
        { "an open EDIT session asks", [] (vexmora::shell::QuitPolicy::Facts& f) { f.editSessionOpen = true; }, Verdict::ask, {}, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A policy reused after the asking case would still have its question open, and the next
        // request would then quit whatever the row expects.
        vexmora::shell::QuitPolicy policy;
        auto facts = idle();
        c.arrange (facts);
        const auto d = policy.request (facts);
        EXPECT_EQ (d.verdict, c.verdict);
        EXPECT_EQ (d.refusal, c.refusal);
        // This has to stop the test on a mismatch, because the block below dereferences the
        // farewell.
        ASSERT_EQ (d.farewell.has_value(), c.farewell.has_value());
        if (c.farewell)
        {
            EXPECT_EQ (d.farewell->kind, *c.farewell);
            EXPECT_EQ (d.farewell->product, vexmora::workflow::RuntimeMessage::Product::align);
        }
        EXPECT_EQ (policy.isQuestionOpen(), c.verdict == Verdict::ask);
    }
}

// The question stands until it is answered; a second request while it stands quits; an answer
// to quit is refused if ALIGN started a step meanwhile, and closes the question either way.
TEST (QuitPolicy, TheQuestionAndItsAnswers)
{
    auto edit = idle();
    edit.editSessionOpen = true;
    {
        vexmora::shell::QuitPolicy policy;
        ASSERT_EQ (policy.request (edit).verdict, Verdict::ask);
        EXPECT_EQ (policy.request (edit).verdict, Verdict::quit);
    }
    {
        vexmora::shell::QuitPolicy policy;
        policy.request (edit);
        EXPECT_EQ (policy.answer (false, edit).verdict, Verdict::stay);
        EXPECT_FALSE (policy.isQuestionOpen());
        // Asking again shows that the answer cleared the question; had it stayed open, this second
        // request would quit.
        EXPECT_EQ (policy.request (edit).verdict, Verdict::ask) << "a kept session asks again";
    }
    {
        vexmora::shell::QuitPolicy policy;
        policy.request (edit);
        auto busy = edit;
        busy.alignBusy = true;
        // The question was opened with ALIGN idle. Only the facts passed with the answer say it is
        // busy, so the refusal must come from them and not from remembered ones.
        const auto d = policy.answer (true, busy);
        EXPECT_EQ (d.verdict, Verdict::refuse);
        EXPECT_EQ (d.refusal, "ALIGN is busy. Quit when the current step is done.");
        EXPECT_FALSE (policy.isQuestionOpen());
    }
    {
        vexmora::shell::QuitPolicy policy;
        policy.request (edit);
        EXPECT_EQ (policy.answer (true, edit).verdict, Verdict::quit);
    }
}

// The question's buttons answer by their labels, and a close request does not answer it.
TEST (QuitPolicy, QuestionButtons)
{
    std::vector<bool> answers;
    // The callback gets true for quitting and false for staying. It holds answers by reference, so
    // the vector must outlive the question.
    const auto q = vexmora::shell::QuitPolicy::question ([&] (bool quit) { answers.push_back (quit); });
    EXPECT_EQ (q.title, "Quit Vexmora?");
    EXPECT_FALSE (q.closingAnswers);
    ASSERT_TRUE (vexmora::ui::chooseByLabel (q, "Quit and Discard"));
    ASSERT_TRUE (vexmora::ui::chooseByLabel (q, "Keep Editing"));
    EXPECT_EQ (answers, (std::vector<bool> { true, false }));
    EXPECT_EQ (q.choices[(size_t) q.safeChoice].label, "Keep Editing");
}

// The program ends on its own only when its device has gone for good, its window is hidden
// and nothing is left to do or keep.
TEST (QuitPolicy, QuitsOnItsOwnOnlyWhenNothingHoldsIt)
{
    // These two flags on top of the defaults are enough to quit. The check below must hold first,
    // or the false results in the loop would prove nothing.
    vexmora::shell::QuitPolicy::DeviceGone gone;
    gone.leaseExpired = true;
    gone.ownerSeen = true;
    EXPECT_TRUE (vexmora::shell::QuitPolicy::quitsOnItsOwn (gone));

    const std::vector<std::pair<const char*, std::function<void (vexmora::shell::QuitPolicy::DeviceGone&)>>> holds {
        { "lease not expired", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.leaseExpired = false; } },
        { "a device owns the lease", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.leaseOwned = true; } },
        { "no device ever owned it", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.ownerSeen = false; } },
        { "window shown", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.windowVisible = true; } },
        { "ALIGN busy", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.work.alignBusy = true; } },
        { "replacement pending", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.work.replacementPending = true; } },
        { "EDIT session open", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.work.editSessionOpen = true; } },
        { "recovery uncertain", [] (vexmora::shell::QuitPolicy::DeviceGone& g) { g.work.recoveryUncertain = true; } },
    };
    for (const auto& [name, change] : holds)
    {
        // A fresh copy keeps the changes from adding up, so each false result comes from one
        // condition.
        auto g = gone;
        change (g);
        EXPECT_FALSE (vexmora::shell::QuitPolicy::quitsOnItsOwn (g)) << name;
    }
}
