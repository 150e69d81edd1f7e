#include "platform/user-console.h"

#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <cstdio>
#include <mutex>

namespace vexmora::platform
{
namespace
{
std::mutex consoleLock;

// Standard output or error as the program was given it: a file, a pipe or a console. A windowed
// program started without them has none (a null handle, or one of no known type).
bool hasStandardHandle (DWORD which)
{
    const auto handle = ::GetStdHandle (which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType (handle) != FILE_TYPE_UNKNOWN;
}

// The console of the program that started this one, once attached: its output handle, or none.
HANDLE parentConsoleOutput()
{
    static HANDLE output = [] {
        if (! ::AttachConsole (ATTACH_PARENT_PROCESS))
            return INVALID_HANDLE_VALUE;
        return ::CreateFileW (L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }();
    return output;
}
} // namespace

bool writeToConsole (const juce::String& line, ConsoleLine kind)
{
    const std::lock_guard<std::mutex> guard (consoleLock);
    const bool failure = kind == ConsoleLine::failure;
    if (hasStandardHandle (failure ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE))
    {
        auto* stream = failure ? stderr : stdout;
        std::fprintf (stream, "%s\n", line.toRawUTF8());
        std::fflush (stream);
        return true;
    }
    const auto console = parentConsoleOutput();
    if (console == INVALID_HANDLE_VALUE)
        return false;
    // The console takes UTF-16 whatever its code page. A prompt does not wait for a windowed
    // program, so the line starts on a line of its own.
    const auto text = win32::wide ("\r\n" + line + "\r\n");
    DWORD written = 0;
    return ::WriteConsoleW (console, text.data(), (DWORD) text.size(), &written, nullptr) != 0;
}

void tellUser (const juce::String& line, ConsoleLine kind)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (writeToConsole (line, kind))
        return;
    const auto text = win32::wide (line);
    const UINT style = MB_OK | MB_SETFOREGROUND | (kind == ConsoleLine::failure ? MB_ICONERROR : MB_ICONINFORMATION);
    ::MessageBoxW (nullptr, text.c_str(), L"Vexmora", style);
}
} // namespace vexmora::platform
