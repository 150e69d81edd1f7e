#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/window-system.h"

// Every test program runs with JUCE initialised on its main thread, which is the message thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    vexmora::platform::prepareWindowSystem();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
