/*
 * Resolves each folder through one helper, which reads the override variable anew on every call
 * and otherwise asks JUCE for the system's location.
 */
#include "platform/user-folders.h"

namespace vexmora::platform
{
namespace
{
juce::File userFolder (const char* testChild, juce::File::SpecialLocationType location)
{
    const auto root = juce::SystemStats::getEnvironmentVariable (userFoldersVariable, {});
    // The absolute-path test comes first because juce::File expects a full path. The sub-folder
    // itself is neither checked nor created here.
    if (root.isNotEmpty() && juce::File::isAbsolutePath (root) && juce::File (root).isDirectory())
        return juce::File (root).getChildFile (testChild);
    return juce::File::getSpecialLocation (location);
}
} // namespace

juce::File userMusicFolder() { return userFolder ("Music", juce::File::userMusicDirectory); }
juce::File userApplicationDataFolder() { return userFolder ("AppData", juce::File::userApplicationDataDirectory); }
juce::File userDocumentsFolder() { return userFolder ("Documents", juce::File::userDocumentsDirectory); }
} // namespace vexmora::platform
