#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
// The program's look and feel. Its palette, type scale and control painting come with the
// user-interface pages; until then it is JUCE's V4 look with a dark scheme.
class AbletonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AbletonLookAndFeel() : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme()) {}
};
} // namespace ui
