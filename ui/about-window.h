#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
// The small About window; its close button only hides it.
// Threads: message thread only, like every window (construction, closing and destruction).
class AboutWindow : public juce::DocumentWindow
{
public:
    AboutWindow (const juce::String& appName, const juce::String& version);
    void closeButtonPressed() override;
};
} // namespace ui
