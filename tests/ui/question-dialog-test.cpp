#include "snapshot/snapshot-catalog.h"
#include "ui-test-support.h"
#include "support/message-loop.h"
#include "ui/question-dialog.h"

#include <gtest/gtest.h>

namespace
{
using QuestionDialogTest = ThemedTest;

double luminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The strongest contrast between any pixel of the area and the background pixel at its
// top-left corner: the ink of the text drawn there.
double textContrast (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto background = image.getPixelAt (area.getX() + 3, area.getY() + 3);
    double best = 1.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, contrast (image.getPixelAt (x, y), background));
    return best;
}
} // namespace

// Each dialog in each theme: the buttons' labels and the message are legible (4.5:1 at least)
// on what is really painted behind them.
TEST_F (QuestionDialogTest, TextIsLegibleInBothThemes)
{
    for (bool light : { false, true })
    {
        switchTheme (light);
        for (const auto& question : vexmora::snapshots::sampleQuestions())
        {
            SCOPED_TRACE ((light ? "light: " : "dark: ") + question.title);
            vexmora::ui::QuestionDialog dialog (question);
            const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds(), true, 1.0f);
            EXPECT_EQ (image.getPixelAt (6, dialog.getHeight() / 2), vexmora::ui::currentPalette().panelBackground) << "the theme's panel colour";
            for (const auto& choice : question.choices)
            {
                auto* button = dialog.buttonFor (choice.label);
                ASSERT_NE (button, nullptr) << choice.label;
                EXPECT_GE (textContrast (image, button->getBounds().reduced (4)), 4.5) << choice.label;
            }
            // The message sits between the top and the buttons, right of the mark.
            const auto buttonsTop = dialog.buttonFor (question.choices[0].label)->getY();
            EXPECT_GE (textContrast (image, { 80, 8, dialog.getWidth() - 100, buttonsTop - 16 }), 4.5);
        }
    }
}

// A press reaches the action of its own button only; a dismissal (result 0) or an unknown result
// takes the safe choice, whichever position that has.
TEST_F (QuestionDialogTest, EachResultRunsItsOwnChoice)
{
    juce::StringArray ran;
    vexmora::ui::Question q;
    q.title = "Question?";
    q.message = "Message.";
    q.choices = { { "Go", [&] { ran.add ("Go"); } }, { "Stay", [&] { ran.add ("Stay"); } }, { "Other", [&] { ran.add ("Other"); } } };
    q.safeChoice = 1;
    vexmora::ui::QuestionDialog dialog (q);
    for (const auto& choice : q.choices)
    {
        auto* button = dialog.buttonFor (choice.label);
        ASSERT_NE (button, nullptr);
        vexmora::ui::answerQuestion (q, button->getCommandID());
    }
    vexmora::ui::answerQuestion (q, 0);
    vexmora::ui::answerQuestion (q, 99);
    EXPECT_EQ (ran.joinIntoString ("|"), "Go|Stay|Other|Stay|Stay");
    EXPECT_TRUE (vexmora::ui::chooseByLabel (q, "Other"));
    EXPECT_FALSE (vexmora::ui::chooseByLabel (q, "Missing"));
    EXPECT_EQ (ran.size(), 6);
}

// A close request to the dialog's window answers with the safe choice, unless the question says
// closing does not answer it: then it stands, and only a button answers it.
TEST_F (QuestionDialogTest, ClosingTheWindowAnswersOnlyWhenTheQuestionSaysSo)
{
    for (const bool closingAnswers : { true, false })
    {
        SCOPED_TRACE (closingAnswers);
        juce::StringArray ran;
        vexmora::ui::Question q;
        q.title = "Quit?";
        q.message = "Message.";
        q.choices = { { "Keep", [&] { ran.add ("Keep"); } }, { "Quit", [&] { ran.add ("Quit"); } } };
        q.closingAnswers = closingAnswers;
        juce::Component::SafePointer<vexmora::ui::QuestionDialog> dialog (vexmora::ui::QuestionDialog::ask (q));
        ASSERT_NE (dialog.getComponent(), nullptr);
        dialog->userTriedToCloseWindow();
        // An answer runs a hop or two after the request (the click, then the modal state's end).
        if (closingAnswers)
        {
            EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return ! ran.isEmpty(); }));
        }
        vexmora::test::drainMessages();
        EXPECT_EQ (ran.joinIntoString ("|"), closingAnswers ? "Keep" : "");
        EXPECT_EQ (dialog != nullptr && dialog->isCurrentlyModal(), ! closingAnswers);
        if (dialog != nullptr)
        {
            dialog->buttonFor ("Quit")->triggerClick();
            EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return ! ran.isEmpty() && dialog == nullptr; }));
            EXPECT_EQ (ran.joinIntoString ("|"), "Quit");
        }
    }
}
