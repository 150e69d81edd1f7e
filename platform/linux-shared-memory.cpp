#include "platform/shared-memory.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexmora::platform
{
namespace
{
juce::String failure (const char* call, int code)
{
    return juce::String (call) + " failed (" + juce::String (code) + ")";
}

// The mapped ranges the SIGBUS handler may repair. The handler only reads these atomics; the
// mapping's owner fills a slot after mapping and empties it before unmapping.
struct GuardSlot
{
    std::atomic<bool> taken { false };
    std::atomic<std::uintptr_t> begin { 0 };
    std::atomic<std::size_t> length { 0 };
    std::atomic<int> descriptor { -1 };
    std::atomic<std::uint32_t> repairs { 0 };
    std::atomic<bool> cutOff { false };
};

constexpr int guardSlotCount = 64;
// A peer that keeps shrinking the object is not followed for ever: the mapping is cut off.
constexpr std::uint32_t maxRepairs = 1000;
GuardSlot guardSlots[guardSlotCount];
struct sigaction previousBusAction {};
std::once_flag busHandlerInstalled;
static_assert (std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free);

void passBusErrorOn (int number, siginfo_t* info, void* context)
{
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr)
        return previousBusAction.sa_sigaction (number, info, context);
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN
        && previousBusAction.sa_handler != nullptr)
        return previousBusAction.sa_handler (number);
    // Not ours: end the process as the signal would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    ::sigaction (SIGBUS, &fallback, nullptr);
    ::raise (SIGBUS);
}

void onBusError (int number, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t> (info->si_addr);
    for (auto& slot : guardSlots)
    {
        const auto begin = slot.begin.load();
        const auto length = slot.length.load();
        if (begin == 0 || address < begin || address - begin >= length)
            continue;
        const auto count = slot.repairs.fetch_add (1) + 1;
        const auto fd = slot.descriptor.load();
        // Growing the object back makes the faulting access work again on zeroed pages, still
        // shared with the peer (ftruncate may be called from a signal handler).
        if (! slot.cutOff.load() && count <= maxRepairs && fd >= 0 && ::ftruncate (fd, (off_t) length) == 0)
        {
            errno = savedErrno;
            return;
        }
        // Private zero pages in place of the whole range, in one step: the process keeps
        // running on memory no other process can shrink.
        if (::mmap (reinterpret_cast<void*> (begin), length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
        {
            slot.cutOff = true;
            errno = savedErrno;
            return;
        }
        break;
    }
    errno = savedErrno;
    passBusErrorOn (number, info, context);
}

void installBusHandler()
{
    std::call_once (busHandlerInstalled, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction (SIGBUS, &action, &previousBusAction);
    });
}

int takeGuardSlot (void* view, std::size_t length, int fd)
{
    installBusHandler();
    for (int i = 0; i < guardSlotCount; ++i)
    {
        auto& slot = guardSlots[i];
        bool expected = false;
        if (! slot.taken.compare_exchange_strong (expected, true))
            continue;
        slot.repairs = 0;
        slot.cutOff = false;
        slot.descriptor = fd;
        slot.length = length;
        slot.begin = reinterpret_cast<std::uintptr_t> (view);
        return i;
    }
    return -1; // unguarded, but mapped
}

void releaseGuardSlot (int index)
{
    if (index < 0)
        return;
    auto& slot = guardSlots[index];
    slot.begin = 0;
    slot.length = 0;
    slot.descriptor = -1;
    slot.taken = false;
}
} // namespace

SharedMemoryMapping::~SharedMemoryMapping() { close(); }

juce::String SharedMemoryMapping::posixNameFor (const juce::String& name)
{
    // Windows namespaces ("Local\", "Global\") have no counterpart: the user's session is the machine here.
    auto base = name.fromLastOccurrenceOf ("\\", false, false);
    if (base.isEmpty() || base.containsChar ('/') || base.length() > 250)
        return {};
    return "/" + base;
}

bool SharedMemoryMapping::createOrOpen (const juce::String& name, std::size_t size, juce::String& error)
{
    return mapObject (name, size, true, error);
}

bool SharedMemoryMapping::openExisting (const juce::String& name, std::size_t size, juce::String& error)
{
    return mapObject (name, size, false, error);
}

std::uint32_t SharedMemoryMapping::repairs() const noexcept
{
    return guardSlot >= 0 ? guardSlots[guardSlot].repairs.load() : 0u;
}

bool SharedMemoryMapping::cutOff() const noexcept
{
    return guardSlot >= 0 && guardSlots[guardSlot].cutOff.load();
}

void SharedMemoryMapping::unmapView()
{
    releaseGuardSlot (guardSlot);
    guardSlot = -1;
    if (view != nullptr)
        ::munmap (view, mappedSize);
    if (descriptor >= 0)
        ::close (descriptor);
    view = nullptr;
    mappedSize = 0;
    descriptor = -1;
}

bool SharedMemoryMapping::mapObject (const juce::String& name, std::size_t size, bool mayCreate, juce::String& error)
{
    const auto wanted = posixNameFor (name);
    // Mapping the same name again keeps the name (and its ownership): the peer still maps the object.
    const bool keepsName = owner && wanted.isNotEmpty() && posixName == wanted;
    if (keepsName)
    {
        unmapView();
        owner = false;
        posixName = {};
    }
    else
    {
        close();
    }
    if (wanted.isEmpty() || size == 0)
    {
        error = "invalid shared region name";
        return false;
    }

    bool created = false;
    int fd = -1;
    if (mayCreate)
    {
        fd = ::shm_open (wanted.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created = fd >= 0 || keepsName;
        if (fd < 0 && errno == EEXIST)
            fd = ::shm_open (wanted.toRawUTF8(), O_RDWR | O_CLOEXEC, 0600);
    }
    else
    {
        fd = ::shm_open (wanted.toRawUTF8(), O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd < 0)
    {
        error = failure ("shm_open", errno);
        if (keepsName)
            ::shm_unlink (wanted.toRawUTF8());
        return false;
    }

    auto giveUp = [&] (const char* call, int code) {
        error = failure (call, code);
        ::close (fd);
        if (created)
            ::shm_unlink (wanted.toRawUTF8());
        return false;
    };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return giveUp ("fstat", errno);
    // An object of another user, or not memory at all, is never taken: its owner could read
    // or change the audio.
    if (! S_ISREG (info.st_mode))
        return giveUp ("fstat", EINVAL);
    if (info.st_uid != ::geteuid())
        return giveUp ("fstat", EACCES);
    if ((info.st_mode & 077) != 0 && ::fchmod (fd, 0600) != 0)
        return giveUp ("fchmod", errno);
    // A peer that created the object but has not sized it yet leaves it empty: size it here.
    if ((std::size_t) info.st_size < size && ::ftruncate (fd, (off_t) size) != 0)
        return giveUp ("ftruncate", errno);

    auto* mapped = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return giveUp ("mmap", errno);

    // The descriptor stays open for the guard, which grows a shrunk object back through it.
    view = mapped;
    mappedSize = size;
    descriptor = fd;
    guardSlot = takeGuardSlot (mapped, size, fd);
    posixName = wanted;
    // The host side owns the name also when it found the object left by an earlier run that
    // ended without closing it: a clean end then removes it.
    owner = mayCreate;
    return true;
}

void SharedMemoryMapping::close()
{
    unmapView();
    if (owner && posixName.isNotEmpty())
        ::shm_unlink (posixName.toRawUTF8());
    posixName = {};
    owner = false;
}

bool SharedMemoryMapping::resizeObject (const juce::String& name, std::size_t size, juce::String& error)
{
    const auto wanted = posixNameFor (name);
    if (wanted.isEmpty())
        return (error = "invalid shared region name"), false;
    const int fd = ::shm_open (wanted.toRawUTF8(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return (error = failure ("shm_open", errno)), false;
    const bool resized = ::ftruncate (fd, (off_t) size) == 0;
    if (! resized)
        error = failure ("ftruncate", errno);
    ::close (fd);
    return resized;
}
} // namespace vexmora::platform
