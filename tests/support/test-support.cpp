/*
 * Gives tests one set of signatures for processes, environment, temporary folders and unusual
 * files, with a Windows and a POSIX branch where the systems differ. ScopedHome builds on
 * setEnvironment and a temporary folder: it points the home variables there and puts them back at
 * its end. The environment and the file size limit belong to the whole process, so objects that
 * change them must end in the reverse order of their creation, and child processes started
 * meanwhile normally inherit the changes.
 */
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "support/windows-headers.h"

#if ! defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexmora::test
{
namespace
{
#if defined(_WIN32)
const char* const homeVariables[] = { "HOME", "USERPROFILE", "APPDATA" };
const char* const clearedVariables[] = { "XDG_CONFIG_HOME" };
// The variable platform/user-folders.h reads (test support sits below the platform layer).
const char* const userFoldersVariable = "VEXMORA_TEST_USER_FOLDERS";
#else
const char* const homeVariables[] = { "HOME" };
// These take precedence over HOME where they are set, and would lead a test out of its temporary
// home.
const char* const clearedVariables[] = { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR" };
#endif
} // namespace

int currentProcessId()
{
#if defined(_WIN32)
    return (int) ::GetCurrentProcessId();
#else
    return (int) ::getpid();
#endif
}

bool processEnds (int pid)
{
#if defined(_WIN32)
    HANDLE process = ::OpenProcess (SYNCHRONIZE, FALSE, (DWORD) pid);
    // Any other error, such as denied access, does not show that the process is gone, so the
    // answer is then false.
    if (process == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER; // no such process any more
    const bool ended = ::WaitForSingleObject (process, 10000) == WAIT_OBJECT_0;
    ::CloseHandle (process);
    return ended;
#else
    // Waits for the state, not a time: a killed process is gone or a zombie soon after.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const juce::File stat ("/proc/" + juce::String (pid) + "/stat");
        if (! stat.exists())
            return true;
        // The process name stands in parentheses and may itself hold spaces and brackets, so the
        // state is taken after the last ") ": "12 (a) b) Z 1" gives "Z 1", a zombie.
        const auto state = stat.loadFileAsString().fromLastOccurrenceOf (") ", false, false).trimStart();
        if (state.startsWithChar ('Z') || state.startsWithChar ('X'))
            return true;
        // 1000 tries of 10 ms make about 10 seconds, the same limit as the Windows wait.
        juce::Thread::sleep (10);
    }
    return false;
#endif
}

void killProcess (int pid)
{
    // To kill, 0 means the caller's whole process group and -1 every process it may signal, so
    // such ids must not get through.
    if (pid <= 0)
        return;
#if defined(_WIN32)
    if (HANDLE process = ::OpenProcess (PROCESS_TERMINATE, FALSE, (DWORD) pid))
    {
        ::TerminateProcess (process, 1);
        ::CloseHandle (process);
    }
#else
    ::kill ((pid_t) pid, SIGKILL);
#endif
}

// A null value removes the variable. No other thread should be reading the environment during the
// call.
void setEnvironment (const char* name, const char* value)
{
#if defined(_WIN32)
    // Both copies: the C runtime's (getenv) and the system's (JUCE, child processes).
    ::_putenv_s (name, value != nullptr ? value : "");
    ::SetEnvironmentVariableW (juce::String (name).toWideCharPointer(),
                               value != nullptr ? juce::String::fromUTF8 (value).toWideCharPointer() : nullptr);
#else
    if (value != nullptr)
        ::setenv (name, value, 1);
    else
        ::unsetenv (name);
#endif
}

TempFolder::TempFolder()
{
    // The process id and a random number keep test programs that run at the same time out of each
    // other's folders.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("vexmora-test-" + juce::String (currentProcessId()) + "-"
                                               + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                           "", false);
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // Read-only entries left by a test could stop the deletion, so they are made writable first,
    // through the whole tree.
    folder.setReadOnly (false, true);
    folder.deleteRecursively();
}

ScopedHome::ScopedHome()
{
    for (const char* name : homeVariables)
    {
        // A variable that was not set gets no entry in previous; the destructor relies on that to
        // unset it again instead of leaving it empty.
        if (const char* h = std::getenv (name))
            previous.set (name, juce::String::fromUTF8 (h));
        setEnvironment (name, temp.path().getFullPathName().toRawUTF8());
    }
    for (const char* name : clearedVariables)
        setEnvironment (name, nullptr);
#if defined(_WIN32)
    // The profile's folders are the prefix's, shared by every test that runs at the same time:
    // the program and the tests take these instead (platform/user-folders.h).
    for (const char* child : { "Music", "AppData", "Documents" })
        temp.path().getChildFile (child).createDirectory();
    if (const char* old = std::getenv (userFoldersVariable))
        previous.set (userFoldersVariable, juce::String::fromUTF8 (old));
    setEnvironment (userFoldersVariable, temp.path().getFullPathName().toRawUTF8());
#endif
}

ScopedHome::~ScopedHome()
{
    // This runs before the members are destroyed, so the variables no longer name the temporary
    // folder when it is deleted.
    for (const char* name : homeVariables)
        setEnvironment (name, previous.containsKey (name) ? previous[name].toRawUTF8() : nullptr);
#if defined(_WIN32)
    setEnvironment (userFoldersVariable, previous.containsKey (userFoldersVariable) ? previous[userFoldersVariable].toRawUTF8() : nullptr);
#endif
}

juce::File ScopedHome::musicFolder() const
{
#if defined(_WIN32)
    return temp.path().getChildFile ("Music");
#else
    return temp.path().getChildFile ("Music");
#endif
}

juce::File ScopedHome::appDataFolder() const
{
#if defined(_WIN32)
    return temp.path().getChildFile ("AppData");
#else
    // With XDG_CONFIG_HOME cleared, .config under HOME is the default place for configuration.
    return temp.path().getChildFile (".config");
#endif
}

juce::File buildFolder()
{
    // The variable must hold an absolute path, as juce::File expects.
    if (const char* dir = std::getenv ("VEXMORA_BUILD_DIR"))
        return juce::File (juce::String::fromUTF8 (dir));
    // The test program lies one folder below the build folder: /b/bin/tests gives /b.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

juce::File builtBinary (const juce::String& name)
{
#if defined(_WIN32)
    return buildFolder().getChildFile ("bin").getChildFile (name + ".exe");
#else
    return buildFolder().getChildFile ("bin").getChildFile (name);
#endif
}

void writeText (const juce::File& file, const juce::String& text)
{
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk()) << file.getFullPathName();
    // The arguments ask for UTF-8 without a byte order mark and for line endings as they stand in
    // the text.
    ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr)) << file.getFullPathName();
}

void setModificationTimeMs (const juce::File& file, juce::int64 milliseconds)
{
#if defined(_WIN32)
    // Milliseconds count from 1970 and must not be negative: 1000 becomes 10000000 ticks on top of
    // the offset.
    const auto ticks = (ULONGLONG) milliseconds * 10000ull + 116444736000000000ull; // 100 ns since 1601
    FILETIME when { (DWORD) (ticks & 0xffffffffu), (DWORD) (ticks >> 32) };
    // FILE_FLAG_BACKUP_SEMANTICS lets the call open a folder as well as a file.
    HANDLE handle = ::CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE (handle, INVALID_HANDLE_VALUE) << file.getFullPathName();
    // The result is kept so that the handle is closed before an assertion can return.
    const bool set = ::SetFileTime (handle, nullptr, nullptr, &when) != FALSE;
    ::CloseHandle (handle);
    ASSERT_TRUE (set) << file.getFullPathName();
#else
    // UTIME_OMIT leaves the access time alone. 1234567 ms becomes 1234 s and 567000000 ns.
    const timespec times[2] = { { 0, UTIME_OMIT }, { (time_t) (milliseconds / 1000), (long) (milliseconds % 1000) * 1000000 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0) << file.getFullPathName();
#endif
}

bool canLimitFileSize()
{
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

bool makeFifo (const juce::File& file)
{
#if defined(_WIN32)
    juce::ignoreUnused (file);
    return false;
#else
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
#endif
}

bool systemHasFifos()
{
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

#if defined(_WIN32)
FileSizeLimit::FileSizeLimit (std::uint64_t)
{}
FileSizeLimit::~FileSizeLimit() {}
#else
FileSizeLimit::FileSizeLimit (std::uint64_t bytes)
{
    // By default SIGXFSZ ends the process at a write past the limit; ignored, the write fails with
    // an error the tested code can handle.
    previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limits {};
    ::getrlimit (RLIMIT_FSIZE, &limits);
    previousSoft = limits.rlim_cur;
    previousHard = limits.rlim_max;
    // Only the soft limit is lowered: an unprivileged process could not raise the hard one again
    // at the end.
    limits.rlim_cur = (rlim_t) bytes;
    // A value above the hard limit is refused, which leaves active false.
    active = ::setrlimit (RLIMIT_FSIZE, &limits) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit is put back before the handler, so no write can meet the lowered limit with the
    // old signal handling.
    const rlimit limits { (rlim_t) previousSoft, (rlim_t) previousHard };
    ::setrlimit (RLIMIT_FSIZE, &limits);
    std::signal (SIGXFSZ, previousHandler);
}
#endif

// A running total that also counts reads served from the cache, so a test compares the values
// before and after its work.
juce::int64 bytesReadByThisProcess()
{
#if defined(_WIN32)
    IO_COUNTERS counters {};
    return ::GetProcessIoCounters (::GetCurrentProcess(), &counters) ? (juce::int64) counters.ReadTransferCount : 0;
#else
    const auto io = juce::File ("/proc/self/io").loadFileAsString();
    // The number is read up to the first character that is not a digit, so the lines after it do
    // no harm; a missing file or field gives 0.
    return io.fromFirstOccurrenceOf ("rchar:", false, false).trim().getLargeIntValue();
#endif
}

// The size includes head and tail and must be at least their sum. With a head of 4 bytes, a tail
// of 3 and a size of 1000, the tail starts at 997 and the bytes between read as zeros.
bool writeSparseFile (const juce::File& file, juce::int64 size, const juce::String& head, const juce::String& tail)
{
    {
        juce::FileOutputStream out (file);
        // The stream opens an existing file at its end, so it goes back to 0 and truncates to drop
        // old content. The block closes it, which flushes the head before the file is extended
        // below.
        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk() || ! out.write (head.toRawUTF8(), head.getNumBytesAsUTF8()))
            return false;
    }
    const auto tailBytes = (juce::int64) tail.getNumBytesAsUTF8();
#if defined(_WIN32)
    // Writing past the end extends the file; the file system keeps the gap unallocated where it can.
    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (size - tailBytes) && out.write (tail.toRawUTF8(), (size_t) tailBytes)
           && (out.flush(), out.getStatus().wasOk());
#else
    if (::truncate (file.getFullPathName().toRawUTF8(), size - tailBytes) != 0)
        return false;
    // Opens at the end, which truncate has just moved to where the tail belongs.
    juce::FileOutputStream out (file);
    // A write may only fill the stream's buffer, so the status is asked after the flush, when a
    // full disk would show.
    return out.openedOk() && out.write (tail.toRawUTF8(), (size_t) tailBytes) && (out.flush(), out.getStatus().wasOk());
#endif
}
} // namespace vexmora::test
