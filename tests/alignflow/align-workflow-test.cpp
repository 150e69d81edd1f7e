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

