/*
 * Drives the lease that lets one device in Live hold the connection, from its packet rules to the
 * real UDP socket it answers on. Most tests feed packets straight to handlePacket, set a fake
 * clock and call timerCallback by hand, so stages change without waiting; work meant for the
 * message thread sits in a queue until the test runs it. The socket tests start the lease, wait
 * for its bound port, then exchange OSC datagrams with a second socket. The last tests cover the
 * bounded log file and the loopback socket helpers by themselves.
 */
#include "bridge/bridge-packets.h"
#include "bridge/device-lease.h"
#include "bridge-test-support.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using bridgetest::cannotReach;
using bridgetest::FakeClock;
using bridgetest::QueuedExecutor;
using Stage = vexmora::bridge::DeviceLease::Stage;

namespace
{

// The extra text is spliced in just before the closing brace, so it must be empty or begin with a
// comma. Nothing is escaped: a quote or backslash in an argument would end up raw in the JSON.
juce::String packet (const juce::String& type, const juce::String& owner, const juce::String& extra = {})
{
    return "{\"type\":\"" + type + "\",\"owner\":\"" + owner
           + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"protocol\":1" + extra + "}";
}

// The lease borrows the clock and the queue, so both are declared before it and outlive it. The
// destructor stops the lease before members are torn down, because statusChanges, which the
// callback increments, is declared after the lease and goes first.
struct LeaseFixture : ::testing::Test
{
    LeaseFixture() { makeLease (vexmora::bridge::DeviceLease::defaultGraceSeconds); }

    // A fresh lease (stopping the one before) with the grace given.
    void makeLease (double graceSeconds)
    {
        // make_unique builds the new lease before the assignment destroys the old one, so for a
        // moment both exist. Stopping the old one first keeps two running leases from sharing the
        // clock and the queue.
        if (lease != nullptr)
            lease->stop();
        vexmora::bridge::DeviceLease::Options options;
        // Port 0 lets the system pick a free port, so test processes running side by side don't
        // collide. Tests that need the number ask boundPort after the start.
        options.listenPort = 0;
        options.clock = clock.clock();
        options.executor = posted.executor();
        options.waitMs = 20;
        options.graceSeconds = graceSeconds;
        lease = std::make_unique<vexmora::bridge::DeviceLease> (options);
        lease->setLogFile (logFile());
        // The counter belongs to the fixture, not to the lease. Resetting it here lets a test that
        // makes several leases check the same count for each of them.
        statusChanges = 0;
        lease->setOnStatusChanged ([this] { ++statusChanges; });
    }

    ~LeaseFixture() override { lease->stop(); }

    juce::File logFile() const { return (temp / "diagnostics").getChildFile ("vexmora-lease.log"); }

    vexmora::bridge::DeviceLease::PacketReply send (const juce::String& text)
    {
        const auto* utf8 = text.toRawUTF8();
        // The length comes from strlen, so a NUL inside the text would cut the packet short. The
        // pointer belongs to the caller's string, which stays alive for the whole call.
        return lease->handlePacket (utf8, static_cast<int> (std::strlen (utf8)));
    }

    vexmora::test::TempFolder temp;
    FakeClock clock;
    QueuedExecutor posted;
    std::unique_ptr<vexmora::bridge::DeviceLease> lease;
    std::atomic<int> statusChanges { 0 };
};

TEST_F (LeaseFixture, ClaimRefusalTakeoverAndRenewalFollowTheRule)
{
    ASSERT_TRUE (lease->start());

    // The rows share one lease, so each depends on those before it. With three seconds of grace,
    // the refusal at 5.4 shows that the owner's repeated claim at 2.5 renewed the lease: counted
    // from the heartbeat at 2.0 it would have lapsed at 5.0. At 6.0 the silence is 3.5 seconds, so
    // device-B takes over.
    const struct
    {
        double atSeconds;
        juce::String text;
        bool replied;
        bool accepted;
        juce::String message;
        juce::String authoritativeOwner;
        juce::String stage;
        // Counts owners, not packets: the renewals and refusals leave it at 1, and the takeover at
        // 6.0 makes it 2. It is checked for unanswered packets too, so a silent row can't change
        // the owner unnoticed.
        juce::int64 generation;
    } steps[] = {
        { 0.0, packet ("claim", "device-A"), true, true, "ALIGN device lease accepted.", "device-A", "loss-detection", 1 },
        { 1.0, packet ("claim", "device-B"), true, false, "Another Vexmora device in Live is connected. Remove it, then try again in a few seconds.", "device-A", "loss-detection", 1 },
        { 2.0, packet ("heartbeat", "device-A"), true, true, "ALIGN device lease renewed.", "device-A", "loss-detection", 1 },
        { 2.5, packet ("claim", "device-A"), true, true, "", "device-A", "loss-detection", 1 },
        { 5.4, packet ("claim", "device-B"), true, false, "Another Vexmora device in Live is connected. Remove it, then try again in a few seconds.", "device-A", "loss-detection", 1 },
        { 6.0, packet ("claim", "device-B"), true, true, "ALIGN device lease taken over after the former lease lapsed.", "device-B", "loss-detection", 2 },
        { 6.1, packet ("claim", ""), true, false, "ALIGN device lease request did not include an owner.", "device-B", "loss-detection", 2 },
        { 6.2, "{\"type\":\"claim\",\"owner\":\"x\",\"protocol\":2}", true, false, "Unsupported ALIGN lease protocol version.", "device-B", "loss-detection", 2 },
        { 6.2, "{\"type\":\"hello\",\"owner\":\"x\",\"protocol\":-1}", true, false, "Unsupported ALIGN lease protocol version.", "device-B", "loss-detection", 2 },
        { 6.2, "{\"type\":\"claim\",\"owner\":\"x\",\"protocol\":1e300}", true, false, "Unsupported ALIGN lease protocol version.", "device-B", "loss-detection", 2 },
        { 6.3, "{\"type\":\"release\",\"owner\":\"device-B\"}", false, false, "", "", "", 2 },
        { 6.3, "[1,2]", false, false, "", "", "", 2 },
        { 6.4, packet ("claim", "device-C").replace ("vexmora.m4l.launcher", "other.launcher"), true, false,
          "Unsupported Vexmora runtime identity. Install the current Vexmora.amxd.", "device-B", "loss-detection", 2 },
    };

    for (const auto& step : steps)
    {
        // The times in the table are offsets from 100 seconds, so the first claim does not fall on
        // clock time zero.
        clock.setSeconds (100.0 + step.atSeconds);
        const auto reply = send (step.text);
        SCOPED_TRACE (step.text);
        ASSERT_EQ (reply.send, step.replied);
        EXPECT_EQ (lease->snapshot().generation, step.generation);
        // An unanswered packet has no reply JSON to check, so the fields left empty in its row are
        // not compared.
        if (! step.replied)
            continue;

        const auto json = juce::JSON::parse (reply.json);
        EXPECT_EQ (static_cast<bool> (json["accepted"]), step.accepted);
        // Accepted and rejected are separate keys in the reply and must be opposites here.
        // Released stays false even for refusals, since it is kept for the reply sent at stop.
        EXPECT_EQ (static_cast<bool> (json["rejected"]), ! step.accepted);
        EXPECT_FALSE (static_cast<bool> (json["released"]));
        EXPECT_EQ (json["message"].toString(), step.message);
        EXPECT_EQ (json["authoritativeOwner"].toString(), step.authoritativeOwner);
        EXPECT_EQ (json["stage"].toString(), step.stage);
        // The id belongs to the running lease and not to its owner, so it is the same before and
        // after the takeover to device-B.
        EXPECT_EQ (json["leaseLifecycleId"].toString(), lease->getLeaseLifecycleId());
    }

    // Owner changes (A, then B) and the first stage change were reported, each once per change.
    EXPECT_EQ (statusChanges.load(), 2);
    // Accepted packets asked the message thread to re-arm the stage timer.
    EXPECT_GT (posted.runAll(), 0);
    EXPECT_TRUE (lease->isTimerRunning());
}

TEST_F (LeaseFixture, ReplyHasTheFixedKeyOrderAndLayout)
{
    ASSERT_TRUE (lease->start());
    const auto reply = send (packet ("claim", "device-A"));
    const juce::StringArray keys { "type", "accepted", "rejected", "released", "owner", "message", "runtimeId", "launcherId",
                                   "authoritativeOwner", "stage", "graceSeconds", "leaseLifecycleId", "leaseStartedAtMs" };
    // Starting at -1 lets the first key pass at index 0 or later. A missing key also gives -1,
    // which is not greater than the position before it, so one comparison catches both absence and
    // wrong order.
    int position = -1;
    for (const auto& key : keys)
    {
        // The quotes and the colon are part of the search, so a key is not found inside a longer
        // key or inside the message text.
        const int at = reply.json.indexOf ("\"" + key + "\":");
        EXPECT_GT (at, position) << key;
        position = at;
    }
    EXPECT_TRUE (reply.json.startsWith ("{\r\n  \"type\": \"lease\",\r\n")) << reply.json;
    // The grace is kept as a double but must be written as the whole number 3, without a decimal
    // point.
    EXPECT_TRUE (reply.json.contains ("\"graceSeconds\": 3,"));
    EXPECT_TRUE (lease->getLeaseLifecycleId().startsWith ("lease-"));
    // The prefix "lease-" takes 6 characters and the unique part 32, which makes 38.
    EXPECT_EQ (lease->getLeaseLifecycleId().length(), 6 + 32);
}

TEST_F (LeaseFixture, ReplyPortIsRangeChecked)
{
    ASSERT_TRUE (lease->start());
    // A port out of range or unreadable falls back to 47154 instead of failing the request. The
    // lower edge is included: 1024 is used as given, while 80 is not. 65536 is one more than a UDP
    // port can hold, and 1e300 must be caught before it is narrowed to an int.
    const struct
    {
        juce::String extra;
        int port;
    } cases[] = {
        { ",\"replyPort\":80", 47154 },
        { ",\"replyPort\":50000", 50000 },
        { "", 47154 },
        { ",\"replyPort\":65536", 47154 },
        { ",\"replyPort\":1024", 1024 },
        { ",\"replyPort\":1e300", 47154 },
        { ",\"replyPort\":\"nope\"", 47154 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (send (packet ("heartbeat", "device-A", c.extra)).port, c.port) << c.extra;
}

// The walk takes the grace given: the standard three seconds, or a test's longer one.
TEST_F (LeaseFixture, StagesWalkWithoutClaimsAndValidateRefusesThroughout)
{
    for (const double grace : { vexmora::bridge::DeviceLease::defaultGraceSeconds, 10.0 })
    {
        SCOPED_TRACE (grace);
        // The fixture already made a lease with the standard grace. A new one per round also
        // brings the status count back to zero, which the check after the walk relies on.
        makeLease (grace);
        clock.setSeconds (0.0);
        ASSERT_TRUE (lease->start());
        // Starting arms the timer for one whole grace: 3000 ms for the standard lease and 10000 ms
        // for the longer one.
        EXPECT_EQ (lease->getTimerInterval(), juce::roundToInt (grace * 1000.0));

        // Times are multiples of the grace, so the same walk fits both rounds. With a grace of 10
        // the callbacks come at 10, 20 and 30 seconds: the first ends the wait for a claim, the
        // second expires the lease and stops the timer, and the third finds nothing left to
        // change.
        const struct
        {
            double atGraces;
            Stage stage;
            bool timerRunning;
        } walk[] = { { 0.0, Stage::waitingForClaim, true },
                     { 1.0, Stage::reconnectGrace, true },
                     { 2.0, Stage::expired, false },
                     { 3.0, Stage::expired, false } };

        for (const auto& w : walk)
        {
            clock.setSeconds (w.atGraces * grace);
            // The timer runs on real time while the clock is fake, so the test calls the callback
            // itself once it has moved the clock. At time zero only the state left by the start is
            // checked.
            if (w.atGraces > 0.0)
                lease->timerCallback();
            EXPECT_EQ (lease->snapshot().stage, w.stage) << w.atGraces;
            EXPECT_EQ (lease->isTimerRunning(), w.timerRunning) << w.atGraces;
            juce::String error;
            // Nobody has claimed the lease, so even a well-formed owner is refused in each stage,
            // with the sentence for a device that can't be reached instead of the one about
            // another device.
            EXPECT_FALSE (lease->validate ("device-A", error));
            EXPECT_EQ (error, cannotReach);
        }
        // The two changes are waiting to grace and grace to expired. The fourth row stays expired
        // and must not report again.
        EXPECT_EQ (statusChanges.load(), 2);
        // An age of -1 means that no packet has been accepted yet, which keeps it apart from an
        // age of 0, a packet heard just now.
        EXPECT_EQ (lease->snapshot().ageSeconds, -1.0);
        // Expiry does not end the lease's service: a claim after the walk is still answered, and
        // its reply carries the grace this lease was made with.
        EXPECT_TRUE (send (packet ("claim", "device-A")).json.contains ("\"graceSeconds\": " + juce::String ((int) grace) + ","));
    }
}

// The refusal sentence depends on the stage. While device-A is present, device-B hears that
// another device is connected; once device-A has gone silent, device-B hears that the device can't
// be reached. The owner's own request is enough to bring the lease back, without a new claim.
TEST_F (LeaseFixture, SilentOwnerFallsIntoGraceAndIsRevivedByItsOwnRequest)
{
    clock.setSeconds (10.0);
    ASSERT_TRUE (lease->start());
    ASSERT_TRUE (send (packet ("claim", "device-A")).send);

    juce::String error;
    EXPECT_TRUE (lease->validate ("device-A", error));
    EXPECT_FALSE (lease->validate ("device-B", error));
    EXPECT_EQ (error, "Another Vexmora device in Live is connected. Remove it, then try again in a few seconds.");

    // An early timer call only re-arms for the rest of the three seconds.
    clock.setSeconds (11.0);
    lease->timerCallback();
    EXPECT_EQ (lease->snapshot().stage, Stage::lossDetection);
    // The claim came at 10 and the clock says 11, so 3000 - 1000 = 2000 ms remain. Arming a whole
    // grace again would notice the silence a second late.
    EXPECT_EQ (lease->getTimerInterval(), 2000);
    EXPECT_DOUBLE_EQ (lease->snapshot().ageSeconds, 1.0);

    // Exactly three seconds after the claim at 10. The limit is inclusive: the stage changes at
    // 3.0 seconds, not only beyond it.
    clock.setSeconds (13.0);
    lease->timerCallback();
    auto snap = lease->snapshot();
    EXPECT_EQ (snap.stage, Stage::reconnectGrace);
    EXPECT_FALSE (snap.present);

    // The other device asks first, while the lease is in grace. Had its refused request revived or
    // changed the lease, the owner's check that follows would start from a different state.
    EXPECT_FALSE (lease->validate ("device-B", error));
    EXPECT_EQ (error, cannotReach);
    EXPECT_TRUE (lease->validate ("device-A", error));
    snap = lease->snapshot();
    EXPECT_EQ (snap.stage, Stage::lossDetection);
    EXPECT_TRUE (snap.present);
    EXPECT_EQ (snap.owner, "device-A");

    // The revival asked for a re-arm through the message thread.
    EXPECT_GT (posted.runAll(), 0);
    // The interval is read only after the queue has run, because the re-arm takes effect there. It
    // is the full grace again, counted from the owner's request at 13.
    EXPECT_EQ (lease->getTimerInterval(), 3000);

    // An empty owner is refused even though the lease is held and present, so a request that
    // leaves its id out can't pass as the owner's.
    EXPECT_FALSE (lease->validate ({}, error));
    EXPECT_EQ (error, cannotReach);

    // The refusal of device-B was logged at 13, three seconds after the claim, which gives
    // age=3.0. Its present=0 shows that the line describes the lease before the owner's request
    // revived it.
    const auto log = logFile().loadFileAsString();
    EXPECT_TRUE (log.contains (" packet claim owner=device-A accepted: ALIGN device lease accepted.\r\n")) << log;
    EXPECT_TRUE (log.contains (" timer: stage=2 owner=device-A\r\n")) << log;
    EXPECT_TRUE (log.contains ("validate revived the owner's lease from its request")) << log;
    EXPECT_TRUE (log.contains ("validate refused: owner=device-A requested=device-B stage=2 present=0 heartbeat=1 age=3.0")) << log;
    EXPECT_TRUE (log.contains ("validate refused: request names no owner")) << log;
}

// Five equal heartbeats give two lines: the first takes the lease and is logged as accepted, the
// second as renewed, and the other three repeat the second and are left out. An owner is logged by
// its last 14 characters, so the common "m4l-lifecycle-" prefix disappears and the part that tells
// devices apart remains.
TEST_F (LeaseFixture, RepeatedHeartbeatsLogOneLineAndOwnersAreShortened)
{
    ASSERT_TRUE (lease->start());
    const juce::String longOwner ("m4l-lifecycle-0123456789abcdef");
    for (int i = 0; i < 5; ++i)
        send (packet ("heartbeat", longOwner));
    const auto lines = juce::StringArray::fromLines (logFile().loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 2) << logFile().loadFileAsString();
    EXPECT_TRUE (lines[0].endsWith (" packet heartbeat owner=23456789abcdef accepted: ALIGN device lease accepted."))
        << lines[0];
    EXPECT_TRUE (lines[1].endsWith ("owner=23456789abcdef accepted: ALIGN device lease renewed.")) << lines[1];
}

TEST_F (LeaseFixture, SocketRoundTripAndOneReleasedReplyAtStop)
{
    ASSERT_TRUE (lease->start());
    ASSERT_TRUE (bridgetest::eventually ([this] { return lease->boundPort() > 0; }));

    // Reuse is off: nobody else can bind the lease's port while it runs.
    {
        vexmora::platform::loopback::UdpSocket thief;
        juce::String error;
        EXPECT_FALSE (thief.bind (lease->boundPort(), error));
    }

    auto device = bridgetest::boundUdpSocket();
    // Replies go to the port named in the packet, so the device's own port must be part of the
    // claim. Without it the reply would go to the default port and the wait below would come back
    // empty.
    const auto claim = vexmora::bridge::buildOscMessage ("/lease", packet ("claim", "device-A", ",\"replyPort\":" + juce::String (device->boundPort())));
    juce::String error;
    ASSERT_TRUE (device->sendTo (lease->boundPort(), claim.data(), claim.size(), error)) << error;

    auto reply = bridgetest::receiveDatagram (*device);
    ASSERT_FALSE (reply.empty());
    // Building a string from the bare pointer stops at the first NUL, which leaves just the OSC
    // address at the front of the datagram.
    EXPECT_EQ (std::string (reply.data()), "/align-lease-response");
    auto json = juce::JSON::parse (vexmora::bridge::extractJsonFromPacket (reply.data(), static_cast<int> (reply.size())));
    EXPECT_TRUE (static_cast<bool> (json["accepted"]));

    // Integer OSC form: {} is an object without a type, so there is no reply.
    const std::string empty { '/', 'x', 0, 0, ',', 'i', 'i', 0, 0, 0, 0, 123, 0, 0, 0, 125 };
    // The sixteen bytes are the address "/x", the tags ",ii" and the integers 123 and 125, the
    // codes of the two braces. A reply to it would reach the device ahead of the release and fail
    // the checks below.
    ASSERT_TRUE (device->sendTo (lease->boundPort(), empty.data(), empty.size(), error));

    lease->stop();
    // The release was sent while stop ran. It waits in the device's socket buffer, so it can be
    // read after the lease has stopped.
    reply = bridgetest::receiveDatagram (*device, 2000);
    ASSERT_FALSE (reply.empty());
    json = juce::JSON::parse (vexmora::bridge::extractJsonFromPacket (reply.data(), static_cast<int> (reply.size())));
    EXPECT_TRUE (static_cast<bool> (json["released"]));
    EXPECT_FALSE (static_cast<bool> (json["accepted"]));
    EXPECT_FALSE (static_cast<bool> (json["rejected"]));
    EXPECT_EQ (json["owner"].toString(), "device-A");
    EXPECT_EQ (json["message"].toString(), "Vexmora runtime stopped normally.");
    // Exactly one: stop sent it before returning, so a second one would already be here.
    EXPECT_EQ (device->waitReadable (0), vexmora::platform::loopback::WaitResult::timeout);
    EXPECT_FALSE (lease->isTimerRunning());
}

// The device's heartbeats keep coming while the program stops: the release must be the last
// reply it hears, or a renewal after it would tell the device it still holds the lease.
TEST_F (LeaseFixture, TheReleaseIsTheLastReplyWhileHeartbeatsKeepComing)
{
    ASSERT_TRUE (lease->start());
    ASSERT_TRUE (bridgetest::eventually ([this] { return lease->boundPort() > 0; }));
    auto device = bridgetest::boundUdpSocket();
    const auto replyPort = ",\"replyPort\":" + juce::String (device->boundPort());
    const auto claim = vexmora::bridge::buildOscMessage ("/lease", packet ("claim", "device-A", replyPort));
    juce::String error;
    ASSERT_TRUE (device->sendTo (lease->boundPort(), claim.data(), claim.size(), error)) << error;
    // Taking the claim's reply here makes sure that device-A owns the lease before the threads
    // start, and keeps this reply out of the list and the count below.
    ASSERT_FALSE (bridgetest::receiveDatagram (*device).empty());

    // Heard as they come; the heartbeats keep only a few replies unheard, so that no reply (the
    // release least of all) is dropped by a full socket buffer on a busy machine.
    std::vector<juce::var> replies;
    std::atomic<bool> sending { true };
    std::atomic<int> sent { 0 }, heard { 0 };
    // From here until both joins nothing may return early: destroying a joinable std::thread ends
    // the process. That is why the wait below stores its result in flowing, which is asserted only
    // after the joins. Only this thread touches replies until it has been joined.
    std::thread hearing ([&] {
        // The loop ends at the first silence. While heartbeats are sent it allows two seconds for
        // a slow machine; afterwards 300 ms are enough to collect what is still on its way.
        for (auto reply = bridgetest::receiveDatagram (*device, 2000); ! reply.empty();
             reply = bridgetest::receiveDatagram (*device, sending.load() ? 2000 : 300))
        {
            replies.push_back (juce::JSON::parse (vexmora::bridge::extractJsonFromPacket (reply.data(), static_cast<int> (reply.size()))));
            ++heard;
        }
    });
    // The port is copied when the lambda is made, before the lease is stopped, so this thread
    // doesn't ask the lease for it while stop runs.
    std::thread heartbeats ([&, port = lease->boundPort()] {
        auto sender = bridgetest::boundUdpSocket();
        const auto heartbeat = vexmora::bridge::buildOscMessage ("/lease", packet ("heartbeat", "device-A", replyPort));
        juce::String sendError;
        while (sending.load())
        {
            // At most 16 heartbeats are unanswered at a time. Once the lease has stopped
            // answering, the difference stays at 16 and the thread only yields until sending is
            // cleared.
            if (sent.load() - heard.load() >= 16)
                std::this_thread::yield();
            else if (sender->sendTo (port, heartbeat.data(), heartbeat.size(), sendError))
                ++sent;
        }
    });
    // The 101st heartbeat can only go out when fewer than 16 are open, so at least 85 replies have
    // been heard by then and the stop falls into real traffic.
    const bool flowing = bridgetest::eventually ([&] { return sent.load() > 100; });
    lease->stop();
    // Cleared only after stop has returned, so heartbeats keep arriving during the whole stop. The
    // sender is joined first; the hearing thread then runs into its shorter silence and ends.
    sending = false;
    heartbeats.join();
    hearing.join();

    ASSERT_TRUE (flowing);
    ASSERT_FALSE (replies.empty());
    EXPECT_TRUE (static_cast<bool> (replies.back()["released"])) << juce::JSON::toString (replies.back());
    const auto released = std::count_if (replies.begin(), replies.end(), [] (const juce::var& r) { return static_cast<bool> (r["released"]); });
    EXPECT_EQ (released, 1);
}

// A second start on a running lease succeeds and changes nothing, and the kept id proves it. A
// start after a stop is a new run and gets a new id.
TEST_F (LeaseFixture, StopWithoutOwnerSendsNothingAndStartIsIdempotent)
{
    ASSERT_TRUE (lease->start());
    const auto firstId = lease->getLeaseLifecycleId();
    ASSERT_TRUE (lease->start());
    EXPECT_EQ (lease->getLeaseLifecycleId(), firstId);
    ASSERT_TRUE (bridgetest::eventually ([this] { return lease->boundPort() > 0; }));
    auto device = bridgetest::boundUdpSocket();
    lease->stop();
    EXPECT_EQ (device->waitReadable (0), vexmora::platform::loopback::WaitResult::timeout);
    EXPECT_FALSE (lease->isRunning());

    // A re-arm posted before the stop does nothing afterwards.
    posted.runAll();
    // Running the queue after the stop is the point here: a late re-arm that started the timer
    // again would leave it running on a stopped lease.
    EXPECT_FALSE (lease->isTimerRunning());

    ASSERT_TRUE (lease->start());
    EXPECT_NE (lease->getLeaseLifecycleId(), firstId);
}

TEST (DeviceLease, ReportsAPortItCannotBind)
{
    vexmora::platform::loopback::UdpSocket occupant;
    juce::String error;
    ASSERT_TRUE (occupant.bind (0, error));

    QueuedExecutor posted;
    vexmora::bridge::DeviceLease::Options options;
    // The port is fixed on purpose to the one the occupant holds, so the conflict is certain.
    options.listenPort = occupant.boundPort();
    options.executor = posted.executor();
    vexmora::bridge::DeviceLease lease (options);
    juce::WaitableEvent reported;
    juce::String reportedText;
    lease.setOnError ([&] (const juce::String& text) {
        reportedText = text;
        reported.signal();
    });
    // Start says so at once, with the port and that it is in use, and starts nothing.
    EXPECT_FALSE (lease.start());
    // The queue is not run in this test, so the error has to arrive without the executor's help.
    // Waiting for the event also makes the text safe to read if the callback ran on another
    // thread.
    ASSERT_TRUE (reported.wait (10000));
    const auto expected = "ALIGN device lease could not bind 127.0.0.1:" + juce::String (occupant.boundPort())
                          + ": the port is in use by another program.";
    EXPECT_EQ (reportedText, expected);
    EXPECT_EQ (lease.startFailure(), expected);
    EXPECT_FALSE (lease.isRunning());
    // Stopping after a failed start must be harmless, and the same lease must still be able to
    // start afterwards.
    lease.stop();

    // With the port free again, the second start binds it and clears the stored failure, so
    // startFailure speaks of the latest start only.
    occupant.close();
    EXPECT_TRUE (lease.start());
    EXPECT_EQ (lease.boundPort(), options.listenPort);
    EXPECT_TRUE (lease.startFailure().isEmpty());
    lease.stop();
}

TEST (BoundedLog, StartsANewFileOncePastItsLimitAndNeverWritesWithoutAFile)
{
    vexmora::test::TempFolder temp;
    const auto file = temp / "log.txt";
    vexmora::core::BoundedLogFile log (false, 4096);
    // A line logged without a file is dropped, not held back: if it were written once the file is
    // set, the line count below would be one higher than written.
    log.append ("dropped: no file yet");
    EXPECT_FALSE (file.exists());

    log.setFile (file);
    int written = 0;
    // The limit is checked when a line is added, not after. The line that carries the file past
    // 4096 bytes is still kept, and the next one starts the new file.
    while (file.getSize() <= 4096)
        log.append ("line " + juce::String (written++));
    // Every line so far is still there: nothing is lost before the limit is passed.
    EXPECT_EQ (juce::StringArray::fromLines (file.loadFileAsString().trim()).size(), written);

    log.append ("first of the new file");
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 1) << file.loadFileAsString();
    EXPECT_TRUE (lines[0].endsWith (" first of the new file")) << lines[0];
}

TEST (LoopbackSockets, AreCloseOnExecAndUdpPortsAreExclusive)
{
    vexmora::platform::loopback::UdpSocket first, second;
    juce::String error;
    ASSERT_TRUE (first.bind (0, error));
    EXPECT_FALSE (second.bind (first.boundPort(), error));
    EXPECT_TRUE (vexmora::platform::loopback::isCloseOnExec (first.rawHandle()));

    vexmora::platform::loopback::TcpListener listener;
    ASSERT_TRUE (listener.listen (0, error));
    EXPECT_TRUE (vexmora::platform::loopback::isCloseOnExec (listener.rawHandle()));
    vexmora::platform::loopback::TcpConnection client;
    // The connection completes before accept is called, because the system queues it for the
    // listener. That lets one thread play both ends.
    ASSERT_TRUE (client.connect (listener.boundPort(), 5000, error)) << error;
    EXPECT_TRUE (vexmora::platform::loopback::isCloseOnExec (client.rawHandle()));
    ASSERT_EQ (listener.waitForConnection (5000), vexmora::platform::loopback::WaitResult::ready);
    auto accepted = listener.accept();
    ASSERT_TRUE (accepted.isOpen());
    EXPECT_TRUE (vexmora::platform::loopback::isCloseOnExec (accepted.rawHandle()));
}
// A wakeup is a handle that can be waited on together with sockets, so another thread can end a
// wait that has no data to read. It stays ready until it is cleared.
TEST (LoopbackSockets, AWakeupEndsAWaitUntilCleared)
{
    namespace loopback = vexmora::platform::loopback;
    loopback::UdpSocket socket;
    juce::String error;
    ASSERT_TRUE (socket.bind (0, error));
    loopback::Wakeup wakeup;
    ASSERT_TRUE (wakeup.isOpen());
    EXPECT_TRUE (loopback::isCloseOnExec (wakeup.rawHandle()));
    // The flags in readable follow the order of this list: the socket first, the wakeup second.
    // That is why { 0, 1 } below means that the wakeup alone was ready.
    const std::vector<int> handles { socket.rawHandle(), wakeup.rawHandle() };
    std::vector<char> readable;

    EXPECT_EQ (loopback::waitAnyReadable (handles, readable, 0), loopback::WaitResult::timeout);
    // Woken twice from another thread before anyone looks: one ready wait, the wakeup's alone.
    std::thread ([&wakeup] { wakeup.wake(); wakeup.wake(); }).join();
    ASSERT_EQ (loopback::waitAnyReadable (handles, readable, 5000), loopback::WaitResult::ready);
    EXPECT_EQ (readable, (std::vector<char> { 0, 1 }));
    // Waiting doesn't consume the wakeup, so a second look still finds it ready. A single clear
    // then takes back both wakes.
    ASSERT_EQ (loopback::waitAnyReadable (handles, readable, 0), loopback::WaitResult::ready);
    wakeup.clear();
    EXPECT_EQ (loopback::waitAnyReadable (handles, readable, 0), loopback::WaitResult::timeout);
}

TEST (LoopbackSockets, DeadlinesHoldAcrossTheMillisecondCounterWrap)
{
    const struct
    {
        // The counter is 32 bits wide and starts again at zero. 0xFFFFFFF0 lies 16 ms before that
        // point, so a deadline of 9984 is 16 + 9984 = 10000 ms ahead, and one of 100 is 116 ms
        // ahead. Comparing the raw numbers would call both long past.
        juce::uint32 deadline, now;
        int left;
    } cases[] = {
        { 1400, 1000, 400 },
        { 1000, 1000, 0 },
        { 1000, 1400, 0 },
        // Set 10 s before the counter wraps: still 10 s ahead, not already passed.
        { 10000 - 16, 0xFFFFFFF0u, 10000 },
        { 100, 0xFFFFFFF0u, 116 },
        // Passed just after the wrap.
        { 0xFFFFFFF0u, 100, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::platform::loopback::millisecondsUntil (c.deadline, c.now), c.left) << c.deadline << " at " << c.now;
}
} // namespace
