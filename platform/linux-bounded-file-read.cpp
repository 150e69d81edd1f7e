/*
 * Reads a regular file through a POSIX descriptor, with the size checked before and after the
 * read. The type and size come from fstat on the open descriptor, so a rename or replacement of
 * the path in between cannot change which file is judged. Bytes collect in a local block and reach
 * the caller on success. The text function decodes what the byte function returns.
 */
#include "platform/bounded-file-read.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmora::platform
{
FileReadOutcome readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // ENOTDIR means that a part of the path is not a folder, so nothing of that name can exist.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileReadOutcome::missing : FileReadOutcome::failed;

    // Closes the descriptor on every return below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return FileReadOutcome::failed;
    if (! S_ISREG (info.st_mode))
        return FileReadOutcome::notRegularFile;
    if (info.st_size < 0 || (unsigned long long) info.st_size > maxBytes)
        return FileReadOutcome::tooLarge;

    // The file may grow after fstat: one byte past the cap tells that it did.
    const size_t capacity = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    juce::MemoryBlock contents;
    size_t total = 0;
    {
        // The inner scope matters: the stream's destructor trims contents to the bytes written, so
        // it must run before the block is handed over.
        juce::MemoryOutputStream out (contents, false);
        char buffer[16384];
        while (total < capacity)
        {
            // With a cap of 10 the capacity is 11. A file that has grown to 50 bytes stops the
            // loop at 11, and the check after it reports tooLarge.
            const auto n = ::read (fd, buffer, std::min (sizeof (buffer), capacity - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return FileReadOutcome::failed;
            if (n == 0)
                break;
            out.write (buffer, (size_t) n);
            total += (size_t) n;
        }
    }
    if (total > maxBytes)
        return FileReadOutcome::tooLarge;
    bytes.swapWith (contents);
    return FileReadOutcome::read;
}

FileReadOutcome readRegularTextFile (const juce::File& file, size_t maxBytes, juce::String& text)
{
    text.clear();
    juce::MemoryBlock bytes;
    const auto outcome = readRegularFile (file, maxBytes, bytes);
    if (outcome == FileReadOutcome::read)
        text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()); // as loadFileAsString reads
    return outcome;
}

juce::String describeFileRead (FileReadOutcome outcome, size_t maxBytes)
{
    switch (outcome)
    {
        case FileReadOutcome::read:           return "was read";
        case FileReadOutcome::missing:        return "does not exist";
        case FileReadOutcome::notRegularFile: return "is not a regular file";
        case FileReadOutcome::tooLarge:       return "is larger than " + juce::String ((juce::uint64) maxBytes) + " bytes";
        case FileReadOutcome::failed:         break;
    }
    return "could not be read";
}
} // namespace vexmora::platform
