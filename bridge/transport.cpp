#include "bridge/transport.h"

#include "bridge/bridge-packets.h"

#include <cstring>
#include <string>
#include <vector>

namespace bridge
{
namespace
{
constexpr size_t tcpReadBytes = 1024;

bool isUsableReplyPort (int port) { return port >= 1024 && port <= 65535; }
} // namespace

//==================================================================================================
// The thread "Live bridge TCP": accepts one connection at a time and serves its one command.
// Only the transport creates, signals and joins it.
class Transport::TcpWorker : public JoinableThread
{
public:
    explicit TcpWorker (Transport& t) : JoinableThread ("Live bridge TCP"), transport (t) {}
    ~TcpWorker() override { join(); }

    void work() override
    {
        const auto& options = transport.transportOptions;
        vexmora::platform::loopback::TcpListener listener;
        juce::String error;
        if (! listener.listen (options.commandPort, error))
        {
            transport.pipeline.notifyError ("TCP bridge could not listen on port " + juce::String (options.commandPort) + ".");
            return;
        }
        transport.tcpPortBound = listener.boundPort();
        transport.listening = true;

        while (! threadShouldExit())
        {
            const auto wait = listener.waitForConnection (options.waitMs);
            if (wait == vexmora::platform::loopback::WaitResult::error)
                break;
            if (wait == vexmora::platform::loopback::WaitResult::timeout)
                continue;

            auto connection = listener.accept();
            if (connection.isOpen())
            {
                serve (connection);
                connection.closeGracefully();
            }
        }
    }

private:
    void refuseLongLine()
    {
        transport.pipeline.notifyLog ("TCP bridge refused a command longer than "
                                      + juce::String (static_cast<juce::int64> (transport.transportOptions.maxLineBytes)) + " bytes.");
    }

    // One command per connection. The bytes are collected until the first line feed and only
    // then decoded, so a character split across reads stays whole. A peer that closes, stalls
    // past the deadline or sends more than the line limit is dropped, and the next client is served.
    void serve (vexmora::platform::loopback::TcpConnection& connection)
    {
        const auto& options = transport.transportOptions;
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (options.connectionDeadlineMs);
        std::string bytes;
        char chunk[tcpReadBytes];
        size_t lineEnd = std::string::npos;

        while (lineEnd == std::string::npos)
        {
            if (threadShouldExit())
                return;
            const int left = vexmora::platform::loopback::millisecondsUntil (deadline, juce::Time::getMillisecondCounter());
            if (left == 0)
            {
                transport.pipeline.notifyLog ("TCP bridge closed a connection that sent no complete command within "
                                              + juce::String (options.connectionDeadlineMs) + " ms.");
                return;
            }

            const auto wait = connection.waitReadable (juce::jmin (options.waitMs, left));
            if (wait == vexmora::platform::loopback::WaitResult::error)
                return;
            if (wait == vexmora::platform::loopback::WaitResult::timeout)
                continue;

            const int count = connection.read (chunk, sizeof (chunk));
            if (count == 0 || count == -1)
                return; // end of file or error: nothing more will come
            if (count < 0)
                continue;

            const auto searchFrom = bytes.size();
            bytes.append (chunk, static_cast<size_t> (count));
            lineEnd = bytes.find ('\n', searchFrom);

            if (lineEnd == std::string::npos && bytes.size() > options.maxLineBytes)
                return refuseLongLine();
        }

        if (lineEnd > options.maxLineBytes)
            return refuseLongLine();

        const auto command = decodeUtf8Lossy (bytes.data(), lineEnd).trim();
        if (command.isEmpty())
            return;

        const auto reply = transport.pipeline.handleMessage (command).reply + "\n";
        const char* utf8 = reply.toRawUTF8();
        connection.writeAll (utf8, std::strlen (utf8), options.connectionDeadlineMs);
    }

    Transport& transport;
};

//==================================================================================================
// The thread "Live bridge UDP": serves one datagram at a time. Only the transport creates,
// signals and joins it.
class Transport::UdpWorker : public JoinableThread
{
public:
    explicit UdpWorker (Transport& t) : JoinableThread ("Live bridge UDP"), transport (t) {}
    ~UdpWorker() override { join(); }

    void work() override
    {
        const auto& options = transport.transportOptions;
        vexmora::platform::loopback::UdpSocket socket;
        juce::String error;
        if (! socket.bind (options.commandPort, error))
        {
            transport.pipeline.notifyError ("UDP bridge could not bind port " + juce::String (options.commandPort) + ".");
            return;
        }
        transport.udpPortBound = socket.boundPort();
        transport.listening = true;

        std::vector<char> buffer (maxDatagramBytes, 0);
        while (! threadShouldExit())
        {
            const auto wait = socket.waitReadable (options.waitMs);
            if (wait == vexmora::platform::loopback::WaitResult::error)
                break;
            if (wait == vexmora::platform::loopback::WaitResult::timeout)
                continue;

            int senderPort = 0;
            const int size = socket.receive (buffer.data(), buffer.size(), &senderPort);
            if (size > 0)
                transport.serveUdpDatagram (socket, buffer.data(), size, senderPort);
        }
    }

private:
    Transport& transport;
};

//==================================================================================================
Transport::Transport (RequestPipeline& p) : pipeline (p) {}

Transport::~Transport() { stopWorkers(); }

void Transport::setOptions (const TransportOptions& options) { transportOptions = options; }

void Transport::startWorkers()
{
    // Workers left from an earlier start that never bound may still be running: end them
    // before anything is replaced.
    stopWorkers();
    tcpPortBound = 0;
    udpPortBound = 0;
    tcpWorker = std::make_unique<TcpWorker> (*this);
    udpWorker = std::make_unique<UdpWorker> (*this);
    tcpWorker->startThread();
    udpWorker->startThread();
}

void Transport::stopWorkers()
{
    // Both are asked first, so their waits end together rather than one after the other.
    for (auto* worker : { tcpWorker.get(), udpWorker.get() })
        if (worker != nullptr)
            worker->signalThreadShouldExit();
    for (auto* worker : { &tcpWorker, &udpWorker })
    {
        if (*worker != nullptr)
        {
            (*worker)->join();
            worker->reset();
        }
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
        return;
    }

    juce::String error;
    socket.sendTo (target, datagram.data(), datagram.size(), error);
    if (senderPort > 0 && senderPort != target)
        socket.sendTo (senderPort, datagram.data(), datagram.size(), error);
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
} // namespace bridge
