/*
 * Turns the Bridge's snapshots into engage, dry and status actions. Each poll first settles
 * whether the stamp is compatible, then looks for a changed heartbeat, and measures the silence
 * against the limit when neither ended the poll. The actions fire on a change of state, not on
 * each poll. sessionStarted has to run before the first poll, because the silence is measured from
 * the time it sets.
 */
#include "edit/edit-bridge-watch.h"
#include "platform/thread-check.h"

namespace vexmora::edit
{
EditBridgeWatch::EditBridgeWatch (Actions a, std::int64_t missingAfter) : actions (std::move (a)), missingLimitMs (missingAfter) {}

void EditBridgeWatch::sessionStarted (std::int64_t nowMs)
{
    stampToggles = false;
    updateEndedMs = compatibleSinceMs = -1;
    heartbeat = 0;
    lastChangeMs = nowMs;
    alive = false;
    updateNeeded = false;
    missingReported = false;
    missing = false;
    wantEngaged = true;
}

void EditBridgeWatch::sessionEnded()
{
    stampToggles = false;
    updateEndedMs = compatibleSinceMs = -1;
    heartbeat = 0;
    lastChangeMs = 0;
    alive = false;
    updateNeeded = false;
    missingReported = false;
    missing = false;
}

void EditBridgeWatch::poll (const EditBridgeSnapshot& s, std::int64_t nowMs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const bool stampDiffers = s.heartbeat != 0 && s.stamp != edit_region::compatibilityStamp;
    bool incompatible = stampDiffers;
    if (updateNeeded.load() && ! stampDiffers && stampToggles)
    {
        // A stamp that came and went lately must stay right for a while before the session
        // engages again: each flip would otherwise be reported and pushed.
        if (compatibleSinceMs < 0)
            compatibleSinceMs = nowMs;
        // With the stamp right since 10000 ms, a poll at 12999 still counts as incompatible and
        // one at 13000 does not.
        incompatible = nowMs - compatibleSinceMs < compatibleSettleMs;
    }
    else
    {
        compatibleSinceMs = -1;
    }

    if (incompatible != updateNeeded.load())
    {
        updateNeeded = incompatible;
        if (! incompatible)
            updateEndedMs = nowMs;
        if (incompatible)
        {
            // updateEndedMs is -1 until a first mismatch has ended, so that first one is not
            // toggling. An end at 8000 and a new mismatch at 12000 are 4000 ms apart, under 5000,
            // and the mark then stays until the session starts or ends.
            stampToggles = stampToggles || (updateEndedMs >= 0 && nowMs - updateEndedMs < toggleWindowMs);
            actions.goDry();
            heartbeat = 0;
            lastChangeMs = nowMs;
            alive = false;
            missing = false;
            missingReported = true; // the update text says enough
            actions.report ({ EditStatus::Kind::bridgeNeedsUpdate, "EDIT Bridge needs an update. This EDIT Bridge and Vexmora are different versions." });
        }
    }

    // Zero means no heartbeat, so the beats of an incompatible Bridge are ignored. As the stored
    // heartbeat was zeroed too, the first beat after the update differs from it and takes the
    // restore path.
    const auto h = incompatible ? std::uint64_t (0) : (std::uint64_t) s.heartbeat;
    if (h != 0 && h != heartbeat.load())
    {
        heartbeat = h;
        lastChangeMs = nowMs;
        if (! alive.load())
        {
            alive = true;
            missing = false;
            missingReported = false;
            if (wantEngaged.load())
            {
                actions.engage();
                actions.report ({ EditStatus::Kind::bridgeRestored, "EDIT Bridge restored. Session engaged." });
            }
            else
            {
                actions.report ({ EditStatus::Kind::bridgeRestored, "EDIT Bridge restored. Audio stays dry." });
            }
        }
        return;
    }

    if (incompatible || nowMs - lastChangeMs <= missingLimitMs)
        return;
    // A Bridge that stopped, and one that never sent a heartbeat at all, are both missing.
    if (alive.load() || ! missingReported)
    {
        alive = false;
        missing = true;
        missingReported = true;
        actions.goDry();
        actions.report ({ EditStatus::Kind::bridgeMissing, "EDIT Bridge missing. Audio is dry; restore one Bridge on this track." });
    }
}
} // namespace vexmora::edit
