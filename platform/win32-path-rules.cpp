/*
 * Windows path checks and drive roots; a relative path never matches, not even itself.
 */
#include "platform/path-rules.h"

namespace vexmora::platform
{
bool isAbsolutePathHere (const juce::String& path)
{
    return isWindowsAbsolutePath (path) || path.startsWith ("//"); // "//server/share" as JUCE reads it
}

juce::File driveRootFolder (const juce::String& drive)
{
    if (drive.length() != 2 || ! juce::CharacterFunctions::isLetter (drive[0]) || drive[1] != ':')
        return {};
    // The backslash matters: "c:" becomes "C:\", the root, while a bare "C:" means the drive's
    // current folder.
    return juce::File (drive.toUpperCase() + "\\");
}

bool isSameFilePath (const juce::String& a, const juce::String& b)
{
    return isAbsolutePathHere (a) && isAbsolutePathHere (b) && isSameWindowsPath (a, b);
}
} // namespace vexmora::platform
