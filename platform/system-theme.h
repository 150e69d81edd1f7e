#pragma once

// The user's light or dark app theme (the palette and the tray icon are drawn for it).
namespace vexmora::platform
{
// What the system names: light, dark, or nothing (a Windows before 10 1903, or Wine, whose
// prefixes hold no theme value).
enum class SystemTheme
{
    dark,
    light,
    unnamed,
};

// Message thread only.
SystemTheme systemTheme();
// True for a light theme; false for dark or when the system does not say. Message thread only.
bool systemUsesLightTheme();

// Makes systemTheme answer 0 dark, 1 light or 2 unnamed; -1 asks the system again. Any thread.
void setSystemUsesLightThemeOverride (int value);
} // namespace vexmora::platform
