/*
 * Feeds the Bridge watch made-up snapshots and clock values, so its limits are checked to the
 * millisecond without a second process or real waiting. A fixture counts the go-dry and engage
 * calls and records what is reported. A test starts the session, then moves time on by polling: a
 * poll with a raised heartbeat is a living Bridge, one with the same heartbeat is silence. Times
 * must not run backwards within a test, since the watch measures silence between them.
 */
#include "edit-test-support.h"

#include "edit/edit-bridge-watch.h"

namespace vexmora
{
namespace
{
struct WatchFixture
{
    juce::StringArray reports;
    std::vector<edit::EditStatus::Kind> kinds;
    int dry = 0, engaged = 0;
    // The three actions are, in order, go dry, engage and report. They capture this, so a copied
    // or moved fixture would have callbacks that write to the old one. The missing limit is left
    // at its default, which the first test pins at 750 ms.
    edit::EditBridgeWatch watch { { [this] { ++dry; }, [this] { ++engaged; },
                                    [this] (const edit::EditStatus& status) {
                                        reports.add (status.text);
                                        kinds.push_back (status.kind);
                                    } } };
    edit::EditBridgeSnapshot bridge;

    // Raises the heartbeat before polling, so the watch sees a change since its last look.
    void beat (std::int64_t at)
    {
        ++bridge.heartbeat;
        watch.poll (bridge, at);
    }
};

const juce::String restored = "EDIT Bridge restored. Session engaged.";
const juce::String missing = "EDIT Bridge missing. Audio is dry; restore one Bridge on this track.";
const juce::String update = "EDIT Bridge needs an update. This EDIT Bridge and Vexmora are different versions.";

TEST (EditBridgeWatch, HeartbeatComingGoingAndComingBackReportsEachChangeOnce)
{
    WatchFixture f;
    f.bridge.stamp = edit::edit_region::compatibilityStamp;
    f.watch.sessionStarted (1000);
    f.beat (1033);
    EXPECT_EQ (f.reports, juce::StringArray { restored });
    EXPECT_TRUE (f.watch.bridgeAlive());

    f.watch.poll (f.bridge, 1033 + 750); // not more than 750 ms yet
    EXPECT_EQ (f.reports.size(), 1);
    // The last beat was at 1033, so 1784 is the first millisecond past the limit; the poll at 3033
    // finds the Bridge still gone and must add no second report.
    f.watch.poll (f.bridge, 1033 + 751);
    f.watch.poll (f.bridge, 1033 + 2000);
    EXPECT_EQ (f.reports, (juce::StringArray { restored, missing }));
    EXPECT_EQ (f.dry, 1);

    f.beat (4000);
    f.beat (4033);
    EXPECT_EQ (f.reports, (juce::StringArray { restored, missing, restored }));
    using Kind = edit::EditStatus::Kind;
    EXPECT_EQ (f.kinds, (std::vector<Kind> { Kind::bridgeRestored, Kind::bridgeMissing, Kind::bridgeRestored }));
    EXPECT_EQ (f.engaged, 2);
}

TEST (EditBridgeWatch, ABridgeThatNeverBeatsIsReportedMissing)
{
    WatchFixture f;
    f.watch.sessionStarted (1000);
    for (std::int64_t t = 1000; t <= 3000; t += 33)
        f.watch.poll (f.bridge, t);
    EXPECT_EQ (f.reports, juce::StringArray { missing });
    EXPECT_EQ (f.dry, 1);
    EXPECT_FALSE (f.watch.bridgeAlive());
}

TEST (EditBridgeWatch, AReturningBridgeKeepsTheSessionDryWhenTheWorkflowSwitchedItOff)
{
    WatchFixture f;
    f.bridge.stamp = edit::edit_region::compatibilityStamp;
    f.watch.sessionStarted (0);
    f.beat (10);
    f.watch.setWanted (false); // the workflow, or a verified Commit
    // This is 990 ms after the beat at 10, so the Bridge counts as gone and the beat at 1100 is a
    // return, reported without an engage call.
    f.watch.poll (f.bridge, 1000);
    f.beat (1100);
    EXPECT_EQ (f.engaged, 1);
    EXPECT_EQ (f.reports.strings.getLast(), "EDIT Bridge restored. Audio stays dry.");
    EXPECT_EQ (f.kinds.back(), edit::EditStatus::Kind::bridgeRestored); // heard again, though dry

    f.watch.setWanted (true);
    f.watch.poll (f.bridge, 2000);
    f.beat (2100);
    EXPECT_EQ (f.engaged, 2);
}

TEST (EditBridgeWatch, AnotherVersionStaysDryUntilItsStampMatches)
{
    WatchFixture f;
    f.watch.sessionStarted (0);
    f.bridge.stamp = 0x12345678;
    f.watch.poll (f.bridge, 10); // heartbeat 0: not a Bridge of another version
    EXPECT_FALSE (f.watch.needsUpdate());
    f.beat (20);
    f.beat (53);
    f.beat (86);
    EXPECT_TRUE (f.watch.needsUpdate());
    EXPECT_EQ (f.reports, juce::StringArray { update });
    EXPECT_EQ (f.engaged, 0);
    f.watch.poll (f.bridge, 5000); // dry already: no missing text on top
    EXPECT_EQ (f.reports.size(), 1);

    f.bridge.stamp = edit::edit_region::compatibilityStamp;
    f.beat (5033);
    EXPECT_FALSE (f.watch.needsUpdate());
    EXPECT_EQ (f.reports, (juce::StringArray { update, restored }));
    EXPECT_EQ (f.kinds, (std::vector<edit::EditStatus::Kind> { edit::EditStatus::Kind::bridgeNeedsUpdate, edit::EditStatus::Kind::bridgeRestored }));
    EXPECT_EQ (f.engaged, 1);
}

// Two Bridges of different versions, or one that cannot decide, flip the stamp about four times
// a second: each change of state is reported once, not at every flip, and a stamp that settles
// engages the session again.
TEST (EditBridgeWatch, AStampThatTogglesIsReportedOnceAndSettlesBeforeEngagingAgain)
{
    WatchFixture f;
    f.watch.sessionStarted (0);
    std::int64_t t = 0;
    for (; t < 6000; t += 33)
    {
        // The stamp changes every 125 ms: t = 99 gives the foreign one, t = 132 the matching one,
        // t = 264 the foreign one again. Those first three phases make the three reports; the
        // flips after them add none.
        f.bridge.stamp = (t / 125) % 2 == 0 ? 0x0A0B0C0Du : edit::edit_region::compatibilityStamp;
        f.beat (t + 33);
    }
    EXPECT_EQ (f.reports, (juce::StringArray { update, restored, update }));
    EXPECT_TRUE (f.watch.needsUpdate());

    // Steady now: not yet engaged within the settling time, then once.
    f.bridge.stamp = edit::edit_region::compatibilityStamp;
    const auto steadyFrom = t;
    // The last flip left the stamp matching since the beat at 5940, 66 ms before steadyFrom
    // (6006). Stopping 100 ms early keeps this loop inside the settling time even when it is
    // counted from that beat.
    for (; t < steadyFrom + edit::EditBridgeWatch::compatibleSettleMs - 100; t += 33)
        f.beat (t);
    EXPECT_TRUE (f.watch.needsUpdate());
    for (; t < steadyFrom + edit::EditBridgeWatch::compatibleSettleMs + 1000; t += 33)
        f.beat (t);
    EXPECT_FALSE (f.watch.needsUpdate());
    EXPECT_EQ (f.reports, (juce::StringArray { update, restored, update, restored }));
    EXPECT_EQ (f.engaged, 2);
}
} // namespace
} // namespace vexmora
