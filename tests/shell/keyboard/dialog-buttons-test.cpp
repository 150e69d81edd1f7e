// The program's questions on the real screen: each button is pressed by its label with a real
// click (or the keyboard) through the X server, and what happened is checked.
#include "shell/main-window.h"
#include "support/align-record-fixtures.h"
#include "support/message-loop.h"
#include "support/screen-input.h"
#include "support/test-support.h"
#include "ui/question-dialog.h"
#include "../window-test-options.h"

#include <gtest/gtest.h>

using vexmora::test::clickOnScreen;
using vexmora::test::drainMessages;
using vexmora::test::pressKeys;
using vexmora::test::pumpUntil;
using vexmora::test::TempFolder;

namespace
{
// The question on screen, once it shows.
vexmora::ui::QuestionDialog* openQuestion()
{
    vexmora::ui::QuestionDialog* dialog = nullptr;
    pumpUntil ([&] {
        dialog = dynamic_cast<vexmora::ui::QuestionDialog*> (juce::Component::getCurrentlyModalComponent());
        return dialog != nullptr && dialog->isShowing() && dialog->getPeer() != nullptr;
    });
    return dialog;
}

bool questionGone()
{
    return pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });
}

// How the person answers: a click on the button with this label, or keys.
struct Answer
{
    const char* button;     // clicked when set
    juce::StringArray keys; // else pressed
};

void give (const Answer& answer)
{
    auto* dialog = openQuestion();
    ASSERT_NE (dialog, nullptr) << "no question on screen";
    if (answer.button != nullptr)
    {
        auto* button = dialog->buttonFor (answer.button);
        ASSERT_NE (button, nullptr) << answer.button;
        ASSERT_TRUE (clickOnScreen (*button));
    }
    else
    {
        // The keys go to the window with the input focus: the dialog takes it as it opens.
        ASSERT_TRUE (pumpUntil ([&] { return dialog->getPeer() != nullptr && dialog->getPeer()->isFocused(); }));
        // The X server may say so before the program has seen its focus events, and a key that
        // comes between them finds no focused button (a Tab was lost once on a loaded machine):
        // each key waits until the program has a button of the dialog focused, and a Tab must
        // move it.
        // Only the program's own state is polled: asking the X server in a loop reads its events
        // into the client's queue, where the program's loop no longer sees them arrive.
        const auto focusedButton = [&]() -> juce::Component* {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            return dynamic_cast<juce::Button*> (focused) != nullptr && dialog->isParentOf (focused) ? focused : nullptr;
        };
        for (const auto& key : answer.keys)
        {
            ASSERT_TRUE (pumpUntil ([&] { return focusedButton() != nullptr; })) << "no button of the question has the focus";
            drainMessages();
            auto* before = focusedButton();
            ASSERT_NE (before, nullptr) << "the question lost the focus as it settled";
            ASSERT_TRUE (pressKeys ({ key }));
            if (key.endsWithIgnoreCase ("Tab"))
            {
                EXPECT_TRUE (pumpUntil ([&] { return focusedButton() != nullptr && focusedButton() != before; })) << key << " did not move the focus";
            }
        }
    }
    EXPECT_TRUE (questionGone()) << "the question stayed open";
    drainMessages();
}
} // namespace

// "Clear unfinished changes?": Clear clears; Cancel, Escape and Tab-then-Space on Cancel do not.
TEST (DialogButtons, ClearUnfinishedChanges)
{
    struct Case
    {
        const char* name;
        Answer answer;
        bool clears;
    };
    const Case cases[] = {
        { "click Cancel", { "Cancel", {} }, false },
        { "click Clear", { "Clear", {} }, true },
        { "Escape", { nullptr, { "Escape" } }, false },
        { "Return on the focused safe button", { nullptr, { "Return" } }, false },
        { "Tab to Clear, Space", { nullptr, { "Tab", "space" } }, true },
        { "Tab, Shift+Tab back to Cancel, Return", { nullptr, { "Tab", "shift+Tab", "Return" } }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        vexmora::storage::StorageLayout storage { temp.path() };
        const auto record = storage.sessionsFolder().getChildFile ("s1-device-A/recovery.json");
        vexmora::test::writeAlignRecord (record, "pendingCommit", record.getSiblingFile ("prepared-dub.wav"), 1, "Vox", 4.0);
        TestServices services;
        auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path()), services);
        pumpUntil ([&] { return window->programRuntime().discovery()->cyclesRun() > 0 && ! window->programRuntime().discovery()->isScanThreadRunning(); });

        window->programRuntime().state().alignUncertainty.resultUnproven();
        window->requestReleaseEditHolds();
        give (c.answer);
        EXPECT_EQ (! record.exists(), c.clears);
        EXPECT_EQ (window->programRuntime().state().alignUncertainty.isLatched(), ! c.clears) << "Clear ends ALIGN's uncertainty";

        window->shutdownRuntime();
        window.reset();
        drainMessages();
    }
}

// "Quit Vexmora?" with an EDIT session open: Keep Editing keeps it (and Escape is Keep
// Editing); Quit and Discard quits.
TEST (DialogButtons, QuitWithAnEditSession)
{
    struct Case
    {
        const char* name;
        Answer answer;
        bool quits;
    };
    const Case cases[] = {
        { "click Keep Editing", { "Keep Editing", {} }, false },
        { "click Quit and Discard", { "Quit and Discard", {} }, true },
        { "Escape", { nullptr, { "Escape" } }, false },
        { "Tab to Quit and Discard, Return", { nullptr, { "Tab", "Return" } }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        int quits = 0;
        TestServices services;
        services.onQuit = [&] { ++quits; };
        services.editSessionOpen = [] { return true; };
        auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path()), services);

        EXPECT_FALSE (window->requestQuit());
        give (c.answer);
        EXPECT_EQ (quits, c.quits ? 1 : 0);
        EXPECT_EQ (window->programRuntime().state().liveReplacement.isQuitRequested(), c.quits);
        EXPECT_FALSE (window->programRuntime().quitPolicy().isQuestionOpen() && ! c.quits) << "a kept session asks again next time";

        window->shutdownRuntime();
        window.reset();
        drainMessages();
    }
}
