#include "shell/plugin-editor-window.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>

namespace
{
// A plug-in whose editor is a plain 300 x 80 component.
struct SmallEditorPlugin : juce::AudioProcessor
{
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 80); }
    };
    const juce::String getName() const override { return "Small Plug-in"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new Editor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

juce::Button* buttonLabelled (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}
} // namespace

// The ALIGN engine's editor window carries its own Close button above the editor, so it can be
// closed where no window manager draws a title bar; the button closes it as the title bar does.
TEST (PluginEditorWindow, ItsOwnCloseButtonClosesItAsTheTitleBarDoes)
{
    SmallEditorPlugin plugin;
    int closed = 0;
    vexmora::shell::PluginEditorWindow window (plugin, [&] { ++closed; });
    ASSERT_NE (window.editor(), nullptr);
    auto* holder = window.getContentComponent();
    ASSERT_NE (holder, nullptr);
    EXPECT_EQ (window.editor()->getY(), 44) << "the editor sits below the strip";
    EXPECT_EQ (holder->getWidth(), 400) << "a narrow editor gets the 400-pixel minimum";

    auto* close = buttonLabelled (*holder, "Close");
    ASSERT_NE (close, nullptr);
    EXPECT_TRUE (holder->getLocalBounds().contains (close->getBounds()));
    EXPECT_LT (close->getBottom(), window.editor()->getY());
    close->triggerClick();
    EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return closed == 1; }));
    EXPECT_FALSE (window.isVisible());

    // The editor grows itself: the window follows.
    window.editor()->setSize (640, 300);
    EXPECT_EQ (holder->getWidth(), 640);
    EXPECT_EQ (holder->getHeight(), 344);
}
