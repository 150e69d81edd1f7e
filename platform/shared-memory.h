#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace vexmora::platform
{
// A named block of memory shared between processes. The name is given as the Windows object
// name ("Local\Name"): on Windows it names a paging-file mapping in the logon session, which
// lives until its last holder closes it; elsewhere it becomes the POSIX name "/Name", and the
// process that created the object owns the name and removes it when its mapping is destroyed,
// so a region that another process still maps stays valid for it. Not copyable; one thread at
// a time.
class SharedMemoryMapping
{
public:
    SharedMemoryMapping() = default;
    ~SharedMemoryMapping();
    SharedMemoryMapping (const SharedMemoryMapping&) = delete;
    SharedMemoryMapping& operator= (const SharedMemoryMapping&) = delete;

    // Creates the object or opens the existing one and maps `size` bytes read-write. On
    // failure nothing stays mapped and `error` names the failing call and its code.
    bool createOrOpen (const juce::String& name, std::size_t size, juce::String& error);

    // Opens an object that exists already (the peer's side); false when there is none yet.
    bool openExisting (const juce::String& name, std::size_t size, juce::String& error);

    // Unmaps; the owner also removes the name.
    void close();

    void* data() const noexcept { return view; }
    std::size_t size() const noexcept { return mappedSize; }
    bool ownsName() const noexcept { return owner; }

    // "Local\Vexmora.ABC" -> "/Vexmora.ABC"; empty for an empty or unusable name.
    static juce::String posixNameFor (const juce::String& name);

private:
    bool mapObject (const juce::String& name, std::size_t size, bool mayCreate, juce::String& error);

    void* view = nullptr;
    std::size_t mappedSize = 0;
    juce::String posixName;
    bool owner = false;
    void* systemHandle = nullptr; // the mapping object's handle, where the system keeps one apart from the view
};
} // namespace vexmora::platform
