#include "platform/shared-memory-mapping.h"

#include "platform/win32-windows.h"

namespace vexmora::platform
{
namespace
{
// What the object is called in the session's namespace: the name as given, when it has a
// non-empty last part that a POSIX system could use as well (so both builds accept the same names).
bool isUsableName (const juce::String& name)
{
    return SharedMemoryMapping::posixNameFor (name).isNotEmpty();
}
} // namespace

SharedMemoryMapping::~SharedMemoryMapping() { close(); }

juce::String SharedMemoryMapping::posixNameFor (const juce::String& name)
{
    const auto last = name.fromLastOccurrenceOf ("\\", false, false);
    return last.isEmpty() || last.containsChar ('/') || last.length() > 250 ? juce::String() : "/" + last;
}

bool SharedMemoryMapping::createOrOpen (const juce::String& name, std::size_t size, juce::String& error)
{
    return mapObject (name, size, true, error);
}

bool SharedMemoryMapping::openExisting (const juce::String& name, std::size_t size, juce::String& error)
{
    return mapObject (name, size, false, error);
}

bool SharedMemoryMapping::mapObject (const juce::String& name, std::size_t size, bool mayCreate, juce::String& error)
{
    if (! isUsableName (name) || size == 0)
    {
        close();
        error = "invalid shared region name";
        return false;
    }

    // The new view is made before the old one goes, so mapping the same name again never lets
    // the object (and what a peer wrote into it) vanish in between.
    const auto objectName = win32::wide (name);
    win32::Handle mapping;
    if (mayCreate)
    {
        const auto bytes = (unsigned long long) size;
        mapping.reset (::CreateFileMappingW (INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, (DWORD) (bytes >> 32),
                                             (DWORD) (bytes & 0xffffffffu), objectName.c_str()));
        if (! mapping.valid())
        {
            error = win32::failure ("CreateFileMappingW", ::GetLastError());
            return false;
        }
    }
    else
    {
        mapping.reset (::OpenFileMappingW (FILE_MAP_READ | FILE_MAP_WRITE, FALSE, objectName.c_str()));
        if (! mapping.valid())
        {
            error = win32::failure ("OpenFileMappingW", ::GetLastError());
            return false;
        }
    }

    auto* mapped = ::MapViewOfFile (mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (mapped == nullptr)
    {
        error = win32::failure ("MapViewOfFile", ::GetLastError());
        return false;
    }

    close();
    view = mapped;
    mappedSize = size;
    posixName = name;
    // As elsewhere, the host side owns the name, also of an object an earlier run left open.
    owner = mayCreate;
    systemHandle = mapping.release();
    return true;
}

// A paging-file mapping keeps the size it was made with: no other process can shrink it under
// this view, so there is nothing to repair or cut off.
std::uint32_t SharedMemoryMapping::repairs() const noexcept { return 0; }
bool SharedMemoryMapping::cutOff() const noexcept { return false; }

bool SharedMemoryMapping::resizeObject (const juce::String&, std::size_t, juce::String& error)
{
    error = "a file mapping keeps the size it was made with";
    return false;
}

void SharedMemoryMapping::close()
{
    if (view != nullptr)
        ::UnmapViewOfFile (view);
    if (systemHandle != nullptr)
        ::CloseHandle (systemHandle);
    view = nullptr;
    systemHandle = nullptr;
    mappedSize = 0;
    posixName = {};
    owner = false;
}
} // namespace vexmora::platform
