#pragma once

#include "edit/edit-shared-region.h"
#include "edit/edit-status.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace vexmora::edit
{
// The Bridge watch of an open EDIT session: from the renderer's Bridge snapshots it tells when
// the EDIT Bridge in Live comes, goes or is of another version, and engages or dries the
// session. It remembers the engagement the workflow wants, so a returning Bridge never
// overrides a session switched dry (by the workflow or by a verified Commit).
// Threads: poll, sessionStarted and setWanted run on the message thread; the flags are atomics
// that bridge workers may read.
class EditBridgeWatch
{
public:
    struct Actions
    {
        std::function<void()> goDry, engage;
        std::function<void (const EditStatus&)> report;
    };

    static constexpr std::int64_t missingAfterMs = 750;
    // A Bridge of another version seen again within this time after its stamp was right is
    // taken as toggling: from then on the stamp must stay right this long before it counts.
    static constexpr std::int64_t toggleWindowMs = 5000, compatibleSettleMs = 3000;

    // missingAfter: missingAfterMs, or a test's own limit (a generous one where a busy machine's
    // late Bridge is not what the test is about).
    explicit EditBridgeWatch (Actions actions, std::int64_t missingAfter = missingAfterMs);

    void sessionStarted (std::int64_t nowMs);
    void sessionEnded();
    // What the workflow (or a verified Commit / Revert) wants; the session engages only while
    // this holds and the Bridge is compatible.
    void setWanted (bool engaged) { wantEngaged = engaged; }
    bool wanted() const noexcept { return wantEngaged.load(); }

    void poll (const EditBridgeSnapshot& snapshot, std::int64_t nowMs);

    bool needsUpdate() const noexcept { return updateNeeded.load(); }
    bool bridgeAlive() const noexcept { return alive.load(); }
    // The missing text was reported (a Bridge that stopped, or none heard in the first
    // missingAfter ms) and no Bridge has been heard since. Not before the first heartbeat's
    // wait is over, and not for a Bridge of another version, which needs an update instead.
    bool bridgeMissing() const noexcept { return missing.load(); }
    std::uint64_t lastHeartbeat() const noexcept { return heartbeat.load(); }

private:
    Actions actions;
    const std::int64_t missingLimitMs;
    std::atomic<bool> wantEngaged { true }, updateNeeded { false }, alive { false }, missing { false };
    std::atomic<std::uint64_t> heartbeat { 0 };
    std::int64_t lastChangeMs = 0;
    bool missingReported = false;
    bool stampToggles = false;
    std::int64_t updateEndedMs = -1, compatibleSinceMs = -1;
};
} // namespace vexmora::edit
