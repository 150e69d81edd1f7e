#include "ui/about-window.h"

#include "platform/thread-check.h"

namespace ui
{
AboutWindow::AboutWindow (const juce::String& appName, const juce::String& version)
    : juce::DocumentWindow ("About " + appName, juce::Colours::black, juce::DocumentWindow::closeButton, true)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto* label = new juce::Label ({}, appName + " " + version);
    label->setJustificationType (juce::Justification::centred);
    label->setSize (320, 120);
    setContentOwned (label, true);
    setUsingNativeTitleBar (true);
    centreWithSize (getWidth(), getHeight());
}

void AboutWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setVisible (false);
}
} // namespace ui
