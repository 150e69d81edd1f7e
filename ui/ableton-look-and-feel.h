#pragma once

#include "platform/thread-check.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
// The program's look and feel. Its palette, type scale and control painting come with the
// user-interface pages; until then it is JUCE's V4 look with a dark scheme.
// Threads: message thread only, like the components it paints.
class AbletonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AbletonLookAndFeel() : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
    {
        VEXMORA_ASSERT_MESSAGE_THREAD();
    }
};
} // namespace ui
