#pragma once

// Whether the desktop has a notification area that can hold the program's tray icon. Without
// one (a bare X server such as Xvfb, or a desktop without a tray host) a tray icon would be a
// stray top-level window nobody can use, so the program runs without it.
namespace vexmora::platform
{
// Message thread only. Asks the display anew on every call.
bool systemTrayAvailable();

// Makes systemTrayAvailable answer 0 (no tray) or 1 (a tray); -1 asks the display again. Any thread.
void setSystemTrayAvailableOverride (int value);

// Takes the program's tray icon, made on the window of the native handle, out of the notification
// area as the program ends, waiting on the tray's host at most limitMs: the host (Wine's
// explorer on a desktop without a window manager) can take seconds to answer, and a program
// that was asked to close must not wait on it. Message thread only.
void removeTrayIconAtExit (void* nativeWindowHandle, int limitMs);

// The width in pixels of a tray icon for the system's DPI (on Windows the small-icon metric),
// at least 16. Message thread only.
int systemSmallIconSize();
} // namespace vexmora::platform
