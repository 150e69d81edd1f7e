// The pretend Live seen by another process: what the snapshot host reads back from a snapshot
// is what the pretend Live answers itself, and a Consolidate posted through it reaches the
// pretend Live only when that Live takes its posted commands.

#include "core/json-text.h"
#include "editflow-test-support.h"
#include "editflow/host-command-adapter.h"
#include "platform/live-host.h"
#include "standins/fake-live/fake-live-host.h"
#include "standins/fake-live/live-host-snapshot.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using namespace vexmora;
using namespace vexmora::editflow;
using vexmora::test::TempFolder;

namespace
{
// A pretend Live and the snapshot host that reads it.
struct SnapshotWorld
{
    // The body runs after the members below are built, so the folder and the pretend Live already
    // exist here. No snapshot is written yet: until publish() runs, the snapshot host has no file
    // to read.
    SnapshotWorld() : live (folder.path())
    {
        auto clip = folder / "Vocal.wav";
        clip.replaceWithText ("audio");
        live.addClip ("clip-7", clip);
        live.select ("clip-7");
    }

    // Writes the pretend Live's present state to the snapshot file, with as many menu reads as
    // asked for. beforeRead gets the index of each read, from 0, so a test can change Live between
    // two reads. A failed write marks the test failed, but ASSERT_TRUE returns only from this
    // helper and the caller goes on.
    void publish (int reads = 1, const std::function<void (int)>& beforeRead = {})
    {
        juce::String error;
        ASSERT_TRUE (standins::writeLiveHostSnapshot (live, snapshot, reads, error, beforeRead)) << error;
    }

    static HostCommandRequest guard() { return editflow_test::consolidateGuard(); }

    // The order of these members matters: live and snapshot are built from folder, and seen from
    // snapshot's path, so folder has to come first and goes last.
    TempFolder folder;
    standins::FakeLiveHost live;
    juce::File snapshot = folder / "fake-live.json";
    // The host is handed its JSON reader from outside, here one with a limit of 1 << 20, that is
    // 1,048,576.
    std::unique_ptr<platform::LiveHost> seen = platform::makeSnapshotLiveHost (snapshot.getFullPathName().toStdString(),
                                                                               [] (const juce::String& text) { return core::json::parseBounded (text, (size_t) 1 << 20); });
};

// The world is a plain struct beside the gtest base, so the table test below can also build a new
// one for each row.
struct LiveHostSnapshotTest : SnapshotWorld, ::testing::Test
{
};

// Compares field by field with EXPECT, so one run names every compared field that differs instead
// of stopping at the first.
void expectSameObservation (const HostObservation& a, const HostObservation& b)
{
    EXPECT_EQ (a.status, b.status);
    EXPECT_EQ (a.livePid, b.livePid);
    EXPECT_EQ (a.executableName, b.executableName);
    EXPECT_EQ (a.processCreationTime, b.processCreationTime);
    EXPECT_EQ (a.frontmost, b.frontmost);
    EXPECT_EQ (a.menu.menuRead, b.menu.menuRead);
    EXPECT_EQ (a.menu.consolidateCommandId, b.menu.consolidateCommandId);
    EXPECT_EQ (a.menu.consolidateEnabled, b.menu.consolidateEnabled);
    EXPECT_EQ (a.menu.consolidateText, b.menu.consolidateText);
    EXPECT_EQ (a.menu.undoState, b.menu.undoState);
    EXPECT_EQ (a.menu.undoEnabled, b.menu.undoEnabled);
    EXPECT_EQ (a.menu.undoText, b.menu.undoText);
    EXPECT_EQ (a.detail, b.detail);
}
} // namespace

TEST_F (LiveHostSnapshotTest, TheSnapshotShowsWhatLiveShowsAndAPostedConsolidateWaitsForLive)
{
    publish();
    // The same adapter code runs over both hosts, so a difference can come only from what the
    // snapshot carried.
    expectSameObservation (HostCommandAdapter (*seen).probe(), HostCommandAdapter (live).probe());

    const auto result = HostCommandAdapter (*seen).sendCommand (HostCommand::consolidate, guard());
    ASSERT_EQ (result.status, HostCommandStatus::ok) << result.detail;
    EXPECT_TRUE (result.sent);
    EXPECT_EQ (live.consolidateCount(), 0); // posted, not yet performed

    // Each posted entry is a pair of window and command id, in the order postMenuCommand takes
    // them.
    const auto posted = standins::takePostedMenuCommands (snapshot);
    ASSERT_EQ (posted.size(), 1u);
    EXPECT_EQ (posted[0].second, standins::FakeLiveHost::consolidateCommandId);
    EXPECT_TRUE (standins::takePostedMenuCommands (snapshot).empty()); // taken once
    // Here the test plays Live taking its posted commands: until this call the Consolidate exists
    // only beside the snapshot, and the clip is unchanged.
    ASSERT_TRUE (live.postMenuCommand (posted[0].first, posted[0].second));
    EXPECT_EQ (live.consolidateCount(), 1);

    // A snapshot holds the state of the moment it was written, so the new Undo entry shows only
    // after publishing again.
    publish();
    const auto after = HostCommandAdapter (*seen).probe();
    EXPECT_EQ (after.menu.undoText, "Undo Consolidate");
    EXPECT_TRUE (after.menu.undoEnabled);

    // Live's own Undo puts the clip's file back.
    const auto consolidated = live.clipFile ("clip-7");
    // The consolidated file was noted before this call, because clipFile() names the original
    // again afterwards. Undo leaves the consolidated file on disk, and a second Undo finds nothing
    // to take back.
    ASSERT_TRUE (live.undoLast());
    EXPECT_EQ (live.clipFile ("clip-7"), folder / "Vocal.wav");
    EXPECT_TRUE (consolidated.existsAsFile());
    EXPECT_FALSE (live.undoLast());
}

TEST_F (LiveHostSnapshotTest, LiveWithoutASnapshotIsNotFoundAndAGarbledOneShowsNothing)
{
    // Nothing was published in this test, so the file is absent.
    EXPECT_EQ (HostCommandAdapter (*seen).probe().status, HostCommandStatus::liveNotFound);
    snapshot.replaceWithText ("{\"windows\":[");
    EXPECT_EQ (HostCommandAdapter (*seen).probe().status, HostCommandStatus::liveNotFound);
    // Nested past the reader's depth, also behind quotes that hide brackets from a naive count.
    for (const auto& deep : { "{\"windows\":" + juce::String::repeatedString ("[", 100000),
                              "{\"windows\":['\"', " + juce::String::repeatedString ("[", 100000) })
    {
        snapshot.replaceWithText (deep);
        EXPECT_EQ (HostCommandAdapter (*seen).probe().status, HostCommandStatus::liveNotFound);
    }
    // The last garbled text is still in place, so even a valid Consolidate id cannot be posted:
    // without a readable snapshot there is no window to post to.
    EXPECT_FALSE (seen->postMenuCommand (0x10, standins::FakeLiveHost::consolidateCommandId));
}

TEST_F (LiveHostSnapshotTest, TheFailuresOfLiveReachTheProgramThroughTheSnapshot)
{
    struct Case
    {
        const char* name;
        // Sets up the failure and publishes it; a row that needs a change between two looks
        // publishes two reads.
        std::function<void (SnapshotWorld&)> arrange;
        HostCommandStatus status;
        const char* detail;
    };
    const Case cases[] = {
        { "two Lives", [] (auto& t) { t.live.setRunningCount (2); t.publish(); }, HostCommandStatus::liveNotUnique,
          "More than one Ableton Live is running; Consolidate was not sent." },
        { "no Consolidate", [] (auto& t) { t.live.setConsolidateOffered (false); t.publish(); }, HostCommandStatus::consolidateUnavailable,
          "Live's Edit menu has no Consolidate command." },
        // The second look, just before the send, finds the Consolidate item changed.
        { "menu changes", [] (auto& t) {
             // Read 0 serves the first look, which accepts the item, and read 1 the look just
             // before the send, where the text is another one. The row after it works the same
             // way, with the clip deselected at read 1.
             t.publish (2, [&t] (int read) { t.live.setConsolidateText (read == 0 ? "Conso&lidate\tCtrl+J" : "Consolidate Clips"); });
         },
          HostCommandStatus::invalidGuard, "Live changed immediately before Consolidate; nothing was sent." },
        { "greyed just before", [] (auto& t) { t.publish (2, [&t] (int read) { t.live.select (read == 0 ? "clip-7" : ""); }); }, HostCommandStatus::consolidateUnavailable, "Live's Consolidate command greyed out immediately before sending." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new world per row keeps one row's settings and posted commands out of the next.
        SnapshotWorld t;
        c.arrange (t);
        const auto result = HostCommandAdapter (*t.seen).sendCommand (HostCommand::consolidate, guard());
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.detail, c.detail);
        EXPECT_FALSE (result.sent);
        EXPECT_TRUE (standins::takePostedMenuCommands (t.snapshot).empty());
    }
}

TEST_F (LiveHostSnapshotTest, ANewRevisionStartsTheMenuReadsAgain)
{
    publish (2, [this] (int read) { live.setUndoText (read == 0 ? "Undo First" : "Undo Second"); });
    EXPECT_EQ (HostCommandAdapter (*seen).probe().menu.undoText, "Undo First");
    EXPECT_EQ (HostCommandAdapter (*seen).probe().menu.undoText, "Undo Second");
    EXPECT_EQ (HostCommandAdapter (*seen).probe().menu.undoText, "Undo Second"); // the last read stays
    // The same two texts are written again, so "Undo First" can come back only because the count
    // of reads began anew with the new snapshot.
    publish (2, [this] (int read) { live.setUndoText (read == 0 ? "Undo First" : "Undo Second"); });
    EXPECT_EQ (HostCommandAdapter (*seen).probe().menu.undoText, "Undo First");
}

TEST_F (LiveHostSnapshotTest, CreationTicksThatDoNotFitAreUnreadable)
{
    // The first value is 2^64, one more than a 64-bit unsigned number holds; the others have a
    // trailing letter and no digits at all.
    for (const char* ticks : { "18446744073709551616", "12x", "" })
    {
        SCOPED_TRACE (ticks);
        snapshot.replaceWithText (juce::String ("{\"processes\":[{\"pid\":9,\"image\":\"x\",\"creationTicks\":\"") + ticks + "\"}]}");
        EXPECT_FALSE (seen->processCreationTicks (9).has_value());
    }
    // 2^64 - 1 is the largest value that fits and has to come back exactly, not rounded as a
    // floating-point number would be.
    snapshot.replaceWithText ("{\"processes\":[{\"pid\":9,\"creationTicks\":\"18446744073709551615\"}]}");
    EXPECT_EQ (seen->processCreationTicks (9), std::optional<std::uint64_t> (18446744073709551615ull));
}
