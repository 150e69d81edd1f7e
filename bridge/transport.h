#pragma once

#include "bridge/request-pipeline.h"
#include "core/joinable-thread.h"
#include "core/refusal.h"
#include "platform/loopback-socket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace vexmora::bridge
{
// The loopback link to the Live device: a TCP and a UDP worker on 127.0.0.1 that hand every
// command text to the request pipeline and send its reply back (one line over TCP, an OSC
// datagram over UDP), and pushes to the device. Both sockets are bound before the workers start,
// so a port that is taken is known at once and nothing claims to listen on it. The TCP worker
// reads every open connection in one poll loop and runs complete commands one at a time in the
// order they became complete, so a silent peer delays nobody. Failures go to the pipeline's
// notifyError (transport failures only) and notifyLog.
//
// Threads: the workers are the threads "Live bridge TCP" and "Live bridge UDP"; setOptions only
// while no worker runs; startWorkers and stopWorkers from one thread that is not a worker (stop
// waits for them); sendToDevice and the getters on any thread.
class Transport
{
public:
    // Everything that tests (and the stand-in device) need to move off the fixed ports and limits.
    struct Options
    {
        int commandPort = 47150;           // TCP and UDP; 0 binds free ports
        int devicePort = 47151;            // replies without a usable replyPort, and every push
        int waitMs = 250;                  // longest single wait (stop wakes the workers at once)
        int connectionDeadlineMs = 10000;  // a TCP peer must deliver its line within this of connecting
        int replyWriteLimitMs = 2000;      // a TCP peer must take its reply within this
        int maxConnections = 64;           // open TCP connections; a new one closes the oldest idle one
        size_t maxLineBytes = 1024 * 1024; // the command reader refuses longer texts anyway
        int sessionEditWaitMs = 30000;     // how long a session edit waits for the program (the pipeline's)
        Executor executor;                 // the pipeline's posts; empty: juce::MessageManager::callAsync
    };

    explicit Transport (RequestPipeline& pipeline);
    ~Transport();

    Transport (const Transport&) = delete;
    Transport& operator= (const Transport&) = delete;

    void setOptions (const Options& options);
    const Options& options() const { return transportOptions; }

    // Binds both sockets, then creates and starts both workers. When either port cannot be bound,
    // nothing is started and the refusal says why (with the port, and whether it is in use); the
    // caller reports it, nothing is posted.
    vexmora::core::Outcome<void> startWorkers();
    // Ends and joins both workers (without waking a session edit: the pipeline does that).
    void stopWorkers();
    bool hasWorkers() const { return tcpWorker != nullptr || udpWorker != nullptr; }

    // Sends a push to the device (UDP, device port) from a socket of its own.
    void sendToDevice (const juce::String& json);

    bool isListening() const { return listening.load(); }
    // Ports actually bound (0 until the worker has bound, or when binding failed).
    int boundTcpPort() const { return tcpPortBound.load(); }
    int boundUdpPort() const { return udpPortBound.load(); }
    // The last startWorkers failed because another program holds the command port.
    bool startFoundPortTaken() const { return portTaken.load(); }

    class TcpWorker;
    class UdpWorker;

private:
    void serveUdpDatagram (vexmora::platform::loopback::UdpSocket& socket, const char* data, int size, int senderPort);

    RequestPipeline& pipeline;
    Options transportOptions;
    std::atomic<bool> listening { false };
    std::atomic<int> tcpPortBound { 0 };
    std::atomic<int> udpPortBound { 0 };
    std::atomic<bool> portTaken { false };
    std::unique_ptr<TcpWorker> tcpWorker;
    std::unique_ptr<UdpWorker> udpWorker;
};
} // namespace vexmora::bridge
