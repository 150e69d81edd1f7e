/*
 * Gives fixed answers about plug-in files on Linux: three VST3 folders, and no version resource
 * whatever file is passed in.
 */
#include "platform/plugin-files.h"

namespace vexmora::platform
{
juce::Array<juce::File> standardVst3Folders()
{
    return { juce::File ("~/.vst3"), juce::File ("/usr/lib/vst3"), juce::File ("/usr/local/lib/vst3") };
}

std::optional<VersionResource> readVersionResource (const juce::File&)
{
    return std::nullopt; // shared objects carry no version resource
}

bool codeFilesCarryVersionResources()
{
    return false;
}
} // namespace vexmora::platform
