/*
 * Tells whether Windows uses its light or dark system theme, from the user's registry unless an
 * override is set. The override is atomic, so it can be set from another thread.
 */
#include "platform/system-theme.h"

#include "platform/thread-check.h"
#include "platform/win32-registry.h"
#include "platform/win32-windows.h"

#include <atomic>

namespace vexmora::platform
{
namespace
{
std::atomic<int> themeOverride { -1 };
}

std::optional<unsigned long> readCurrentUserDword (const std::wstring& key, const std::wstring& value)
{
    DWORD data = 0, size = sizeof (data);
    if (::RegGetValueW (HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

SystemTheme systemTheme()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Only 0 to 2 force a theme; -1, the starting value, or 3 falls through to the registry.
    if (auto forced = themeOverride.load(); forced >= 0 && forced <= 2)
        return static_cast<SystemTheme> (forced);
    const auto value = readCurrentUserDword (L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                             L"SystemUsesLightTheme");
    // An unreadable setting is reported as unnamed, not guessed as light or dark.
    if (! value.has_value())
        return SystemTheme::unnamed;
    return *value != 0 ? SystemTheme::light : SystemTheme::dark;
}

void setSystemUsesLightThemeOverride (int value)
{
    themeOverride = value;
}
} // namespace vexmora::platform
