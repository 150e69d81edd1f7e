#pragma once

#include "ui/question.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The questions the program asks in a dialog of its own. Each button carries its own action, so
// a press runs the action of the button pressed, whatever order a platform lays the buttons out
// in and whatever number its message box would return.
// Threads: message thread only.
namespace vexmora::ui
{
// Runs the action of the choice whose button returned this result; any other result (a closed
// or dismissed dialog) runs the safe choice's.
void answerQuestion (const Question& question, int result);

// The dialog: the program's colours and fonts, one button per choice in the given order, Tab
// and Shift+Tab between the buttons, Space or Return presses the focused one, Escape the safe one.
class QuestionDialog : public juce::AlertWindow
{
public:
    explicit QuestionDialog (Question question, juce::Component* associatedComponent = nullptr);

    // The button of the choice with this label, or nullptr.
    juce::TextButton* buttonFor (const juce::String& label) const;
    const Question& getQuestion() const { return question; }

    bool keyPressed (const juce::KeyPress&) override;
    void userTriedToCloseWindow() override;

    // Shows the dialog modally and returns at once; the dialog deletes itself once answered,
    // after running exactly one choice's action (the safe one's when it was dismissed).
    static QuestionDialog* ask (Question question, juce::Component* associatedComponent = nullptr);

private:
    Question question;
};
} // namespace vexmora::ui
