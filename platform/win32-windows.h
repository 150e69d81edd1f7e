#pragma once

// Windows only, inside platform/: the system headers, with the macros that clash with ours off,
// and the few helpers the win32 files share.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <juce_core/juce_core.h>

#include <string>

namespace vexmora::platform::win32
{
// Owns one kernel handle; INVALID_HANDLE_VALUE and null both count as none.
class Handle
{
public:
    Handle() = default;
    explicit Handle (HANDLE h) : handle (h) {}
    ~Handle() { reset(); }
    Handle (Handle&& other) noexcept : handle (other.release()) {}
    Handle& operator= (Handle&& other) noexcept
    {
        if (this != &other)
            reset (other.release());
        return *this;
    }
    Handle (const Handle&) = delete;
    Handle& operator= (const Handle&) = delete;

    HANDLE get() const { return handle; }
    bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    HANDLE release()
    {
        auto h = handle;
        handle = nullptr;
        return h;
    }
    void reset (HANDLE h = nullptr)
    {
        if (valid())
            ::CloseHandle (handle);
        handle = h;
    }

private:
    HANDLE handle = nullptr;
};

// UTF-16 for the system's wide calls. Built here rather than with toWideCharPointer, which writes
// the converted text into the string's shared buffer and so races with other threads using
// the same string (a path two threads share).
inline std::wstring wide (const juce::String& text)
{
    std::wstring result;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = (juce::uint32) p.getAndAdvance();
        if (c >= 0x10000)
        {
            c -= 0x10000;
            result.push_back ((wchar_t) (0xD800 + (c >> 10)));
            result.push_back ((wchar_t) (0xDC00 + (c & 0x3FF)));
        }
        else
        {
            result.push_back ((wchar_t) c);
        }
    }
    return result;
}

inline juce::String fromWide (const wchar_t* text, size_t length)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)),
                         juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text + length)));
}

// "Call failed (code)", the form every platform error text takes.
inline juce::String failure (const char* call, DWORD code)
{
    return juce::String (call) + " failed (" + juce::String ((juce::uint64) code) + ")";
}
} // namespace vexmora::platform::win32
