#pragma once

#include "ui/question.h"
#include "workflow/runtime-message.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace vexmora::shell
{
// Whether the program may quit now, whether it asks first, and what it says as it goes: the
// user's quit (the tray, the system's close request), the answer to the quit question, and the
// quit on its own once Live's device has gone. It decides only; the window gathers the facts and
// carries the decision out (the tray text, the question, the quit itself).
// Threads: message thread only.
class QuitPolicy
{
public:
    // What holds as the quit is asked for; the replacement flags are read under the replacement
    // lock.
    struct Facts
    {
        bool replacementFinishing = false; // Live's result is being verified
        bool alignBusy = false;            // the ALIGN gate holds an operation
        bool replacementPending = false;   // Live was asked to replace clips and has not answered
        bool recoveryUncertain = false;
        bool editSessionOpen = false; // an EDIT session or its editor window is open
    };

    enum class Verdict
    {
        refuse, // not now: the refusal goes to the tray for a while
        ask,    // the quit question goes up first
        stay,   // the question was answered "Keep Editing"
        quit
    };

    struct Decision
    {
        Verdict verdict = Verdict::refuse;
        juce::String refusal;                             // refuse: the tray's text
        std::optional<workflow::RuntimeMessage> farewell; // quit: what the status shows as the program goes
    };

    // The user asked to quit. While the question is on screen a second request quits.
    Decision request (const Facts& facts);
    // The question's answer: ALIGN may have started a step while it stood, so the refusals are
    // asked again before a "Quit and Discard" quits.
    Decision answer (bool quit, const Facts& facts);
    bool isQuestionOpen() const { return questionOpen; }
    // The EDIT session the question is about has closed, or a new one started: a later quit
    // asks afresh.
    void editSessionChanged() { questionOpen = false; }

    // The quit question; answered runs with true for "Quit and Discard".
    static vexmora::ui::Question question (std::function<void (bool quit)> answered);

    // Whether the program ends on its own: the device that owned it has gone for good, the
    // window is hidden and nothing is left to do or to keep.
    struct DeviceGone
    {
        bool leaseExpired = false;
        bool leaseOwned = false; // a device owns the lease now
        bool ownerSeen = false;  // a device has owned it in this run
        bool windowVisible = false;
        Facts work; // replacementFinishing is not asked: it is pending as well
    };
    static bool quitsOnItsOwn (const DeviceGone& facts);

private:
    static std::optional<juce::String> refusalOf (const Facts& facts);
    static Decision quitting (const Facts& facts);

    bool questionOpen = false;
};
} // namespace vexmora::shell
