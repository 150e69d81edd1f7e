#pragma once

#include <juce_core/juce_core.h>

#include <sys/resource.h>

namespace vexmora::test
{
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

// Points HOME (and so JUCE's Music and application-data folders) at a temporary folder for
// the life of the object; the XDG overrides are cleared so nothing reaches the real home.
class ScopedHome
{
public:
    ScopedHome();
    ~ScopedHome();

    const juce::File& home() const { return temp.path(); }
    juce::File musicFolder() const { return temp.path().getChildFile ("Music"); }
    juce::File appDataFolder() const { return temp.path().getChildFile (".config"); }

private:
    TempFolder temp;
    juce::String previousHome;
    bool hadHome = false;
};

// The CMake build folder (set by ctest), for tests that run the built programs or modules.
juce::File buildFolder();

// Writes the text to the file (creating parent folders); fails the test when it cannot.
void writeText (const juce::File& file, const juce::String& text);

// Sets the file's modification time to the millisecond (JUCE's own setter keeps whole seconds
// here); fails the test when it cannot.
void setModificationTimeMs (const juce::File& file, juce::int64 milliseconds);

// Writes past `bytes` fail with EFBIG for this process while the object lives, as on a full
// disk and even for root (the signal that would end the process is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    bool isActive() const { return active; }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
    bool active = false;
};

// Bytes this process has read so far (every read and pread, from /proc/self/io), to see how
// much of a file a call went through.
juce::int64 bytesReadByThisProcess();

// A sparse file of the given size (no disk used) that starts and ends with the given texts.
bool writeSparseFile (const juce::File& file, juce::int64 size, const juce::String& head, const juce::String& tail = {});
} // namespace vexmora::test
