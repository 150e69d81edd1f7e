#include "bridge/device-lease.h"
#include "bridge/bridge-packets.h"
#include "bridge/live-bridge-server.h"
#include "bridge-test-support.h"
#include "platform/loopback-socket.h"
#include "support/built-program.h"
#include "support/child-program.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using bridgetest::QueuedExecutor;

namespace
{
// The lease and the bridge wired as the main window wires them, on free ports, driven by the
// stand-in device program.
struct DeviceProgramFixture : ::testing::Test
{
    DeviceProgramFixture()
    {
        vexmora::bridge::DeviceLease::Options leaseOptions;
        leaseOptions.listenPort = 0;
        leaseOptions.waitMs = 20;
        leaseOptions.executor = posted.executor();
        // The lease's clock stands still: a device keeps the lease however slowly a busy machine
        // runs the programs (how a lease lapses is tested with a clock moved by hand).
        leaseOptions.clock = clock.clock();
        lease = std::make_unique<vexmora::bridge::DeviceLease> (leaseOptions);

        vexmora::bridge::Transport::Options options;
        options.commandPort = 0;
        options.waitMs = 20;
        options.executor = posted.executor();
        server.setTransportOptions (options);
        handler.lease = [this] (const juce::String& id, juce::String& message) { return lease->validate (id, message); };
        server.setHandler (handler);

        lease->start();
        server.start();
    }

    ~DeviceProgramFixture() override
    {
        lease->stop();
        server.stop();
    }

    void SetUp() override
    {
        ASSERT_TRUE (program().existsAsFile()) << program().getFullPathName();
        ASSERT_TRUE (bridgetest::eventually ([this] {
            return lease->boundPort() > 0 && server.boundTcpPort() > 0 && server.boundUdpPort() > 0;
        }));
    }

    static juce::File program() { return vexmora::test::builtBinary ("vexmora-device"); }

    // A generous reply limit: these tests are not about how long the device waits.
    juce::StringArray arguments (const juce::String& lifecycleId, bool udp) const
    {
        juce::StringArray args { program().getFullPathName(), "--command-port",
                                 juce::String (udp ? server.boundUdpPort() : server.boundTcpPort()),
                                 "--reply-port", "0", "--lease-port", juce::String (lease->boundPort()),
                                 "--lease-reply-port", "0", "--lifecycle-id", lifecycleId, "--timeout-ms", "30000" };
        if (udp)
            args.add ("--osc");
        return args;
    }

    juce::String run (juce::StringArray args, const juce::StringArray& actions, int* exitCode = nullptr)
    {
        args.addArray (actions);
        const auto run = vexmora::test::runToEndWithOutput (args, vexmora::test::generousWaitMs);
        EXPECT_TRUE (run.exited) << run.output;
        if (exitCode != nullptr)
            *exitCode = run.exitCode;
        return run.output;
    }

    static juce::var lineOf (const juce::String& output, const juce::String& prefix, int occurrence = 0)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (prefix) && occurrence-- == 0)
                return juce::JSON::parse (line.fromFirstOccurrenceOf (": ", false, false));
        return {};
    }

    QueuedExecutor posted;
    bridgetest::FakeClock clock;
    std::unique_ptr<vexmora::bridge::DeviceLease> lease;
    bridgetest::TestHandler handler;
    vexmora::bridge::LiveBridgeServer server;
};

TEST_F (DeviceProgramFixture, ClaimsPingsAndSendsOverTcpAndOscUdp)
{
    for (const bool udp : { false, true })
    {
        SCOPED_TRACE (udp ? "UDP" : "TCP");
        int exitCode = -1;
        const auto output = run (arguments ("device-A", udp), { "claim", "ping", "send", "getSession", "release" }, &exitCode);
        EXPECT_EQ (exitCode, 0) << output;

        const auto claim = lineOf (output, "lease: ");
        EXPECT_TRUE (static_cast<bool> (claim["accepted"])) << output;
        EXPECT_EQ (claim["authoritativeOwner"].toString(), "device-A");

        const juce::String kind = udp ? "udp: " : "tcp: ";
        const auto ping = lineOf (output, kind, 0);
        EXPECT_TRUE (static_cast<bool> (ping["ok"])) << output;
        EXPECT_EQ (ping["runtimeConnection"].toString(), "ready");
        const auto session = lineOf (output, kind, 1);
        EXPECT_TRUE (static_cast<bool> (session["ok"])) << output;
        EXPECT_EQ (session["cmd"].toString(), "getSession");
        EXPECT_TRUE (output.contains ("released: heartbeats stopped"));
    }
    EXPECT_EQ (lease->snapshot().owner, "device-A");
}

TEST_F (DeviceProgramFixture, ASecondDeviceIsRefusedAndTheOwnerHearsTheRelease)
{
    // The owner holds the lease through the whole scenario, as the device in Live does, and
    // listens until it hears the release (its listening time is only a bound).
    auto args = arguments ("device-A", false);
    args.addArray ({ "claim", "listen", "60" });
    vexmora::test::ChildProgram owner; // killed with the test when still running
    ASSERT_TRUE (owner.start (args));
    // Its output as far as the first lease reply's whole line.
    std::string output;
    ASSERT_TRUE (bridgetest::eventually ([&] {
        output = owner.output().toStdString();
        const auto reply = output.find ("\nlease: ");
        return (reply != std::string::npos && output.find ('\n', reply + 1) != std::string::npos) || ! owner.isRunning();
    },
                                         vexmora::test::generousWaitMs))
        << output;
    ASSERT_TRUE (static_cast<bool> (lineOf (output, "lease: ")["accepted"])) << output;

    int exitCode = -1;
    const auto refused = run (arguments ("device-B", false), { "claim", "ping" }, &exitCode);
    EXPECT_EQ (exitCode, 1) << refused;
    EXPECT_EQ (lineOf (refused, "lease: ")["message"].toString(), "Another Vexmora device in Live is connected. Remove it, then try again in a few seconds.");
    const auto ping = lineOf (refused, "tcp: ");
    EXPECT_EQ (ping["state"].toString(), "lease-error");
    EXPECT_EQ (ping["error"].toString(), "Another Vexmora device in Live is connected. Remove it, then try again in a few seconds.");

    // The program stops its lease: the owner is told the lease was released, and stops listening.
    lease->stop();
    const int ownerEnd = owner.waitForExit (60000);
    output = owner.output().toStdString();
    EXPECT_NE (ownerEnd, -2) << output;
    EXPECT_EQ (ownerEnd, 0) << output;
    int releasedReplies = 0;
    for (int i = 0; lineOf (output, "lease: ", i).isObject(); ++i)
    {
        const auto reply = lineOf (output, "lease: ", i);
        if (static_cast<bool> (reply["released"]))
        {
            ++releasedReplies;
            EXPECT_EQ (reply["message"].toString(), "Vexmora runtime stopped normally.");
            EXPECT_EQ (reply["owner"].toString(), "device-A");
        }
    }
    EXPECT_EQ (releasedReplies, 1) << output;
}
} // namespace

namespace
{
// A lease datagram can be lost, or a busy program's reply can come late: the device sends its
// claim again each renewal interval until one is answered, then renews, as Live's device does.
// Nor does it go on before the program has answered its own claim: a reply that answers another
// device, or a stopped program's release that reaches its port, is no answer. Here the first
// claim reaches a relay that holds it back and sends the device what the case names; the relay
// passes the claim sent again on to the lease.
TEST_F (DeviceProgramFixture, AClaimIsSentAgainUntilTheLeaseItselfAnswersIt)
{
    const auto reply = [] (const char* owner, bool released) {
        return vexmora::bridge::buildOscMessage ("/align-lease-response", juce::String (R"({"type":"lease","accepted":)") + (released ? "false" : "true")
                                                                              + R"(,"rejected":false,"released":)" + (released ? "true" : "false")
                                                                              + R"(,"owner":")" + owner + R"(","message":""})");
    };
    const struct
    {
        const char* name;
        std::vector<std::vector<char>> toTheDevice;
    } cases[] = { { "leftUnanswered", {} }, { "answeredForAnotherDeviceAndReleased", { reply ("device-B", false), reply ("device-A", true) } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vexmora::platform::loopback::UdpSocket relay;
        juce::String error;
        ASSERT_TRUE (relay.bind (0, error)) << error;
        auto args = arguments ("device-A", false);
        args.set (args.indexOf ("--lease-port") + 1, juce::String (relay.boundPort()));
        args.addArray ({ "--heartbeat-ms", "300", "claim", "ping", "release" });
        vexmora::test::ChildProgram device;
        ASSERT_TRUE (device.start (args));

        const auto held = bridgetest::receiveDatagram (relay, vexmora::test::generousWaitMs);
        ASSERT_FALSE (held.empty()) << device.output();
        const int replyPort = (int) juce::JSON::parse (juce::String::fromUTF8 (held.data(), (int) held.size()))["replyPort"];
        for (const auto& notTheAnswer : c.toTheDevice)
            ASSERT_TRUE (relay.sendTo (replyPort, notTheAnswer.data(), notTheAnswer.size(), error)) << error;
        const auto again = bridgetest::receiveDatagram (relay, vexmora::test::generousWaitMs);
        ASSERT_EQ (again, held) << device.output();
        ASSERT_TRUE (relay.sendTo (lease->boundPort(), again.data(), again.size(), error)) << error;

        const auto output = device.outputAtEnd();
        EXPECT_EQ (device.waitForExit (0), 0) << output;
        const auto answer = lineOf (output, "lease: ", (int) c.toTheDevice.size());
        EXPECT_TRUE (static_cast<bool> (answer["accepted"])) << output;
        EXPECT_EQ (answer["authoritativeOwner"].toString(), "device-A") << output;
        EXPECT_EQ (lineOf (output, "tcp: ")["runtimeConnection"].toString(), "ready") << output;
        EXPECT_FALSE (output.contains ("lease-error")) << output;
        EXPECT_EQ (lease->snapshot().owner, "device-A");
    }
}
} // namespace

namespace
{
// A Set whose folder is named in scripts outside any ANSI code page (an emoji, CJK extension B, a
// combining mark, right-to-left text) reaches the device whole through its command line.
TEST_F (DeviceProgramFixture, ASetInAFolderNamedInManyScriptsIsRead)
{
    vexmora::test::TempFolder temp;
    const auto folder = temp.path().getChildFile (juce::String (juce::CharPointer_UTF8 (
        "set \xf0\x9f\x8e\xa4 \xf0\xa0\x80\x8b e\xcc\x81 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d")));
    ASSERT_TRUE (folder.createDirectory());
    const auto set = folder.getChildFile ("set.json");
    ASSERT_TRUE (set.replaceWithText (R"({"sessionId":"s1","clips":[]})"));

    int exitCode = -1;
    const auto output = run (arguments ("device-A", false), { "set", set.getFullPathName() }, &exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (juce::StringArray::fromLines (output).contains ("set: " + set.getFullPathName())) << output;
}
} // namespace
