/*
 * Drives HostCommandAdapter against a fake Live and checks when a Consolidate command is posted
 * and when it is refused. A request passes the guard checks, then a first look at Live, then a
 * second look just before the post, and the tests make each stage fail in turn. Refusals are
 * checked by status and exact detail text, and mostly also by the fake's own count of
 * consolidations. The last two tests need no fake: one checks the status names, the other runs the
 * adapter on the real system.
 */
#include "editflow-test-support.h"
#include "editflow/host-command-adapter.h"
#include "editflow/undo-proof.h"
#include "standins/fake-live/fake-live-host.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vexmora;
using namespace vexmora::editflow;
using vexmora::test::TempFolder;

namespace
{
// Gives each test a fake Live with one selected clip, clip-7, the same id that the shared guard
// names. The clip file holds plain text, as no test here decodes it.
struct HostCommandAdapterTest : ::testing::Test
{
    HostCommandAdapterTest() : live (folder.path())
    {
        auto clip = folder / "Vocal.wav";
        clip.replaceWithText ("audio");
        live.addClip ("clip-7", clip);
        live.select ("clip-7");
    }

    static HostCommandRequest guard() { return editflow_test::consolidateGuard(); }

    // Makes a new adapter for each call, so anything that lasts between calls lives in the fake
    // host, such as its undo list and consolidation count.
    HostCommandResult consolidate (HostCommandRequest request = guard())
    {
        HostCommandAdapter adapter (live);
        return adapter.sendCommand (HostCommand::consolidate, request);
    }

    // Declared before live because members are built in this order and live's constructor takes
    // folder.path(). Destruction runs the other way, so the folder outlives the host.
    TempFolder folder;
    standins::FakeLiveHost live;
};
} // namespace

TEST_F (HostCommandAdapterTest, ConsolidatePostsOnceAndLiveWritesAFileAndAnUndoEntry)
{
    HostCommandAdapter adapter (live);
    auto seen = adapter.probe();
    EXPECT_EQ (seen.status, HostCommandStatus::ok);
    EXPECT_EQ (seen.livePid, live.pid());
    EXPECT_EQ (seen.executableName, "Ableton Live 12 Suite.exe");
    EXPECT_TRUE (seen.menu.consolidateEnabled);
    // "Conso&lidate\tCtrl+J" is read as the bare text; the scene command before it is not taken.
    EXPECT_EQ (seen.menu.consolidateText, "Consolidate");
    EXPECT_EQ (seen.menu.consolidateCommandId, standins::FakeLiveHost::consolidateCommandId);
    EXPECT_EQ (seen.menu.undoState, UndoMenuState::itemPresent);
    // The Undo item is present but disabled before anything was done; the probe after the command
    // finds it enabled.
    EXPECT_FALSE (seen.menu.undoEnabled);

    auto request = guard();
    // guard() leaves both expected identity fields unset, and the tests that use it that way still
    // get past the identity check. Filling them from the probe ties the request to the Live just
    // seen.
    request.expectedLivePid = seen.livePid;
    request.expectedProcessCreationTime = seen.processCreationTime;
    auto result = adapter.sendCommand (HostCommand::consolidate, request);
    ASSERT_EQ (result.status, HostCommandStatus::ok) << result.detail;
    EXPECT_TRUE (result.sent);
    EXPECT_EQ (result.detail, "consolidate-command-posted id=" + std::to_string (standins::FakeLiveHost::consolidateCommandId));
    EXPECT_EQ (live.consolidateCount(), 1);
    EXPECT_TRUE (live.lastConsolidatedFile().existsAsFile());
    // The clip has to point at the new file, not only the file exist.
    EXPECT_EQ (live.clipFile ("clip-7"), live.lastConsolidatedFile());

    auto after = adapter.probe();
    EXPECT_EQ (after.menu.undoText, "Undo Consolidate");
    EXPECT_TRUE (after.menu.undoEnabled);
}

TEST_F (HostCommandAdapterTest, LiveThatCannotBeTrustedGetsNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (standins::FakeLiveHost&)> arrange;
        HostCommandStatus status;
        const char* detail;
    };
    // The first four cases, and the refused post, are set up before the command starts. The others
    // change Live midway through onMenuRead, whose count is the number of menu reads already made:
    // 1 means the second look, so the first look still passed. The second Live appears at count 0,
    // during the first look's menu read, after that look had found a single Live, so only the
    // second look notices it.
    const Case cases[] = {
        { "not running", [] (auto& l) { l.setRunningCount (0); }, HostCommandStatus::liveNotFound,
          "No Ableton Live window with a menu bar was found." },
        { "two Lives", [] (auto& l) { l.setRunningCount (2); }, HostCommandStatus::liveNotUnique,
          "More than one Ableton Live is running; Consolidate was not sent." },
        { "no Consolidate", [] (auto& l) { l.setConsolidateOffered (false); }, HostCommandStatus::consolidateUnavailable,
          "Live's Edit menu has no Consolidate command." },
        { "nothing selected", [] (auto& l) { l.select (""); }, HostCommandStatus::consolidateUnavailable,
          "Live's Consolidate command is greyed out; nothing is selected to consolidate." },
        { "menu gone just before sending",
          [] (auto& l) { l.onMenuRead ([] (auto& self, int reads) { if (reads == 1) self.setConsolidateOffered (false); }); },
          HostCommandStatus::invalidGuard, "Live changed immediately before Consolidate; nothing was sent." },
        { "greyed just before sending",
          [] (auto& l) { l.onMenuRead ([] (auto& self, int reads) { if (reads == 1) self.select (""); }); },
          HostCommandStatus::consolidateUnavailable, "Live's Consolidate command greyed out immediately before sending." },
        { "second Live just before sending",
          [] (auto& l) { l.onMenuRead ([] (auto& self, int reads) { if (reads == 0) self.setRunningCount (2); }); },
          HostCommandStatus::invalidGuard, "Live changed immediately before Consolidate; nothing was sent." },
        { "restarted just before sending",
          [] (auto& l) { l.onMenuRead ([] (auto& self, int reads) { if (reads == 1) self.restart(); }); },
          HostCommandStatus::invalidGuard, "Live's process identity changed immediately before Consolidate." },
        { "post refused", [] (auto& l) { l.setPostRefused (true); }, HostCommandStatus::injectionFailed,
          "Windows refused to deliver Consolidate to Live." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own folder and host, because what arrange changes would otherwise
        // carry over into the next case.
        TempFolder other;
        standins::FakeLiveHost host (other.path());
        auto clip = other / "Vocal.wav";
        clip.replaceWithText ("audio");
        host.addClip ("clip-7", clip);
        host.select ("clip-7");
        c.arrange (host);
        HostCommandAdapter adapter (host);
        auto result = adapter.sendCommand (HostCommand::consolidate, guard());
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.detail, c.detail);
        // The adapter's own report and the host's count are checked separately, so a command that
        // was posted but reported as unsent would still fail.
        EXPECT_FALSE (result.sent);
        EXPECT_EQ (host.consolidateCount(), 0);
    }
}

// What the log gets when the probe finds no single Live: each window it weighed.
TEST_F (HostCommandAdapterTest, AProbeThatFindsNoSingleLiveNamesTheWindowsItSaw)
{
    TempFolder other;
    standins::FakeLiveHost host (other.path());
    HostCommandAdapter adapter (host);
    EXPECT_EQ (adapter.probe().windowsSeen, "");

    host.setRunningCount (2);
    const auto first = std::to_string (host.pid()), second = std::to_string (host.pid() + 1);
    const std::string image = "Ableton Live 12 Suite.exe";
    // An entry is the process id, two flags and the image name joined by colons, with a space
    // between entries. Each running Live adds two entries under its id, one 0:0 and one 1:1, and
    // the second Live's id is one higher. The explorer.exe entry is there however many Lives run.
    EXPECT_EQ (adapter.probe().windowsSeen, "77:1:1:explorer.exe " + first + ":0:0:" + image + " " + first + ":1:1:" + image
                                                + " " + second + ":0:0:" + image + " " + second + ":1:1:" + image);

    host.setRunningCount (0);
    EXPECT_EQ (adapter.probe().windowsSeen, "77:1:1:explorer.exe");
}

TEST_F (HostCommandAdapterTest, GuardIsCheckedBeforeLiveIsLookedAt)
{
    struct Case
    {
        std::function<void (HostCommandRequest&)> spoil;
        const char* detail;
    };
    const Case cases[] = {
        { [] (auto& r) { r.track.clear(); }, "Consolidate guard is missing the LOM clip identity." },
        { [] (auto& r) { r.lomAudioType = false; }, "Consolidate guard is missing LOM audio type." },
        { [] (auto& r) { r.end = r.start; }, "Consolidate guard is missing the LOM clip range." },
        { [] (auto& r) { r.selectionFingerprint.clear(); }, "Consolidate guard is missing the selection fingerprint." },
        { [] (auto& r) { r.timeSignatureDenominator = 3; }, "Consolidate guard is missing a supported time signature." },
        { [] (auto& r) { r.expectedLivePid = 1; }, "Live process identity changed before Consolidate." },
        { [] (auto& r) { r.expectedProcessCreationTime = 5; },
          "A different Ableton Live is running than the one the guard was made for." },
    };
    for (const auto& c : cases)
    {
        auto request = guard();
        // Each case spoils one thing in a fresh guard, so the detail text shows which check
        // refused it. Setting end to start, for example, leaves the empty range 8 to 8.
        c.spoil (request);
        auto result = consolidate (request);
        EXPECT_EQ (result.status, HostCommandStatus::invalidGuard) << c.detail;
        EXPECT_EQ (result.detail, c.detail);
    }
    EXPECT_EQ (live.consolidateCount(), 0);

    // Each refused signature breaks one thing: 3/3 the denominator, 0/4 and 17/16 the numerator at
    // either end. The last is plain 4/4, refused only because the present flag is false.
    EXPECT_TRUE (isSupportedTimeSignature (7, 8, true));
    EXPECT_FALSE (isSupportedTimeSignature (3, 3, true));
    EXPECT_FALSE (isSupportedTimeSignature (0, 4, true));
    EXPECT_FALSE (isSupportedTimeSignature (17, 16, true));
    EXPECT_FALSE (isSupportedTimeSignature (4, 4, false));
}

TEST_F (HostCommandAdapterTest, UndoIsNeverSentButCarriesAFreshObservation)
{
    // Leaves one entry on the shared host's undo list, which the undo request below must not
    // remove.
    consolidate();
    HostCommandAdapter adapter (live);
    auto result = adapter.sendCommand (HostCommand::undo, guard());
    EXPECT_EQ (result.status, HostCommandStatus::unsupportedShortcut);
    EXPECT_EQ (result.detail, "Native Undo shortcuts are rejected. Restoration uses live_set.undo.");
    EXPECT_FALSE (result.sent);
    EXPECT_EQ (result.observation.menu.undoText, "Undo Consolidate");
    EXPECT_EQ (live.undoList().size(), 1u);

    // The raw value 5 gets the same status as undo but a different detail.
    auto other = adapter.sendCommand (static_cast<HostCommand> (5), guard());
    EXPECT_EQ (other.status, HostCommandStatus::unsupportedShortcut);
    EXPECT_EQ (other.detail, "Only the Consolidate command is supported.");
}

TEST_F (HostCommandAdapterTest, RealCreationTimesTellTwoLivesApart)
{
    // A 2026 creation time in 100 ns ticks since 1601 is about 1.34e17; in nanoseconds it would
    // not fit 64 bits, so it is kept and compared as ticks.
    constexpr std::uint64_t ticks2026 = 134'000'000'000'000'000ull;
    live.setCreationTicks (ticks2026);
    HostCommandAdapter adapter (live);
    const auto seen = adapter.probe();
    // 1.34e17 is well under the signed 64-bit limit of about 9.22e18, so the cast keeps the value.
    EXPECT_EQ (seen.processCreationTime, (std::int64_t) ticks2026);
    // The fingerprint joins process id, creation ticks and executable name, so a reused process id
    // with another creation time still gives a different one.
    EXPECT_EQ (hostFingerprintOf (seen), "4242:134000000000000000:Ableton Live 12 Suite.exe");

    // Live restarts between the probe (read 1) and the last look (read 2).
    live.onMenuRead ([] (auto& self, int reads) { if (reads == 2) self.restart(); });
    // The probe above already used count 0, so this command's first look is count 1 and its second
    // is count 2. In the table of cases the host is new, and the same moment is count 1.
    auto restarted = adapter.sendCommand (HostCommand::consolidate, guard());
    EXPECT_EQ (restarted.detail, "Live's process identity changed immediately before Consolidate.");

    auto request = guard();
    // Probed again because the restart changed Live's identity. One tick, 100 ns, is enough of a
    // difference to be refused.
    request.expectedProcessCreationTime = adapter.probe().processCreationTime + 1;
    auto other = adapter.sendCommand (HostCommand::consolidate, request);
    EXPECT_EQ (other.detail, "A different Ableton Live is running than the one the guard was made for.");
    EXPECT_EQ (live.consolidateCount(), 0);

    // Beyond the signed range (year 30828) the time is unreadable, never wrapped.
    live.onMenuRead ({});
    // The cast comes before the addition, so the sum is made in unsigned arithmetic and does not
    // overflow. The result, 9223372036854775808, is the first value that a signed 64-bit integer
    // cannot hold.
    live.setCreationTicks ((std::uint64_t) std::numeric_limits<std::int64_t>::max() + 1);
    EXPECT_EQ (adapter.probe().processCreationTime, 0);
}

TEST (HostCommandNames, CodesAndUnknown)
{
    EXPECT_STREQ (hostCommandStatusName (HostCommandStatus::ok), "ok");
    EXPECT_STREQ (hostCommandStatusName (HostCommandStatus::consolidateUnavailable), "consolidate-unavailable");
    EXPECT_STREQ (hostCommandStatusName (HostCommandStatus::injectionFailed), "injection-failed");
    // Values outside the named statuses, above or below, still give a printable name.
    EXPECT_STREQ (hostCommandStatusName (static_cast<HostCommandStatus> (20)), "unknown");
    EXPECT_STREQ (hostCommandStatusName (static_cast<HostCommandStatus> (-1)), "unknown");
}

TEST (SystemLiveHost, WithoutAReadableLiveWindowLiveIsNotFound)
{
    // With no host passed in, the adapter looks at the machine the test runs on, so an open
    // Ableton Live whose window and menu can be read would make this test fail.
    auto seen = HostCommandAdapter().probe();
    EXPECT_EQ (seen.status, HostCommandStatus::liveNotFound);
    EXPECT_EQ (seen.detail, "No Ableton Live window with a menu bar was found.");
}
