/*
 * Exercises the status board that a live bridge server publishes, checking the texts, states and
 * revision numbers it yields for known inputs. Tests feed setters on a LiveBridgeServer or
 * directly on a RuntimeStatusBoard, then read the result back as a snapshot or through
 * fillRuntimeFields, which copies the status into a command reply. The recurring rule is that the
 * revision rises by one when a call really changes the board and stays put otherwise. Edit flags
 * and the update text travel in the reply but sit outside that count. Table-driven cases cover the
 * state mapping, and the last test checks the count under concurrent callers.
 */
#include "records/bridge-json.h"
#include "bridge/live-bridge-server.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>
#include <vector>

using vexmora::bridge::ConnectionState;
using vexmora::bridge::ModuleState;
using vexmora::records::IntegrationCompatibility;
using vexmora::records::IntegrationState;
using vexmora::records::ProductKind;

namespace
{
TEST (RuntimeStatus, ReplyBeforeTheFirstStartReportsTheUnstartedBoard)
{
    vexmora::bridge::LiveBridgeServer server;
    vexmora::records::CommandResponse reply;
    reply.id = "r1";
    reply.cmd = "ping";
    reply.ok = true;
    // Fills in the runtime part of a reply that already holds its id, command and result. Those
    // three must come through untouched, as the JSON below shows.
    server.fillRuntimeFields (reply);

    // The comparison is on the whole string, so field order, spacing and the empty updateAvailable
    // entry are part of what is pinned. Adding or reordering a reply field breaks this test even
    // when the values stay right.
    EXPECT_EQ (vexmora::records::commandResponseToJson (reply),
               R"({"v": 1, "compatibilityVersion": 1, "id": "r1", "ok": true, "cmd": "ping", "updateAvailable": "", )"
               R"("runtimeId": "vexmora.runtime", "runtimeLifecycleId": "runtime-unstarted", "launcherId": "vexmora.m4l.launcher", )"
               R"("runtimeProtocolVersion": 1, "runtimeCompatibilityVersion": 1, "runtimeRevision": 0, "runtimeConnection": "starting", )"
               R"("alignModuleState": "starting", "editModuleState": "unavailable", "recordModuleState": "hidden", )"
               R"("editSessionActive": false, "editBridgeConnected": false, "editBridgeMissing": false})");

    // The default integration id and the problem text do not appear in the reply above, so they
    // are read from the snapshot instead.
    const auto board = server.getRuntimeSnapshot();
    EXPECT_EQ (board.align.defaultIntegrationId, "integration.synchroarts.vocalign-pro.vst3");
    EXPECT_EQ (board.edit.problem, "No qualified EDIT integration is available.");
    EXPECT_EQ (board.align.compatibility, IntegrationCompatibility::compatible);
}

// One row of the setter table: an action run on a new server, then the state name, problem text
// and revision expected afterwards. Because a new server starts at revision 0, the expected
// revision equals the number of effective changes the action makes.
struct SetterCase
{
    const char* name;
    std::function<void (vexmora::bridge::LiveBridgeServer&)> act;
    bool edit; // which module record the state and problem are read from
    const char* state;
    const char* problem;
    std::uint64_t revision;
};

TEST (RuntimeStatus, SettersChangeStateProblemAndRevisionOnlyOnAChange)
{
    // Builds an action that publishes one ALIGN status with a fixed id and version, so rows differ
    // only in state, compatibility and message. The message is captured as a bare pointer, which
    // holds up because the rows pass string literals.
    const auto alignStatus = [] (IntegrationState s, IntegrationCompatibility c, const char* message) { return [=] (vexmora::bridge::LiveBridgeServer& b) { b.setAlignIntegrationStatus ("integration.x", "7.1", s, c, message); }; };
    const auto editStatus = [] (IntegrationState s, IntegrationCompatibility c, const char* message) { return [=] (vexmora::bridge::LiveBridgeServer& b) { b.setEditIntegrationStatus ("editor.y", "2.0", s, c, message); }; };
    // Runs the same action two times on one server. A row wrapped in this expects revision 1, not
    // 2, since the repeat carries identical values and must not count.
    const auto twice = [] (std::function<void (vexmora::bridge::LiveBridgeServer&)> f) { return [=] (vexmora::bridge::LiveBridgeServer& b) { f (b); f (b); }; };

    // For integration states, ready or supported gives "ready" with compatible and "degraded" with
    // degraded or unknown, and a message passed with a ready module is dropped. The none and
    // notDetected rows give "unavailable", while the other states listed, including a code outside
    // the enum, give "failed". In those two groups a supplied message becomes the problem text,
    // and an empty one is replaced by a default naming ALIGN or EDIT.
    const SetterCase cases[] = {
        { "ready and compatible", alignStatus (IntegrationState::ready, IntegrationCompatibility::compatible, "ignored"), false, "ready", "", 1 },
        { "ready but degraded", alignStatus (IntegrationState::ready, IntegrationCompatibility::degraded, ""), false, "degraded", "", 1 },
        { "supported but unknown", alignStatus (IntegrationState::supported, IntegrationCompatibility::unknown, ""), false, "degraded", "", 1 },
        { "unsupported version", alignStatus (IntegrationState::unsupportedVersion, IntegrationCompatibility::compatible, ""), false,
          "failed", "The selected ALIGN integration is not ready.", 1 },
        { "load failed with a message", alignStatus (IntegrationState::loadFailed, IntegrationCompatibility::rejected, "VocAlign crashed."),
          false, "failed", "VocAlign crashed.", 1 },
        { "not detected with a message", alignStatus (IntegrationState::notDetected, IntegrationCompatibility::compatible, "Install it."),
          false, "unavailable", "Install it.", 1 },
        { "none", alignStatus (IntegrationState::none, IntegrationCompatibility::compatible, ""), false, "unavailable",
          "No qualified ALIGN integration is available.", 1 },
        { "code outside the table", alignStatus (static_cast<IntegrationState> (9), IntegrationCompatibility::compatible, ""), false,
          "failed", "The selected ALIGN integration is not ready.", 1 },
        { "same status twice", twice (alignStatus (IntegrationState::ready, IntegrationCompatibility::compatible, "")), false, "ready", "", 1 },
        { "EDIT ready", editStatus (IntegrationState::supported, IntegrationCompatibility::compatible, ""), true, "ready", "", 1 },
        { "EDIT none names EDIT", editStatus (IntegrationState::detectedUnqualified, IntegrationCompatibility::compatible, ""), true,
          "failed", "The selected EDIT integration is not ready.", 1 },
        { "EDIT absent editor", editStatus (IntegrationState::notDetected, IntegrationCompatibility::compatible, "No qualified EDIT editor is ready for new sessions."),
          true, "unavailable", "No qualified EDIT editor is ready for new sessions.", 1 },
        { "connection ready twice", twice ([] (vexmora::bridge::LiveBridgeServer& b) { b.setConnectionState (ConnectionState::ready); }), false, "starting", "", 1 },
        { "connection already starting", [] (vexmora::bridge::LiveBridgeServer& b) { b.setConnectionState (ConnectionState::starting); }, false, "starting", "", 0 },
        { "default detail unchanged",
          [] (vexmora::bridge::LiveBridgeServer& b) { b.setModuleDetail (ProductKind::align, "integration.synchroarts.vocalign-pro.vst3"); }, false,
          "starting", "", 0 },
        { "EDIT detail twice", twice ([] (vexmora::bridge::LiveBridgeServer& b) { b.setModuleDetail (ProductKind::edit, "editor.y"); }), true, "unavailable",
          "No qualified EDIT integration is available.", 1 },
        { "lease twice", twice ([] (vexmora::bridge::LiveBridgeServer& b) { b.setLeaseStatus ("dev-1", true, 3); }), false, "starting", "", 1 },
        { "lease owner then absence", [] (vexmora::bridge::LiveBridgeServer& b) { b.setLeaseStatus ("dev-1", true, 3); b.setLeaseStatus ("dev-1", false, 3); },
          false, "starting", "", 2 },
        { "EDIT flags and update text leave the revision",
          [] (vexmora::bridge::LiveBridgeServer& b) {
              // Neither call moves the revision, so a client watching only that number would not
              // notice these two changes.
              b.setEditFlags (true, true, false);
              b.setUpdateVersion ("1.2.0");
          },
          false, "starting", "", 0 },
    };

    for (const auto& c : cases)
    {
        // Adds the row name to failure output, since the assertions below are shared by the whole
        // table.
        SCOPED_TRACE (c.name);
        // A new server per row keeps the revision starting at 0; sharing one would add up the
        // changes of earlier rows.
        vexmora::bridge::LiveBridgeServer server;
        c.act (server);
        const auto board = server.getRuntimeSnapshot();
        const auto& module = c.edit ? board.edit : board.align;
        EXPECT_EQ (vexmora::bridge::moduleStateName (module.state), juce::String (c.state));
        EXPECT_EQ (module.problem, std::string (c.problem));
        EXPECT_EQ (board.revision, c.revision);
    }
}

TEST (RuntimeStatus, StoresIntegrationAndLeaseValues)
{
    vexmora::bridge::LiveBridgeServer server;
    // The bytes are marked as UTF-8 explicitly because a juce::String built from a plain char
    // pointer expects ASCII. The space after \x94 also matters: a hex escape runs on through hex
    // digits, so a directly following "b" would be read as part of it.
    server.setAlignIntegrationStatus ("integration.v7", juce::String (juce::CharPointer_UTF8 ("7.0 \xe2\x80\x94 beta")),
                                      IntegrationState::experimental, IntegrationCompatibility::degraded, "");
    server.setLeaseStatus ("dev-1", true, 42);
    // Presence is false here, so the owner text is discarded while generation 43 still replaces
    // 42.
    server.setLeaseStatus ("ignored", false, 43);

    const auto board = server.getRuntimeSnapshot();
    EXPECT_EQ (board.align.integrationId, "integration.v7");
    EXPECT_EQ (board.align.integrationVersion, "7.0 \xe2\x80\x94 beta"); // UTF-8
    EXPECT_EQ (board.align.integrationState, IntegrationState::experimental);
    EXPECT_EQ (board.align.compatibility, IntegrationCompatibility::degraded);
    EXPECT_FALSE (board.lease.devicePresent);
    EXPECT_TRUE (board.lease.ownerLifecycleId.empty()); // the owner counts only while present
    // No caller passes this id; the board stamps its own lifecycle id on the lease.
    EXPECT_EQ (board.lease.runtimeLifecycleId, "runtime-unstarted");
    EXPECT_EQ (board.lease.generation, 43);
}

TEST (RuntimeStatus, ResetStartsTheRevisionAgainAndEmptiesTheLease)
{
    vexmora::bridge::RuntimeStatusBoard status;
    status.setConnectionState (ConnectionState::ready);
    status.setLeaseStatus ("dev-1", true, 1);
    status.setEditFlags (true, true, false);
    status.setUpdateVersion ("2.0.0");
    // Two counts come from the connection and the lease; the edit flags and update text add none.
    // Stopping here on failure avoids judging a reset from the wrong starting point.
    ASSERT_EQ (status.snapshot().revision, 2u);

    status.resetRuntimeStatus ("helper-0123456789abcdef0123456789abcdef");
    auto board = status.snapshot();
    EXPECT_EQ (board.revision, 0u);
    EXPECT_EQ (board.lifecycleId, "helper-0123456789abcdef0123456789abcdef");
    EXPECT_EQ (vexmora::bridge::connectionStateName (board.connection), "starting");
    // The reset lease equals a default one, and the new lifecycle id reaches it only with the next
    // publication, checked below.
    EXPECT_EQ (board.lease, vexmora::bridge::RuntimeStatusBoard::Lease());

    // The same lease published again now counts as a change.
    status.setLeaseStatus ("dev-1", true, 1);
    board = status.snapshot();
    EXPECT_EQ (board.revision, 1u);
    EXPECT_EQ (board.lease.runtimeLifecycleId, "helper-0123456789abcdef0123456789abcdef");

    // The EDIT flags and the update notice are not part of the board.
    vexmora::records::CommandResponse reply;
    status.fillRuntimeFields (reply);
    EXPECT_TRUE (reply.editSessionActive);
    EXPECT_EQ (reply.updateAvailable, "2.0.0");
    EXPECT_EQ (reply.runtimeLifecycleId, "helper-0123456789abcdef0123456789abcdef");
}

TEST (RuntimeStatus, RevisionStopsAtItsLargestValue)
{
    vexmora::bridge::RuntimeStatusBoard status;
    // The optional second argument sets the starting revision, here one below the 64-bit maximum.
    // The first change reaches the maximum and the second must stay there, because wrapping to 0
    // would look like a fresh board.
    status.resetRuntimeStatus ("runtime-unstarted", std::numeric_limits<std::uint64_t>::max() - 1);
    status.setConnectionState (ConnectionState::ready);
    status.setConnectionState (ConnectionState::disconnected);
    EXPECT_EQ (status.snapshot().revision, std::numeric_limits<std::uint64_t>::max());

    vexmora::records::CommandResponse reply;
    status.fillRuntimeFields (reply);
    // The reply field is signed, so a larger revision is capped at the signed maximum. A plain
    // cast of the unsigned maximum would give -1.
    EXPECT_EQ (reply.runtimeRevision, std::numeric_limits<juce::int64>::max());
    EXPECT_EQ (reply.runtimeConnection, "disconnected");
}

struct FlagCase
{
    // The first three values go to setEditFlags and the next three are expected in the reply. An
    // inactive session forces all of them to false; in an active one, connected overrides missing,
    // so true, true, true yields true, true, false.
    bool active, connected, missing;
    bool expectActive, expectConnected, expectMissing;
};

TEST (RuntimeStatus, EditFlagsFollowTheSessionFlag)
{
    const FlagCase cases[] = {
        { false, true, true, false, false, false },
        { true, false, true, true, false, true },
        { true, true, true, true, true, false },
        { true, false, false, true, false, false },
    };
    // One server serves all rows, so each call must also replace the flags left by the row before.
    vexmora::bridge::LiveBridgeServer server;
    for (const auto& c : cases)
    {
        server.setEditFlags (c.active, c.connected, c.missing);
        vexmora::records::CommandResponse reply;
        server.fillRuntimeFields (reply);
        EXPECT_EQ (reply.editSessionActive, c.expectActive);
        EXPECT_EQ (reply.editBridgeConnected, c.expectConnected);
        EXPECT_EQ (reply.editBridgeMissing, c.expectMissing);
    }
    EXPECT_EQ (server.getRuntimeSnapshot().revision, 0u);
}

TEST (RuntimeStatus, StateNamesCoverEveryCode)
{
    // Codes outside the enums (2, 7, 255 for modules; 6 for connections) read "unknown".
    const char* modules[] = { "unavailable", "starting", "unknown", "ready", "degraded", "failed", "hidden", "unknown" };
    // The loop index serves as both enum code and array position, so the order of the names pins
    // the numeric value of each state.
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ (vexmora::bridge::moduleStateName (static_cast<ModuleState> (code)), juce::String (modules[code])) << code;
    EXPECT_EQ (vexmora::bridge::moduleStateName (static_cast<ModuleState> (255)), "unknown");

    const char* connections[] = { "starting", "ready", "degraded", "disconnected", "shuttingDown", "stopped", "unknown" };
    for (int code = 0; code < 7; ++code)
        EXPECT_EQ (vexmora::bridge::connectionStateName (static_cast<ConnectionState> (code)), juce::String (connections[code])) << code;
}

TEST (RuntimeStatus, ConcurrentWritersAndReadersKeepEveryChange)
{
    vexmora::bridge::LiveBridgeServer server;
    constexpr int perThread = 500;
    std::vector<std::thread> threads;
    // Each writer publishes distinct lease generations: every call is a change.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&server, t] {
            // Thread t uses the generations t * 1000000 + 1 to t * 1000000 + 500, so the ranges
            // never meet. If they overlapped, two writers could publish the same lease back to
            // back and the second call would not count.
            for (int i = 1; i <= perThread; ++i)
                server.setLeaseStatus ("dev", true, t * 1000000 + i);
        });
    threads.emplace_back ([&server] {
        for (int i = 0; i < perThread; ++i)
        {
            vexmora::records::CommandResponse reply;
            server.fillRuntimeFields (reply);
            // Flag changes run alongside the writers and must leave the final count alone.
            server.setEditFlags (i % 2 == 0, true, false);
        }
    });
    // Joining comes before the final read so that every write is finished, and a std::thread
    // destroyed while still joinable would terminate the program.
    for (auto& t : threads)
        t.join();
    // Four writers with 500 changes each give exactly 2000; a lost update would leave the number
    // lower.
    EXPECT_EQ (server.getRuntimeSnapshot().revision, 4u * perThread);
}
} // namespace
