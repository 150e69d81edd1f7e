/*
 * Checks how DeviceConnection carries lease changes to the bridge's runtime snapshot, to its
 * listeners and to the host. A claim packet or a moved clock changes the lease, and the connection
 * then runs, either through the message queue or by a direct applyLeaseUpdate call. Listeners and
 * host append to one shared list of strings, so a single comparison covers content, order and
 * count. Time moves by hand, and the queue must be drained before a posted change can be seen.
 */
#include "workflow/device-connection.h"

#include "support/message-loop.h"

#include <gtest/gtest.h>

namespace
{
// What the host and the listeners were told, in order.
struct Recorder : vexmora::workflow::WorkflowHost
{
    void appendActivity (const vexmora::records::ActivityEntry&) override {}
    bool isShuttingDown() const override { return false; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return alive; }
    void reportActionError (const juce::String&, const juce::String&, const juce::String&) override {}
    void setLiveConnected (bool) override {}
    void quitIfLiveGone() override { events.add ("quit check"); }

    juce::StringArray events;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

// Writes one line per notice, prefixed with its own name, so two listeners sharing a recorder can
// be told apart. It holds references, so the recorder and bridge must outlive it.
struct Named : vexmora::workflow::DeviceConnection::Listener
{
    Named (const char* n, Recorder& r, vexmora::bridge::LiveBridgeServer& b) : name (n), recorder (r), bridge (b) {}
    void deviceLeaseChanged (const vexmora::bridge::DeviceLease::Snapshot& lease) override
    {
        // The board shows the lease before anyone hears of it.
        const auto board = bridge.getRuntimeSnapshot().lease;
        // The first half comes from the notice and the second from the bridge. A notice sent
        // before publishing would therefore show the old board, for example "board  absent" beside
        // owner device-A.
        recorder.events.add (name + " " + lease.owner + " " + vexmora::bridge::leaseStageText (lease.stage) + " board "
                             + board.ownerLifecycleId + (board.devicePresent ? " present" : " absent"));
    }
    juce::String name;
    Recorder& recorder;
    vexmora::bridge::LiveBridgeServer& bridge;
};

struct DeviceConnectionTest : ::testing::Test
{
    DeviceConnectionTest()
    {
        vexmora::bridge::DeviceLease::Options o;
        o.listenPort = 0;
        o.waitMs = 20;
        // Lease time stands still between calls to silence, so no stage can run out because a test
        // is slow.
        o.clock = [this] { return clockNs.load(); };
        o.executor = [] (std::function<void()>) {}; // the stage timer is driven by hand
        lease = std::make_unique<vexmora::bridge::DeviceLease> (o);
        EXPECT_TRUE (lease->start());
    }
    ~DeviceConnectionTest() override
    {
        // The lease stops first so that it posts nothing new, then the queue is emptied while the
        // fixture's members still exist. Leftover messages would otherwise run in a later test.
        lease->stop();
        vexmora::test::drainMessages();
    }
    void claim (const juce::String& owner)
    {
        const auto text = "{\"type\":\"claim\",\"owner\":\"" + owner
                          + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"protocol\":1}";
        // The length is in UTF-8 bytes without the terminator. ASSERT_TRUE leaves just this helper
        // on failure, so the calling test goes on.
        ASSERT_TRUE (lease->handlePacket (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()).send);
    }
    void silence (double seconds)
    {
        // Seconds become nanoseconds, so 3.0 adds 3,000,000,000. The clock must move before the
        // callback, which judges the silence by it.
        clockNs += static_cast<juce::int64> (seconds * 1.0e9);
        lease->timerCallback();
    }

    // Declared before the lease, and so destroyed after it, because the lease's clock reads this
    // value.
    std::atomic<juce::int64> clockNs { 1'000'000'000 };
    std::unique_ptr<vexmora::bridge::DeviceLease> lease;
    vexmora::bridge::LiveBridgeServer bridge;
    Recorder host;
    Named align { "align", host, bridge }, edit { "edit", host, bridge };
};
} // namespace

TEST_F (DeviceConnectionTest, EachChangeIsPublishedThenToldToEveryListenerAndAnExpiryAsksTheQuitCheckLast)
{
    vexmora::workflow::DeviceConnection connection (*lease, bridge, host);
    connection.addListener (align);
    connection.addListener (edit);
    EXPECT_FALSE (connection.hasSeenLeaseOwner());

    // The lease's own news reaches the message thread without being asked for.
    claim ("device-A");
    ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return host.events.size() >= 2; }));
    vexmora::test::drainMessages();
    EXPECT_EQ (host.events, juce::StringArray ({ "align device-A loss-detection board device-A present",
                                                 "edit device-A loss-detection board device-A present" }));
    EXPECT_TRUE (connection.hasSeenLeaseOwner());

    const struct
    {
        // Added to the silence of the steps before: the second 3.0 makes six seconds since the
        // claim. By then the owner is empty, which leaves the double spaces in the expected text.
        double silentSeconds;
        juce::StringArray events;
    } steps[] = {
        { 3.0, { "align device-A reconnect-grace board device-A present", "edit device-A reconnect-grace board device-A present" } },
        { 3.0, { "align  expired board  absent", "edit  expired board  absent", "quit check" } },
    };
    for (const auto& step : steps)
    {
        host.events.clear();
        silence (step.silentSeconds);
        // Called directly, so the comparison needs no message loop and sees the events of this
        // step alone.
        connection.applyLeaseUpdate();
        EXPECT_EQ (host.events, step.events);
    }

    // A listener taken off hears nothing more.
    connection.removeListener (edit);
    host.events.clear();
    claim ("device-B");
    connection.applyLeaseUpdate();
    EXPECT_EQ (host.events, juce::StringArray ("align device-B loss-detection board device-B present"));
    EXPECT_TRUE (connection.hasSeenLeaseOwner());
}

TEST_F (DeviceConnectionTest, NewsPostedBeforeTheConnectionWentIsDropped)
{
    {
        vexmora::workflow::DeviceConnection connection (*lease, bridge, host);
        connection.addListener (align);
        // Leaving the scope without pumping destroys the connection while its news is still
        // queued.
        claim ("device-A"); // posted, not yet run
    }
    claim ("device-A"); // the lease has no one to tell now
    vexmora::test::drainMessages();
    EXPECT_TRUE (host.events.isEmpty()) << host.events.joinIntoString ("\n");
}
