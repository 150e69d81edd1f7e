#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// Small socket wrappers for the loopback protocol. Every handle is close-on-exec from birth
// (child processes such as the plug-in probe must not inherit a listening port), datagram
// sockets never allow address reuse (so no second process can bind the same port and take
// packets), and every wait is bounded. Only 127.0.0.1 is used. A socket object has no lock and
// belongs to one thread at a time (its owner's); the free functions may run on any thread.
namespace vexmora::platform::loopback
{
// Result of a bounded wait for readability.
enum class WaitResult
{
    ready,
    timeout,
    error
};

// True when the handle is marked close-on-exec (used by tests and diagnostics).
bool isCloseOnExec (int handle);

// Milliseconds left before a deadline on juce::Time::getMillisecondCounter(), 0 once it has
// passed. The counter wraps every 49.7 days; comparing by difference keeps a deadline set just
// before the wrap in the future.
int millisecondsUntil (juce::uint32 deadline, juce::uint32 now);

// Waits at most timeoutMs until at least one of the handles can be read, has hung up or failed;
// readable gets one entry per handle (non-zero: look at it). A timeout or an interrupted wait
// marks none; error only when the wait itself failed.
WaitResult waitAnyReadable (const std::vector<int>& handles, std::vector<char>& readable, int timeoutMs);

// The first of count consecutive ports, in [from, to), that are free for TCP and UDP right now
// (tests and benchmarks that run the program beside a real one); 0 when none was found. The
// default range lies below the system's ephemeral ports, so no outgoing connection takes one
// of them a moment later.
int findFreePortRun (int count, int from = 20000, int to = 32000);

// Why a datagram of that size cannot go to that port, or empty when it can.
juce::String datagramProblem (int port, size_t size);

// True when a bind or listen failed because another socket holds the address.
bool isAddressInUseError (const juce::String& error);

class UdpSocket
{
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    // Binds to 127.0.0.1 on the port (0 picks a free one). False with a reason on failure.
    bool bind (int port, juce::String& error);
    int boundPort() const;

    WaitResult waitReadable (int timeoutMs) const;

    // One datagram into the buffer without blocking: its size, 0 when none is waiting, -1 on error.
    int receive (char* buffer, size_t capacity, int* senderPort = nullptr);

    // One datagram to 127.0.0.1:port. False with a reason (for example a payload that does not
    // fit one datagram); the caller decides whether the reason is worth logging.
    bool sendTo (int port, const void* data, size_t size, juce::String& error);

    bool isOpen() const { return handle >= 0; }
    int rawHandle() const { return handle; }
    void close();

private:
    int handle = -1;
};

class TcpConnection
{
public:
    explicit TcpConnection (int adoptedHandle = -1) : handle (adoptedHandle) {}
    ~TcpConnection();
    TcpConnection (TcpConnection&& other) noexcept;
    TcpConnection& operator= (TcpConnection&& other) noexcept;
    TcpConnection (const TcpConnection&) = delete;
    TcpConnection& operator= (const TcpConnection&) = delete;

    // Connects to 127.0.0.1:port, giving up after the timeout.
    bool connect (int port, int timeoutMs, juce::String& error);

    WaitResult waitReadable (int timeoutMs) const;

    // Reads what is waiting, up to capacity: the byte count; 0 means the peer closed its side;
    // -1 means an error; -2 means nothing was waiting after all. Never blocks.
    int read (char* buffer, size_t capacity);

    // Writes everything, looping over partial writes, within the time limit.
    bool writeAll (const void* data, size_t size, int timeoutMs);

    bool isOpen() const { return handle >= 0; }
    int rawHandle() const { return handle; }
    void close();

    // Ends the sending side and discards input that has already arrived (up to the limit), so
    // that closing does not reset the connection and take the reply with it.
    void closeGracefully (size_t drainLimit = 65536);

private:
    int handle = -1;
};

class TcpListener
{
public:
    TcpListener();
    ~TcpListener();
    TcpListener (const TcpListener&) = delete;
    TcpListener& operator= (const TcpListener&) = delete;

    bool listen (int port, juce::String& error);
    int boundPort() const;

    WaitResult waitForConnection (int timeoutMs) const;

    // The accepted connection, or a closed one when none was waiting.
    TcpConnection accept();

    int rawHandle() const { return handle; }
    void close();

private:
    int handle = -1;
};

// Ends a wait in waitAnyReadable early from another thread: its handle joins the waited set and
// reads as ready from wake() until the waiting thread calls clear(). A thread that is stopped
// this way wakes at once instead of at the end of its bounded wait.
// Threads: wake on any thread (also more than once); clear on the waiting thread, or once it
// has ended.
class Wakeup
{
public:
    Wakeup();
    ~Wakeup();
    Wakeup (const Wakeup&) = delete;
    Wakeup& operator= (const Wakeup&) = delete;

    bool isOpen() const { return handle >= 0; }
    int rawHandle() const { return handle; }
    void wake();
    void clear();

private:
    int handle = -1;
};
} // namespace vexmora::platform::loopback
