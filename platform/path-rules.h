#pragma once

#include <juce_core/juce_core.h>

// Which texts name files on this system. The Windows rules are also kept as pure functions so
// that they hold (and are tested) on every system. Any thread.
namespace vexmora::platform
{
// Starts with "\" or has ":" as its second character.
inline bool isWindowsAbsolutePath (const juce::String& path)
{
    return path.startsWithChar ('\\') || (path.length() >= 2 && path[1] == ':');
}

// An absolute path by this system's rules.
bool isAbsolutePathHere (const juce::String& path);

// The root folder of a drive given as a letter and ":" ("C:"), or an empty File where the
// system has no drive letters.
juce::File driveRootFolder (const juce::String& drive);
} // namespace vexmora::platform
