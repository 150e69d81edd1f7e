/*
 * Opens files for reading and writing on raw descriptors, creates folders, and reports errors as
 * FileFailure values, all translated from errno by failureOf or set directly. A file to read is
 * opened without blocking, checked to be regular, switched back to blocking and handed to a
 * DescriptorInputStream; one to write goes to a DescriptorWriter. Each object takes over its
 * descriptor and closes it when destroyed, so nothing else may close it after the hand-over.
 */
#include "platform/regular-file.h"

#include "platform/file-streams.h"

#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmora::platform
{
namespace
{
FileFailure failureOf (int error)
{
    switch (error)
    {
        case 0: return FileFailure::none;
        case ENOENT:
        case ENOTDIR: return FileFailure::missing;
        case EACCES:
        case EPERM:
        case EROFS: return FileFailure::noPermission;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return FileFailure::diskFull;
        case ENAMETOOLONG: return FileFailure::nameTooLong;
        case ENXIO:
        case ENODEV:
        case EISDIR: return FileFailure::notRegular;
        default: return FileFailure::other;
    }
}

// One open file descriptor read as a JUCE stream; the descriptor is this object's.
class DescriptorInputStream final : public PositionedFileStream
{
public:
    DescriptorInputStream (int descriptor, juce::int64 size) : PositionedFileStream (size), fd (descriptor) {}
    ~DescriptorInputStream() override { ::close (fd); }

private:
    // Reads at an explicit offset, so the descriptor's own position neither matters nor moves. End
    // of file and a read error both give 0.
    int readAt (juce::int64 offset, char* destination, int bytes) override
    {
        for (;;)
        {
            const auto n = ::pread (fd, destination, (size_t) bytes, (off_t) offset);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? (int) n : 0;
        }
    }

    int fd;
};

class DescriptorWriter final : public BufferedFileWriter
{
public:
    DescriptorWriter (int descriptor, size_t bufferBytes) : BufferedFileWriter (bufferBytes), fd (descriptor) {}
    ~DescriptorWriter() override
    {
        // Must run here, before the close: in the base destructor a virtual call would no longer
        // reach this class's writeSome.
        flushBuffer();
        ::close (fd);
    }

private:
    // May write less than asked: if 4096 bytes are passed and 1000 fit, it returns 1000 and the
    // caller must send the rest.
    size_t writeSome (const char* data, size_t bytes, FileFailure& why) override
    {
        for (;;)
        {
            const auto n = ::write (fd, data, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0)
                return (size_t) n;
            // A write of zero bytes sets no errno, so it is counted as a full disk.
            why = failureOf (n < 0 ? errno : ENOSPC);
            return 0;
        }
    }

    bool seekTo (juce::int64 position, FileFailure& why) override
    {
        if (::lseek (fd, (off_t) position, SEEK_SET) >= 0)
            return true;
        why = failureOf (errno);
        return false;
    }

    int fd;
};
} // namespace

std::unique_ptr<FileWriter> openFileForWriting (const juce::File& file, size_t bufferBytes, FileFailure& why)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        why = failureOf (errno);
        return nullptr;
    }
    why = FileFailure::none;
    return std::make_unique<DescriptorWriter> (fd, bufferBytes);
}

// Meaningful only straight after a failed call on the same thread, as later calls may overwrite
// errno.
FileFailure lastFileFailure()
{
    return failureOf (errno);
}

// Creates missing parents first: for /a/b/c with only /a present, it makes /a/b, then /a/b/c. The
// recursion stops at an existing folder or at the root, which is its own parent.
FileFailure createFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return FileFailure::none;
    const auto parent = folder.getParentDirectory();
    if (parent != folder)
        if (const auto above = createFolder (parent); above != FileFailure::none)
            return above;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return FileFailure::none;
    // Copied now, because the isDirectory check below may change errno.
    const int error = errno;
    // Another thread or program may make a level of the same path at the same moment.
    if (error == EEXIST && folder.isDirectory())
        return FileFailure::none;
    const auto failure = failureOf (error);
    return failure == FileFailure::none ? FileFailure::other : failure;
}

RegularFileStream openRegularFileForReading (const juce::File& file)
{
    RegularFileStream result;
    // O_NONBLOCK: an open of a FIFO without a writer, or of some devices, would wait.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        result.failure = failureOf (errno);
        return result;
    }
    struct stat info
    {};
    // Checks the open descriptor, not the path, so the file tested is the one that will be read.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        result.failure = FileFailure::notRegular;
        return result;
    }
    // Regular files ignore the flag, but reads should wait for the disk as usual.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    result.stream = std::make_unique<DescriptorInputStream> (fd, (juce::int64) info.st_size);
    return result;
}
} // namespace vexmora::platform
