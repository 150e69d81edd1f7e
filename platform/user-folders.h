#pragma once

#include <juce_core/juce_core.h>

// The user's folders the program keeps its work in: Music (the storage), the roaming
// application data (the settings, and Live's preferences below it) and Documents (Live's
// default libraries). They are the system's own, unless the variable below names an existing
// folder: then they are its "Music", "AppData" and "Documents" sub-folders. Linux keeps these
// folders below HOME, which a test can move; Windows keeps them in the user's profile, which no
// per-process setting moves, so this is how a test gives a process folders of its own there.
// Free functions: any thread.
namespace vexmora::platform
{
constexpr const char* userFoldersVariable = "VEXMORA_TEST_USER_FOLDERS";

juce::File userMusicFolder();
juce::File userApplicationDataFolder();
juce::File userDocumentsFolder();
} // namespace vexmora::platform
