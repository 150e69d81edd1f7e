#include "platform/durable-file.h"

#include "platform/regular-file.h"

#include "platform/win32-windows.h"

namespace vexmora::platform
{
namespace
{
// A virus scanner or indexer that opens a new file for a moment makes a rename or replace fail
// with a sharing error; such a failure is tried again a few times before it counts.
constexpr int moveAttempts = 5;
constexpr DWORD moveRetryPauseMs = 50;

std::wstring pathOf (const juce::File& file)
{
    return win32::wide (file.getFullPathName());
}

bool isPassingError (DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

template <typename Move>
bool withRetries (Move&& move)
{
    for (int attempt = 1;; ++attempt)
    {
        if (move())
            return true;
        if (attempt == moveAttempts || ! isPassingError (::GetLastError()))
            return false;
        ::Sleep (moveRetryPauseMs);
    }
}

bool writeAll (HANDLE file, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const DWORD chunk = (DWORD) std::min<size_t> (size, 1u << 30);
        DWORD written = 0;
        if (! ::WriteFile (file, bytes, chunk, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

win32::Handle openExisting (const juce::File& file, DWORD access)
{
    return win32::Handle (::CreateFileW (pathOf (file).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The source takes the target's place in one step: a rename that replaces, written through
// before it returns. A target that a reader holds open (sharing deletion) refuses a rename;
// ReplaceFileW swaps the two files around such a reader. A failed ReplaceFileW can leave its
// own backup files ("rf*.tmp") behind: those that appeared meanwhile are removed again.
bool moveOver (const juce::File& source, const juce::File& target)
{
    const auto from = pathOf (source), to = pathOf (target);
    const auto folder = target.getParentDirectory();
    const auto before = folder.findChildFiles (juce::File::findFiles, false, "rf*.tmp");
    bool replaceTried = false;
    const bool moved = withRetries ([&] {
        if (::MoveFileExW (from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const auto moveError = ::GetLastError();
        if (! isPassingError (moveError) || ! target.existsAsFile())
            return false;
        replaceTried = true;
        if (::ReplaceFileW (to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        {
            // ReplaceFileW does not write through: the new contents were synced before; the name is now.
            const auto handle = openExisting (target, GENERIC_WRITE);
            if (handle.valid())
                ::FlushFileBuffers (handle.get());
            return true;
        }
        ::SetLastError (moveError);
        return false;
    });
    if (! moved && replaceTried)
        for (const auto& left : folder.findChildFiles (juce::File::findFiles, false, "rf*.tmp"))
            if (! before.contains (left))
                left.deleteFile();
    return moved;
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

    const auto temp = folder.getNonexistentChildFile ("." + target.getFileName() + ".tmp", "", false);
    win32::Handle file (::CreateFileW (pathOf (temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (! file.valid())
        return fail ("a temporary file could not be created in " + folder.getFullPathName());

    bool ok = writeAll (file.get(), data, size);
    ok = ok && ::FlushFileBuffers (file.get());
    ok = (::CloseHandle (file.release()) != FALSE) && ok;

    if (ok && moveOver (temp, target))
        return true;

    ::DeleteFileW (pathOf (temp).c_str());
    return fail ("the file " + target.getFullPathName() + " could not be written");
}

bool syncFileToDisk (const juce::File& file)
{
    const auto handle = openExisting (file, GENERIC_WRITE); // flushing needs write access
    return handle.valid() && ::FlushFileBuffers (handle.get());
}

bool startWritingToDisk (const juce::File& file)
{
    // Windows' lazy writer starts on written data by itself within about a second; there is no
    // call to hurry it without waiting, so only the file's presence is checked.
    return openExisting (file, GENERIC_READ).valid();
}

bool renameFile (const juce::File& source, const juce::File& target)
{
    return moveOver (source, target);
}

ExclusiveCreate createFileExclusively (const juce::File& file)
{
    win32::Handle handle (::CreateFileW (pathOf (file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.valid())
        return ExclusiveCreate::created;
    const auto code = ::GetLastError();
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? ExclusiveCreate::alreadyExists : ExclusiveCreate::failed;
}

juce::int64 modificationTimeMs (const juce::File& file)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (! ::GetFileAttributesExW (pathOf (file).c_str(), GetFileExInfoStandard, &data))
        return 0;
    const auto ticks = ((juce::uint64) data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr juce::uint64 ticksFrom1601To1970 = 116444736000000000ull;
    return ticks < ticksFrom1601To1970 ? 0 : (juce::int64) ((ticks - ticksFrom1601To1970) / 10000);
}

bool isWritableFolder (const juce::File& folder)
{
    // Access lists decide here, and only a real attempt answers for them: a file that removes
    // itself when closed.
    if (! folder.isDirectory())
        return false;
    const auto probe = folder.getNonexistentChildFile (".vexmora-write-check", ".tmp", false);
    win32::Handle handle (::CreateFileW (pathOf (probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return handle.valid();
}
} // namespace vexmora::platform
