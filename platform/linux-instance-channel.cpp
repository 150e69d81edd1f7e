/*
 * Lets a later start of the program hand its command line to the one already running, over a local
 * datagram socket. Both sides derive the same address from user id and instance name; whoever
 * binds it is the running instance. Arriving datagrams wake the JUCE event loop, which drains the
 * socket, checks the sender's user and posts each command line to the message thread. The channel
 * must be created and destroyed on that thread.
 */
#include "platform/instance-channel.h"

#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstring>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vexmora::platform
{
namespace
{
// An abstract datagram socket (no file to leave behind) per user and instance name.
sockaddr_un channelAddress (const juce::String& instanceName, socklen_t& length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto name = "vexmora-instance." + juce::String ((juce::uint64)::getuid()) + "."
                      + juce::String::toHexString ((juce::int64) instanceName.hashCode64());
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy (address.sun_path + 1, name.toRawUTF8(), (size_t) name.getNumBytesAsUTF8());
    // In the abstract namespace every counted byte is part of the name, so the length must stop at
    // the last character. For user 1000 that is 1 + 17 + 4 + 1 plus at most 16 hex digits, well
    // inside sun_path.
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + (size_t) name.getNumBytesAsUTF8());
    return address;
}

// The most bytes a command line of the channel's length takes in UTF-8.
constexpr size_t maxDatagramBytes = (size_t) instanceChannelMaxCharacters * 4;
} // namespace

struct InstanceChannel::Impl
{
    std::function<void (const juce::String&)> onLaterStart;
    int socket = -1;
    // Queued callbacks hold this weakly, so one that runs after the channel is gone sees it
    // expired and leaves the dangling this alone.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    void readAll()
    {
        std::vector<char> buffer (maxDatagramBytes);
        for (;;)
        {
            iovec part { buffer.data(), buffer.size() };
            alignas (cmsghdr) char control[CMSG_SPACE (sizeof (ucred))];
            msghdr message {};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof (control);
            // Ends the loop once the queue is empty. An empty datagram returns 0 and is still
            // handled as a message.
            const auto received = ::recvmsg (socket, &message, MSG_DONTWAIT);
            if (received < 0)
                return;
            // Any process can reach an abstract socket: only a start by the same user counts.
            bool sameUser = false;
            // The kernel fills in these credentials because of SO_PASSCRED; a message without them
            // leaves sameUser false and is dropped.
            for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                {
                    ucred credentials {};
                    std::memcpy (&credentials, CMSG_DATA (c), sizeof (credentials));
                    sameUser = credentials.uid == ::getuid();
                }
            if (! sameUser || (message.msg_flags & MSG_TRUNC) != 0)
                continue;
            auto commandLine = juce::String::fromUTF8 (buffer.data(), (int) received);
            // The buffer allows four bytes per character, so plain ASCII could decode to four
            // times the limit.
            if (commandLine.length() > instanceChannelMaxCharacters)
                commandLine = commandLine.substring (0, instanceChannelMaxCharacters);
            juce::MessageManager::callAsync ([alive = std::weak_ptr<bool> (alive), this, commandLine] {
                if (! alive.expired() && onLaterStart)
                    onLaterStart (commandLine);
            });
        }
    }
};

InstanceChannel::InstanceChannel (const juce::String& instanceName, std::function<void (const juce::String&)> onLaterStart)
    : impl (std::make_unique<Impl>())
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    impl->onLaterStart = std::move (onLaterStart);
    const int fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const int on = 1;
    socklen_t length = 0;
    const auto address = channelAddress (instanceName, length);
    // Credentials are switched on before the bind, so no datagram can arrive without them. The
    // bind fails while another socket holds the name, which leaves the channel closed.
    if (::setsockopt (fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof (on)) != 0
        || ::bind (fd, reinterpret_cast<const sockaddr*> (&address), length) != 0)
    {
        ::close (fd);
        return;
    }
    impl->socket = fd;
    juce::LinuxEventLoop::registerFdCallback (fd, [impl = impl.get()] (int) { impl->readAll(); });
}

InstanceChannel::~InstanceChannel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->socket >= 0)
    {
        // The callback holds a raw Impl pointer, so it must go before the socket and Impl do.
        juce::LinuxEventLoop::unregisterFdCallback (impl->socket);
        ::close (impl->socket);
    }
}

bool InstanceChannel::isOpen() const
{
    return impl->socket >= 0;
}

// True means the datagram was queued at the other socket, not that it was read. With nobody bound
// to the name, or a full queue, the send fails at once instead of waiting.
bool tellRunningInstance (const juce::String& instanceName, const juce::String& commandLine, int)
{
    const int fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    socklen_t length = 0;
    const auto address = channelAddress (instanceName, length);
    const auto text = commandLine.length() > instanceChannelMaxCharacters ? commandLine.substring (0, instanceChannelMaxCharacters) : commandLine;
    const auto sent = ::sendto (fd, text.toRawUTF8(), text.getNumBytesAsUTF8(), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*> (&address), length);
    ::close (fd);
    return sent == (ssize_t) text.getNumBytesAsUTF8();
}
} // namespace vexmora::platform
