#pragma once

// The window system's protocol errors are not fatal to the program. Without a window manager
// (a bare X server, as under Xvfb) JUCE asks for properties of atoms that do not exist; with
// X's default error handler that ends the process, which JUCE avoids only for a program that
// is a JUCE application. A handler that is already set (JUCE's own) is kept. Message thread.
namespace vexmora::platform
{
void keepWindowSystemErrorsNonFatal();

// Protocol errors seen by the handler installed here since the process started.
int windowSystemErrorsSeen();
} // namespace vexmora::platform
