/*
 * Replaces file contents so that a crash leaves either the old content or the new, not a mix. New
 * content goes to a temporary file beside the target, is synced, then renamed over the target, and
 * the folder is synced last. The other functions offer such steps singly: syncing, starting
 * write-out, renaming, creating. Failures come back as return values, with a text only from the
 * replace.
 */
#include "platform/durable-file.h"

#include "platform/regular-file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmora::platform
{
namespace
{
// The pointer leads into the File's own string, so it holds only while that File lives unchanged.
const char* pathOf (const juce::File& file)
{
    return file.getFullPathName().toRawUTF8();
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    while (written < size)
    {
        // A write may take fewer bytes than asked: with 10 to write and 4 taken, the next pass
        // starts at byte 4 with 6 left.
        const auto n = ::write (fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += (size_t) n;
    }
    return true;
}

// A rename is only durable once the folder that holds the new name is synced too; a folder
// that cannot be synced leaves the rename as durable as the system makes it anyway.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (pathOf (folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::close (fd);
}
} // namespace

bool replaceFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error)
{
    auto fail = [error] (const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };

    const auto folder = target.getParentDirectory();
    if (createFolder (folder) != FileFailure::none)
        return fail ("the folder " + folder.getFullPathName() + " could not be created");

    // Same folder as the target, because rename cannot cross file systems.
    const auto temp = folder.getNonexistentChildFile ("." + target.getFileName() + ".tmp", "", false);
    const auto tempPath = temp.getFullPathName().toStdString();
    const int fd = ::open (tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail ("a temporary file could not be created in " + folder.getFullPathName());

    bool ok = writeAll (fd, data, size);
    ok = ok && ::fsync (fd) == 0;
    // The close comes first in the expression so that it runs even after a failed write; its own
    // error also counts as failure.
    ok = (::close (fd) == 0) && ok;

    if (ok && std::rename (tempPath.c_str(), pathOf (target)) == 0)
    {
        syncFolder (folder);
        return true;
    }

    ::unlink (tempPath.c_str());
    return fail ("the file " + target.getFullPathName() + " could not be written");
}

bool syncFileToDisk (const juce::File& file)
{
    const int fd = ::open (pathOf (file), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync (fd) == 0;
    return (::close (fd) == 0) && synced;
}

// Begins write-back without waiting for it, so true does not mean the data has reached the disk;
// syncFileToDisk waits for that.
bool startWritingToDisk (const juce::File& file)
{
    const int fd = ::open (pathOf (file), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool started = ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0; // the whole file
    return (::close (fd) == 0) && started;
}

bool renameFile (const juce::File& source, const juce::File& target)
{
    if (std::rename (pathOf (source), pathOf (target)) != 0)
        return false;
    syncFolder (target.getParentDirectory());
    return true;
}

ExclusiveCreate createFileExclusively (const juce::File& file)
{
    const int fd = ::open (pathOf (file), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        ::close (fd);
        return ExclusiveCreate::created;
    }
    // Nothing may run between the failed open and this line, or errno could change.
    return errno == EEXIST ? ExclusiveCreate::alreadyExists : ExclusiveCreate::failed;
}

juce::int64 modificationTimeMs (const juce::File& file)
{
    struct stat info
    {};
    if (::stat (pathOf (file), &info) != 0)
        return 0;
    // Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250. The cast comes before the
    // multiplication so that it is done in 64 bits.
    return static_cast<juce::int64> (info.st_mtim.tv_sec) * 1000 + static_cast<juce::int64> (info.st_mtim.tv_nsec / 1000000);
}

bool isWritableFolder (const juce::File& folder)
{
    // access() answers for this process's own rights; JUCE's check adds what it knows of root.
    return folder.isDirectory() && ::access (pathOf (folder), W_OK) == 0 && folder.hasWriteAccess();
}
} // namespace vexmora::platform
