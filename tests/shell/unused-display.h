#pragma once

#include <juce_core/juce_core.h>

// An X display name (":97" or above) that no server on this machine holds: nothing answers there.
inline juce::String unusedDisplay()
{
    int number = 97;
    while (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists() || juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
        ++number;
    return ":" + juce::String (number);
}
