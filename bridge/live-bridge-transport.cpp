/*
 * Serves bridge commands over loopback TCP and UDP from two worker threads that share the server
 * object and its transport options. Each worker binds the command port, waits in short steps so
 * that it notices a request to exit, and passes the decoded text to handleMessage, whose reply
 * goes back over the same transport. start() renews the shared state before it launches the
 * workers, because they read it at once. stop() raises the shutdown flag, wakes a waiting session
 * edit and then joins both workers. Pushes to the device use a separate short-lived socket.
 */
#include "bridge/bridge-packets.h"
#include "bridge/live-bridge-server.h"
#include "core/joinable-thread.h"
#include "platform/loopback-socket.h"

#include <juce_events/juce_events.h>

#include <string>

namespace
{
// The size of one read, not a limit on a command: a longer line is gathered over several reads.
constexpr size_t tcpReadBytes = 1024;

// A reply port of 0 or 80 fails this test, and serveUdpDatagram then falls back to the device
// port.
bool isUsableReplyPort (int port) { return port >= 1024 && port <= 65535; }
} // namespace

//==================================================================================================
class LiveBridgeServer::TcpWorker : public JoinableThread
{
public:
    explicit TcpWorker (LiveBridgeServer& s) : JoinableThread ("Live bridge TCP"), server (s) {}
    // Joined here rather than in the base destructor, because work() uses members of this class
    // and must have returned before they go.
    ~TcpWorker() override { join(); }

    void work() override
    {
        // Held by reference and read without a lock, so the options must not change while a worker
        // runs.
        const auto& options = server.transportOptions;
        vexmora::platform::loopback::TcpListener listener;
        juce::String error;
        // A failed bind ends this worker only. If neither transport binds, listening stays false
        // and a later start() can try again.
        if (! listener.listen (options.commandPort, error))
        {
            server.notifyError ("TCP bridge could not listen on port " + juce::String (options.commandPort) + ".");
            return;
        }
        server.tcpPortBound = listener.boundPort();
        // Raised by whichever transport binds first, so a true value does not mean that the other
        // port is already known.
        server.listening = true;

        // Connections are served one at a time on this thread: the next client waits until serve()
        // returns.
        while (! threadShouldExit())
        {
            const auto wait = listener.waitForConnection (options.waitMs);
            // An error ends the worker, while a timeout just leads back to the exit check.
            if (wait == vexmora::platform::loopback::WaitResult::error)
                break;
            if (wait == vexmora::platform::loopback::WaitResult::timeout)
                continue;

            auto connection = listener.accept();
            if (connection.isOpen())
            {
                serve (connection);
                // serve() has many early returns and closes nothing itself, so all of them end
                // here.
                connection.closeGracefully();
            }
        }
    }

private:
    // One command per connection. The bytes are collected until the first line feed and only
    // then decoded, so a character split across reads stays whole. A peer that closes, stalls
    // past the deadline or sends more than the line limit is dropped, and the next client is served.
    void serve (vexmora::platform::loopback::TcpConnection& connection)
    {
        const auto& options = server.transportOptions;
        // Fixed once for the whole command and not renewed by a read, so a peer that trickles
        // single bytes cannot hold the worker. The 32-bit sum may wrap: a counter of 4294967000
        // plus 5000 gives 4704, which is why the remainder is left to millisecondsUntil.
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
                server.notifyLog ("TCP bridge closed a connection that sent no complete command within "
                                  + juce::String (options.connectionDeadlineMs) + " ms.");
                return;
            }

            // The shorter of the two limits: with waitMs at 200 and 50 ms left, the wait lasts at
            // most 50 ms and the deadline is not overrun.
            const auto wait = connection.waitReadable (juce::jmin (options.waitMs, left));
            if (wait == vexmora::platform::loopback::WaitResult::error)
                return;
            if (wait == vexmora::platform::loopback::WaitResult::timeout)
                continue;

            const int count = connection.read (chunk, sizeof (chunk));
            if (count == 0 || count == -1)
                return; // end of file or error: nothing more will come
            // Other negative counts bring no bytes but do not end the connection. The loop checks
            // the exit flag and the deadline again, so this cannot repeat for ever.
            if (count < 0)
                continue;

            // Earlier bytes are known to hold no line feed, so the search starts at the new ones.
            // With 1024 bytes held, it starts at index 1024.
            const auto searchFrom = bytes.size();
            bytes.append (chunk, static_cast<size_t> (count));
            lineEnd = bytes.find ('\n', searchFrom);

            if (lineEnd == std::string::npos && bytes.size() > options.maxLineBytes)
            {
                server.notifyLog ("TCP bridge refused a command longer than " + juce::String (static_cast<juce::int64> (options.maxLineBytes))
                                  + " bytes.");
                return;
            }
        }

        // The check in the loop misses a line whose feed came in the same read that passed the
        // limit. With a limit of 2000 and 1990 bytes held, a read of 1024 may put the feed at
        // index 2500: the loop ends normally and the command is refused here.
        if (lineEnd > options.maxLineBytes)
        {
            server.notifyLog ("TCP bridge refused a command longer than " + juce::String (static_cast<juce::int64> (options.maxLineBytes))
                              + " bytes.");
            return;
        }

        // Bytes after the line feed are ignored, and trim() also removes the carriage return of a
        // client that ends lines with CR LF.
        const auto command = decodeUtf8Lossy (bytes.data(), lineEnd).trim();
        if (command.isEmpty())
            return;

        // The added line feed marks the end of the reply. The string must stay alive until
        // writeAll returns, because utf8 points into its storage.
        const auto reply = server.handleMessage (command).reply + "\n";
        const char* utf8 = reply.toRawUTF8();
        connection.writeAll (utf8, std::strlen (utf8), options.connectionDeadlineMs);
    }

    LiveBridgeServer& server;
};

//==================================================================================================
class LiveBridgeServer::UdpWorker : public JoinableThread
{
public:
    explicit UdpWorker (LiveBridgeServer& s) : JoinableThread ("Live bridge UDP"), server (s) {}
    ~UdpWorker() override { join(); }

    void work() override
    {
        const auto& options = server.transportOptions;
        vexmora::platform::loopback::UdpSocket socket;
        juce::String error;
        if (! socket.bind (options.commandPort, error))
        {
            server.notifyError ("UDP bridge could not bind port " + juce::String (options.commandPort) + ".");
            return;
        }
        server.udpPortBound = socket.boundPort();
        server.listening = true;

        // One buffer serves all datagrams. Each is handled before the next receive, so the data
        // need not be copied.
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
                server.serveUdpDatagram (socket, buffer.data(), size, senderPort);
        }
    }

private:
    LiveBridgeServer& server;
};

// After an explicit stop() this call returns early, as the flag is set and both workers are gone.
LiveBridgeServer::StopOnDestruction::~StopOnDestruction() { server.stop(); }

//==================================================================================================
void LiveBridgeServer::setTransportOptions (const TransportOptions& options) { transportOptions = options; }

void LiveBridgeServer::setTraceFile (const juce::File& file) { traceLog.setFile (file); }

void LiveBridgeServer::setHelperVersion (const juce::String& version)
{
    const juce::ScopedLock sl (helperLock);
    helperVersion = version;
}

// Empty when the process has no JUCE application object.
juce::String LiveBridgeServer::applicationVersionText()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationVersion();
    return {};
}

juce::String LiveBridgeServer::getHelperLifecycleId() const { return currentHelperLifecycleId(); }

juce::String LiveBridgeServer::currentHelperLifecycleId() const
{
    const juce::ScopedLock sl (helperLock);
    return helperLifecycleId;
}

void LiveBridgeServer::appendNativeTrace (const juce::String& line) { traceLog.append (line); }

// True means that the workers were launched or that a transport is already listening. Binding
// happens later on the worker threads, and its failure arrives through notifyError.
bool LiveBridgeServer::start()
{
    if (listening.load())
        return true;

    // Workers left from an earlier start that never bound may still be running: end them
    // before anything is replaced.
    stopWorkers();

    shuttingDown = false;
    // The same id goes to the helper field and to the status board, so the two agree. Their locks
    // are taken one after the other, not nested.
    const auto newId = "helper-" + juce::Uuid().toString().toLowerCase();
    {
        const juce::ScopedLock sl (helperLock);
        helperLifecycleId = newId;
    }
    {
        std::lock_guard<std::mutex> guard (statusMutex);
        resetRuntimeStatus (newId);
    }
    // stop() signals this event, and a leftover signal could end the first wait of the new run at
    // once.
    preparationEvent.reset();
    // Cleared before the threads start; later, this could wipe out a port that a worker has just
    // stored.
    tcpPortBound = 0;
    udpPortBound = 0;

    tcpWorker = std::make_unique<TcpWorker> (*this);
    udpWorker = std::make_unique<UdpWorker> (*this);
    tcpWorker->startThread();
    udpWorker->startThread();
    return true;
}

void LiveBridgeServer::stop()
{
    // A second stop (shutdown, then the destructor) leaves the board as the first one left it.
    if (shuttingDown.load() && tcpWorker == nullptr && udpWorker == nullptr)
        return;

    {
        // Under the session lock, so that a worker about to wait for a session edit either sees
        // the flag or has already reset the event that this signal then sets.
        const juce::ScopedLock sl (sessionLock);
        // The flag goes up before the signal, so a woken worker finds it set.
        shuttingDown = true;
        preparationEvent.signal();
    }
    // Published before the join, which may have to wait for a command in progress. The session
    // lock is free again by now, since such a worker may need it to finish.
    setConnectionState (connectionShuttingDown);
    stopWorkers();
    // Cleared after the join, because a worker that was still binding could set it to true again.
    listening = false;
    setConnectionState (connectionStopped);
}

void LiveBridgeServer::stopWorkers()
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
            // The null pointer is what the early return in stop() tests, and it makes a repeated
            // stopWorkers() do nothing.
            worker->reset();
        }
    }
}

void LiveBridgeServer::serveUdpDatagram (vexmora::platform::loopback::UdpSocket& socket, const char* data, int size, int senderPort)
{
    const auto text = extractJsonFromPacket (data, size);
    if (text.isEmpty())
    {
        notifyLog ("UDP packet had no JSON (" + juce::String (size) + " bytes).");
        return;
    }

    const auto handled = handleMessage (text);
    const auto datagram = buildReplyDatagram (handled.reply);
    // With reply port 9001 and sender port 50000, the reply goes to both. With reply port 80, it
    // goes to the device port and to the sender, unless they are the same.
    const int target = isUsableReplyPort (handled.replyPort) ? handled.replyPort : transportOptions.devicePort;

    // The command has been handled by now; only its reply is held back.
    if (datagram.size() > maxDatagramBytes)
    {
        notifyLog ("UDP bridge reply of " + juce::String (static_cast<juce::int64> (datagram.size()))
                   + " bytes is too large for one datagram; use TCP for this command.");
        return;
    }

    juce::String error;
    socket.sendTo (target, datagram.data(), datagram.size(), error);
    if (senderPort > 0 && senderPort != target)
        socket.sendTo (senderPort, datagram.data(), datagram.size(), error);
}

void LiveBridgeServer::sendToDevice (const juce::String& json)
{
    if (json.isEmpty())
        return;
    const auto datagram = buildReplyDatagram (json);
    if (datagram.size() > maxDatagramBytes)
    {
        notifyLog ("Push of " + juce::String (static_cast<juce::int64> (datagram.size())) + " bytes is too large for one datagram.");
        return;
    }
    // A socket of its own lets a push go out without touching the one that the UDP worker is
    // waiting on.
    vexmora::platform::loopback::UdpSocket socket;
    juce::String error;
    socket.sendTo (transportOptions.devicePort, datagram.data(), datagram.size(), error);
}

// With callAsync the call runs after this returns, so it must own whatever it captures.
void LiveBridgeServer::post (std::function<void()> call)
{
    if (transportOptions.executor)
        transportOptions.executor (std::move (call));
    else
        juce::MessageManager::callAsync (std::move (call));
}
