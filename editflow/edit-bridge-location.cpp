/*
 * Finds the plug-in bundle that belongs to the running program, lists the places where an
 * installed copy may be, and maps a Set's path to its import folder. The overloads without
 * arguments fetch the real executable, home, root and User Library and pass them to the ones that
 * do the work. An empty File or list entry left out stands for a place that is not available.
 */
#include "editflow/edit-bridge-location.h"

#include "platform/live-preferences.h"
#include "storage/live-folders.h"

namespace vexmora::editflow
{
juce::File locateEditBridgePlugin (const juce::File& applicationFile)
{
    if (applicationFile == juce::File())
        return {};
    const auto beside = applicationFile.getSiblingFile (editBridgeBundleName);
    if (beside.isDirectory())
        return beside;
    // Three parents up from /b/App_artefacts/Release/App is /b, so the bundle is looked for under
    // /b/EditBridge_artefacts/Release/VST3.
    const auto built = applicationFile.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("EditBridge_artefacts/Release/VST3").getChildFile (editBridgeBundleName);
    if (built.isDirectory())
        return built;
    return {};
}

juce::File locateEditBridgePlugin()
{
    return locateEditBridgePlugin (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

std::vector<juce::File> editBridgeInstallCandidates (const EditBridgePlaces& places)
{
    std::vector<juce::File> candidates;
    // An empty place adds no candidate, so the list holds between zero and four paths, none of
    // them checked for existence here.
    if (places.home != juce::File())
        candidates.push_back (places.home.getChildFile (".vst3").getChildFile (editBridgeBundleName));
    if (places.systemRoot != juce::File())
    {
        candidates.push_back (places.systemRoot.getChildFile ("usr/lib/vst3").getChildFile (editBridgeBundleName));
        candidates.push_back (places.systemRoot.getChildFile ("usr/local/lib/vst3").getChildFile (editBridgeBundleName));
    }
    if (places.userLibrary != juce::File())
        candidates.push_back (places.userLibrary.getChildFile ("VST3").getChildFile (editBridgeBundleName));
    return candidates;
}

std::vector<juce::File> editBridgeInstallCandidates()
{
    return editBridgeInstallCandidates ({ juce::File::getSpecialLocation (juce::File::userHomeDirectory), juce::File ("/"),
                                          vexmora::platform::findUserLibrary() });
}

bool isEditBridgeInstalled (const std::vector<juce::File>& candidates)
{
    // A bundle is a folder; a plain file of that name is not an installed plug-in.
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return true;
    return false;
}

juce::File importFolderForSet (const juce::String& setPath, const std::vector<std::string>& liveOwnFolders,
                               const juce::File& storageRoot)
{
    if (setPath.isEmpty())
        return {};
    const auto c = storage::classifyProjectFolder (setPath.toStdString(), {}, liveOwnFolders, storageRoot.getFullPathName().toStdString());
    if (c.staysInStorage || c.destinationFolder.empty())
        return {};
    // The path went through std::string as UTF-8, so it must be decoded as UTF-8 again or folder
    // names with non-ASCII characters would be garbled.
    return juce::File (juce::String::fromUTF8 (c.destinationFolder.c_str()));
}
} // namespace vexmora::editflow
