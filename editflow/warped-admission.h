#pragma once

#include "editflow/edit-holds.h"
#include "editflow/warped-clip-preparation.h"
#include "core/refusal.h"

#include <functional>
#include <optional>

namespace vexmora::editflow
{
// The warped preparation as EDIT's other commands see it: it owns the preparation (and so its
// tracker and lock) and answers one question, whether a command may go ahead on its clip now,
// and why not. The device's recovery preflight asks the same of the lock it left behind.
//
// Threads: refusal, warnUnfinishedWarpedChange, preflight and the queries run on bridge
// workers (or any thread); the preparation states its own.
class WarpedAdmission
{
public:
    explicit WarpedAdmission (WarpedClipPreparation::Options options);

    // A command held back by the preparation: the refusal, and the state the reply reports.
    struct Blocked
    {
        core::Refusal refusal;
        bool uncertain = false; // an unresolved preparation, not one under way
        WarpedPreparationPhase phase = WarpedPreparationPhase::idle;
    };
    // While a preparation is under way or unresolved, only closing and (when unresolved) work on
    // another clip go ahead; a command without a clip does not.
    std::optional<Blocked> refusal (const records::CommandRequest& request, const std::optional<EditCommandClip>& clip) const;

    // The refusal while a preparation is unresolved: what is locked beside what was asked.
    juce::String warnUnfinishedWarpedChange (const records::CommandRequest& request) const;

    // The device's "editWarpedRecoveryPreflight": may it go on with this clip, and did the user
    // restore the locked one. commonAdmission answers the EDIT admission's refusal, if any.
    records::CommandResponse preflight (const records::CommandRequest& request, records::CommandResponse reply,
                                        const juce::File& editFolder, const std::function<std::optional<core::Refusal>()>& commonAdmission);

    bool isBusy() const { return warped.tracker().isBusy(); }
    bool isUncertain() const { return warped.tracker().isUncertain(); }
    bool isWarpedLockedClip (int track, double start, double length) const { return warped.isWarpedLockedClip (track, start, length); }
    WarpedClipPreparation& preparation() { return warped; }

private:
    WarpedClipPreparation warped;
};
} // namespace vexmora::editflow
