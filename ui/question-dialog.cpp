#include "ui/question-dialog.h"

#include "platform/thread-check.h"

namespace vexmora::ui
{
namespace
{
// A button's own return value is its choice's index plus one; 0 is a dismissal.
int resultFor (size_t choice)
{
    return (int) choice + 1;
}
} // namespace

QuestionDialog::QuestionDialog (Question q, juce::Component* parent)
    : juce::AlertWindow (q.title, q.message, q.icon, parent), question (std::move (q))
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    jassert (juce::isPositiveAndBelow (question.safeChoice, (int) question.choices.size()));
    setEscapeKeyCancels (false);
    // Tab and Shift+Tab go round the buttons, left to right.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    for (size_t i = 0; i < question.choices.size(); ++i)
    {
        const bool safe = (int) i == question.safeChoice;
        addButton (question.choices[i].label, resultFor (i), safe ? juce::KeyPress (juce::KeyPress::escapeKey) : juce::KeyPress());
        if (auto* button = buttonFor (question.choices[i].label))
        {
            button->setTitle (question.choices[i].label);
            button->setDescription (safe ? "Also Escape" : juce::String());
        }
    }
}

bool QuestionDialog::keyPressed (const juce::KeyPress& key)
{
    // Space presses the focused button, as Return does.
    if (key.isKeyCode (juce::KeyPress::spaceKey) && ! key.getModifiers().isAnyModifierKeyDown())
    {
        if (auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent()); button != nullptr && isParentOf (button))
        {
            button->triggerClick();
            return true;
        }
    }
    return juce::AlertWindow::keyPressed (key);
}

void QuestionDialog::userTriedToCloseWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (question.closingAnswers)
        juce::AlertWindow::userTriedToCloseWindow();
}

juce::TextButton* QuestionDialog::buttonFor (const juce::String& label) const
{
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == label)
            return button;
    return nullptr;
}

void answerQuestion (const Question& question, int result)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Anything but a button's own value (a closed window, a dismissal) takes the safe choice.
    const auto index = result >= 1 && result <= (int) question.choices.size() ? (size_t) (result - 1) : (size_t) question.safeChoice;
    if (index < question.choices.size() && question.choices[index].action)
        question.choices[index].action();
}

QuestionDialog* QuestionDialog::ask (Question q, juce::Component* associatedComponent)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto* dialog = new QuestionDialog (q, associatedComponent);
    dialog->setAlwaysOnTop (true);
    // The answer holds its own copy of the choices: the dialog may be gone when it runs.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([q = std::move (q)] (int result) { answerQuestion (q, result); }), true);
    const auto& question = dialog->getQuestion();
    if (auto* safe = dialog->buttonFor (question.choices[(size_t) question.safeChoice].label))
        safe->grabKeyboardFocus();
    return dialog;
}
} // namespace vexmora::ui
