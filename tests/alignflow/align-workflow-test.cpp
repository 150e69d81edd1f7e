#include "alignflow/align-workflow.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using vexmora::test::pumpUntil;
using vexmora::test::ScopedHome;
using vexmora::test::TempFolder;
using vexmora::test::writeText;

namespace
{
// The window's side as the workflow sees it: what it logged, and how it set the connection.
struct FakeHost : WorkflowHost
{
    void appendActivity (const juce::String& text) override
    {
        const std::lock_guard<std::mutex> g (mutex);
        activity.add (text);
    }
    bool isShuttingDown() const override { return shuttingDown; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return alive; }
    void reportActionError (const juce::String& code, const juce::String&, const juce::String&) override { errors.add (code); }
    void setLiveConnected (bool connected) override { connectedCalls.push_back (connected); }
    void quitIfLiveGone() override { ++quitChecks; }

    juce::StringArray takeActivity()
    {
        const std::lock_guard<std::mutex> g (mutex);
        auto taken = activity;
        activity.clear();
        return taken;
    }

    std::mutex mutex;
    juce::StringArray activity;
    std::atomic<bool> shuttingDown { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::StringArray errors;
    std::vector<bool> connectedCalls;
    int quitChecks = 0;
};

// The workflow with its own storage, bridge and lease, none of them listening.
struct AlignWorkflowFixture : ::testing::Test
{
    AlignWorkflowFixture() : lease (leaseOptions (clockNs)), workflow (host, state, storage, bridge, lease) {}

    static DeviceLease::Options leaseOptions (std::atomic<juce::int64>& clock)
    {
        DeviceLease::Options o;
        o.listenPort = 0;
        o.waitMs = 20;
        o.clock = [&clock] { return clock.load(); };
        o.executor = [] (std::function<void()>) {}; // the stage timer is driven by hand
        return o;
    }

    void advanceSeconds (double seconds) { clockNs += static_cast<juce::int64> (seconds * 1.0e9); }

    void claim (const juce::String& owner)
    {
        const auto text = "{\"type\":\"claim\",\"owner\":\"" + owner
                        + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"protocol\":1}";
        ASSERT_TRUE (lease.handlePacket (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()).send);
    }

    ScopedHome home;
    TempFolder temp;
    std::atomic<juce::int64> clockNs { 1'000'000'000 };
    FakeHost host;
    WorkflowState state;
    StorageLayout storage { temp / "storage" };
    LiveBridgeServer bridge;
    DeviceLease lease;
    AlignWorkflow workflow;
};
} // namespace

TEST_F (AlignWorkflowFixture, CommitDestinationKnowsTheStorageAndLivesOwnFolders)
{
    const auto fallback = storage.root().getChildFile ("sessions/s1-k");
    const auto library = home.home().getChildFile ("Libraries/User Library");
    writeText (home.appDataFolder().getChildFile ("Ableton/Live 12.1/Preferences/Library.cfg"),
               "<Ableton><UserLibrary><LibraryProject><ProjectPath Value=\"" + library.getParentDirectory().getFullPathName()
                   + "\"/><ProjectName Value=\"User Library\"/></LibraryProject></UserLibrary></Ableton>");

    const auto project = temp / "Projects/Song Project";
    const struct
    {
        const char* name;
        juce::File set;
        juce::File expected;
        juce::String logged;
    } cases[] = {
        { "a saved Set", project.getChildFile ("Song.als"), project.getChildFile ("Samples/Imported"),
          "\nALIGN: committed audio goes to the Live Project's media folder. The Set is saved, so Live's own reference graph can govern this." },
        { "a Set inside the storage", storage.root().getChildFile ("Elsewhere/Song.als"), fallback,
          "\nALIGN: committed audio stays in Vexmora storage. The Live source is inside Vexmora's own storage." },
        { "Live's default User Library", home.home().getChildFile ("Documents/Ableton/User Library/Song.als"), fallback,
          "\nALIGN: committed audio stays in Vexmora storage. The Set is in one of Live's own temporary locations." },
        { "a User Library from Live's preferences", library.getChildFile ("Song.als"), fallback,
          "\nALIGN: committed audio stays in Vexmora storage. The Set is in one of Live's own temporary locations." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (workflow.chooseCommitDestination (c.set.getFullPathName(), fallback, "ALIGN"), c.expected);
        EXPECT_EQ (host.takeActivity(), juce::StringArray (c.logged));
    }
    EXPECT_FALSE (storage.root().getChildFile ("Elsewhere/Samples").exists());
}

TEST_F (AlignWorkflowFixture, OnlyTheDeviceThatStartedThePendingReplacementMayReportItsResult)
{
    const juce::String refusal ("This Live device did not start the pending replacement. Files were kept.");
    const struct
    {
        bool pending;
        juce::String owner;
        juce::String requester;
        bool accepted;
    } cases[] = {
        { false, "", "device-A", false },
        { false, "device-A", "device-A", false },
        { true, "device-A", "device-A", true },
        { true, "device-A", "device-B", false },
        { true, "", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requester + " asks, " + c.owner + " owns, pending " + juce::String ((int) c.pending));
        {
            const juce::ScopedLock sl (state.replacementLock);
            state.replacementPending = c.pending;
            state.replacementOwner = c.owner;
        }
        juce::String message;
        EXPECT_EQ (workflow.validateResultLease (c.requester, message), c.accepted);
        EXPECT_EQ (message, c.accepted ? juce::String() : refusal);
    }
}

TEST_F (AlignWorkflowFixture, LeaseChangesArePublishedAndANewOwnerIsLoggedOnce)
{
    ASSERT_TRUE (lease.start());

    // Nobody has claimed yet: nothing to log, and no device was ever seen.
    workflow.applyLeaseStateUpdate();
    EXPECT_TRUE (host.takeActivity().isEmpty());
    EXPECT_FALSE (workflow.hasSeenLeaseOwner());

    claim ("device-A");
    workflow.applyLeaseStateUpdate();
    workflow.applyLeaseStateUpdate();
    EXPECT_EQ (host.takeActivity(), juce::StringArray ("\nALIGN device lease: owned by a Live device."));
    EXPECT_TRUE (workflow.hasSeenLeaseOwner());
    auto board = bridge.getRuntimeSnapshot().lease;
    EXPECT_EQ (board.ownerLifecycleId, "device-A");
    EXPECT_TRUE (board.devicePresent);

    // Silent past the grace: the owner is kept but no longer present.
    advanceSeconds (3.0);
    lease.timerCallback();
    workflow.applyLeaseStateUpdate();
    EXPECT_TRUE (host.takeActivity().isEmpty());
    EXPECT_FALSE (bridge.getRuntimeSnapshot().lease.devicePresent);
    EXPECT_TRUE (host.connectedCalls.empty());

    // Expired: the owner is gone, and with it the connection.
    advanceSeconds (3.0);
    lease.timerCallback();
    workflow.applyLeaseStateUpdate();
    EXPECT_EQ (host.takeActivity(), juce::StringArray ("\nALIGN device lease: no Live device owns ALIGN."));
    EXPECT_EQ (host.connectedCalls, std::vector<bool> { false });
    EXPECT_TRUE (workflow.hasSeenLeaseOwner());
    EXPECT_EQ (bridge.getRuntimeSnapshot().lease.ownerLifecycleId, "");

    // Every update asks whether the program may end.
    EXPECT_EQ (host.quitChecks, 5);
    lease.stop();
}

namespace
{
// Routes the bridge's calls to the workflow the way the window does, without a window.
struct WorkflowRouter : bridge::CommandHandler
{
    explicit WorkflowRouter (AlignWorkflow& flow) : workflow (flow) {}

    bool admitSessionEdit (const bridge::CommandRequest& r, juce::String& m) override { return workflow.admitSelectionChange (r, m); }
    bridge::CommandResponse handleAction (const bridge::CommandRequest& r, const bridge::LiveSession& s, bridge::CommandResponse reply) override
    {
        return workflow.handleLiveBridgeAction (r, s, std::move (reply));
    }
    bool validateLease (const juce::String&, juce::String&) override { return true; }
    bool validateResultLease (const juce::String& id, juce::String& m) override { return workflow.validateResultLease (id, m); }
    void rejectReplacementResult (const bridge::CommandRequest& r, const juce::String& reason) override
    {
        workflow.rejectReplacementFinalization (r, reason);
    }
    void sessionEditArrived (const bridge::CommandRequest& r, const bridge::LiveSession& c, bridge::PreparationTicket t) override
    {
        workflow.handleLiveSessionChange (r, c, t);
    }
    void pingArrived() override {}
    void transportFailed (const juce::String&) override {}
    void bridgeLog (const juce::String&) override {}

    AlignWorkflow& workflow;
};
} // namespace

TEST_F (AlignWorkflowFixture, SessionEditsAreKeptAsSentAndAnsweredOnEveryPath)
{
    WorkflowRouter router (workflow);
    bridge.setHandler (router);

    // The bridge waits on its worker for the answer that this (the message) thread gives.
    const auto send = [this] (const juce::String& cmd, const juce::String& members)
    {
        const auto text = "{\"v\":1,\"id\":\"r-" + cmd + "\",\"cmd\":\"" + cmd
                        + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"runtimeLifecycleId\":\""
                        + bridge.getRuntimeSnapshot().lifecycleId + "\",\"lifecycleId\":\"device-A\",\"sessionId\":\"s1\"" + members + "}";
        juce::String reply;
        std::atomic<bool> done { false };
        std::thread worker ([&] { reply = bridge.handleMessage (text).reply; done = true; });
        EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 30000));
        worker.join();
        return juce::JSON::parse (reply);
    };
    const juce::String clip (",\"clip\":{\"name\":\"Vox\",\"filePath\":\"/audio/vox.wav\",\"lengthBeats\":4,\"isArrangement\":true}");

    const struct
    {
        juce::String cmd;
        juce::String members;
        bool shuttingDown;
        juce::String error;
        juce::String logged;
        bool guideAfter;
    } steps[] = {
        { "setGuide", clip, false, "", "\nLive session: setGuide (Guide set, 0 Dubs)", true },
        { "setDub", clip, false, "", "\nLive session: setDub (Guide set, 1 Dub)", true },
        { "clearGuide", "", true, "ALIGN is shutting down.", "", true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.cmd);
        host.shuttingDown = step.shuttingDown;
        const auto reply = send (step.cmd, step.members);
        EXPECT_EQ (static_cast<bool> (reply["ok"]), step.error.isEmpty());
        EXPECT_EQ (reply["error"].toString(), step.error);
        EXPECT_EQ (host.takeActivity(), step.logged.isEmpty() ? juce::StringArray() : juce::StringArray (step.logged));
        EXPECT_EQ (bridge.getSession().hasGuide, step.guideAfter);
    }
    EXPECT_EQ (host.connectedCalls, (std::vector<bool> { true, true }));
}
