// Live's Library.cfg, read from disk for the User Library it names.

#include "fuzz-target.h"
#include "platform/live-preferences.h"
#include "scratch-file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace vexmora::platform;
    const auto text = readLibraryCfgText (vexmora::fuzz::writeScratchFile ("Preferences/Library.cfg", data, size));
    const auto entry = readUserLibraryEntry (text);
    // A library it names is always the one folder ProjectName inside ProjectPath.
    const auto library = userLibraryFromLibraryCfg (text);
    if (library != juce::File()
        && (library.getParentDirectory() != juce::File (entry.projectPath) || library.getFileName() != entry.projectName
            || ! isPlainFolderName (entry.projectName)))
        std::abort();
    return 0;
}
