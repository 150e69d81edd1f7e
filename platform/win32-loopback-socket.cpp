/*
 * Provides UDP and TCP sockets bound to this machine's own loopback address, on top of Winsock.
 * The sockets are non-blocking, so waiting is done in select, and a read or write that cannot go
 * on returns instead of stalling its thread. A handle is an int, with -1 for no socket; methods on
 * such an object report failure or do nothing. A listener or UDP socket has to be bound before its
 * port can be asked for, and accepted connections get the same settings as opened ones.
 */
#include "platform/loopback-socket.h"

#ifndef FD_SETSIZE
#define FD_SETSIZE 1024 // waitAnyReadable takes every connection of the bridge at once
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "platform/win32-windows.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW (IOC_VENDOR, 12)
#endif

namespace vexmora::platform::loopback
{
namespace
{
// Winsock is started once for the process and never stopped: sockets live until the end.
const bool winsockStarted = [] {
    WSADATA data {};
    return ::WSAStartup (MAKEWORD (2, 2), &data) == 0;
}();

// A negative handle becomes INVALID_SOCKET, so Winsock refuses the call. Wakeup::wake and
// Wakeup::clear rely on this, as they do not check the handle themselves.
SOCKET raw (int handle) { return handle < 0 ? INVALID_SOCKET : (SOCKET) (unsigned int) handle; }

// Socket values are small handle numbers; the interface keeps them as int like the others.
int fromRaw (SOCKET s) { return s == INVALID_SOCKET ? -1 : (int) s; }

// Port 0 asks the system for a free port when binding; portOf then tells which one it gave.
sockaddr_in loopbackAddress (int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<u_short> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}

// The text for WSAEADDRINUSE is also what isAddressInUseError compares with, so no other code may
// share it.
juce::String errorText (int code)
{
    switch (code)
    {
        case WSAEADDRINUSE: return "Address already in use";
        case WSAECONNREFUSED: return "Connection refused";
        case WSAECONNRESET: return "Connection reset by peer";
        case WSAEACCES: return "Permission denied";
        case WSAEMSGSIZE: return "Message too long";
        default: return "socket error " + juce::String (code);
    }
}

juce::String lastErrorText() { return errorText (::WSAGetLastError()); }

// A new socket: not inherited by child processes, non-blocking.
int openSocket (int type, int protocol)
{
    const auto s = ::WSASocketW (AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    ::SetHandleInformation ((HANDLE) s, HANDLE_FLAG_INHERIT, 0); // systems that ignore the flag above
    // The rest of the code depends on this: receive, read, accept and the drain in closeGracefully
    // would otherwise block when nothing is waiting.
    u_long nonBlocking = 1;
    ::ioctlsocket (s, static_cast<long> (FIONBIO), &nonBlocking); // the headers define it as an unsigned value
    // Without this, an address that once refused a datagram makes the next receive fail.
    if (type == SOCK_DGRAM)
    {
        BOOL report = FALSE;
        DWORD returned = 0;
        ::WSAIoctl (s, SIO_UDP_CONNRESET, &report, sizeof (report), nullptr, 0, &returned, nullptr, nullptr);
    }
    // Nobody else may bind this port while it is ours, not even with address reuse.
    BOOL exclusive = TRUE;
    ::setsockopt (s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*> (&exclusive), sizeof (exclusive));
    return fromRaw (s);
}

// Answers 0 when there is no port to tell: no socket, or one that is not bound yet.
int portOf (int handle)
{
    if (handle < 0)
        return 0;
    sockaddr_in address {};
    int length = sizeof (address);
    if (::getsockname (raw (handle), reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return 0;
    return ntohs (address.sin_port);
}

enum class Want
{
    read,
    write
};

// Waits for one socket. A negative timeout counts as 0, which only polls.
WaitResult waitFor (int handle, Want want, int timeoutMs)
{
    if (handle < 0)
        return WaitResult::error;
    fd_set ready, failed;
    FD_ZERO (&ready);
    FD_ZERO (&failed);
    FD_SET (raw (handle), &ready);
    FD_SET (raw (handle), &failed); // a failed connect shows here, not as writable
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval limit { juce::jmax (0, timeoutMs) / 1000, (juce::jmax (0, timeoutMs) % 1000) * 1000 };
    const int result = ::select (0, want == Want::read ? &ready : nullptr, want == Want::write ? &ready : nullptr, &failed, &limit);
    if (result == 0)
        return WaitResult::timeout;
    if (result == SOCKET_ERROR)
        return WaitResult::error;
    // A failure counts as ready: the read or the connect check that follows reports it.
    return WaitResult::ready;
}

// Takes the handle by reference and sets it to -1, so closing twice, as with close() followed by
// the destructor, cannot close a number the system has since given to another socket.
void closeHandle (int& handle)
{
    if (handle >= 0)
    {
        ::closesocket (raw (handle));
        handle = -1;
    }
}
} // namespace

// Fills readable with one flag for each handle, at the same index. Closed handles (negative) are
// skipped and keep 0, and after a timeout or an error all flags are 0.
WaitResult waitAnyReadable (const std::vector<int>& handles, std::vector<char>& readable, int timeoutMs)
{
    readable.assign (handles.size(), 0);
    fd_set ready;
    FD_ZERO (&ready);
    for (int h : handles)
        if (h >= 0 && ready.fd_count < FD_SETSIZE)
            FD_SET (raw (h), &ready);
    // With no open handle the time is slept away, so a caller that loops over this does not spin.
    if (ready.fd_count == 0)
    {
        ::Sleep ((DWORD) juce::jmax (0, timeoutMs)); // select refuses an empty set
        return WaitResult::timeout;
    }
    timeval limit { juce::jmax (0, timeoutMs) / 1000, (juce::jmax (0, timeoutMs) % 1000) * 1000 };
    const int result = ::select (0, &ready, nullptr, nullptr, &limit);
    if (result == 0)
        return WaitResult::timeout;
    if (result == SOCKET_ERROR)
        return WaitResult::error;
    // On return select has left only the ready sockets in the set, so membership is now the
    // answer.
    for (size_t i = 0; i < handles.size(); ++i)
        readable[i] = handles[i] >= 0 && FD_ISSET (raw (handles[i]), &ready) ? 1 : 0;
    return WaitResult::ready;
}

bool isAddressInUseError (const juce::String& error)
{
    return error == errorText (WSAEADDRINUSE);
}

// Windows has no close-on-exec; a handle that child processes do not inherit takes its place.
bool isCloseOnExec (int handle)
{
    DWORD flags = 0;
    return handle >= 0 && ::GetHandleInformation ((HANDLE) raw (handle), &flags) && (flags & HANDLE_FLAG_INHERIT) == 0;
}

//---------------------------------------------------------------------------------------------
UdpSocket::UdpSocket() : handle (winsockStarted ? openSocket (SOCK_DGRAM, IPPROTO_UDP) : -1) {}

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
    if (::bind (raw (handle), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        error = lastErrorText();
        return false;
    }
    return true;
}

int UdpSocket::boundPort() const { return portOf (handle); }

WaitResult UdpSocket::waitReadable (int timeoutMs) const { return waitFor (handle, Want::read, timeoutMs); }

// Returns the datagram's length, 0 when there is nothing to read for now, or -1 on a real failure.
// An interrupted call and a reset left by an earlier send count as nothing. An empty datagram also
// gives 0, but only a datagram that was received sets senderPort.
int UdpSocket::receive (char* buffer, size_t capacity, int* senderPort)
{
    if (handle < 0)
        return -1;
    sockaddr_in sender {};
    int length = sizeof (sender);
    auto received = ::recvfrom (raw (handle), buffer, (int) std::min<size_t> (capacity, INT_MAX), 0,
                                reinterpret_cast<sockaddr*> (&sender), &length);
    if (received == SOCKET_ERROR)
    {
        const int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK || code == WSAEINTR || code == WSAECONNRESET)
            return 0;
        if (code != WSAEMSGSIZE)
            return -1;
        // A 2000-byte datagram read into 1500 bytes comes through here and is reported as 1500;
        // the rest of it is lost.
        received = (int) capacity; // the datagram was cut to the buffer, as elsewhere
    }
    if (senderPort != nullptr)
        *senderPort = length >= (int) sizeof (sender) ? ntohs (sender.sin_port) : 0;
    return received;
}

bool UdpSocket::sendTo (int port, const void* data, size_t size, juce::String& error)
{
    if (handle < 0)
    {
        error = "no socket";
        return false;
    }
    // Checked before the size is narrowed to int for sendto. An empty text means no problem, and
    // the assignment also clears an older error.
    if (error = datagramProblem (port, size); error.isNotEmpty())
        return false;
    const auto address = loopbackAddress (port);
    const auto sent = ::sendto (raw (handle), static_cast<const char*> (data), (int) size, 0,
                                reinterpret_cast<const sockaddr*> (&address), sizeof (address));
    if (sent == SOCKET_ERROR || static_cast<size_t> (sent) != size)
    {
        error = sent == SOCKET_ERROR ? lastErrorText() : juce::String ("short send");
        return false;
    }
    return true;
}

//---------------------------------------------------------------------------------------------
void TcpConnection::close() { closeHandle (handle); }

// Ends the sending side first, so the peer sees the end of the stream, then reads away what has
// already arrived: closing with unread data can reset the connection and cost the peer the last
// bytes sent to it. It does not wait for more. The limit is tested before each read, so 5000 can
// drain up to 8192 bytes.
void TcpConnection::closeGracefully (size_t drainLimit)
{
    if (handle < 0)
        return;
    ::shutdown (raw (handle), SD_SEND);
    char scratch[4096];
    size_t drained = 0;
    while (drained < drainLimit)
    {
        const auto count = ::recv (raw (handle), scratch, sizeof (scratch), 0); // non-blocking socket
        if (count <= 0)
            break;
        drained += static_cast<size_t> (count);
    }
    close();
}

// Can be called again on a used object, since the old connection is closed first. After a failure
// the handle is -1 again.
bool TcpConnection::connect (int port, int timeoutMs, juce::String& error)
{
    close();
    handle = winsockStarted ? openSocket (SOCK_STREAM, IPPROTO_TCP) : -1;
    if (handle < 0)
    {
        error = lastErrorText();
        return false;
    }
    const auto address = loopbackAddress (port);
    if (::connect (raw (handle), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        // The usual answer of a non-blocking connect: the attempt goes on, and its outcome is
        // waited for below.
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
        {
            error = lastErrorText();
            close();
            return false;
        }
        if (waitFor (handle, Want::write, timeoutMs) != WaitResult::ready)
        {
            error = "connection timed out";
            close();
            return false;
        }
        // Ready means decided, not connected. A refused connect wakes the wait through the failed
        // set, and SO_ERROR then holds WSAECONNREFUSED; 0 means the connection stands.
        int socketError = 0;
        int length = sizeof (socketError);
        if (::getsockopt (raw (handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*> (&socketError), &length) != 0 || socketError != 0)
        {
            error = errorText (socketError != 0 ? socketError : ::WSAGetLastError());
            close();
            return false;
        }
    }
    return true;
}

WaitResult TcpConnection::waitReadable (int timeoutMs) const { return waitFor (handle, Want::read, timeoutMs); }

// Returns the bytes read, 0 when the peer has ended its side, -2 when nothing is waiting yet and
// -1 when the connection is of no more use.
int TcpConnection::read (char* buffer, size_t capacity)
{
    if (handle < 0)
        return -1;
    const auto received = ::recv (raw (handle), buffer, (int) std::min<size_t> (capacity, INT_MAX), 0);
    if (received >= 0)
        return received;
    // Nothing waiting after a ready wait is not an end; anything else is.
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? -2 : -1;
}

// True only when all bytes were handed to the system. After false some of them may already be on
// their way, and the count is not reported, so the same data cannot simply be sent again on this
// connection.
bool TcpConnection::writeAll (const void* data, size_t size, int timeoutMs)
{
    const auto* bytes = static_cast<const char*> (data);
    // One deadline for the whole write, not for each piece. The 32-bit counter wraps after about
    // 49.7 days and the sum may wrap too, so the deadline is left to millisecondsUntil and not
    // compared directly.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));
    size_t done = 0;
    while (done < size)
    {
        if (handle < 0)
            return false;
        const auto sent = ::send (raw (handle), bytes + done, (int) std::min<size_t> (size - done, INT_MAX), 0);
        if (sent > 0)
        {
            done += static_cast<size_t> (sent);
            continue;
        }
        if (sent == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        const int left = millisecondsUntil (deadline, juce::Time::getMillisecondCounter());
        if (left == 0)
            return false;
        // Running out of time here is not yet the end: the loop tries one more send before it
        // gives up.
        if (waitFor (handle, Want::write, left) == WaitResult::error)
            return false;
    }
    return true;
}

//---------------------------------------------------------------------------------------------
// No SO_REUSEADDR here: on Windows it would let another socket take the port from a live
// listener. A listener that closed leaves no TIME_WAIT in the way of the next one.
TcpListener::TcpListener() : handle (winsockStarted ? openSocket (SOCK_STREAM, IPPROTO_TCP) : -1) {}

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
    if (::bind (raw (handle), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (raw (handle), SOMAXCONN) != 0)
    {
        error = lastErrorText();
        return false;
    }
    return true;
}

int TcpListener::boundPort() const { return portOf (handle); }

WaitResult TcpListener::waitForConnection (int timeoutMs) const { return waitFor (handle, Want::read, timeoutMs); }

// Does not wait: with nobody in the queue, or on a failure, it returns a default-constructed
// TcpConnection.
TcpConnection TcpListener::accept()
{
    if (handle < 0)
        return TcpConnection();
    const auto accepted = ::accept (raw (handle), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        return TcpConnection();
    ::SetHandleInformation ((HANDLE) accepted, HANDLE_FLAG_INHERIT, 0);
    // openSocket did not make this socket, so its settings are repeated here; read and writeAll
    // need it non-blocking.
    u_long nonBlocking = 1;
    ::ioctlsocket (accepted, static_cast<long> (FIONBIO), &nonBlocking);
    return TcpConnection (fromRaw (accepted));
}
// A socket that sends to itself: select, which waits on sockets only, sees it readable until
// the datagrams are read.
Wakeup::Wakeup() : handle (winsockStarted ? openSocket (SOCK_DGRAM, IPPROTO_UDP) : -1)
{
    // Binding to port 0 picks a free port, getsockname writes it into the same address, and
    // connecting to that address makes the socket its own peer. From then on send needs no
    // address, and datagrams from other ports are not taken. If a step fails the handle becomes
    // -1.
    auto address = loopbackAddress (0);
    int length = sizeof (address);
    if (handle >= 0
        && (::bind (raw (handle), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
            || ::getsockname (raw (handle), reinterpret_cast<sockaddr*> (&address), &length) != 0
            || ::connect (raw (handle), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0))
    {
        ::closesocket (raw (handle));
        handle = -1;
    }
}

Wakeup::~Wakeup()
{
    if (handle >= 0)
        ::closesocket (raw (handle));
}

// The byte's value means nothing. Several wakes before a clear count as one.
void Wakeup::wake()
{
    const char one = 1;
    // Only fails when the buffer is full, which is still readable.
    ::send (raw (handle), &one, 1, 0);
}

// Reads until nothing is left, one datagram a call. Clear before looking for the work that was
// announced: a wake that came after the look but before the clear would be lost.
void Wakeup::clear()
{
    char drained[64];
    while (::recv (raw (handle), drained, sizeof (drained), 0) > 0)
    {
    }
}
} // namespace vexmora::platform::loopback
