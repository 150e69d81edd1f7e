/*
 * Plays the device's end of the loopback protocol: JSON commands over TCP or UDP, and a lease
 * exchange on its own pair of ports. open binds the two reply sockets, so it comes before the UDP
 * and lease calls. commandText completes a command, and sendTcp or sendUdp sends it and blocks
 * until a reply or the timeout. Once startHeartbeats has run, a second thread calls sendLease too:
 * leaseLock keeps the lease socket to one thread at a time, and the atomic released flag carries
 * the last lease reply's verdict between the threads.
 */
#include "standins/device/device-client.h"

#include "bridge/bridge-packets.h"
#include "core/joinable-thread.h"
#include "core/plain-text.h"
#include "records/bridge-json.h"

#include <cstring>
#include <string>

namespace device
{
namespace
{
juce::String replyJsonOf (const std::vector<char>& datagram)
{
    auto text = vexmora::bridge::extractJsonFromPacket (datagram.data(), static_cast<int> (datagram.size()));
    return text.startsWith ("j:") ? text.substring (2) : text;
}

// False covers a timeout, a wait error and an empty or failed read alike, so callers keep their
// own deadline to tell when to give up. The datagram holds received bytes only after true.
bool receiveOne (vexmora::platform::loopback::UdpSocket& socket, int waitMs, std::vector<char>& datagram)
{
    if (socket.waitReadable (waitMs) != vexmora::platform::loopback::WaitResult::ready)
        return false;
    // The read writes straight into the vector, so it is grown to the largest datagram first and
    // cut to the received size afterwards; without the cut a parser would run on into leftover
    // bytes.
    datagram.resize (vexmora::bridge::maxDatagramBytes);
    const int size = socket.receive (datagram.data(), datagram.size());
    if (size <= 0)
        return false;
    datagram.resize (static_cast<size_t> (size));
    return true;
}
} // namespace

class Client::HeartbeatThread : public vexmora::core::JoinableThread
{
public:
    explicit HeartbeatThread (Client& c) : vexmora::core::JoinableThread ("vexmora-device heartbeat"), client (c) {}
    // Joined here and not later, because work() is this class's override and uses its client
    // reference.
    ~HeartbeatThread() override { join(); }

    void work() override
    {
        while (! threadShouldExit())
        {
            // Waiting comes first: the claim has just been answered, so the first renewal is due
            // one interval later. The exit flag is read again after the wait so that no heartbeat
            // follows a stop.
            wait (client.opts.heartbeatMs);
            if (threadShouldExit())
                break;
            // The thread stays alive after a release. A later lease reply without "released"
            // clears the flag in takeLeaseReply, and renewals resume on the same thread.
            if (client.released.load())
                continue; // nothing to renew until a claim is accepted again
            juce::String reply, error;
            if (! client.sendLease ("heartbeat", reply, error) && client.print)
                client.print ("error", "heartbeat: " + error);
        }
    }

private:
    Client& client;
};

// A base of 48000 gives command 48000, reply 48001, lease 48003 and lease reply 48004. The highest
// base accepted is 65531, whose last port is 65535.
bool applyPortBase (Options& options, const juce::String& base)
{
    const auto text = vexmora::core::text::trimmed (base);
    const auto port = text.getIntValue();
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 5 || port < 1024 || port > 65535 - 4)
        return false;
    options.commandPort = port;
    options.replyPort = port + 1;
    options.leasePort = port + 3;
    options.leaseReplyPort = port + 4;
    return true;
}

Client::Client (Options options, Printer printer) : opts (std::move (options)), print (std::move (printer))
{
    if (opts.lifecycleId.isEmpty())
        opts.lifecycleId = "device-" + juce::Uuid().toString();
}

Client::~Client() { stopHeartbeats(); }

bool Client::bindReplySocket (vexmora::platform::loopback::UdpSocket& socket, int port, const char* what, juce::String& error)
{
    juce::String detail;
    if (socket.bind (port, detail))
        return true;
    // Only an address in use leads to the retry; other bind errors fail at once. Port 0 already
    // means any free port, so trying it again would gain nothing.
    if (port != 0 && opts.freeReplyPortsWhenTaken && vexmora::platform::loopback::isAddressInUseError (detail)
        && socket.bind (0, detail))
    {
        notes.add (juce::String (what) + " " + juce::String (port) + " is taken (another vexmora-device?); using "
                   + juce::String (socket.boundPort()) + " instead");
        return true;
    }
    error = "could not bind the " + juce::String (what) + " " + juce::String (port) + ": " + detail;
    return false;
}

bool Client::open (juce::String& error)
{
    notes.clear();
    return bindReplySocket (replySocket, opts.replyPort, "reply port", error)
           && bindReplySocket (leaseSocket, opts.leaseReplyPort, "lease reply port", error);
}

// The port really bound, which differs from the option after a request for port 0 or a fallback.
// Packets must carry this one or replies go elsewhere.
int Client::replyPort() const { return replySocket.boundPort(); }
int Client::leaseReplyPort() const { return leaseSocket.boundPort(); }

// Members already present win, so a caller can override any field, as device-main does with
// "lifecycleId" to answer as another device. Text that is not a JSON object is replaced by an
// empty one.
juce::String Client::commandText (const juce::String& cmd, const juce::String& members)
{
    auto parsed = vexmora::records::parseJsonBounded (members.isEmpty() ? juce::String ("{}") : members);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
    {
        parsed = juce::var (new juce::DynamicObject());
        object = parsed.getDynamicObject();
    }
    const auto setIfAbsent = [object] (const char* key, const juce::var& value) {
        if (! object->hasProperty (key))
            object->setProperty (key, value);
    };
    setIfAbsent ("v", 1);
    // Unique across device runs, as Live's device ids are: the program remembers finished ids.
    static const juce::String run = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16).substring (0, 8);
    // Ids run like dev-3f09a1c2-1, dev-3f09a1c2-2. The counter advances even when members bring
    // their own id, since the value is built before the check.
    setIfAbsent ("id", "dev-" + run + "-" + juce::String (nextId++));
    if (cmd.isNotEmpty())
        setIfAbsent ("cmd", cmd);
    setIfAbsent ("runtimeId", "vexmora.runtime");
    setIfAbsent ("launcherId", "vexmora.m4l.launcher");
    setIfAbsent ("lifecycleId", opts.lifecycleId);
    if (opts.runtimeLifecycleId.isNotEmpty())
        setIfAbsent ("runtimeLifecycleId", opts.runtimeLifecycleId);
    // Written on one line because sendTcp ends a command with a line feed; a line break inside
    // would split it.
    return juce::JSON::toString (parsed, true);
}

bool Client::sendTcp (const juce::String& text, juce::String& reply, juce::String& error)
{
    vexmora::platform::loopback::TcpConnection connection;
    if (! connection.connect (opts.commandPort, opts.timeoutMs, error))
        return false;
    const auto line = text + "\n";
    const char* utf8 = line.toRawUTF8();
    if (! connection.writeAll (utf8, std::strlen (utf8), opts.timeoutMs))
    {
        error = "could not send the command";
        return false;
    }

    std::string bytes;
    char buffer[4096];
    // One deadline covers the whole reply, so a peer that sends a few bytes at a time cannot
    // stretch the wait. Connecting and writing have been given the same timeout separately.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (opts.timeoutMs);
    while (bytes.find ('\n') == std::string::npos)
    {
        const int left = vexmora::platform::loopback::millisecondsUntil (deadline, juce::Time::getMillisecondCounter());
        if (left == 0)
        {
            error = "no reply within " + juce::String (opts.timeoutMs) + " ms";
            return false;
        }
        const auto wait = connection.waitReadable (left);
        if (wait == vexmora::platform::loopback::WaitResult::error)
            break;
        if (wait == vexmora::platform::loopback::WaitResult::timeout)
            continue;
        // -2 is taken as nothing to read yet and waits again; zero and other negative counts end
        // the loop, and the bytes gathered so far choose the error text below.
        const int count = connection.read (buffer, sizeof (buffer));
        if (count == -2)
            continue;
        if (count <= 0)
            break;
        bytes.append (buffer, static_cast<size_t> (count));
    }

    const auto end = bytes.find ('\n');
    if (end == std::string::npos)
    {
        error = bytes.empty() ? "the connection closed without a reply" : "the reply had no line end";
        return false;
    }
    reply = vexmora::bridge::decodeUtf8Lossy (bytes.data(), end);
    if (print)
        print ("tcp", reply);
    return true;
}

bool Client::sendUdp (const juce::String& text, juce::String& reply, juce::String& error)
{
    // Replies come back to this device's reply socket, which is also the sending socket.
    auto parsed = vexmora::records::parseJsonBounded (text);
    juce::String id;
    // Text that is no JSON object goes out unchanged with an empty id, and then the first reply
    // that is not a push is accepted.
    juce::String payload = text;
    if (auto* object = parsed.getDynamicObject())
    {
        id = object->getProperty ("id").toString();
        if (! object->hasProperty ("replyPort"))
        {
            object->setProperty ("replyPort", replyPort());
            payload = juce::JSON::toString (parsed, true);
        }
    }

    std::vector<char> datagram;
    if (opts.osc)
        datagram = vexmora::bridge::buildOscMessage ("/cmd", payload);
    else
    {
        const char* utf8 = payload.toRawUTF8();
        datagram.assign (utf8, utf8 + std::strlen (utf8));
    }
    if (! replySocket.sendTo (opts.commandPort, datagram.data(), datagram.size(), error))
        return false;
    return awaitUdpReply (id, reply, error);
}

// Pushes and replies to other ids are printed and passed over without extending the deadline.
// After a timeout on id 1, its late reply is skipped while id 2 is awaited.
bool Client::awaitUdpReply (const juce::String& id, juce::String& reply, juce::String& error)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (opts.timeoutMs);
    std::vector<char> datagram;
    for (;;)
    {
        const int left = vexmora::platform::loopback::millisecondsUntil (deadline, juce::Time::getMillisecondCounter());
        if (left == 0)
        {
            error = "no reply within " + juce::String (opts.timeoutMs) + " ms";
            return false;
        }
        if (! receiveOne (replySocket, left, datagram))
            continue;

        const auto json = replyJsonOf (datagram);
        const auto parsed = vexmora::records::parseJsonBounded (json);
        const bool isPush = static_cast<bool> (parsed["push"]);
        if (print)
            print (isPush ? "push" : "udp", json);
        if (! isPush && (id.isEmpty() || parsed["id"].toString() == id))
        {
            reply = json;
            return true;
        }
    }
}

bool Client::ping (bool overUdp, juce::String& reply, juce::String& error)
{
    const auto text = commandText ("ping");
    if (! (overUdp ? sendUdp (text, reply, error) : sendTcp (text, reply, error)))
        return false;
    // Later commandText calls add this id. A reply without one leaves the earlier value in place.
    const auto lifecycle = vexmora::records::parseJsonBounded (reply)["runtimeLifecycleId"].toString();
    if (lifecycle.isNotEmpty())
        opts.runtimeLifecycleId = lifecycle;
    return true;
}

bool Client::sendLease (const juce::String& type, juce::String& reply, juce::String& error)
{
    // Held for the whole exchange, so a heartbeat, a claim and listen's lease read cannot take
    // each other's replies. The others may wait here for up to timeoutMs.
    const juce::ScopedLock sl (leaseLock);
    // JSON::toString quotes and escapes the owner id; type is inserted as it is, so callers pass
    // plain words.
    const auto packet = "{\"type\":\"" + type + "\",\"owner\":" + juce::JSON::toString (opts.lifecycleId)
                        + ",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"protocol\":1,\"replyPort\":"
                        + juce::String (leaseReplyPort()) + "}";
    const char* utf8 = packet.toRawUTF8();
    // As a device in Live does, it goes on only once the program has answered this packet: a
    // datagram can be lost, or its reply late past a busy program's first moments, so the packet
    // is sent again each renewal interval until one is answered. A reply to another device, or
    // the release of a program that stopped, answers nothing.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, opts.timeoutMs));
    const auto left = [end] { return vexmora::platform::loopback::millisecondsUntil (end, juce::Time::getMillisecondCounter()); };
    std::vector<char> datagram;
    for (;;)
    {
        if (! leaseSocket.sendTo (opts.leasePort, utf8, std::strlen (utf8), error))
            return false;
        const auto resendAt = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (1, opts.heartbeatMs));
        // The wait ends at the resend time or the overall end, whichever is nearer. With 1000 ms
        // and 30000 ms, an unrelated datagram after 400 ms leaves 600 ms until the next send.
        while (receiveOne (leaseSocket, juce::jmin (left(), vexmora::platform::loopback::millisecondsUntil (resendAt, juce::Time::getMillisecondCounter())), datagram))
        {
            const auto answer = takeLeaseReply (datagram);
            const auto parsed = vexmora::records::parseJsonBounded (answer);
            if (parsed["owner"].toString() == opts.lifecycleId && ! static_cast<bool> (parsed["released"]))
            {
                reply = answer;
                return true;
            }
        }
        if (left() <= 0)
        {
            error = "no lease reply within " + juce::String (opts.timeoutMs) + " ms";
            return false;
        }
    }
}

// Lease replies are multi-line JSON: printed on one line. Whether it released the lease is kept.
juce::String Client::takeLeaseReply (const std::vector<char>& datagram)
{
    const auto json = vexmora::bridge::extractJsonFromPacket (datagram.data(), static_cast<int> (datagram.size()));
    const auto parsed = vexmora::records::parseJsonBounded (json);
    // Only a JSON object changes the flag, and one without "released" clears it. Other text is
    // printed as received.
    if (parsed.isObject())
        released = static_cast<bool> (parsed["released"]);
    const auto line = parsed.isObject() ? juce::JSON::toString (parsed, true) : json;
    if (print)
        print ("lease", line);
    return line;
}

void Client::startHeartbeats()
{
    if (heartbeats == nullptr)
    {
        heartbeats = std::make_unique<HeartbeatThread> (*this);
        heartbeats->startThread();
    }
}

void Client::stopHeartbeats()
{
    if (heartbeats != nullptr)
    {
        // sendLease does not look at the exit flag, so a heartbeat under way runs to its reply or
        // timeout before the thread can end.
        heartbeats->join();
        heartbeats.reset();
    }
}

void Client::listen (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, milliseconds));
    std::vector<char> datagram;
    while (! released.load() && vexmora::platform::loopback::millisecondsUntil (end, juce::Time::getMillisecondCounter()) > 0)
    {
        // Waiting 20 ms here and not at all on the lease socket lets one loop serve both. The lock
        // below is taken for that short read only, which gives the heartbeat thread its turn.
        if (receiveOne (replySocket, 20, datagram) && print)
        {
            const auto json = replyJsonOf (datagram);
            print (static_cast<bool> (vexmora::records::parseJsonBounded (json)["push"]) ? "push" : "udp", json);
        }
        const juce::ScopedLock sl (leaseLock);
        if (receiveOne (leaseSocket, 0, datagram))
            takeLeaseReply (datagram);
    }
}
} // namespace device
