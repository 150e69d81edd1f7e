#pragma once

#include "support/built-program.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Real input through the X server (xdotool), as a person at the screen gives it: a click lands
// wherever the component is on screen, a key goes to the window that has the input focus.
// Message thread only; the caller pumps the message loop for the events to arrive.
namespace vexmora::test
{
inline bool runXdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "/usr/bin/xdotool" };
    command.addArray (arguments);
    return runToEnd (command, 10000) == 0;
}

// A left click in the middle of the component's area on screen.
inline bool clickOnScreen (const juce::Component& component)
{
    const auto centre = component.getScreenBounds().getCentre();
    return runXdotool ({ "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" });
}

// Key presses in xdotool's names ("Tab", "shift+Tab", "space", "Return", "Escape").
inline bool pressKeys (const juce::StringArray& keys)
{
    juce::StringArray arguments { "key", "--delay", "30" };
    arguments.addArray (keys);
    return runXdotool (arguments);
}
} // namespace vexmora::test
