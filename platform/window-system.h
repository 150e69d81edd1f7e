#pragma once

// Preparing the display before the first window opens.
namespace vexmora::platform
{
// Creates the window-manager atoms (WM_PROTOCOLS and the like) on a display that has none yet,
// as a bare X server without a window manager (Xvfb) starts. JUCE only looks them up, and sets
// a window's protocols with a missing atom otherwise, an X error that ends a program without
// JUCE's own error handler. Call before JUCE opens its display, on the main thread; harmless
// without a display.
void prepareWindowSystem();
} // namespace vexmora::platform
