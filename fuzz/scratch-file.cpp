#include "scratch-file.h"

#include <cstdio>
#include <cstdlib>

namespace vexmora::fuzz
{
namespace
{
juce::File makeScratchFolder()
{
    // A name of its own: the targets fuzz side by side, and two that looked for the next free
    // numbered name at once took the same one, so that one could not make it.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vexmora-fuzz-" + juce::Uuid().toString());
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot make the scratch folder %s\n", folder.getFullPathName().toRawUTF8());
        std::abort();
    }
    return folder;
}

struct Scratch
{
    juce::File folder = makeScratchFolder();
    ~Scratch() { folder.deleteRecursively(); }
};
} // namespace

const juce::File& scratchFolder()
{
    static Scratch scratch;
    return scratch.folder;
}

juce::File writeScratchFile (const juce::String& relativePath, const std::uint8_t* data, std::size_t size)
{
    const auto file = scratchFolder().getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk() || ! out.write (data, size))
    {
        std::fprintf (stderr, "cannot write the scratch file %s\n", file.getFullPathName().toRawUTF8());
        std::abort();
    }
    return file;
}
} // namespace vexmora::fuzz
