// The real program as a child process on ports of its own, faced with local peers that stay
// silent, hold its ports or flood it. Each test runs its own instance (own lock, own ports), so
// these run in parallel and beside a running Vexmora.
#include "core/version.h"
#include "platform/loopback-socket.h"
#include "shell/repeated-line-gate.h"
#include "support/built-program.h"
#include "support/program-instance.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using vexmora::test::ProgramInstance;
using vexmora::test::ScopedHome;
using vexmora::test::TempFolder;
namespace loopback = vexmora::platform::loopback;

namespace
{
constexpr const char* deviceId = "hostile-test-device";

std::string pingLine (const juce::String& id)
{
    return ("{\"v\":1,\"id\":\"" + id + "\",\"cmd\":\"ping\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\","
                                        "\"lifecycleId\":\""
            + deviceId + "\"}\n")
        .toStdString();
}

// One command over its own connection: the reply line, empty when none came within the limit.
juce::String tcpCommand (int port, const std::string& line, int limitMs = 10000)
{
    loopback::TcpConnection client;
    juce::String error;
    if (! client.connect (port, limitMs, error) || ! client.writeAll (line.data(), line.size(), limitMs))
        return {};
    std::string received;
    char buffer[4096];
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (received.find ('\n') == std::string::npos)
    {
        const int left = loopback::millisecondsUntil (end, juce::Time::getMillisecondCounter());
        if (left == 0 || client.waitReadable (left) != loopback::WaitResult::ready)
            break;
        const int count = client.read (buffer, sizeof (buffer));
        if (count == 0 || count == -1)
            break;
        if (count > 0)
            received.append (buffer, (size_t) count);
    }
    return juce::String::fromUTF8 (received.data(), (int) received.size()).trim();
}

// The most lines a flood of the given kinds may leave in the log: the lines that are not about
// it, and for each kind in each window of the log's gate the flood lasted, the gate's burst and
// the count of the rest. A busy machine stretches a flood over more windows.
int floodLogBound (int otherLines, int kinds, juce::int64 floodMs)
{
    const vexmora::shell::RepeatedLineGate::Options gate;
    const int windows = 1 + (int) (floodMs / gate.windowMs);
    return otherLines + kinds * windows * (gate.burstLines + 1);
}

// The stand-in device claims the lease and keeps renewing it while the test runs.
// Holds the lease for as long as the test could take: ten thousand pings took four minutes in a
// sanitized run beside a second copy of the suite. Killed with the test.
struct ClaimingDevice
{
    explicit ClaimingDevice (int portBase)
    {
        const auto device = vexmora::test::builtBinary ("vexmora-device");
        process.start ({ device.getFullPathName(), "--command-port", juce::String (portBase), "--lease-port", juce::String (portBase + 3),
                         "--lease-reply-port", "0", "--reply-port", "0", "--lifecycle-id", deviceId, "claim", "sleep", "600" });
    }
    vexmora::test::ChildProgram process; // killed with the test
};

struct Instance
{
    Instance() : portBase (vexmora::test::findFreePortBase()) {}
    void start()
    {
        program.reset(); // a program still running holds the instance lock and the ports
        program = std::make_unique<ProgramInstance> (scratch.path(), portBase);
    }
    // Starts it and waits until it listens; false (with why in the test's output) otherwise.
    bool startListening()
    {
        program.reset();
        juce::String why;
        program = vexmora::test::startListening (scratch.path(), why);
        if (program == nullptr)
            ADD_FAILURE() << why;
        portBase = program != nullptr ? program->portBase() : 0;
        return program != nullptr;
    }

    // SIGTERM ends it with 0 and its log says it stopped; the log as it was left.
    juce::String quit()
    {
        program->terminate();
        EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), 0);
        const auto text = program->log();
        EXPECT_TRUE (text.contains ("Vexmora stopped."));
        EXPECT_FALSE (text.contains ("[BRIDGE-CONNECTION]")) << "something was taken for a lost connection";
        return text;
    }

    ScopedHome home;
    TempFolder scratch;
    int portBase;
    std::unique_ptr<ProgramInstance> program;
};
} // namespace

TEST (HostilePeers, SilentConnectionsDoNotDelayAPing)
{
    Instance vexmora;
    ASSERT_TRUE (vexmora.startListening());

    // A hundred peers that connect and say nothing (more than the connection limit).
    std::vector<loopback::TcpConnection> silent (100);
    juce::String error;
    for (auto& peer : silent)
        ASSERT_TRUE (peer.connect (vexmora.portBase, 5000, error)) << error;

    // Served one by one with a deadline each, these would hold a ping for many minutes.
    const auto reply = tcpCommand (vexmora.portBase, pingLine ("behind-silent-peers"), 5000);
    EXPECT_TRUE (reply.contains ("\"id\": \"behind-silent-peers\"")) << reply;

    vexmora.quit();
}

// A port held by another program: the start says which port and that it is in use, on standard
// error and in the log, claims nothing, and the program ends with 1.
TEST (HostilePeers, ATakenPortEndsTheProgramWithAClearMessage)
{
    struct Case
    {
        const char* name;
        int offset;
        bool tcp;
        const char* what;
    };
    for (const auto& c : { Case { "command port over TCP", 0, true, "TCP bridge" }, Case { "command port over UDP", 0, false, "UDP bridge" },
                           Case { "lease port", 3, false, "ALIGN device lease" } })
    {
        SCOPED_TRACE (c.name);
        Instance vexmora;
        ASSERT_NE (vexmora.portBase, 0);
        loopback::TcpListener tcpOccupant;
        loopback::UdpSocket udpOccupant;
        juce::String error;
        const int port = vexmora.portBase + c.offset;
        ASSERT_TRUE (c.tcp ? tcpOccupant.listen (port, error) : udpOccupant.bind (port, error)) << error;

        vexmora.start();
        EXPECT_EQ (vexmora.program->waitForExit (vexmora::test::generousWaitMs), 1);
        // The person starting it reads what to do; the log keeps which part and why.
        const auto said = vexmora.program->standardError();
        EXPECT_TRUE (said.contains ("Vexmora cannot start: another program is using port " + juce::String (port)
                                    + ", which Vexmora needs to talk to Live. Quit that program, or restart the computer, then start Vexmora again."))
            << said;
        EXPECT_FALSE (said.contains ("could not bind")) << said;
        const auto expected = juce::String (c.what) + " could not bind 127.0.0.1:" + juce::String (port)
                              + ": the port is in use by another program.";
        const auto log = vexmora.program->log();
        EXPECT_TRUE (log.contains (expected)) << log;
        EXPECT_FALSE (log.contains ("Live bridge listening"));
        // It started, then found it cannot serve the device, then stopped: in that order, and once.
        const int started = log.indexOf ("Vexmora " + juce::String (vexmora::core::versionText()) + " started");
        const int quits = log.indexOf ("Vexmora cannot reach the Live device and quits.");
        EXPECT_TRUE (started >= 0 && quits > started) << log;
        EXPECT_GT (log.indexOf ("Vexmora stopped."), quits) << log;
        EXPECT_FALSE (log.contains ("[DEVICE-LEASE]")) << log;
    }
}

// Garbage from a local peer is refused, counted in the log rather than written line by line,
// never taken for a lost connection; the program still answers and quits on SIGTERM.
TEST (HostilePeers, AFloodOfGarbageIsCountedAndNeverALostConnection)
{
    Instance vexmora;
    ASSERT_TRUE (vexmora.startListening());

    loopback::UdpSocket sender;
    juce::String error;
    const std::string junk (19, ' '); // nothing to answer
    // One first, seen refused: in the flood on a busy machine its lines may all be among those
    // that came faster than the log takes them (counted as dropped, as they should be).
    ASSERT_TRUE (sender.sendTo (vexmora.portBase, junk.data(), junk.size(), error)) << error;
    ASSERT_TRUE (vexmora.program->waitForLog ("UDP packet had no JSON (19 bytes).")) << vexmora.program->log();
    const auto floodStart = juce::Time::getCurrentTime();
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_FALSE (tcpCommand (vexmora.portBase, "{\"v\":1,\"cmd\":\n").isEmpty()); // answered "Invalid JSON."
        sender.sendTo (vexmora.portBase, junk.data(), junk.size(), error);
    }
    const auto reply = tcpCommand (vexmora.portBase, pingLine ("after-garbage"), 5000);
    EXPECT_TRUE (reply.contains ("\"id\": \"after-garbage\"")) << reply;

    const auto log = vexmora.quit();
    EXPECT_LE (juce::StringArray::fromLines (log).size(), floodLogBound (48, 2, (juce::Time::getCurrentTime() - floodStart).inMilliseconds()))
        << "every refusal was written:\n"
        << log.substring (0, 4000);
    EXPECT_TRUE (log.contains ("were counted, not logged.")) << log;
    EXPECT_TRUE (log.contains ("Refused a request: Invalid JSON."));
    EXPECT_TRUE (log.contains ("UDP packet had no JSON (19 bytes)."));
}

// Ten thousand pings from the device that owns the lease: the program keeps answering and
// still quits on SIGTERM, its log holding a count rather than ten thousand lines.
TEST (HostilePeers, AfterTenThousandPingsTheProgramAnswersAndQuits)
{
    Instance vexmora;
    ASSERT_TRUE (vexmora.startListening());
    ClaimingDevice device (vexmora.portBase);
    ASSERT_TRUE (vexmora.program->waitForLog ("owned by a Live device", 20000)) << vexmora.program->log();

    int answered = 0;
    const auto floodStart = juce::Time::getCurrentTime();
    for (int i = 0; i < 10000; ++i)
        if (tcpCommand (vexmora.portBase, pingLine ("p" + juce::String (i))).contains ("\"ok\": true"))
            ++answered;
    EXPECT_GT (answered, 9000) << "the device's lease claim did not hold";

    const auto reply = tcpCommand (vexmora.portBase, pingLine ("after-flood"), 5000);
    EXPECT_TRUE (reply.contains ("\"id\": \"after-flood\"")) << reply;
    const auto log = vexmora.quit();
    EXPECT_TRUE (log.contains ("ping from Live\" within")) << log.substring (0, 4000);
    EXPECT_LE (juce::StringArray::fromLines (log).size(), floodLogBound (188, 2, (juce::Time::getCurrentTime() - floodStart).inMilliseconds()))
        << log.substring (0, 4000);
}
