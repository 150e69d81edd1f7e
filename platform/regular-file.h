#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reading files whose path came from outside (the device, Live, a Set), and telling why a file
// call failed. A path may name a FIFO, a device or a socket: opening those for reading can
// block for ever or never end, so the file is opened without waiting and must be a regular
// file on the opened handle itself (a check by path beforehand can be raced by a swap).
// Free functions with no shared state: any thread.
namespace vexmora::platform
{
// Why a file call failed, as far as the user can act on it.
enum class FileFailure
{
    none,
    missing,      // the file or one of its folders does not exist
    notRegular,   // a folder, FIFO, device or socket
    noPermission, // not readable or writable for this user, or on a read-only volume
    diskFull,     // no space left, quota exhausted or a file-size limit reached
    nameTooLong,  // the name or the whole path is longer than the system allows
    other
};

// What the last failed file call of this thread (an open, write, flush, sync, rename or
// folder creation, JUCE's own included) reported; call it right after the failure.
FileFailure lastFileFailure();

// Makes the folder and those above it that are missing: none when it is there afterwards (also
// when another thread made a level of it meanwhile), else why not. A path longer than the system
// takes is always nameTooLong (Windows reports some of those as a missing folder, which would
// send the user looking for the wrong fault).
FileFailure createFolder (const juce::File& folder);

struct RegularFileStream
{
    std::unique_ptr<juce::InputStream> stream; // set only when opened
    FileFailure failure = FileFailure::none;
};

// A new file written through a buffer. Unlike JUCE's file stream it goes on after a short
// write until the system refuses with a reason, and keeps the first failure and its cause
// (a full disk is told apart from a missing folder). The last flush runs when it is deleted.
// One thread at a time.
class FileWriter : public juce::OutputStream
{
public:
    // none while every write, seek and flush succeeded.
    virtual FileFailure failure() const = 0;
};

// Creates the file (emptying one that exists); nullptr with why filled when it cannot.
std::unique_ptr<FileWriter> openFileForWriting (const juce::File& file, size_t bufferBytes, FileFailure& why);

// Opens the file for reading without blocking and keeps it only when the opened handle is a
// regular file. The stream reads that one open file; its total length is the size at opening.
RegularFileStream openRegularFileForReading (const juce::File& file);
} // namespace vexmora::platform
