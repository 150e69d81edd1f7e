/*
 * Opens disk files for reading or buffered writing through Win32 handles and creates folders,
 * turning Windows error codes into FileFailure. An open function checks its handle first, then
 * moves it into a stream or writer that owns it from then on. The base classes reach the system
 * through the readAt, writeSome and seekTo overrides.
 */
#include "platform/regular-file.h"

#include "platform/file-streams.h"
#include "platform/path-rules.h"

#include "platform/win32-windows.h"

namespace vexmora::platform
{
namespace
{
// Code 0 gives none, so writeSome and createFolder substitute another failure when they already
// know the call failed.
FileFailure failureOf (DWORD error)
{
    switch (error)
    {
        case ERROR_SUCCESS: return FileFailure::none;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return FileFailure::missing;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_NOT_READY: return FileFailure::noPermission;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE: return FileFailure::diskFull;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW: return FileFailure::nameTooLong;
        case ERROR_DIRECTORY:
        case ERROR_BAD_PIPE:
        case ERROR_PIPE_BUSY: return FileFailure::notRegular;
        default: return FileFailure::other;
    }
}

// Reads at an explicit offset, so the stream's position is its own whatever the handle does.
class HandleInputStream final : public PositionedFileStream
{
public:
    HandleInputStream (win32::Handle h, juce::int64 size) : PositionedFileStream (size), handle (std::move (h)) {}

private:
    int readAt (juce::int64 offset, char* destination, int bytes) override
    {
        OVERLAPPED at {};
        // The 64-bit offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
        // 1.
        at.Offset = (DWORD) ((unsigned long long) offset & 0xffffffffu);
        at.OffsetHigh = (DWORD) ((unsigned long long) offset >> 32);
        DWORD n = 0;
        // A read starting at the end of the file fails with ERROR_HANDLE_EOF, so the end and a
        // real error both return 0.
        return ::ReadFile (handle.get(), destination, (DWORD) bytes, &n, &at) ? (int) n : 0;
    }

    win32::Handle handle;
};

class HandleWriter final : public BufferedFileWriter
{
public:
    HandleWriter (win32::Handle h, size_t bufferBytes) : BufferedFileWriter (bufferBytes), handle (std::move (h)) {}
    // Flushed here because writeSome needs this class and its handle, both gone by the time the
    // base destructor runs.
    ~HandleWriter() override { flushBuffer(); }

private:
    size_t writeSome (const char* data, size_t bytes, FileFailure& why) override
    {
        DWORD n = 0;
        // WriteFile counts in a DWORD: uncapped, 4 GiB would be cast to 0. At most 1 GiB goes out
        // per call, so the returned count can be less than asked.
        if (::WriteFile (handle.get(), data, (DWORD) juce::jmin (bytes, (size_t) 0x40000000), &n, nullptr) && n > 0)
            return n;
        const auto error = ::GetLastError();
        // A write that takes no bytes yet sets no error counts as a full disk; otherwise the
        // failure would read as none.
        why = failureOf (error == ERROR_SUCCESS ? ERROR_DISK_FULL : error);
        return 0;
    }

    bool seekTo (juce::int64 position, FileFailure& why) override
    {
        LARGE_INTEGER to {};
        to.QuadPart = position;
        if (::SetFilePointerEx (handle.get(), to, nullptr, FILE_BEGIN))
            return true;
        why = failureOf (::GetLastError());
        return false;
    }

    win32::Handle handle;
};
} // namespace

std::unique_ptr<FileWriter> openFileForWriting (const juce::File& file, size_t bufferBytes, FileFailure& why)
{
    // CREATE_ALWAYS empties an existing file at once, before anything is written. Others may read
    // it meanwhile, but not write or delete it.
    win32::Handle h (::CreateFileW (win32::wide (file.getFullPathName()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (! h.valid())
    {
        why = failureOf (::GetLastError());
        return nullptr;
    }
    why = FileFailure::none;
    return std::make_unique<HandleWriter> (std::move (h), bufferBytes);
}

FileFailure lastFileFailure()
{
    // The error belongs to the calling thread and later system calls may replace it, so ask
    // directly after the failure.
    return failureOf (::GetLastError());
}

FileFailure createFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return FileFailure::none;
    // Checked before the parents are made, so a path that is too long leaves no half-built chain
    // behind.
    if (exceedsWindowsFolderPathLimit (folder.getFullPathName()))
        return FileFailure::nameTooLong;
    const auto parent = folder.getParentDirectory();
    if (parent != folder)
        if (const auto above = createFolder (parent); above != FileFailure::none)
            return above;
    if (::CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr))
        return FileFailure::none;
    const auto error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && folder.isDirectory()) // made by another meanwhile
        return FileFailure::none;
    const auto failure = failureOf (error);
    return failure == FileFailure::none ? FileFailure::other : failure;
}

RegularFileStream openRegularFileForReading (const juce::File& file)
{
    RegularFileStream result;
    // A folder cannot be opened without backup semantics, so it fails here as "access denied":
    // say what it is instead.
    if (file.isDirectory())
    {
        result.failure = FileFailure::notRegular;
        return result;
    }
    // Full sharing lets other programs keep writing, renaming or deleting the file while it is
    // being read.
    win32::Handle h (::CreateFileW (win32::wide (file.getFullPathName()).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (! h.valid())
    {
        result.failure = failureOf (::GetLastError());
        return result;
    }
    // Pipes, consoles and devices are not files on a disk: reading them can wait for ever.
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};
    if (::GetFileType (h.get()) != FILE_TYPE_DISK || ! ::GetFileInformationByHandle (h.get(), &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ! ::GetFileSizeEx (h.get(), &size))
    {
        result.failure = FileFailure::notRegular;
        return result;
    }
    result.stream = std::make_unique<HandleInputStream> (std::move (h), (juce::int64) size.QuadPart);
    return result;
}
} // namespace vexmora::platform
