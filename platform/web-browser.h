#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::platform
{
// Opens the address in the user's web browser: on Windows through the shell (the handler the
// user's settings name for its scheme), elsewhere through xdg-open, started without a shell so
// that no character of the address is read as a command. False when the opener could not be
// started; what the browser then does is not seen. Any thread.
bool openInWebBrowser (const juce::String& address);
} // namespace vexmora::platform
