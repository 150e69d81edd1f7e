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

bool systemUsesLightTheme()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (auto forced = themeOverride.load(); forced >= 0)
        return forced == 1;
    return ! juce::Desktop::getInstance().isDarkModeActive();
}

void setSystemUsesLightThemeOverride (int value)
{
    themeOverride = value;
}
} // namespace vexmora::platform
