#include "support/test-support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmora::test
{
TempFolder::TempFolder()
{
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("vexmora-test-" + juce::String ((int) ::getpid()) + "-"
                                              + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                          "", false);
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

void setModificationTimeMs (const juce::File& file, juce::int64 milliseconds)
{
    const timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) (milliseconds / 1000), (long) (milliseconds % 1000) * 1000000 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0) << file.getFullPathName();
}

FileSizeLimit::FileSizeLimit (rlim_t bytes)
{
    previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    ::getrlimit (RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = bytes;
    active = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);
}

juce::int64 bytesReadByThisProcess()
{
    const auto io = juce::File ("/proc/self/io").loadFileAsString();
    return io.fromFirstOccurrenceOf ("rchar:", false, false).trim().getLargeIntValue();
}

bool writeSparseFile (const juce::File& file, juce::int64 size, const juce::String& head, const juce::String& tail)
{
    {
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk() || ! out.write (head.toRawUTF8(), head.getNumBytesAsUTF8()))
            return false;
    }
    const auto tailBytes = (juce::int64) tail.getNumBytesAsUTF8();
    if (::truncate (file.getFullPathName().toRawUTF8(), size - tailBytes) != 0)
        return false;
    juce::FileOutputStream out (file);
    return out.openedOk() && out.write (tail.toRawUTF8(), (size_t) tailBytes) && (out.flush(), out.getStatus().wasOk());
}
} // namespace vexmora::test
