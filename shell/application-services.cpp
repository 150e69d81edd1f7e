/*
 * Answers the window's requests with the real system: each call goes on to JUCE or to the
 * platform, dialog and ALIGN code. Quitting, asking and choosing assert the message thread, while
 * the Live check does not, since it is made on another thread.
 */
#include "shell/application-services.h"

#include "align/vocalign-adapter.h"
#include "platform/live-process.h"
#include "platform/thread-check.h"
#include "ui/question-dialog.h"

namespace vexmora::shell
{
void SystemServices::quitApplication()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::JUCEApplicationBase::quit();
}

void SystemServices::askQuestion (vexmora::ui::Question question, juce::Component* parent)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    vexmora::ui::QuestionDialog::ask (std::move (question), parent);
}

void SystemServices::chooseFile (const juce::String& title, juce::Component& parent, std::function<void (const juce::File&)> chosen)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Replaces the chooser of the call before, so one chooser exists at a time.
    fileChooser = std::make_unique<juce::FileChooser> (title, juce::File(), "*.vst3", true, true, &parent);
    // Directories count too, because a .vst3 can be a bundle folder.
    const int chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::canSelectDirectories;
    fileChooser->launchAsync (chooserFlags, [chosen = std::move (chosen)] (const juce::FileChooser& chooser) { chosen (chooser.getResult()); });
}

bool SystemServices::isLiveRunning()
{
    return vexmora::platform::isLiveRunning();
}

std::unique_ptr<vexmora::align::AlignmentEngineAdapter> SystemServices::makeAlignEngine()
{
    return std::make_unique<vexmora::align::VocAlignAdapter>();
}
} // namespace vexmora::shell
