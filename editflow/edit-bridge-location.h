#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Where the EDIT Bridge plug-in is, and the folder a Live Set imports audio into. Free
// functions of their arguments (the real places are read by the overloads without them):
// any thread.

namespace vexmora::editflow
{
inline constexpr const char* editBridgeBundleName = "Vexmora EDIT Bridge.vst3";

// The bundle that ships with the program: beside the executable, else the build tree's output
// three folder levels above it; an empty File when neither exists.
juce::File locateEditBridgePlugin (const juce::File& applicationFile);
juce::File locateEditBridgePlugin();

// The folders where an installed EDIT Bridge is looked for, in order: the user's ~/.vst3, the
// system's /usr/lib/vst3 and /usr/local/lib/vst3, then the VST3 folder of Live's User Library
// (skipped when there is none).
struct EditBridgePlaces
{
    juce::File home, systemRoot, userLibrary;
};
std::vector<juce::File> editBridgeInstallCandidates (const EditBridgePlaces& places);
std::vector<juce::File> editBridgeInstallCandidates();
bool isEditBridgeInstalled (const std::vector<juce::File>& candidates);

// The folder a saved Set imports audio into (<Set folder>/Samples/Imported); empty when the
// path is empty or the Set lies in one of Live's own or Vexmora's own folders.
juce::File importFolderForSet (const juce::String& setPath, const std::vector<std::string>& liveOwnFolders,
                               const juce::File& storageRoot);
} // namespace vexmora::editflow
