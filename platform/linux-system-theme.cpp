/*
 * Picks the dark or light theme from what JUCE reports, unless a stored override decides it first.
 */
#include "platform/system-theme.h"

#include "platform/thread-check.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace vexmora::platform
{
namespace
{
std::atomic<int> themeOverride { -1 };
}

SystemTheme systemTheme()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The initial -1, like other values outside 0 to 2, leaves the choice to the desktop.
    if (auto forced = themeOverride.load(); forced >= 0 && forced <= 2)
        return static_cast<SystemTheme> (forced);
    return juce::Desktop::getInstance().isDarkModeActive() ? SystemTheme::dark : SystemTheme::light;
}

void setSystemUsesLightThemeOverride (int value)
{
    themeOverride = value;
}
} // namespace vexmora::platform
