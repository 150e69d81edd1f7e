#include "alignflow-test-support.h"
#include "workflow/device-connection.h"

using namespace alignflow_test;

namespace
{
// ALIGN as it hears the lease in the program: through the device connection, which publishes
// the lease and runs the quit check.
struct LeaseState : WorkflowFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (lease.start());
        connection.addListener (workflow.leaseListener());
    }
    void TearDown() override { lease.stop(); }
    void update() { connection.applyLeaseUpdate(); }

    vexmora::workflow::DeviceConnection connection { lease, bridge, host };

    void claim (const juce::String& owner)
    {
        const auto text = "{\"type\":\"claim\",\"owner\":\"" + owner
                          + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"protocol\":1}";
        ASSERT_TRUE (lease.handlePacket (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()).send);
    }
    void advance (double seconds)
    {
        clockNs += static_cast<juce::int64> (seconds * 1.0e9);
        lease.timerCallback();
    }
    void setGuideClip()
    {
        const auto g = temp / "clips/g.wav";
        writeSine (g, 1, 4800, 48000.0);
        ASSERT_TRUE ((bool) setGuide (g)["ok"]);
    }
    void pendFor (const juce::String& owner, vexmora::workflow::LiveReplacement::Product product = vexmora::workflow::LiveReplacement::Product::align)
    {
        state.liveReplacement.begin (owner, product);
    }
};
} // namespace

TEST_F (LeaseState, AFirstOwnerIsPublishedAndStartsTheStatus)
{
    update();
    EXPECT_FALSE (connection.hasSeenLeaseOwner());
    EXPECT_TRUE (notes.isEmpty());

    claim ("device-A");
    update();
    update(); // heartbeats: published only
    EXPECT_TRUE (connection.hasSeenLeaseOwner());
    EXPECT_EQ (notes, juce::StringArray ("refresh Starting"));
    const auto board = bridge.getRuntimeSnapshot().lease;
    EXPECT_EQ (board.ownerLifecycleId, "device-A");
    EXPECT_TRUE (board.devicePresent);
}

TEST_F (LeaseState, SilenceThenExpiryClearsTheSessionAndLetsTheProgramQuit)
{
    claim ("device-A");
    update();
    setGuideClip();
    notes.clear();

    advance (3.0); // silent: reconnect grace
    update();
    EXPECT_EQ (notes, juce::StringArray ("idle Waiting for Ableton Live to reconnect"));
    EXPECT_TRUE (bridge.getRuntimeSnapshot().lease.devicePresent);
    EXPECT_TRUE (session().hasGuide);

    advance (3.0); // expired
    const int quitChecks = host.quitChecks;
    update();
    EXPECT_EQ (notes[1], "idle Waiting for Ableton Live");
    EXPECT_FALSE (session().hasGuide);
    EXPECT_FALSE (bridge.getRuntimeSnapshot().lease.devicePresent);
    EXPECT_EQ (host.quitChecks, quitChecks + 1);
    EXPECT_FALSE (host.connectedCalls.empty());
    EXPECT_FALSE (host.connectedCalls.back());
    EXPECT_FALSE (state.alignUncertainty.isLatched());

    // The same device comes back with a new generation: nothing is known to clear again.
    claim ("device-A");
    update();
    EXPECT_EQ (notes[2], "refresh Starting");
}

// A Commit was answered "applying" and the device went before its result came.
TEST_F (LeaseState, ExpiryDuringAPendingReplacementKeepsTheSessionAndLatchesUncertainty)
{
    claim ("device-A");
    update();
    setGuideClip();
    pendFor ("device-A");
    notes.clear();

    advance (3.0);
    advance (3.0);
    update();
    EXPECT_TRUE (session().hasGuide);
    EXPECT_TRUE (state.alignUncertainty.isLatched());
    EXPECT_EQ (notes.strings.getLast(), "failure Waiting for Ableton Live to finish the replacement");
    EXPECT_TRUE (state.liveReplacement.isPending()); // never dropped here
}

TEST_F (LeaseState, AnotherDeviceTakingOverClearsTheSession)
{
    claim ("device-A");
    update();
    setGuideClip();
    notes.clear();

    advance (3.0);
    advance (3.0);
    claim ("device-B");
    update();
    EXPECT_FALSE (session().hasGuide);
    EXPECT_EQ (notes, juce::StringArray ("refresh Starting"));
    EXPECT_EQ (bridge.getRuntimeSnapshot().lease.ownerLifecycleId, "device-B");
}

TEST_F (LeaseState, TheReplacementsDeviceComingBackKeepsTheSession)
{
    claim ("device-A");
    update();
    setGuideClip();
    pendFor ("device-A");
    advance (3.0);
    update();
    claim ("device-A");
    update();
    EXPECT_TRUE (session().hasGuide);
    EXPECT_FALSE (state.alignUncertainty.isLatched());
}

// The device that started a replacement goes (another takes over, or the lease lapses): only an
// ALIGN replacement leaves ALIGN uncertain; EDIT's result settles its own record and hold.
TEST_F (LeaseState, OnlyAnAlignReplacementLeftByItsDeviceMakesAlignUncertain)
{
    struct Case
    {
        const char* name;
        vexmora::workflow::LiveReplacement::Product product;
        bool takeover; // another device claims; else the lease expires
        bool uncertain;
    };
    const Case cases[] = {
        { "ALIGN, takeover", vexmora::workflow::LiveReplacement::Product::align, true, true },
        { "ALIGN, expiry", vexmora::workflow::LiveReplacement::Product::align, false, true },
        { "EDIT, takeover", vexmora::workflow::LiveReplacement::Product::edit, true, false },
        { "EDIT, expiry", vexmora::workflow::LiveReplacement::Product::edit, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        state.alignUncertainty.clearedByUser();
        claim ("device-A");
        update();
        pendFor ("device-A", c.product);
        advance (3.0);
        advance (3.0);
        if (c.takeover)
            claim ("device-B");
        update();
        EXPECT_EQ (state.alignUncertainty.isLatched(), c.uncertain);
        EXPECT_TRUE (state.liveReplacement.isPending()); // the result may still come
        state.liveReplacement.finish (c.product, {});
        advance (3.0);
        advance (3.0);
        update(); // B lapses too: the next case starts with no owner
    }
}
