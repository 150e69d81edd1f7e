#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vexmora::test
{
// How long a test waits for what is sure to come (a program's start, a child's answer, a
// process's end) when the wait is not what it tests. Each wait ends as soon as it comes, so a
// busy machine makes a test slower, never failed.
inline constexpr int generousWaitMs = 120000;

// A fresh folder below the system temporary folder, deleted with everything in it at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& path() const { return folder; }
    juce::File operator/ (const juce::String& child) const { return folder.getChildFile (child); }

private:
    juce::File folder;
};

// This process's id, for names of its own.
int currentProcessId();

// Waits until the process with the id has ended (gone, or a zombie waiting for its reaper); false
// when it still runs after about ten seconds.
bool processEnds (int pid);

// Kills the process with the id, for a test that must not leave a child of its own behind.
void killProcess (int pid);

// Sets or (with a null value) removes an environment variable of this process, as the system
// and JUCE read it; children started afterwards inherit it.
void setEnvironment (const char* name, const char* value);

// Points HOME (and so JUCE's Music and application-data folders) at a temporary folder for
// the life of the object; the XDG overrides are cleared so nothing reaches the real home.
// Windows keeps those folders in the user's profile, not in the environment: there HOME,
// USERPROFILE and APPDATA point at the folder for programs that read them, and
// VEXMORA_TEST_USER_FOLDERS gives the program (and this process) its Music, AppData and
// Documents sub-folders in place of the profile's.
class ScopedHome
{
public:
    ScopedHome();
    ~ScopedHome();

    const juce::File& home() const { return temp.path(); }
    juce::File musicFolder() const;
    juce::File appDataFolder() const;

private:
    TempFolder temp;
    juce::StringPairArray previous; // name -> value, for the variables that were set
};

// The CMake build folder (set by ctest), for tests that run the built programs or modules.
juce::File buildFolder();

// A program the build made: <build>/bin/<name>, with ".exe" on Windows.
juce::File builtBinary (const juce::String& name);

// Writes the text to the file (creating parent folders); fails the test when it cannot.
void writeText (const juce::File& file, const juce::String& text);

// Sets the file's modification time to the millisecond (JUCE's own setter keeps whole seconds
// here); fails the test when it cannot.
void setModificationTimeMs (const juce::File& file, juce::int64 milliseconds);

// Makes a FIFO at the path: a name whose open for reading waits for a writer. False where the
// file system has none (Windows keeps its pipes apart, under \\.\pipe\): callers skip the case.
bool makeFifo (const juce::File& file);
// Whether makeFifo can make one here.
bool systemHasFifos();
#define VEXMORA_REQUIRE_FIFOS() \
    if (! vexmora::test::systemHasFifos()) \
    GTEST_SKIP() << "no FIFO among this system's file names"

// Whether FileSizeLimit works here; tests that play a full disk with it skip where it does not.
bool canLimitFileSize();
#define VEXMORA_REQUIRE_FILE_SIZE_LIMIT() \
    if (! vexmora::test::canLimitFileSize()) \
    GTEST_SKIP() << "no per-process file-size limit on this system to play a full disk with"

// Writes past `bytes` fail with EFBIG for this process while the object lives, as on a full
// disk and even for root (the signal that would end the process is ignored meanwhile). Windows
// has no per-process file-size limit: there the object is never active.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    bool isActive() const { return active; }

private:
    std::uint64_t previousSoft = 0, previousHard = 0;
    void (*previousHandler) (int) = nullptr;
    bool active = false;
};

// Bytes this process has read so far (every read and pread, from /proc/self/io), to see how
// much of a file a call went through.
juce::int64 bytesReadByThisProcess();

// A sparse file of the given size (no disk used) that starts and ends with the given texts.
bool writeSparseFile (const juce::File& file, juce::int64 size, const juce::String& head, const juce::String& tail = {});
} // namespace vexmora::test
