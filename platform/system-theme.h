#pragma once

// The user's light or dark app theme (the tray icon is drawn for it).
namespace vexmora::platform
{
// True for a light theme; false for dark or when the system does not say. Message thread only.
bool systemUsesLightTheme();

// Makes systemUsesLightTheme answer 0 dark or 1 light; -1 asks the system again. Any thread.
void setSystemUsesLightThemeOverride (int value);
} // namespace vexmora::platform
