#pragma once

#include "platform/system-theme.h"
#include "ui/ableton-look-and-feel.h"

#include <gtest/gtest.h>

// The program's look and feel installed as the default for one test, in the dark theme unless
// the test switches; the theme goes back to the system's afterwards.
class ThemedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vexmora::platform::setSystemUsesLightThemeOverride (0);
        lookAndFeel = std::make_unique<vexmora::ui::AbletonLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    }

    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        lookAndFeel.reset();
        vexmora::platform::setSystemUsesLightThemeOverride (-1);
    }

    // Switches the theme as the system would and lets the look and feel tell its listeners.
    void switchTheme (bool light)
    {
        vexmora::platform::setSystemUsesLightThemeOverride (light ? 1 : 0);
        lookAndFeel->darkModeSettingChanged();
    }

    std::unique_ptr<vexmora::ui::AbletonLookAndFeel> lookAndFeel;
};
