/*
 * Decides whether EDIT work may start while an earlier warped preparation is still running or
 * ended without a known outcome. refusal answers for a command from the tracker's state and the
 * clip it names; preflight compares the request's clip with the locked one and fills in a reply.
 * Both read the state held by the one WarpedClipPreparation and share the sentence that describes
 * an unfinished change.
 */
#include "editflow/warped-admission.h"

#include <cmath>

namespace vexmora::editflow
{
namespace
{
const char* const busyText = "Finish the current warped EDIT preparation before starting EDIT work.";
}

WarpedAdmission::WarpedAdmission (WarpedClipPreparation::Options options) : warped (std::move (options))
{
}

std::optional<WarpedAdmission::Blocked> WarpedAdmission::refusal (const records::CommandRequest& request,
                                                                  const std::optional<EditCommandClip>& clip) const
{
    // Closing is always allowed; a clip other than the uncertain one may still be edited.
    const auto& tracker = warped.tracker();
    if (request.command == records::Command::editCloseSession || ! tracker.isBusy())
        return std::nullopt;
    const bool uncertain = tracker.isUncertain();
    // The exception needs both an uncertain state and a clip that is not the locked one. Without a
    // clip nothing shows that the work is elsewhere, so it is refused; busy but not uncertain
    // refuses for any clip.
    if (uncertain && clip && ! warped.isWarpedLockedClip (clip->trackIndex, clip->startBeats, clip->lengthBeats))
        return std::nullopt;
    return Blocked { core::Refusal (uncertain ? warnUnfinishedWarpedChange (request) : juce::String (busyText)), uncertain, tracker.phase() };
}

juce::String WarpedAdmission::warnUnfinishedWarpedChange (const records::CommandRequest& request) const
{
    const auto locked = warped.lockedClip();
    // The clip counts as identified only when its id, source, session, track and start are all
    // known; otherwise the user is told to check all clips instead of this one.
    const bool identified = locked.clipId.isNotEmpty() && locked.originalSourcePath.isNotEmpty() && locked.sessionId.isNotEmpty()
                            && locked.trackIndex >= 0 && locked.hasRange && std::isfinite (locked.startBeats);
    auto shown = [] (const juce::String& text) { return text.isNotEmpty() ? text : juce::String ("<missing>"); };
    const auto& clip = request.clip;
    juce::String text = identified
                            ? "An earlier change to this clip didn't finish. Check the clip in Live, then press Open EDIT again."
                            : "An earlier change didn't finish, and Vexmora can't tell which clip it was. Check your clips in Live first.";
    // Locked and current values stand side by side so that a log shows which of them differ.
    // Starts have six decimals, and a missing or non-finite one is shown as a word.
    text << " Locked clip=" << shown (locked.clipId) << " current clip=" << shown (clip.clipId)
         << " locked session=" << shown (locked.sessionId) << " current session=" << shown (request.sessionId)
         << " locked track=" << locked.trackIndex << " current track=" << clip.trackIndex
         << " locked start=" << (locked.hasRange ? juce::String (locked.startBeats, 6) : juce::String ("<missing>"))
         << " current start=" << (std::isfinite (clip.startBeats) ? juce::String (clip.startBeats, 6) : juce::String ("<invalid>"))
         << " locked source=" << shown (locked.originalSourcePath)
         << " current source=" << shown (request.warpedSourcePath.isNotEmpty() ? request.warpedSourcePath : clip.filePath);
    if (const auto reason = warped.tracker().uncertainReason(); reason.isNotEmpty())
        text << " Reason=" << reason;
    return text;
}

records::CommandResponse WarpedAdmission::preflight (const records::CommandRequest& request, records::CommandResponse reply,
                                                     const juce::File& editFolder,
                                                     const std::function<std::optional<core::Refusal>()>& commonAdmission)
{
    reply.operationId = request.operationId;
    // Copied before the release attempt below, which may end the lock, so the decision rests on
    // the lock as it was on entry.
    const auto locked = warped.lockedClip();
    WarpedPreflightClip current;
    current.clipId = request.clip.clipId;
    current.filePath = request.clip.filePath;
    current.sessionId = request.sessionId;
    current.projectPath = request.projectPath;
    current.trackIndex = request.clip.trackIndex;
    current.startBeats = request.clip.startBeats;
    current.lengthBeats = request.clip.lengthBeats;
    // Only a proposal as far as a release goes: proceedAfterRelease stands only if the preparation
    // also recognises the request and is no longer busy, else it turns into refuseUncertain.
    auto decision = decideWarpedRecoveryPreflight (warped.tracker().phase(), locked, current, editFolder,
                                                   warped.importFolderForSet (locked.projectPath));
    // The decision read the lock; the restore must also be recognised (and the lock ended).
    if (decision == WarpedPreflightDecision::proceedAfterRelease
        && (! warped.matchesWarpedPreparationLock (request) || warped.tracker().isBusy()))
        decision = WarpedPreflightDecision::refuseUncertain;

    // Read after the release attempt, so the reply gives the phase and flags as they are now, not
    // as they were when the decision was made.
    const auto& tracker = warped.tracker();
    reply.state = warpedPreflightDecisionName (decision);
    reply.warpedUncertain = tracker.isUncertain();
    reply.warpedMutationDispatched = tracker.isBusy();
    reply.warpedPhase = warpedPreparationPhaseName (tracker.phase());
    // Set before the switch so that each refusal can return as it is; only the end of the method
    // turns it true.
    reply.ok = false;
    switch (decision)
    {
        case WarpedPreflightDecision::refuseIncomplete:
            reply.error = "EDIT could not read this clip's identity, so Live was not changed. Select the clip again, then Open EDIT.";
            return reply;
        case WarpedPreflightDecision::refuseBusy:
            reply.error = busyText;
            return reply;
        case WarpedPreflightDecision::refuseUncertain:
            reply.error = warnUnfinishedWarpedChange (request);
            warped.logWarpedPreparation (request, "preflight-refused", reply.error);
            return reply;
        case WarpedPreflightDecision::proceed:
        case WarpedPreflightDecision::proceedAfterRelease:
        case WarpedPreflightDecision::proceedOtherClipWhileLocked:
            break;
    }
    // Asked only once the warped state allows the work. A refusal here keeps the proceeding
    // decision in reply.state but leaves ok false, and a lock released above stays released.
    if (const auto refusal = commonAdmission())
        return (reply.error = refusal->sentence()), reply;
    reply.ok = true;
    if (decision == WarpedPreflightDecision::proceedAfterRelease)
    {
        reply.message = "The previous warped EDIT preparation was verified as restored.";
        warped.logWarpedPreparation (request, "preflight-released", reply.message);
    }
    else
    {
        // The other clip's lock is still in place on this path, so the message allows editing but
        // rules out Consolidate.
        reply.message = decision == WarpedPreflightDecision::proceedOtherClipWhileLocked
                            ? "Another clip's warped EDIT is unresolved; this clip may be edited but not Consolidated."
                            : "No unresolved warped EDIT preparation is active.";
    }
    return reply;
}
} // namespace vexmora::editflow
