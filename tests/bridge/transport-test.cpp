#include "bridge/bridge-packets.h"
#include "bridge/live-bridge-server.h"
#include "core/message-hop.h"
#include "bridge-test-support.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>

using bridgetest::QueuedExecutor;
using bridgetest::TestHandler;

namespace
{
// Sends the chunks as separate writes (pausing between them so they arrive as separate reads)
// and returns everything the server wrote before closing, or until the bound.
std::string tcpExchange (int port, const std::vector<std::string>& chunks, bool* closedByServer = nullptr)
{
    vexmora::platform::loopback::TcpConnection client;
    juce::String error;
    EXPECT_TRUE (client.connect (port, 5000, error)) << error;
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        EXPECT_TRUE (client.writeAll (chunks[i].data(), chunks[i].size(), 5000));
        if (i + 1 < chunks.size())
            juce::Thread::sleep (30);
    }

    std::string received;
    char buffer[4096];
    for (;;)
    {
        if (client.waitReadable (10000) != vexmora::platform::loopback::WaitResult::ready)
            break;
        const int count = client.read (buffer, sizeof (buffer));
        if (count == -2)
            continue;
        if (count <= 0)
        {
            if (closedByServer != nullptr)
                *closedByServer = count == 0;
            break;
        }
        received.append (buffer, static_cast<size_t> (count));
    }
    return received;
}

juce::var replyObject (const std::string& line)
{
    return juce::JSON::parse (juce::String::fromUTF8 (line.data(), static_cast<int> (line.size())));
}

// The JSON of a reply datagram ("/r", ",s", "j:" + json).
juce::var datagramObject (const std::vector<char>& datagram)
{
    const auto text = vexmora::bridge::extractJsonFromPacket (datagram.data(), static_cast<int> (datagram.size()));
    EXPECT_TRUE (text.startsWith ("j:")) << text;
    return juce::JSON::parse (text.substring (2));
}

struct TransportFixture : ::testing::Test
{
    TransportFixture()
    {
        device = bridgetest::boundUdpSocket();
        options.commandPort = 0;
        options.devicePort = device->boundPort();
        options.waitMs = 20;
        options.connectionDeadlineMs = 400;
        options.maxLineBytes = 4096;
        options.executor = posted.executor();
        server.setTransportOptions (options);
        server.setHandler (handler);
    }

    ~TransportFixture() override { server.stop(); }

    void startListening()
    {
        ASSERT_TRUE (server.start());
        ASSERT_TRUE (bridgetest::eventually ([this] { return server.boundTcpPort() > 0 && server.boundUdpPort() > 0; }));
    }

    std::string ping (const juce::String& id) const
    {
        return ("{\"v\":1,\"id\":\"" + id + "\",\"cmd\":\"ping\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\"}")
            .toStdString();
    }

    bool logged (const juce::String& fragment)
    {
        posted.runAll();
        return handler.logged (fragment);
    }

    std::unique_ptr<vexmora::platform::loopback::UdpSocket> device;
    vexmora::bridge::Transport::Options options;
    QueuedExecutor posted;
    TestHandler handler;
    vexmora::bridge::LiveBridgeServer server;
};

TEST_F (TransportFixture, TcpAnswersOneCommandPerConnection)
{
    startListening();
    const auto port = server.boundTcpPort();

    // A name whose two-byte character straddles the first 1024-byte read.
    std::string longId (1023 - std::string ("{\"v\":1,\"id\":\"").size(), 'a');
    const std::string nonAscii = "\xc3\xa9";
    const std::string boundaryCommand = ping (juce::String (longId) + juce::String::fromUTF8 ("\xc3\xa9z"));
    ASSERT_EQ (boundaryCommand.find (nonAscii), 1023u);

    const struct
    {
        const char* name;
        std::vector<std::string> chunks;
        juce::String expectedId; // empty: no reply at all
    } cases[] = {
        { "split over writes", { ping ("split").substr (0, 10), ping ("split").substr (10, 30), ping ("split").substr (40) + "\n" }, "split" },
        { "two commands in one write", { ping ("first") + "\n" + ping ("second") + "\n" }, "first" },
        { "blanks only", { "   \t \n" }, "" },
        { "character across the read boundary", { boundaryCommand.substr (0, 1024), boundaryCommand.substr (1024) + "\n" }, juce::String (longId) + juce::String::fromUTF8 ("\xc3\xa9z") },
        { "CR LF line end", { ping ("crlf") + "\r\n" }, "crlf" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool closed = false;
        const auto received = tcpExchange (port, c.chunks, &closed);
        EXPECT_TRUE (closed);
        if (c.expectedId.isEmpty())
        {
            EXPECT_TRUE (received.empty()) << received;
            continue;
        }
        ASSERT_FALSE (received.empty());
        EXPECT_EQ (received.back(), '\n');
        EXPECT_EQ (std::count (received.begin(), received.end(), '\n'), 1);
        const auto reply = replyObject (received);
        EXPECT_TRUE (static_cast<bool> (reply["ok"]));
        EXPECT_EQ (reply["id"].toString(), c.expectedId);
    }
}

TEST_F (TransportFixture, TcpPeersThatCloseStallOrFloodDoNotBlockOthers)
{
    startListening();
    const auto port = server.boundTcpPort();

    // A peer that closes without a line feed.
    {
        vexmora::platform::loopback::TcpConnection quitter;
        juce::String error;
        ASSERT_TRUE (quitter.connect (port, 5000, error));
        const std::string partial = ping ("never-finished");
        ASSERT_TRUE (quitter.writeAll (partial.data(), partial.size(), 5000));
    }
    EXPECT_EQ (replyObject (tcpExchange (port, { ping ("after-close") + "\n" }))["id"].toString(), "after-close");
    // Its end of file ended the connection at once, not its deadline.
    EXPECT_FALSE (logged ("sent no complete command"));

    // A silent peer delays nobody, and is closed for its own silence at its deadline.
    vexmora::platform::loopback::TcpConnection silent;
    juce::String error;
    ASSERT_TRUE (silent.connect (port, 5000, error));
    EXPECT_EQ (replyObject (tcpExchange (port, { ping ("after-silence") + "\n" }))["id"].toString(), "after-silence");
    EXPECT_TRUE (bridgetest::eventually ([this] { return logged ("TCP bridge closed a connection that sent no complete command within 400 ms."); }));

    // An over-long line is refused without a reply.
    bool closed = false;
    const auto flood = tcpExchange (port, { std::string (5000, 'x') }, &closed);
    EXPECT_TRUE (flood.empty());
    EXPECT_TRUE (closed);
    EXPECT_TRUE (logged ("TCP bridge refused a command longer than 4096 bytes."));
    EXPECT_EQ (replyObject (tcpExchange (port, { ping ("after-flood") + "\n" }))["id"].toString(), "after-flood");

    // None of this is a lost connection.
    posted.runAll();
    EXPECT_TRUE (handler.errorTexts().isEmpty());
}

// Many silent peers (more than the connection limit) cost a ping nothing: the one idle the
// longest makes room for each newcomer, and a peer still sending keeps its place.
TEST_F (TransportFixture, SilentPeersBeyondTheLimitDoNotDelayAPing)
{
    options.maxConnections = 8;
    options.connectionDeadlineMs = 60000; // only the limit closes anything here
    server.setTransportOptions (options);
    startListening();
    const auto port = server.boundTcpPort();

    std::vector<vexmora::platform::loopback::TcpConnection> silent (20);
    juce::String error;
    for (auto& peer : silent)
    {
        ASSERT_TRUE (peer.connect (port, 5000, error)) << error;
        juce::Thread::sleep (5); // accepted in this order
    }
    EXPECT_EQ (replyObject (tcpExchange (port, { ping ("among-silent") + "\n" }))["id"].toString(), "among-silent");

    // The first ones were closed to make room; the newest are still open.
    char byte = 0;
    ASSERT_EQ (silent.front().waitReadable (5000), vexmora::platform::loopback::WaitResult::ready);
    EXPECT_EQ (silent.front().read (&byte, 1), 0);
    EXPECT_EQ (silent.back().waitReadable (0), vexmora::platform::loopback::WaitResult::timeout);
    EXPECT_TRUE (logged ("TCP bridge has 8 open connections; closed the one idle the longest."));

    // A late line on a surviving connection is still answered.
    const auto late = ping ("late") + "\n";
    ASSERT_TRUE (silent.back().writeAll (late.data(), late.size(), 5000));
    std::string received;
    char buffer[1024];
    while (received.find ('\n') == std::string::npos && silent.back().waitReadable (5000) == vexmora::platform::loopback::WaitResult::ready)
    {
        const int count = silent.back().read (buffer, sizeof (buffer));
        if (count <= 0)
            break;
        received.append (buffer, (size_t) count);
    }
    EXPECT_EQ (replyObject (received)["id"].toString(), "late");
    posted.runAll();
    EXPECT_TRUE (handler.errorTexts().isEmpty());
}

// Commands that become complete while another runs are served one at a time, in the order
// their lines were completed, whatever order the connections were opened in.
TEST_F (TransportFixture, CompleteCommandsRunOneAtATimeInArrivalOrder)
{
    std::mutex orderLock;
    juce::StringArray order;
    juce::WaitableEvent release, firstRunning;
    std::atomic<int> running { 0 }, mostAtOnce { 0 };
    handler.action = [&] (const vexmora::records::CommandRequest& request, const vexmora::records::LiveSession&, vexmora::records::CommandResponse reply) {
        mostAtOnce = juce::jmax (mostAtOnce.load(), ++running);
        {
            const std::lock_guard<std::mutex> g (orderLock);
            order.add (request.id);
        }
        if (request.id == "first")
        {
            firstRunning.signal();
            release.wait (10000);
        }
        --running;
        reply.ok = true;
        return reply;
    };
    startListening();
    const auto port = server.boundTcpPort();
    const auto command = [this] (const juce::String& id) {
        return ("{\"v\":1,\"id\":\"" + id + "\",\"cmd\":\"reportStatus\",\"runtimeId\":\"vexmora.runtime\","
                                            "\"launcherId\":\"vexmora.m4l.launcher\",\"runtimeLifecycleId\":\""
                + server.getHelperLifecycleId() + "\"}\n")
            .toStdString();
    };

    std::string firstReply;
    std::thread first ([&] { firstReply = tcpExchange (port, { command ("first") }); });
    ASSERT_TRUE (firstRunning.wait (10000));

    // Opened first, completed last.
    vexmora::platform::loopback::TcpConnection early, middle, late;
    juce::String error;
    ASSERT_TRUE (early.connect (port, 5000, error));
    ASSERT_TRUE (middle.connect (port, 5000, error));
    ASSERT_TRUE (late.connect (port, 5000, error));
    const auto a = command ("a"), b = command ("b"), c = command ("c");
    ASSERT_TRUE (early.writeAll (a.data(), 10, 5000));
    ASSERT_TRUE (middle.writeAll (b.data(), b.size(), 5000));
    juce::Thread::sleep (50);
    ASSERT_TRUE (late.writeAll (c.data(), c.size(), 5000));
    juce::Thread::sleep (50);
    ASSERT_TRUE (early.writeAll (a.data() + 10, a.size() - 10, 5000));
    juce::Thread::sleep (50);
    release.signal();
    first.join();

    for (auto* peer : { &early, &middle, &late })
    {
        std::string received;
        char buffer[4096];
        while (received.find ('\n') == std::string::npos && peer->waitReadable (5000) == vexmora::platform::loopback::WaitResult::ready)
        {
            const int count = peer->read (buffer, sizeof (buffer));
            if (count <= 0)
                break;
            received.append (buffer, (size_t) count);
        }
        EXPECT_TRUE (static_cast<bool> (replyObject (received)["ok"])) << received;
    }
    EXPECT_TRUE (static_cast<bool> (replyObject (firstReply)["ok"]));
    const std::lock_guard<std::mutex> g (orderLock);
    EXPECT_EQ (order.joinIntoString (","), juce::String ("first,b,c,a"));
    EXPECT_EQ (mostAtOnce.load(), 1);
}

TEST_F (TransportFixture, UdpFindsTheCommandInEveryFormAndRepliesOnTheRightPorts)
{
    startListening();
    const auto port = server.boundUdpPort();

    std::string ints = std::string ("/cmd") + std::string (4, '\0');
    const auto json = ping ("ints");
    std::string tags = "," + std::string (json.size(), 'i');
    tags.push_back ('\0');
    while (tags.size() % 4 != 0)
        tags.push_back ('\0');
    ints += tags;
    for (const char ch : json)
        ints += std::string { 0, 0, 0, ch };

    const auto osc = vexmora::bridge::buildOscMessage ("/cmd", ping ("osc"));
    const struct
    {
        const char* name;
        std::string datagram;
        juce::String expectedId;
    } cases[] = {
        { "plain", ping ("plain"), "plain" },
        { "garbage around", "garbage " + ping ("wrapped") + " tail", "wrapped" },
        { "OSC string", std::string (osc.begin(), osc.end()), "osc" },
        { "OSC integers", ints, "ints" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        // Sent from the device's own socket: the reply goes to the device port only, once.
        ASSERT_TRUE (device->sendTo (port, c.datagram.data(), c.datagram.size(), error)) << error;
        const auto reply = bridgetest::receiveDatagram (*device);
        ASSERT_FALSE (reply.empty());
        EXPECT_EQ (std::string (reply.data(), 8), std::string ("/r\0\0,s\0\0", 8));
        EXPECT_EQ (datagramObject (reply)["id"].toString(), c.expectedId);
        EXPECT_EQ (device->waitReadable (50), vexmora::platform::loopback::WaitResult::timeout);
    }

    // From another port: answered on the device port and on the sender's port. With a usable
    // replyPort: on that port and the sender's; an out-of-range one falls back to the device port.
    auto sender = bridgetest::boundUdpSocket();
    auto replies = bridgetest::boundUdpSocket();
    const struct
    {
        const char* name;
        juce::String extra;
        vexmora::platform::loopback::UdpSocket* target;
    } routes[] = {
        { "no replyPort", "", device.get() },
        { "replyPort 0", ",\"replyPort\":0", device.get() },
        { "replyPort 80", ",\"replyPort\":80", device.get() },
        { "usable replyPort", ",\"replyPort\":" + juce::String (replies->boundPort()), replies.get() },
    };
    for (const auto& r : routes)
    {
        SCOPED_TRACE (r.name);
        auto text = juce::String (ping ("route")).dropLastCharacters (1) + r.extra + "}";
        juce::String error;
        ASSERT_TRUE (sender->sendTo (port, text.toRawUTF8(), text.getNumBytesAsUTF8(), error));
        EXPECT_FALSE (bridgetest::receiveDatagram (*r.target).empty());
        EXPECT_FALSE (bridgetest::receiveDatagram (*sender).empty());
    }
}

TEST_F (TransportFixture, UdpJunkIsLoggedAndTextWithoutBracesIsAnswered)
{
    startListening();
    const auto port = server.boundUdpPort();
    juce::String error;

    const std::string blank = " \t \n ";
    ASSERT_TRUE (device->sendTo (port, blank.data(), blank.size(), error));
    const std::string hello = "hello";
    ASSERT_TRUE (device->sendTo (port, hello.data(), hello.size(), error));

    // Datagrams are served in order, so the first reply is the one for "hello".
    const auto reply = bridgetest::receiveDatagram (*device);
    ASSERT_FALSE (reply.empty());
    EXPECT_EQ (datagramObject (reply)["error"].toString(), "Invalid JSON.");
    EXPECT_TRUE (logged ("UDP packet had no JSON (5 bytes)."));
    posted.runAll();
    EXPECT_TRUE (handler.errorTexts().isEmpty());

    // Reuse is off: no one else can bind the command port and take its packets.
    vexmora::platform::loopback::UdpSocket thief;
    EXPECT_FALSE (thief.bind (port, error));
}

TEST_F (TransportFixture, PushesAreFramedAndSentFromTheirOwnSocket)
{
    server.sendToDevice ({});
    EXPECT_EQ (device->waitReadable (50), vexmora::platform::loopback::WaitResult::timeout);

    server.sendToDevice ("{}");
    const auto push = bridgetest::receiveDatagram (*device);
    const std::string expected ("/r\0\0,s\0\0j:{}\0\0\0\0", 16);
    EXPECT_EQ (std::string (push.begin(), push.end()), expected);

    // A push too large for one datagram is logged, not silently lost.
    server.sendToDevice ("{\"pad\":\"" + juce::String::repeatedString ("x", 70000) + "\"}");
    EXPECT_EQ (device->waitReadable (50), vexmora::platform::loopback::WaitResult::timeout);
    EXPECT_TRUE (logged ("too large for one datagram"));
}

TEST_F (TransportFixture, StartStopAndBindFailures)
{
    // Two starts in a row before the workers bind: the first pair is joined, not deleted running.
    ASSERT_TRUE (server.start());
    ASSERT_TRUE (server.start());
    ASSERT_TRUE (bridgetest::eventually ([this] { return server.isListening() && server.boundUdpPort() > 0 && server.boundTcpPort() > 0; }));
    const auto id = server.getHelperLifecycleId();
    ASSERT_TRUE (server.start());
    EXPECT_EQ (server.getHelperLifecycleId(), id);

    server.stop();
    EXPECT_FALSE (server.isListening());
    EXPECT_EQ (server.getRuntimeSnapshot().connection, vexmora::bridge::ConnectionState::stopped);
    ASSERT_TRUE (server.start());
    EXPECT_NE (server.getHelperLifecycleId(), id);
    ASSERT_TRUE (bridgetest::eventually ([this] { return server.boundTcpPort() > 0; }));
    EXPECT_EQ (replyObject (tcpExchange (server.boundTcpPort(), { ping ("again") + "\n" }))["id"].toString(), "again");
    server.stop();

    // A taken port: start fails at once and says which port and that it is in use; nothing
    // listens on the other protocol either, and nothing reports the connection as ready.
    namespace loopback = vexmora::platform::loopback;
    struct Case
    {
        const char* name;
        bool tcpTaken, udpTaken;
    };
    for (const auto& c : { Case { "both taken", true, true }, Case { "TCP taken", true, false }, Case { "UDP taken", false, true } })
    {
        SCOPED_TRACE (c.name);
        handler.clearRecords();
        juce::String error;
        const int port = loopback::findFreePortRun (1);
        ASSERT_NE (port, 0);
        loopback::TcpListener tcpOccupant;
        loopback::UdpSocket udpOccupant;
        if (c.tcpTaken)
        {
            ASSERT_TRUE (tcpOccupant.listen (port, error)) << error;
        }
        if (c.udpTaken)
        {
            ASSERT_TRUE (udpOccupant.bind (port, error)) << error;
        }

        auto taken = options;
        taken.commandPort = port;
        server.setTransportOptions (taken);
        EXPECT_FALSE (server.start());
        EXPECT_FALSE (server.isListening());
        const auto tcpText = "TCP bridge could not bind 127.0.0.1:" + juce::String (port) + ": the port is in use by another program.";
        const auto udpText = "UDP bridge could not bind 127.0.0.1:" + juce::String (port) + ": the port is in use by another program.";
        EXPECT_EQ (server.startFailure().contains (tcpText), c.tcpTaken) << server.startFailure();
        EXPECT_EQ (server.startFailure().contains (udpText), c.udpTaken) << server.startFailure();
        EXPECT_NE (server.getRuntimeSnapshot().connection, vexmora::bridge::ConnectionState::ready);
        posted.runAll();
        EXPECT_TRUE (handler.errorTexts().isEmpty()); // returned to the caller, not posted twice

        // The free protocol was not left bound: its port can be taken.
        loopback::TcpListener probeTcp;
        loopback::UdpSocket probeUdp;
        if (! c.tcpTaken)
        {
            EXPECT_TRUE (probeTcp.listen (port, error)) << error;
        }
        if (! c.udpTaken)
        {
            EXPECT_TRUE (probeUdp.bind (port, error)) << error;
        }
    }
}
} // namespace

namespace
{
// A handler that waits on a message-thread job (as the ALIGN and EDIT commands do) while the
// message thread is busy elsewhere: stop wakes it at once instead of waiting out the job's limit.
TEST_F (TransportFixture, StopWakesAWorkerWaitingForAMessageThreadJob)
{
    auto ownerAlive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<bool> jobRan { false }, waiting { false };
    std::atomic<int> outcome { -1 };
    handler.action = [&] (const vexmora::records::CommandRequest&, const vexmora::records::LiveSession&, vexmora::records::CommandResponse reply) {
        waiting = true;
        outcome = static_cast<int> (vexmora::core::runCancellableMessageHop ([&jobRan] { jobRan = true; }, 60000, ownerAlive, server.servingFlag()));
        return reply;
    };
    startListening();
    const auto port = server.boundTcpPort();
    const auto command = ("{\"v\":1,\"id\":\"job\",\"cmd\":\"reportStatus\",\"runtimeId\":\"vexmora.runtime\","
                          "\"launcherId\":\"vexmora.m4l.launcher\",\"runtimeLifecycleId\":\""
                          + server.getHelperLifecycleId() + "\"}\n")
                             .toStdString();
    std::thread peer ([&] { tcpExchange (port, { command }); });
    ASSERT_TRUE (bridgetest::eventually ([&] { return waiting.load(); }));

    // This thread is the message thread and does not run the job: only stop can end the wait.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    server.stop();
    const auto stopMs = juce::Time::getMillisecondCounterHiRes() - started;
    peer.join();
    EXPECT_LT (stopMs, 30000.0) << "stop waited out the job's 60 s limit";
    EXPECT_EQ (outcome.load(), static_cast<int> (vexmora::core::MessageHopResult::TimedOutBeforeStart));

    // The job stays cancelled when the message thread gets to it later.
    vexmora::test::pumpUntil ([] { return false; }, 100);
    EXPECT_FALSE (jobRan.load());
}
} // namespace
