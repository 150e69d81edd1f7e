// Ping round trips through the stand-in device's own client code, over TCP and over UDP, next
// to a minimal loopback echo measured in the same run; then stop() latency with idle workers
// beside the join of a thread woken from its wait (the least a stop can cost). Prints figures;
// asserts nothing.

#include "bridge/live-bridge-server.h"
#include "machine-load.h"
#include "platform/loopback-socket.h"

// The device's code path itself, compiled in (it is not part of the product library).
#include "standins/device/device-client.h"
#include "bridge/bridge-packets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double micros (Clock::duration d) { return std::chrono::duration<double, std::micro> (d).count(); }

struct Figures
{
    double p50 = 0, p99 = 0, max = 0;
    int failures = 0;
};

Figures summarise (std::vector<double> samples, int failures)
{
    Figures f;
    f.failures = failures;
    if (samples.empty())
        return f;
    std::sort (samples.begin(), samples.end());
    const auto at = [&] (double q) { return samples[std::min (samples.size() - 1, static_cast<size_t> (q * static_cast<double> (samples.size())))]; };
    f.p50 = at (0.50);
    f.p99 = at (0.99);
    f.max = samples.back();
    return f;
}

void printRow (const char* name, const Figures& f, int count)
{
    std::printf ("%-28s n=%-6d p50=%9.1f us  p99=%9.1f us  max=%9.1f us  failures=%d\n", name, count, f.p50, f.p99, f.max, f.failures);
}

// The least a loopback exchange can cost with the same sockets: one line per TCP connection,
// one datagram back to its sender over UDP, each on a thread of its own.
class TcpEcho : public juce::Thread
{
public:
    TcpEcho() : juce::Thread ("tcp echo")
    {
        juce::String error;
        listener.listen (0, error);
        startThread();
    }
    ~TcpEcho() override { stopThread (-1); }
    int port() const { return listener.boundPort(); }

    void run() override
    {
        char buffer[4096];
        while (! threadShouldExit())
        {
            if (listener.waitForConnection (100) != vexmora::platform::loopback::WaitResult::ready)
                continue;
            auto connection = listener.accept();
            std::string line;
            while (connection.isOpen() && line.find ('\n') == std::string::npos
                   && connection.waitReadable (1000) == vexmora::platform::loopback::WaitResult::ready)
            {
                const int n = connection.read (buffer, sizeof (buffer));
                if (n == 0 || n == -1)
                    break;
                if (n > 0)
                    line.append (buffer, static_cast<size_t> (n));
            }
            connection.writeAll (line.data(), line.size(), 1000);
            connection.closeGracefully();
        }
    }

private:
    vexmora::platform::loopback::TcpListener listener;
};

class UdpEcho : public juce::Thread
{
public:
    UdpEcho() : juce::Thread ("udp echo")
    {
        juce::String error;
        socket.bind (0, error);
        startThread();
    }
    ~UdpEcho() override { stopThread (-1); }
    int port() const { return socket.boundPort(); }

    void run() override
    {
        std::vector<char> buffer (vexmora::bridge::maxDatagramBytes);
        while (! threadShouldExit())
        {
            if (socket.waitReadable (100) != vexmora::platform::loopback::WaitResult::ready)
                continue;
            int sender = 0;
            const int n = socket.receive (buffer.data(), buffer.size(), &sender);
            juce::String error;
            if (n > 0)
                socket.sendTo (sender, buffer.data(), static_cast<size_t> (n), error);
        }
    }

private:
    vexmora::platform::loopback::UdpSocket socket;
};

Figures pingLoop (device::Client& client, bool overUdp, int count, bool echo)
{
    std::vector<double> samples;
    samples.reserve (static_cast<size_t> (count));
    int failures = 0;
    const auto text = client.commandText ("ping");
    for (int i = 0; i < count; ++i)
    {
        juce::String reply, error;
        const auto start = Clock::now();
        const bool ok = echo ? (overUdp ? client.sendUdp (text, reply, error) : client.sendTcp (text, reply, error))
                             : client.ping (overUdp, reply, error);
        const auto elapsed = Clock::now() - start;
        if (ok)
            samples.push_back (micros (elapsed));
        else
            ++failures;
    }
    return summarise (samples, failures);
}
} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10000;

    vexmora::bridge::LiveBridgeServer server;
    vexmora::bridge::Transport::Options options;
    options.commandPort = 0;
    options.executor = [] (std::function<void()>) {};
    server.setTransportOptions (options);
    server.start();
    while (server.boundTcpPort() == 0 || server.boundUdpPort() == 0)
        juce::Thread::sleep (1);

    TcpEcho tcpEchoServer;
    UdpEcho udpEchoServer;

    const auto clientFor = [] (int port) {
        device::Options o;
        o.commandPort = port;
        o.replyPort = 0;
        o.leaseReplyPort = 0;
        auto client = std::make_unique<device::Client> (o);
        juce::String error;
        client->open (error);
        return client;
    };

    auto tcpBridge = clientFor (server.boundTcpPort());
    auto udpBridge = clientFor (server.boundUdpPort());
    auto tcpEcho = clientFor (tcpEchoServer.port());
    auto udpEcho = clientFor (udpEchoServer.port());

    // Warm up both paths.
    pingLoop (*tcpBridge, false, 100, false);
    pingLoop (*udpBridge, true, 100, false);

    std::printf ("ping round trip, %d each\n", count);
    printRow ("bridge ping over TCP", pingLoop (*tcpBridge, false, count, false), count);
    printRow ("loopback echo over TCP", pingLoop (*tcpEcho, false, count, true), count);
    printRow ("bridge ping over UDP", pingLoop (*udpBridge, true, count, false), count);
    printRow ("loopback echo over UDP", pingLoop (*udpEcho, true, count, true), count);

    // A ping while N peers hold connections open and say nothing (the limit is 64 connections;
    // past it the one idle the longest is closed for each newcomer). Beside it, the same ping
    // with no idle peer, measured in this run.
    const int idlePings = std::min (count, 500);
    for (int idle : { 0, 1, 3, 60, 200 })
    {
        std::vector<vexmora::platform::loopback::TcpConnection> silent (static_cast<size_t> (idle));
        juce::String error;
        for (auto& peer : silent)
            peer.connect (server.boundTcpPort(), 5000, error);
        const auto name = "TCP ping, " + std::to_string (idle) + " idle peers";
        printRow (name.c_str(), pingLoop (*tcpBridge, false, idlePings, false), idlePings);
    }

    // stop() with idle workers: the workers are woken from their waits.
    const int stops = 20;
    std::vector<double> stopSamples;
    for (int i = 0; i < stops; ++i)
    {
        server.start();
        while (! server.isListening() || server.boundTcpPort() == 0 || server.boundUdpPort() == 0)
            juce::Thread::sleep (1);
        juce::Thread::sleep (5 + (i * 37) % 200); // land at different points of the workers' waits
        const auto start = Clock::now();
        server.stop();
        stopSamples.push_back (micros (Clock::now() - start) / 1000.0);
    }
    const auto stopFigures = summarise (stopSamples, 0);
    std::printf ("%-28s n=%-6d p50=%9.1f ms  p99=%9.1f ms  max=%9.1f ms\n", "stop() with idle workers", stops, stopFigures.p50,
                 stopFigures.p99, stopFigures.max);

    std::vector<double> joinSamples;
    for (int i = 0; i < stops; ++i)
    {
        struct Idle : public juce::Thread
        {
            Idle() : juce::Thread ("idle") {}
            void run() override
            {
                while (! threadShouldExit())
                    wait (250);
            }
        } idle;
        idle.startThread();
        juce::Thread::sleep (5 + (i * 37) % 200);
        const auto start = Clock::now();
        idle.signalThreadShouldExit();
        idle.notify();
        idle.waitForThreadToExit (-1);
        joinSamples.push_back (micros (Clock::now() - start) / 1000.0);
    }
    const auto joinFigures = summarise (joinSamples, 0);
    std::printf ("%-28s n=%-6d p50=%9.1f ms  p99=%9.1f ms  max=%9.1f ms\n", "woken thread joined (ref.)", stops, joinFigures.p50,
                 joinFigures.p99, joinFigures.max);
    std::printf ("goal: stop() well inside the program's 100 ms from SIGTERM to exit: %s\n", stopFigures.p99 < 50.0 ? "met" : "missed");
    printMachineLoad();
    return 0;
}
