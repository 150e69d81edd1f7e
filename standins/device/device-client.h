#pragma once

#include "platform/loopback-socket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The stand-in device's side of the loopback protocol: commands over TCP or UDP (plain JSON or
// OSC-wrapped), the device lease on its own ports, and every reply and push it receives.
namespace device
{
struct Options
{
    int commandPort = 47150;
    int replyPort = 47151; // replies and pushes arrive here; 0 picks a free port
    int leasePort = 47153;
    int leaseReplyPort = 47154; // lease replies arrive here; 0 picks a free port
    // Longer than Vexmora may take over any answer (a Consolidate waits up to 15 s for its
    // message thread): a device that stops waiting first leaves work behind that it then never finishes.
    int timeoutMs = 30000;
    int heartbeatMs = 1000;
    bool osc = false; // wrap UDP commands in an OSC message (",s")
    // A reply port that another process holds (a second vexmora-device keeping the lease) is
    // replaced by a free one; pushes then reach the other process. Off when the port was asked for.
    bool freeReplyPortsWhenTaken = false;
    juce::String lifecycleId; // the device instance; empty: "device-" + a fresh id
    juce::String runtimeLifecycleId;
};

// Vexmora's layout from VEXMORA_PORT_BASE (command, device, panel, lease, lease reply from the
// base on), so a device run reaches a Vexmora started with the same environment. False, and the
// options unchanged, for an empty or invalid base.
bool applyPortBase (Options& options, const juce::String& base);

class Client
{
public:
    // Every reply, push and lease reply as it arrives: its kind ("tcp", "udp", "push",
    // "lease") and its JSON text.
    using Printer = std::function<void (const juce::String& kind, const juce::String& json)>;

    explicit Client (Options options, Printer printer = {});
    ~Client();

    bool open (juce::String& error);
    // What open had to change (a reply port that was taken), one line each; empty when nothing.
    const juce::StringArray& openNotes() const { return notes; }

    const Options& options() const { return opts; }
    int replyPort() const;
    int leaseReplyPort() const;

    // A command text: `members` (a JSON object text, may be empty) with "v", "id", the runtime
    // identities and the lifecycle ids added where absent.
    juce::String commandText (const juce::String& cmd, const juce::String& members = {});

    bool sendTcp (const juce::String& text, juce::String& reply, juce::String& error);
    bool sendUdp (const juce::String& text, juce::String& reply, juce::String& error);

    // Sends "ping" and learns the program's runtime lifecycle id from the reply.
    bool ping (bool overUdp, juce::String& reply, juce::String& error);

    // One lease packet ("claim" or "heartbeat") and its reply.
    bool sendLease (const juce::String& type, juce::String& reply, juce::String& error);

    // Heartbeats on a thread of their own until stopped; stopping is how the device lets go.
    void startHeartbeats();
    void stopHeartbeats();

    // Prints every datagram that arrives on the reply port and the lease reply port for the time
    // given, or until Vexmora says it released the lease: nothing more comes to a device then.
    void listen (int milliseconds);

private:
    class HeartbeatThread;

    bool awaitUdpReply (const juce::String& id, juce::String& reply, juce::String& error);
    bool bindReplySocket (vexmora::platform::loopback::UdpSocket& socket, int port, const char* what, juce::String& error);
    juce::String takeLeaseReply (const std::vector<char>& datagram);

    Options opts;
    Printer print;
    vexmora::platform::loopback::UdpSocket replySocket;
    vexmora::platform::loopback::UdpSocket leaseSocket;
    std::unique_ptr<HeartbeatThread> heartbeats;
    juce::CriticalSection leaseLock;
    std::atomic<int> nextId { 1 };
    std::atomic<bool> released { false }; // the last lease reply said the lease was released
    juce::StringArray notes;
};
} // namespace device
