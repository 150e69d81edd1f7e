#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Where this system keeps VST3 plug-ins, and what a plug-in's code file says of itself. Free
// functions with no state: any thread.
namespace vexmora::platform
{
// The standard VST3 folders, in the order they are searched. On Windows: the common program
// files' "VST3", the same below the 32-bit program files, and "VST3" in the all-users
// application data folder.
juce::Array<juce::File> standardVst3Folders();

// The texts of a code file's version resource, each trimmed; an empty text where the resource
// has none. Only the first translation the resource lists is read.
struct VersionResource
{
    juce::String productName, originalFilename, companyName, fileVersion;
};

// Nothing when the file has no version resource, or where the system keeps none (only Windows
// binaries carry one).
std::optional<VersionResource> readVersionResource (const juce::File& codeFile);

// Whether this system's code files carry version resources at all (Windows): where they do, a
// module without one has none to stand in for it.
bool codeFilesCarryVersionResources();
} // namespace vexmora::platform
