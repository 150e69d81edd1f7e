#pragma once

#include "align/alignment-engine-adapter.h"
#include "ui/question.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vexmora::shell
{
// What the window asks of the program around it: how the program ends, how it asks its
// questions and chooses files, whether Live runs, and the ALIGN engine it drives. SystemServices
// gives the program's own answers; tests hand in their own.
//
// Threads: message thread only.
class ApplicationServices
{
public:
    virtual ~ApplicationServices() = default;

    virtual void quitApplication() = 0;
    // "Quit Vexmora?", "Clear unfinished changes?"; parent is the window while it shows, else null.
    virtual void askQuestion (vexmora::ui::Question question, juce::Component* parent) = 0;
    // The file chooser of "Choose location…" and "Add an editor…": chosen gets an empty file
    // when the user cancels, and may be called after the call returns.
    virtual void chooseFile (const juce::String& title, juce::Component& parent, std::function<void (const juce::File&)> chosen) = 0;
    // The one call made on another thread: the window's Live check, one call at a time. The
    // services outlive the window.
    virtual bool isLiveRunning() = 0;
    // Made once, as the window is built; null only when it cannot be made.
    virtual std::unique_ptr<vexmora::align::AlignmentEngineAdapter> makeAlignEngine() = 0;
    // Whether an EDIT session (or its editor window) counts as open, given the EDIT workflow's
    // answer.
    virtual bool isEditSessionOpen (bool workflowAnswer) { return workflowAnswer; }
    // Shows the file or folder in the system's file manager.
    virtual void revealToUser (const juce::File& file) { file.revealToUser(); }
};

// The program's own answers: the application's quit, the program's dialog, an asynchronous
// juce::FileChooser, the system's process list and the VocAlign adapter over the real VST3 host.
class SystemServices : public ApplicationServices
{
public:
    void quitApplication() override;
    void askQuestion (vexmora::ui::Question question, juce::Component* parent) override;
    void chooseFile (const juce::String& title, juce::Component& parent, std::function<void (const juce::File&)> chosen) override;
    bool isLiveRunning() override;
    std::unique_ptr<vexmora::align::AlignmentEngineAdapter> makeAlignEngine() override;

private:
    std::unique_ptr<juce::FileChooser> fileChooser; // alive until its callback has run
};
} // namespace vexmora::shell
