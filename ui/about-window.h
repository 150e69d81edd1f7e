#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
// The small About window; its close button only hides it.
class AboutWindow : public juce::DocumentWindow
{
public:
    AboutWindow (const juce::String& appName, const juce::String& version);
    void closeButtonPressed() override { setVisible (false); }
};
} // namespace ui
