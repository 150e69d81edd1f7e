#include "support/test-support.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>

namespace vexmora::test
{
TempFolder::TempFolder()
{
    // The process id and a random part keep tests that ctest runs in parallel apart: two
    // processes starting in the same millisecond would otherwise share (and delete) one folder.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("vexmora-test-" + juce::String ((int) ::getpid()) + "-"
                                               + juce::String::toHexString (juce::Random().nextInt64()), "", false);
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.setReadOnly (false, true);
    folder.deleteRecursively();
}

ScopedHome::ScopedHome()
{
    if (const char* h = std::getenv ("HOME"))
    {
        hadHome = true;
        previousHome = h;
    }
    ::setenv ("HOME", temp.path().getFullPathName().toRawUTF8(), 1);
    for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR" })
        ::unsetenv (name);
}

ScopedHome::~ScopedHome()
{
    if (hadHome)
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    else
        ::unsetenv ("HOME");
}

juce::File buildFolder()
{
    if (const char* dir = std::getenv ("VEXMORA_BUILD_DIR"))
        return juce::File (juce::String::fromUTF8 (dir));
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

void writeText (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk()) << file.getFullPathName();
    ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr)) << file.getFullPathName();
}
} // namespace vexmora::test
