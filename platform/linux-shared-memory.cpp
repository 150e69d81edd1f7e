#include "platform/shared-memory.h"

#include <cerrno>
#include <fcntl.h>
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

bool SharedMemoryMapping::mapObject (const juce::String& name, std::size_t size, bool mayCreate, juce::String& error)
{
    const auto wanted = posixNameFor (name);
    // Mapping the same name again keeps the name (and its ownership): the peer still maps the object.
    const bool keepsName = owner && wanted.isNotEmpty() && posixName == wanted;
    if (keepsName)
    {
        ::munmap (view, mappedSize);
        view = nullptr;
        mappedSize = 0;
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
    // A peer that created the object but has not sized it yet leaves it empty: size it here.
    if ((std::size_t) info.st_size < size && ::ftruncate (fd, (off_t) size) != 0)
        return giveUp ("ftruncate", errno);

    auto* mapped = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return giveUp ("mmap", errno);
    ::close (fd); // the mapping keeps the object

    view = mapped;
    mappedSize = size;
    posixName = wanted;
    owner = created;
    return true;
}

void SharedMemoryMapping::close()
{
    if (view != nullptr)
        ::munmap (view, mappedSize);
    if (owner && posixName.isNotEmpty())
        ::shm_unlink (posixName.toRawUTF8());
    view = nullptr;
    mappedSize = 0;
    posixName = {};
    owner = false;
}
} // namespace vexmora::platform
