#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace vexmora::platform
{
// A named block of memory shared between processes. The name is given as the Windows object
// name ("Local\Name"): on Windows it names a paging-file mapping in the logon session, which
// lives until its last holder closes it; elsewhere it becomes the POSIX name "/Name". The host
// side (createOrOpen) owns the name whether it created the object or found one left by a
// crashed run, and removes it when its mapping is closed, so a region that another process
// still maps stays valid for it and nothing stays behind after a clean end. Where objects outlive
// their processes (POSIX), createOrOpen also removes the objects of the same naming (the name's
// part up to its first '.') that no process maps any more, such as those of a killed run. Not
// copyable; one thread at a time.
//
// Where another process may shrink the object under a mapping (POSIX shared memory; a Windows
// mapping cannot shrink), a mapping is guarded: such an access grows the object back to its size
// (the lost bytes read as zero) and is retried; if that fails, or keeps happening, the mapping
// is replaced by private zero pages, cut off from the other process but safe to use. repairs()
// counts these events so that the owner can rewrite what was lost.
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

    // Times another process shrank the object under this mapping (any thread).
    std::uint32_t repairs() const noexcept;
    // True once the mapping had to be cut off from the object (any thread).
    bool cutOff() const noexcept;

    // "Local\Vexmora.ABC" -> "/Vexmora.ABC"; empty for an empty or unusable name.
    static juce::String posixNameFor (const juce::String& name);

    // Sets the size of an existing object by name, as any process of the user may: what a
    // misbehaving peer does (tests play one with it).
    static bool resizeObject (const juce::String& name, std::size_t size, juce::String& error);

private:
    bool mapObject (const juce::String& name, std::size_t size, bool mayCreate, juce::String& error);
    void unmapView();

    void* view = nullptr;
    std::size_t mappedSize = 0;
    int descriptor = -1;
    int guardSlot = -1;
    juce::String posixName;
    bool owner = false;
    // The mapping object's handle, where the system keeps one apart from the view (Windows).
    [[maybe_unused]] void* systemHandle = nullptr;
};
} // namespace vexmora::platform
