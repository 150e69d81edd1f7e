/*
 * Answers a question by label: the first choice whose text matches exactly counts as found, even
 * when its action is empty.
 */
#include "ui/question.h"

#include "platform/thread-check.h"

namespace vexmora::ui
{
bool chooseByLabel (const Question& question, const juce::String& label)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (const auto& choice : question.choices)
    {
        if (choice.label == label)
        {
            if (choice.action)
                choice.action();
            return true;
        }
    }
    return false;
}
} // namespace vexmora::ui
