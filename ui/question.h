#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// A question the program asks, and what each answer does: every choice carries its own action,
// so whoever shows the question runs the action of the choice taken.
// Threads: message thread only.
namespace vexmora::ui
{
struct Question
{
    struct Choice
    {
        juce::String label;
        std::function<void()> action; // may be empty: the choice does nothing
    };

    juce::MessageBoxIconType icon = juce::MessageBoxIconType::WarningIcon;
    juce::String title, message;
    std::vector<Choice> choices;
    // The choice that loses nothing: Escape and closing the dialog (when closingAnswers) take it,
    // and it has the keyboard focus when the dialog opens.
    int safeChoice = 0;
    // False for a question that a close request raised: the system's close requests reach every
    // window of the program, and the next one must find the question standing, not answered.
    bool closingAnswers = true;
};

// Runs the action of the choice with this label; false when no choice has it.
bool chooseByLabel (const Question& question, const juce::String& label);
} // namespace vexmora::ui
