#include "platform/shared-memory-mapping.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
struct sigaction previousBusAction
{};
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
    struct sigaction fallback
    {};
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
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED)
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
        struct sigaction action
        {};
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

// A POSIX object outlives every process that used it, where a Windows mapping goes with its last
// handle. So every process holds a shared lock on an object for as long as it maps it (the
// kernel drops it with the process), and a creator removes the objects of its own naming that
// nobody holds: no lock on them, and no process mapping them (for a program that maps without
// taking the lock).
constexpr const char* objectFolder = "/dev/shm/";
// Objects looked at per creation: the rest wait for the next one.
constexpr int maxAbandonedPerPass = 256;
// A process's list of mappings larger than this is not read: then nothing counts as unused.
constexpr std::size_t maxMappingListBytes = 32u << 20;

bool sameObject (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name still names the object behind the descriptor (a creator may have removed it
// as abandoned just before the descriptor was locked).
bool nameStillNames (const juce::String& posixName, int fd)
{
    const int again = ::shm_open (posixName.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (again < 0)
        return false;
    struct stat held
    {
    }, named {};
    const bool same = ::fstat (fd, &held) == 0 && ::fstat (again, &named) == 0 && sameObject (held, named);
    ::close (again);
    return same;
}

// A creator removing abandoned objects holds their exclusive lock only briefly.
bool lockShared (int fd)
{
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        if (::flock (fd, LOCK_SH | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    errno = EWOULDBLOCK;
    return false;
}

// The names (below the object folder) that some process maps now; false when the process list
// cannot be read, and nothing can be shown to be unused.
bool namesMappedByAnyProcess (const std::string& family, std::set<std::string>& mapped)
{
    DIR* processes = ::opendir ("/proc");
    if (processes == nullptr)
        return false;
    const std::string marker = objectFolder + family;
    std::vector<char> buffer (1 << 16);
    while (auto* entry = ::readdir (processes))
    {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        const int fd = ::open (("/proc/" + pid + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // gone meanwhile, or another user's: such a process cannot map the user's 0600 objects
        std::string text;
        for (ssize_t got; text.size() <= maxMappingListBytes && (got = ::read (fd, buffer.data(), buffer.size())) > 0;)
            text.append (buffer.data(), (size_t) got);
        ::close (fd);
        if (text.size() > maxMappingListBytes)
        {
            ::closedir (processes);
            return false;
        }
        for (auto at = text.find (marker); at != std::string::npos; at = text.find (marker, at + 1))
        {
            const auto begin = at + std::char_traits<char>::length (objectFolder);
            const auto end = text.find_first_of (" \n", begin);
            mapped.insert (text.substr (begin, end == std::string::npos ? std::string::npos : end - begin));
        }
    }
    ::closedir (processes);
    return true;
}

// The name's object, opened if it is the user's own and no process holds it locked now (a
// descriptor, or -1). With `keepLock`, it stays locked exclusively.
int openUnheld (const std::string& name, bool keepLock)
{
    const int fd = ::shm_open (("/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    struct stat info
    {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid() && ::flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        if (! keepLock)
            ::flock (fd, LOCK_UN);
        return fd;
    }
    ::close (fd);
    return -1;
}

// Removes objects named like `wanted` (the same part up to its first '.') that no process holds.
// The process list is read while no object is locked: a mapper that meets one of them locked waits,
// and reading the maps of every process can take long on a busy machine.
void removeAbandonedObjects (const juce::String& wanted)
{
    const auto base = wanted.substring (1).toStdString();
    const auto dot = base.find ('.');
    if (dot == std::string::npos || dot == 0)
        return;
    const auto family = base.substr (0, dot + 1);
    DIR* folder = ::opendir (objectFolder);
    if (folder == nullptr)
        return;
    std::vector<std::string> unheld;
    while (auto* entry = ::readdir (folder))
    {
        if ((int) unheld.size() >= maxAbandonedPerPass)
            break;
        const std::string name = entry->d_name;
        if (name.compare (0, family.size(), family) != 0 || name == base)
            continue;
        // Only the user's own memory objects, and only those no process holds locked.
        const int fd = openUnheld (name, false);
        if (fd >= 0)
        {
            unheld.push_back (name);
            ::close (fd);
        }
    }
    ::closedir (folder);

    std::set<std::string> mapped;
    if (unheld.empty() || ! namesMappedByAnyProcess (family, mapped))
        return;
    for (const auto& name : unheld)
    {
        if (mapped.count (name) != 0)
            continue;
        // Checked again, as anything may have changed while the list was read. Removed while still
        // locked, so that a process opening it now finds it gone once it may lock it.
        const int fd = openUnheld (name, true);
        if (fd < 0)
            continue;
        if (nameStillNames (juce::String ("/") + name, fd))
            ::shm_unlink (("/" + name).c_str());
        ::close (fd);
    }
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
    // Its old descriptor stays open, and so its lock held, until the new one is locked: no
    // other creator may take the object for abandoned in between.
    int previous = -1;
    if (keepsName)
    {
        previous = descriptor;
        descriptor = -1;
        unmapView();
        owner = false;
        posixName = {};
    }
    else
    {
        close();
    }
    struct PreviousDescriptor
    {
        int& fd;
        ~PreviousDescriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    } previousHeld { previous };
    if (wanted.isEmpty() || size == 0)
    {
        error = "invalid shared region name";
        return false;
    }
    if (mayCreate)
        removeAbandonedObjects (wanted);

    bool created = false;
    int fd = -1;
    const char* failedCall = "shm_open";
    // Another creator may remove the object as abandoned between its open here and its lock:
    // then the name is gone or names a new object, and it is opened again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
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
            break;
        if (! lockShared (fd))
        {
            const auto code = errno;
            ::close (fd);
            fd = -1;
            if (created && ! keepsName)
                ::shm_unlink (wanted.toRawUTF8());
            errno = code;
            failedCall = "flock";
            break;
        }
        if (nameStillNames (wanted, fd))
            break;
        ::close (fd);
        fd = -1;
        errno = ENOENT;
    }
    if (fd < 0)
    {
        error = failure (failedCall, errno);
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

    struct stat info
    {};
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
