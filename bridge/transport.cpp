#include "bridge/transport.h"

#include "bridge/bridge-packets.h"
#include "core/plain-text.h"

#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace vexmora::bridge
{
namespace
{
constexpr size_t tcpReadBytes = 1024;

bool isUsableReplyPort (int port) { return port >= 1024 && port <= 65535; }
} // namespace

namespace
{
//==================================================================================================
// One TCP connection from accept to reply.
struct TcpPeer
{
    vexmora::platform::loopback::TcpConnection socket;
    std::string bytes;
    juce::uint32 deadline = 0;     // a complete line must have come by then
    juce::uint64 lastActivity = 0; // order of the last bytes seen (accepting counts)
    size_t lineEnd = std::string::npos;
    bool closed = false;
};

//==================================================================================================
// The thread "Live bridge TCP reader": one poll loop over the listener and every open
// connection. Bytes are read from whichever connection has them; a connection whose line is
// complete moves to the queue of the thread "Live bridge TCP", in the order the lines were
// completed. A connection is closed for its own silence only (no complete line within the
// deadline from its start), at its end of file or error, for an over-long line, or, when the
// count is at its limit and another peer connects, as the one idle the longest. While the
// queue is full (a flood of complete commands) it reads and accepts nothing, so the kernel's
// backlog holds the rest.
class TcpReader : public core::JoinableThread
{
public:
    using Deliver = std::function<bool (std::vector<TcpPeer>&)>; // false: the queue is full

    TcpReader (const Transport::Options& o, RequestPipeline& p, vexmora::platform::loopback::TcpListener& l, Deliver d)
        : core::JoinableThread ("Live bridge TCP reader"), options (o), pipeline (p), listener (l), deliver (std::move (d)) {}
    ~TcpReader() override { join(); }

    // Wakes the reader when the queue has room again.
    void roomFreed() { room.signal(); }

    // Asks the reader to end and wakes it from either of its waits.
    void askToEnd()
    {
        signalThreadShouldExit();
        room.signal();
        stopping.wake();
    }

private:
    void work() override
    {
        namespace loopback = vexmora::platform::loopback;
        std::vector<int> handles;
        std::vector<char> readable;

        while (! threadShouldExit())
        {
            if (! complete.empty() && ! deliver (complete))
            {
                room.wait (options.waitMs);
                continue;
            }

            handles.clear();
            handles.push_back (listener.rawHandle());
            handles.push_back (stopping.rawHandle());
            for (const auto& c : connections)
                handles.push_back (c.socket.rawHandle());

            const auto wait = loopback::waitAnyReadable (handles, readable, waitLimit());
            if (wait == loopback::WaitResult::error)
            {
                // A transport failure: the device can no longer reach this side.
                pipeline.notifyError ("TCP bridge stopped listening on 127.0.0.1:" + juce::String (listener.boundPort()) + ".");
                break;
            }
            if (wait == loopback::WaitResult::ready)
            {
                if (readable[1] != 0)
                    stopping.clear();
                size_t h = 2;
                for (auto& c : connections)
                    if (readable[h++] != 0)
                        readFrom (c);
                if (readable[0] != 0)
                    acceptWaiting();
            }
            closeExpired();
            collect();
        }

        for (auto& c : connections)
            c.socket.close();
        for (auto& c : complete)
            c.socket.close();
    }

    int waitLimit() const
    {
        int limit = options.waitMs;
        const auto now = juce::Time::getMillisecondCounter();
        for (const auto& c : connections)
            limit = juce::jmin (limit, vexmora::platform::loopback::millisecondsUntil (c.deadline, now) + 1);
        return juce::jmax (0, limit);
    }

    void acceptWaiting()
    {
        const int limit = juce::jmax (1, options.maxConnections);
        // Bounded, so a connect storm cannot keep the loop from reading what has arrived.
        for (int i = 0; i < limit; ++i)
        {
            auto socket = listener.accept();
            if (! socket.isOpen())
                return;
            if ((int) connections.size() >= limit)
                makeRoom();
            TcpPeer c;
            c.socket = std::move (socket);
            c.deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (options.connectionDeadlineMs);
            c.lastActivity = ++activityCounter;
            connections.push_back (std::move (c));
        }
    }

    // The connection idle the longest makes room for the newcomer.
    void makeRoom()
    {
        auto oldest = std::min_element (connections.begin(), connections.end(),
                                        [] (const TcpPeer& a, const TcpPeer& b) { return a.lastActivity < b.lastActivity; });
        oldest->socket.close();
        connections.erase (oldest);
        pipeline.notifyLog ("TCP bridge has " + juce::String (options.maxConnections)
                            + " open connections; closed the one idle the longest.");
    }

    void readFrom (TcpPeer& c)
    {
        char chunk[tcpReadBytes];
        for (;;)
        {
            const int count = c.socket.read (chunk, sizeof (chunk));
            if (count == 0 || count == -1)
            {
                c.closed = true; // end of file or error: nothing more will come
                return;
            }
            if (count < 0)
                return; // nothing more waiting now
            c.lastActivity = ++activityCounter;
            const auto searchFrom = c.bytes.size();
            c.bytes.append (chunk, static_cast<size_t> (count));
            const auto lineEnd = c.bytes.find ('\n', searchFrom);
            if (lineEnd != std::string::npos)
            {
                if (lineEnd > options.maxLineBytes)
                    return refuseLongLine (c);
                c.lineEnd = lineEnd; // anything after it is dropped
                return;
            }
            if (c.bytes.size() > options.maxLineBytes)
                return refuseLongLine (c);
        }
    }

    void refuseLongLine (TcpPeer& c)
    {
        c.closed = true;
        pipeline.notifyLog ("TCP bridge refused a command longer than " + juce::String (static_cast<juce::int64> (options.maxLineBytes))
                            + " bytes.");
    }

    void closeExpired()
    {
        const auto now = juce::Time::getMillisecondCounter();
        int expired = 0;
        for (auto& c : connections)
        {
            if (c.lineEnd == std::string::npos && ! c.closed && vexmora::platform::loopback::millisecondsUntil (c.deadline, now) == 0)
            {
                c.closed = true;
                ++expired;
            }
        }
        if (expired == 0)
            return;
        const auto limit = juce::String (options.connectionDeadlineMs);
        pipeline.notifyLog (expired == 1 ? "TCP bridge closed a connection that sent no complete command within " + limit + " ms."
                                         : "TCP bridge closed " + juce::String (expired)
                                               + " connections that sent no complete command within " + limit + " ms.");
    }

    // Closed connections go; complete ones move on, in the order their lines were completed.
    void collect()
    {
        for (auto it = connections.begin(); it != connections.end();)
        {
            if (it->closed)
            {
                it->socket.close();
                it = connections.erase (it);
            }
            else if (it->lineEnd != std::string::npos)
            {
                complete.push_back (std::move (*it));
                it = connections.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    const Transport::Options& options;
    RequestPipeline& pipeline;
    vexmora::platform::loopback::TcpListener& listener;
    Deliver deliver;
    juce::WaitableEvent room;
    vexmora::platform::loopback::Wakeup stopping;
    std::list<TcpPeer> connections;
    std::vector<TcpPeer> complete;
    juce::uint64 activityCounter = 0;
};

} // namespace

//==================================================================================================
// The thread "Live bridge TCP": runs the complete commands the reader hands over, one at a time
// in the order they came, and writes each reply. Only the transport creates, signals and joins
// it; it starts and joins the reader itself.
class Transport::TcpWorker : public core::JoinableThread
{
public:
    TcpWorker (Transport& t, std::unique_ptr<vexmora::platform::loopback::TcpListener> l)
        : core::JoinableThread ("Live bridge TCP"), transport (t), listener (std::move (l)) {}
    ~TcpWorker() override { join(); }

    void work() override
    {
        const auto& options = transport.transportOptions;
        const size_t queueLimit = (size_t) juce::jmax (1, options.maxConnections);
        TcpReader reader (options, transport.pipeline, *listener, [this, queueLimit] (std::vector<TcpPeer>& peers) {
            {
                const std::lock_guard<std::mutex> guard (queueLock);
                while (! peers.empty() && queue.size() < queueLimit)
                {
                    queue.push_back (std::move (peers.front()));
                    peers.erase (peers.begin());
                }
            }
            commandsWaiting.signal();
            return peers.empty();
        });
        {
            const std::lock_guard<std::mutex> guard (readerLock);
            runningReader = &reader;
        }
        reader.startThread();

        while (! threadShouldExit())
        {
            commandsWaiting.wait (options.waitMs);
            for (;;)
            {
                TcpPeer peer;
                {
                    const std::lock_guard<std::mutex> guard (queueLock);
                    if (queue.empty() || threadShouldExit())
                        break;
                    peer = std::move (queue.front());
                    queue.pop_front();
                }
                reader.roomFreed();
                serve (peer);
                peer.socket.closeGracefully();
            }
        }

        {
            const std::lock_guard<std::mutex> guard (readerLock);
            runningReader = nullptr;
        }
        reader.askToEnd(); // also when the stop came before the reader was known
        reader.join();
        const std::lock_guard<std::mutex> guard (queueLock);
        for (auto& peer : queue)
            peer.socket.close();
        queue.clear();
        listener->close();
    }

    // Asks both threads to end and wakes them, without waiting for them.
    void askToEnd()
    {
        signalThreadShouldExit();
        commandsWaiting.signal();
        const std::lock_guard<std::mutex> guard (readerLock);
        if (runningReader != nullptr)
            runningReader->askToEnd();
    }

private:
    // One command per connection: the text before the first line feed.
    void serve (TcpPeer& peer)
    {
        const auto command = core::text::trimmed (decodeUtf8Lossy (peer.bytes.data(), peer.lineEnd));
        if (command.isEmpty())
            return;

        const auto handled = transport.pipeline.handleMessage (command);
        const auto reply = handled.reply + "\n";
        const char* utf8 = reply.toRawUTF8();
        // A device that gave up waiting has closed its side: the reply would go nowhere. A write
        // that fails sends no line end either, so the device cannot have read a whole reply.
        const bool delivered = ! peerHasClosed (peer.socket)
                               && peer.socket.writeAll (utf8, std::strlen (utf8), transport.transportOptions.replyWriteLimitMs);
        if (! delivered && handled.notDelivered)
            handled.notDelivered();
    }

    // The peer closed its side (or the connection failed) while its command ran. The device
    // sends one line and waits for one, so nothing else is read here; bytes after the command
    // are dropped as closeGracefully would.
    static bool peerHasClosed (vexmora::platform::loopback::TcpConnection& socket)
    {
        char scratch[tcpReadBytes];
        for (int reads = 0; reads < 64; ++reads)
        {
            if (socket.waitReadable (0) != vexmora::platform::loopback::WaitResult::ready)
                return false;
            const int count = socket.read (scratch, sizeof (scratch));
            if (count == 0 || count == -1)
                return true;
            if (count == -2)
                return false;
        }
        return false;
    }

    Transport& transport;
    std::unique_ptr<vexmora::platform::loopback::TcpListener> listener;
    std::mutex queueLock;
    std::deque<TcpPeer> queue;
    juce::WaitableEvent commandsWaiting;
    std::mutex readerLock;
    TcpReader* runningReader = nullptr;
};

//==================================================================================================
// The thread "Live bridge UDP": serves one datagram at a time. Only the transport creates,
// signals and joins it.
class Transport::UdpWorker : public core::JoinableThread
{
public:
    UdpWorker (Transport& t, std::unique_ptr<vexmora::platform::loopback::UdpSocket> s)
        : core::JoinableThread ("Live bridge UDP"), transport (t), bound (std::move (s)) {}
    ~UdpWorker() override { join(); }

    void work() override
    {
        const auto& options = transport.transportOptions;
        auto& socket = *bound;
        std::vector<char> buffer (maxDatagramBytes, 0);
        const std::vector<int> handles { socket.rawHandle(), stopping.rawHandle() };
        std::vector<char> readable;
        while (! threadShouldExit())
        {
            const auto wait = vexmora::platform::loopback::waitAnyReadable (handles, readable, options.waitMs);
            if (wait == vexmora::platform::loopback::WaitResult::error)
            {
                transport.pipeline.notifyError ("UDP bridge stopped listening on 127.0.0.1:" + juce::String (socket.boundPort()) + ".");
                break;
            }
            if (wait == vexmora::platform::loopback::WaitResult::timeout)
                continue;
            if (readable[1] != 0)
                stopping.clear();
            if (readable[0] == 0)
                continue;

            int senderPort = 0;
            const int size = socket.receive (buffer.data(), buffer.size(), &senderPort);
            if (size > 0)
                transport.serveUdpDatagram (socket, buffer.data(), size, senderPort);
        }
    }

    // Asks the worker to end and wakes it from its wait.
    void askToEnd()
    {
        signalThreadShouldExit();
        stopping.wake();
    }

private:
    Transport& transport;
    std::unique_ptr<vexmora::platform::loopback::UdpSocket> bound;
    vexmora::platform::loopback::Wakeup stopping;
};

//==================================================================================================
Transport::Transport (RequestPipeline& p) : pipeline (p) {}

Transport::~Transport() { stopWorkers(); }

void Transport::setOptions (const Options& options) { transportOptions = options; }

namespace
{
juce::String bindFailure (const char* what, int port, const juce::String& reason)
{
    namespace loopback = vexmora::platform::loopback;
    return juce::String (what) + " could not bind 127.0.0.1:" + juce::String (port)
           + (loopback::isAddressInUseError (reason) ? juce::String (": the port is in use by another program.")
                                                     : ": " + reason + ".");
}
} // namespace

vexmora::core::Outcome<void> Transport::startWorkers()
{
    namespace loopback = vexmora::platform::loopback;
    stopWorkers();
    tcpPortBound = 0;
    udpPortBound = 0;
    portTaken = false;

    auto tcp = std::make_unique<loopback::TcpListener>();
    auto udp = std::make_unique<loopback::UdpSocket>();
    juce::StringArray failures;
    juce::String reason;
    if (! tcp->listen (transportOptions.commandPort, reason))
    {
        failures.add (bindFailure ("TCP bridge", transportOptions.commandPort, reason));
        portTaken = portTaken || loopback::isAddressInUseError (reason);
    }
    if (! udp->bind (transportOptions.commandPort, reason))
    {
        failures.add (bindFailure ("UDP bridge", transportOptions.commandPort, reason));
        portTaken = portTaken || loopback::isAddressInUseError (reason);
    }
    if (! failures.isEmpty())
    {
        // Half a bridge would answer pings over one protocol and fail the device on the other.
        return core::Refusal (failures.joinIntoString (" "));
    }

    tcpPortBound = tcp->boundPort();
    udpPortBound = udp->boundPort();
    listening = true;
    tcpWorker = std::make_unique<TcpWorker> (*this, std::move (tcp));
    udpWorker = std::make_unique<UdpWorker> (*this, std::move (udp));
    tcpWorker->startThread();
    udpWorker->startThread();
    return {};
}

void Transport::stopWorkers()
{
    // All are asked first, so their waits end together rather than one after the other.
    if (tcpWorker != nullptr)
        tcpWorker->askToEnd();
    if (udpWorker != nullptr)
        udpWorker->askToEnd();
    if (tcpWorker != nullptr)
    {
        tcpWorker->join();
        tcpWorker.reset();
    }
    if (udpWorker != nullptr)
    {
        udpWorker->join();
        udpWorker.reset();
    }
    listening = false;
}

void Transport::serveUdpDatagram (vexmora::platform::loopback::UdpSocket& socket, const char* data, int size, int senderPort)
{
    const auto text = extractJsonFromPacket (data, size);
    if (text.isEmpty())
    {
        pipeline.notifyLog ("UDP packet had no JSON (" + juce::String (size) + " bytes).");
        return;
    }

    const auto handled = pipeline.handleMessage (text);
    const auto datagram = buildReplyDatagram (handled.reply);
    const int target = isUsableReplyPort (handled.replyPort) ? handled.replyPort : transportOptions.devicePort;

    if (datagram.size() > maxDatagramBytes)
    {
        pipeline.notifyLog ("UDP bridge reply of " + juce::String (static_cast<juce::int64> (datagram.size()))
                            + " bytes is too large for one datagram; use TCP for this command.");
        if (handled.notDelivered)
            handled.notDelivered();
        return;
    }

    juce::String error;
    bool sent = socket.sendTo (target, datagram.data(), datagram.size(), error);
    if (senderPort > 0 && senderPort != target)
        sent = socket.sendTo (senderPort, datagram.data(), datagram.size(), error) || sent;
    // A datagram that went out may still be lost; one that could not be sent certainly was.
    if (! sent && handled.notDelivered)
        handled.notDelivered();
}

void Transport::sendToDevice (const juce::String& json)
{
    if (json.isEmpty())
        return;
    const auto datagram = buildReplyDatagram (json);
    if (datagram.size() > maxDatagramBytes)
    {
        pipeline.notifyLog ("Push of " + juce::String (static_cast<juce::int64> (datagram.size())) + " bytes is too large for one datagram.");
        return;
    }
    vexmora::platform::loopback::UdpSocket socket;
    juce::String error;
    socket.sendTo (transportOptions.devicePort, datagram.data(), datagram.size(), error);
}
} // namespace vexmora::bridge
