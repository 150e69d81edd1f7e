#include "platform/loopback-socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexmora::platform::loopback
{
namespace
{
// The port must lie in 0 to 65535, since the cast keeps only the low 16 bits: 65616 would become
// 80. Binding to port 0 lets the kernel choose one, which portOf then finds.
sockaddr_in loopbackAddress (int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}

// Must be called straight after the failing call, before a close or anything else can change
// errno.
juce::String lastErrorText()
{
    return juce::String (std::strerror (errno));
}

int portOf (int handle)
{
    if (handle < 0)
        return 0;
    sockaddr_in address {};
    socklen_t length = sizeof (address);
    if (::getsockname (handle, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return 0;
    return ntohs (address.sin_port);
}

// An interrupted wait also counts as a timeout, so that result can come before timeoutMs has
// passed. Negative times become 0, because poll would take them as "wait forever".
WaitResult waitFor (int handle, short events, int timeoutMs)
{
    if (handle < 0)
        return WaitResult::error;
    pollfd entry { handle, events, 0 };
    const int result = ::poll (&entry, 1, juce::jmax (0, timeoutMs));
    if (result == 0 || (result < 0 && errno == EINTR))
        return WaitResult::timeout;
    if (result < 0 || (entry.revents & POLLNVAL) != 0)
        return WaitResult::error;
    // POLLHUP and POLLERR count as ready: the read that follows reports what happened.
    return WaitResult::ready;
}
} // namespace

// The flags line up with the handles: {5, -1, 7} with data on 7 gives {0, 0, 1}, as poll skips
// negative handles. Errors and hang-ups set the flag too, so the next read can find out. On
// timeout or error all flags stay 0.
WaitResult waitAnyReadable (const std::vector<int>& handles, std::vector<char>& readable, int timeoutMs)
{
    std::vector<pollfd> entries;
    entries.reserve (handles.size());
    for (int h : handles)
        entries.push_back ({ h, POLLIN, 0 });
    readable.assign (handles.size(), 0);
    const int result = ::poll (entries.data(), static_cast<nfds_t> (entries.size()), juce::jmax (0, timeoutMs));
    if (result == 0 || (result < 0 && errno == EINTR))
        return WaitResult::timeout;
    if (result < 0)
        return WaitResult::error;
    for (size_t i = 0; i < entries.size(); ++i)
        readable[i] = entries[i].revents != 0 ? 1 : 0;
    return WaitResult::ready;
}

// Compares texts, so it recognises only an error that is exactly the strerror text, as bind and
// listen give it; adding words to that text would break the match.
bool isAddressInUseError (const juce::String& error)
{
    return error == juce::String (std::strerror (EADDRINUSE));
}

namespace
{
// Resetting to -1 makes a second close harmless; otherwise it could close a descriptor that has
// since been given the same number.
void closeHandle (int& handle)
{
    if (handle >= 0)
    {
        ::close (handle);
        handle = -1;
    }
}
} // namespace

bool isCloseOnExec (int handle)
{
    const int flags = handle >= 0 ? ::fcntl (handle, F_GETFD) : -1;
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

//---------------------------------------------------------------------------------------------
UdpSocket::UdpSocket()
{
    // No SO_REUSEADDR: the port belongs to this socket alone while it is bound.
    handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() { closeHandle (handle); }

bool UdpSocket::bind (int port, juce::String& error)
{
    if (handle < 0)
    {
        error = "no socket";
        return false;
    }
    const auto address = loopbackAddress (port);
    if (::bind (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        error = lastErrorText();
        return false;
    }
    return true;
}

int UdpSocket::boundPort() const { return portOf (handle); }

WaitResult UdpSocket::waitReadable (int timeoutMs) const { return waitFor (handle, POLLIN, timeoutMs); }

// Returns the byte count, 0 when nothing is waiting and -1 on error. An empty datagram also gives
// 0, and one longer than capacity loses its tail.
int UdpSocket::receive (char* buffer, size_t capacity, int* senderPort)
{
    if (handle < 0)
        return -1;
    sockaddr_in sender {};
    socklen_t length = sizeof (sender);
    const auto received = ::recvfrom (handle, buffer, capacity, 0, reinterpret_cast<sockaddr*> (&sender), &length);
    if (received < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    if (senderPort != nullptr)
        *senderPort = length >= sizeof (sender) ? ntohs (sender.sin_port) : 0;
    return static_cast<int> (received);
}

bool UdpSocket::sendTo (int port, const void* data, size_t size, juce::String& error)
{
    if (handle < 0)
    {
        error = "no socket";
        return false;
    }
    // An empty text means the port and size are acceptable; assigning it also clears an error left
    // from an earlier call.
    if (error = datagramProblem (port, size); error.isNotEmpty())
        return false;
    const auto address = loopbackAddress (port);
    const auto sent = ::sendto (handle, data, size, 0, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
    if (sent < 0 || static_cast<size_t> (sent) != size)
    {
        error = sent < 0 ? lastErrorText() : juce::String ("short send");
        return false;
    }
    return true;
}

//---------------------------------------------------------------------------------------------
void TcpConnection::close() { closeHandle (handle); }

// Ends our side first, then discards input that has already arrived. Closing with unread input
// makes TCP reset the connection, which could cost the peer the last data we sent.
void TcpConnection::closeGracefully (size_t drainLimit)
{
    if (handle < 0)
        return;
    ::shutdown (handle, SHUT_WR);
    char scratch[4096];
    size_t drained = 0;
    // The limit is tested between reads, so it can be passed by up to 4095 bytes: with 5000, a
    // second read still follows the first 4096.
    while (drained < drainLimit)
    {
        const auto count = ::recv (handle, scratch, sizeof (scratch), MSG_DONTWAIT);
        if (count <= 0)
            break;
        drained += static_cast<size_t> (count);
    }
    close();
}

bool TcpConnection::connect (int port, int timeoutMs, juce::String& error)
{
    // Drops an earlier connection so that its descriptor is not leaked when handle is overwritten.
    close();
    handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle < 0)
    {
        error = lastErrorText();
        return false;
    }
    const auto address = loopbackAddress (port);
    if (::connect (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        // A non-blocking connect normally reports EINPROGRESS and goes on in the background; other
        // errors are final.
        if (errno != EINPROGRESS)
        {
            error = lastErrorText();
            close();
            return false;
        }
        if (waitFor (handle, POLLOUT, timeoutMs) != WaitResult::ready)
        {
            error = "connection timed out";
            close();
            return false;
        }
        // The socket turns writable when the attempt fails as well as when it succeeds; only
        // SO_ERROR tells which.
        int socketError = 0;
        socklen_t length = sizeof (socketError);
        if (::getsockopt (handle, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0 || socketError != 0)
        {
            error = juce::String (std::strerror (socketError != 0 ? socketError : errno));
            close();
            return false;
        }
    }
    return true;
}

WaitResult TcpConnection::waitReadable (int timeoutMs) const { return waitFor (handle, POLLIN, timeoutMs); }

// Returns the bytes read, 0 when the peer has ended its side, -2 when nothing is waiting and -1 on
// error. Capacity must be above 0, or the result looks like an end.
int TcpConnection::read (char* buffer, size_t capacity)
{
    if (handle < 0)
        return -1;
    for (;;)
    {
        const auto received = ::recv (handle, buffer, capacity, 0);
        if (received >= 0)
            return static_cast<int> (received);
        if (errno == EINTR)
            continue;
        // Nothing waiting after a ready wait is not an end; anything else is.
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

// The time limit covers the whole write, not each send, and is consulted only when the socket
// takes nothing; with timeoutMs 0 a write that fits the send buffer still succeeds. After false,
// part of the data may already be sent, so repeating the call would duplicate it.
bool TcpConnection::writeAll (const void* data, size_t size, int timeoutMs)
{
    const auto* bytes = static_cast<const char*> (data);
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));
    size_t done = 0;
    while (done < size)
    {
        if (handle < 0)
            return false;
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default.
        const auto sent = ::send (handle, bytes + done, size - done, MSG_NOSIGNAL);
        if (sent > 0)
        {
            done += static_cast<size_t> (sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const int left = millisecondsUntil (deadline, juce::Time::getMillisecondCounter());
        if (left == 0)
            return false;
        // A timeout here is not final: the loop tries one more send before the deadline check
        // gives up.
        if (waitFor (handle, POLLOUT, left) == WaitResult::error)
            return false;
    }
    return true;
}

//---------------------------------------------------------------------------------------------
TcpListener::TcpListener()
{
    handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle >= 0)
    {
        // For TCP this only lets a restarted program listen while old connections linger in
        // TIME_WAIT; Linux still refuses a second live listener on the port.
        const int on = 1;
        ::setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    }
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() { closeHandle (handle); }

bool TcpListener::listen (int port, juce::String& error)
{
    if (handle < 0)
    {
        error = "no socket";
        return false;
    }
    const auto address = loopbackAddress (port);
    if (::bind (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (handle, SOMAXCONN) != 0)
    {
        error = lastErrorText();
        return false;
    }
    return true;
}

int TcpListener::boundPort() const { return portOf (handle); }

WaitResult TcpListener::waitForConnection (int timeoutMs) const { return waitFor (handle, POLLIN, timeoutMs); }

// With nothing waiting this returns a connection whose handle is -1, so waitForConnection comes
// first. The flags are given again because Linux does not pass them on from the listener.
TcpConnection TcpListener::accept()
{
    if (handle < 0)
        return TcpConnection();
    const int accepted = ::accept4 (handle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return TcpConnection (accepted);
}

//==================================================================================================
Wakeup::Wakeup() : handle (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup()
{
    if (handle >= 0)
        ::close (handle);
}

// Adds 1 to the counter, which makes the handle readable until clear. Several wakes before a clear
// merge into one.
void Wakeup::wake()
{
    const std::uint64_t one = 1;
    // Only fails when the counter is full, which is still readable.
    [[maybe_unused]] const auto written = ::write (handle, &one, sizeof (one));
}

// One read resets the counter to 0, and returns at once if it was 0 already. Clear before looking
// for work: a wake that lands afterwards then keeps the handle readable and is not lost.
void Wakeup::clear()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read (handle, &count, sizeof (count));
}
} // namespace vexmora::platform::loopback
