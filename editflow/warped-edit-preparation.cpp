/*
 * Tracks one warped-clip preparation at a time, decides whether another EDIT may go ahead
 * meanwhile, and keeps the locked clip on disk across restarts. The normal path is begin,
 * startPosting, recordConsolidatedCopy, recordProof, authorizeUndo, recordDeferredCopy, then
 * complete, which files an outcome and returns to idle. A failed restore, a lost device or a lock
 * found on disk leads to the uncertain phase, which markHumanRestored ends. Tracker methods take
 * the same mutex, and calls that name an operation and generation other than the active ones
 * change nothing. The preflight decision combines the tracker's phase with the locked clip's
 * identity and range, and restore brings a saved lock back as uncertain.
 */
#include "editflow/warped-edit-preparation.h"
#include "platform/regular-file.h"

#include "core/json-file.h"
#include "core/json-text.h"
#include "editflow/edit-recovery.h"
#include "editflow/undo-proof.h"
#include "platform/path-rules.h"
#include "workflow/same-clip.h"

#include <cmath>
#include <limits>

namespace vexmora::editflow
{
namespace
{
const char* const staleText = "Warped EDIT preparation response is stale.";
const char* const uncertainAdvice = "Undo Consolidate in Live, then Open EDIT.";
// In beats. It keeps clips that merely touch, or whose edges differ by rounding, from counting as
// overlapping.
constexpr double overlapTolerance = 0.001;

// Returns false so that a check can end in "return fail (...)" or "condition || fail (...)"; in
// the second form the error text stays untouched when the condition holds.
bool fail (juce::String& error, const char* text)
{
    error = text;
    return false;
}
} // namespace

// persist writes these names into the lock file. restore does not read them back, since a restored
// transaction is uncertain whatever phase it had reached.
const char* warpedPreparationPhaseName (WarpedPreparationPhase phase)
{
    switch (phase)
    {
        case WarpedPreparationPhase::idle: return "idle";
        case WarpedPreparationPhase::consolidateDispatched: return "consolidate-dispatched";
        case WarpedPreparationPhase::copied: return "copied";
        case WarpedPreparationPhase::undoAuthorized: return "undo-authorized";
        case WarpedPreparationPhase::uncertain: return "uncertain";
    }
    return "unknown";
}

const char* warpedPreflightDecisionName (WarpedPreflightDecision decision)
{
    switch (decision)
    {
        case WarpedPreflightDecision::proceed: return "proceed";
        case WarpedPreflightDecision::proceedAfterRelease: return "proceed-after-release";
        case WarpedPreflightDecision::refuseIncomplete: return "refuse-incomplete";
        case WarpedPreflightDecision::refuseUncertain: return "refuse-uncertain";
        case WarpedPreflightDecision::refuseBusy: return "refuse-busy";
        case WarpedPreflightDecision::proceedOtherClipWhileLocked: return "proceed-other-clip-while-locked";
    }
    return "unknown";
}

// A proof that parses is not enough: it must also carry this operation id and generation, so a
// proof made for an earlier Consolidate cannot authorise the Undo of a later one. A parse failure
// passes on the parser's own text.
bool verifyUndoProofFor (const juce::String& proof, const juce::String& op, std::int64_t gen, juce::String& error)
{
    UndoProof parsed;
    std::string text;
    if (! UndoProof::parse (proof.toStdString(), parsed, text))
    {
        error = juce::String::fromUTF8 (text.c_str());
        return false;
    }
    if (parsed.generation != gen || juce::String::fromUTF8 (parsed.operationId.c_str()) != op)
        return fail (error, "Undo proof does not match this warped EDIT transaction.");
    return true;
}

// ---- tracker -------------------------------------------------------------------------------

bool WarpedEditPreparation::staleLocked (const juce::String& op, std::int64_t gen, juce::String& error) const
{
    // While idle the active operation is empty, so every id is stale then. The last test stops an
    // empty id from matching that idle state.
    if (op == activeOperation && gen == activeGeneration && ! op.isEmpty())
        return false;
    error = staleText;
    return true;
}

// Reads the active operation and generation, so it must run before clearLocked wipes them. A
// transaction that already has an entry gets its outcome replaced in place; otherwise the oldest
// entry makes room once the history exceeds its limit.
void WarpedEditPreparation::rememberOutcomeLocked (WarpedOutcome outcome)
{
    for (auto& entry : outcomes)
    {
        if (entry.operationId == activeOperation && entry.generation == activeGeneration)
        {
            entry.outcome = outcome;
            return;
        }
    }
    outcomes.push_back ({ activeOperation, activeGeneration, outcome });
    if (outcomes.size() > historyLimit)
        outcomes.pop_front();
}

// Resets everything about the active transaction but leaves the outcomes alone, because begin
// needs them to recognise a request that is sent again after its transaction ended.
void WarpedEditPreparation::clearLocked()
{
    currentPhase = WarpedPreparationPhase::idle;
    activeOperation.clear();
    activeGeneration = 0;
    activeOwner.clear();
    posted = false;
    destination.clear();
    source.clear();
    proof.clear();
    reason.clear();
    deferred = false;
}

// Admits a transaction, or says why not. The caller must look at duplicate as well as admitted: a
// repeat of the running transaction is admitted too, yet must not post a second Consolidate.
WarpedEditPreparation::BeginResult WarpedEditPreparation::begin (const juce::String& op, const juce::String& requestId,
                                                                 std::int64_t gen, const juce::String& owner)
{
    std::lock_guard guard (lock);
    BeginResult result;
    if (op.isEmpty() || requestId.isEmpty() || gen <= 0)
    {
        result.error = "Warped EDIT preparation requires an operation, request, and generation.";
        return result;
    }
    if (currentPhase == WarpedPreparationPhase::idle)
    {
        // A transaction that has ended is not started again: the repeat gets its recorded outcome
        // and the phase stays idle. Both id and generation must match, so the same operation with
        // generation 2 is new work even if generation 1 completed.
        for (const auto& entry : outcomes)
        {
            if (entry.operationId == op && entry.generation == gen)
            {
                result.admitted = result.duplicate = result.hasOutcome = true;
                result.outcome = entry.outcome;
                return result;
            }
        }
        clearLocked();
        currentPhase = WarpedPreparationPhase::consolidateDispatched;
        activeOperation = op;
        activeGeneration = gen;
        activeOwner = owner;
        result.admitted = true;
        return result;
    }
    if (op == activeOperation && gen == activeGeneration)
    {
        // A re-sent request of a transaction that became uncertain is that uncertainty, not a
        // harmless duplicate.
        if (currentPhase == WarpedPreparationPhase::uncertain)
        {
            result.duplicate = result.uncertain = true;
            result.error = reason.isEmpty() ? juce::String (uncertainAdvice) : reason;
            return result;
        }
        result.admitted = result.duplicate = true;
        return result;
    }
    // Another transaction holds the tracker. The uncertain flag tells the caller whether the user
    // has to act in Live or whether the running preparation just has to finish.
    result.uncertain = currentPhase == WarpedPreparationPhase::uncertain;
    result.error = result.uncertain ? uncertainAdvice : "Finish the current warped EDIT preparation before starting another one.";
    return result;
}

// Ends a transaction as refused only while it is still in its first phase. Once a copy is recorded
// this returns false and changes nothing, because a Consolidate that took place has to be undone,
// not forgotten.
bool WarpedEditPreparation::refuse (const juce::String& op, std::int64_t gen)
{
    std::lock_guard guard (lock);
    juce::String ignored;
    if (staleLocked (op, gen, ignored) || currentPhase != WarpedPreparationPhase::consolidateDispatched)
        return false;
    rememberOutcomeLocked (WarpedOutcome::refused);
    clearLocked();
    return true;
}

bool WarpedEditPreparation::recordConsolidatedCopy (const juce::String& op, std::int64_t gen, const juce::String& file,
                                                    juce::String& error)
{
    std::lock_guard guard (lock);
    if (staleLocked (op, gen, error))
        return false;
    // A repeat is accepted only if it names the same file, so a re-sent message is harmless while
    // a different file cannot replace the one already recorded.
    if (currentPhase == WarpedPreparationPhase::copied || currentPhase == WarpedPreparationPhase::undoAuthorized)
        return (deferred && file.isNotEmpty() && file == source)
               || fail (error, "Warped EDIT preparation copy does not match its active transaction.");
    if (currentPhase == WarpedPreparationPhase::consolidateDispatched && file.isNotEmpty())
    {
        // Only the path of the consolidated audio is known at this point. With deferred set,
        // complete will insist on a destination, which recordDeferredCopy supplies after Undo has
        // been authorised.
        destination.clear();
        deferred = true;
        source = file;
        currentPhase = WarpedPreparationPhase::copied;
        return true;
    }
    return fail (error, "Warped EDIT preparation is not ready to record its consolidated audio.");
}

// Retains the proof that authorizeLocked later compares with the one it is given. It may arrive
// before or after the copy is recorded, but not once Undo is authorised.
bool WarpedEditPreparation::recordProof (const juce::String& op, std::int64_t gen, const juce::String& newProof,
                                         juce::String& error)
{
    std::lock_guard guard (lock);
    if (staleLocked (op, gen, error))
        return false;
    if (newProof.isEmpty())
        return fail (error, "Warped EDIT preparation proof is empty.");
    if (currentPhase != WarpedPreparationPhase::consolidateDispatched && currentPhase != WarpedPreparationPhase::copied)
        return fail (error, "Warped EDIT preparation cannot record a proof in its current phase.");
    if (! verifyUndoProofFor (newProof, op, gen, error))
        return false;
    // The first proof stays for the whole transaction. Sending the same text again succeeds; a
    // different one is refused even if it is valid for this operation and generation.
    if (proof.isNotEmpty() && proof != newProof)
        return fail (error, "Warped EDIT preparation proof does not match its active transaction.");
    proof = newProof;
    return true;
}

// Shared by Undo and rollback, which differ in the phases they accept and in their error texts.
// Expects the mutex to be held. Each refusal leaves the phase as it was, so the caller can still
// try the other way.
bool WarpedEditPreparation::authorizeLocked (const juce::String& op, std::int64_t gen, const juce::String& given,
                                             bool rollback, juce::String& error)
{
    if (staleLocked (op, gen, error))
        return false;
    // Already authorised: repeating the call with the retained proof succeeds without changing
    // anything, so a lost reply can be asked for again.
    if (currentPhase == WarpedPreparationPhase::undoAuthorized)
        return (proof.isNotEmpty() && proof == given)
               || fail (error, rollback ? "Warped EDIT rollback authorization does not match its active transaction."
                                        : "Warped EDIT Undo authorization does not match its active transaction.");
    // Undo follows a recorded copy; a rollback takes back a Consolidate whose copy never happened.
    const bool allowed = rollback ? currentPhase == WarpedPreparationPhase::consolidateDispatched
                                        || (currentPhase == WarpedPreparationPhase::copied && deferred && destination.isEmpty())
                                  : currentPhase == WarpedPreparationPhase::copied && (destination.isNotEmpty() || deferred);
    if (allowed && given.isNotEmpty())
    {
        // The proof has to be the very text recordProof kept. A well-formed proof that was never
        // recorded is not accepted, so authorisation always rests on an earlier observation of
        // Live.
        if (proof.isEmpty() || proof != given)
            return fail (error, rollback ? "Rollback proof was not retained from the verified host observation."
                                         : "Undo proof was not retained from the verified copy observation.");
        if (! verifyUndoProofFor (given, op, gen, error))
            return false;
        currentPhase = WarpedPreparationPhase::undoAuthorized;
        return true;
    }
    return fail (error, rollback ? "Warped EDIT rollback requires a verified post-Consolidate host proof."
                                 : "Warped EDIT preparation cannot authorize Undo before a verified copy and host proof.");
}

bool WarpedEditPreparation::authorizeUndo (const juce::String& op, std::int64_t gen, const juce::String& given,
                                           juce::String& error)
{
    std::lock_guard guard (lock);
    return authorizeLocked (op, gen, given, false, error);
}

bool WarpedEditPreparation::authorizeRollback (const juce::String& op, std::int64_t gen, const juce::String& given,
                                               juce::String& error)
{
    std::lock_guard guard (lock);
    return authorizeLocked (op, gen, given, true, error);
}

// Fills in the destination that recordConsolidatedCopy left empty. It must come after
// authorisation and before complete; the same path may be recorded twice, another path may not.
bool WarpedEditPreparation::recordDeferredCopy (const juce::String& op, std::int64_t gen, const juce::String& copy,
                                                juce::String& error)
{
    std::lock_guard guard (lock);
    if (staleLocked (op, gen, error))
        return false;
    if (! deferred)
        return fail (error, "Warped EDIT preparation did not defer its copy.");
    if (currentPhase != WarpedPreparationPhase::undoAuthorized || copy.isEmpty())
        return fail (error, "Warped EDIT preparation cannot record a deferred copy in its current phase.");
    if (destination.isNotEmpty() && destination != copy)
        return fail (error, "Warped EDIT preparation deferred copy does not match its active transaction.");
    destination = copy;
    return true;
}

// Closes the transaction after Undo. Calls that are stale or in the wrong phase change nothing,
// but once the phase is right a negative result is final: the transaction becomes uncertain and
// cannot be completed by a second call.
bool WarpedEditPreparation::complete (const juce::String& op, std::int64_t gen, bool restoreVerified, juce::String& error)
{
    std::lock_guard guard (lock);
    if (staleLocked (op, gen, error))
        return false;
    if (currentPhase != WarpedPreparationPhase::undoAuthorized)
        return fail (error, "Warped EDIT preparation is not waiting for a verified restore.");
    // Two things are needed: Live shows the original clip again, and a deferred copy has its
    // destination. A rollback authorised straight from consolidateDispatched has deferred still
    // false, so it completes without any copy.
    if (restoreVerified && (! deferred || destination.isNotEmpty()))
    {
        rememberOutcomeLocked (WarpedOutcome::completed);
        clearLocked();
        return true;
    }
    currentPhase = WarpedPreparationPhase::uncertain;
    reason = restoreVerified ? "The consolidated audio was never copied, so this preparation cannot complete."
                             : "Live did not verify the original warped clip after Undo.";
    error = reason;
    return false;
}

// Turns a running transaction uncertain when a step gave no clear answer. It also works on one
// that is already uncertain, in which case the new reason replaces the old.
bool WarpedEditPreparation::markInconclusive (const juce::String& op, std::int64_t gen, const juce::String& why)
{
    std::lock_guard guard (lock);
    juce::String ignored;
    if (currentPhase == WarpedPreparationPhase::idle || staleLocked (op, gen, ignored))
        return false;
    currentPhase = WarpedPreparationPhase::uncertain;
    reason = why.isNotEmpty() ? why : "Warped EDIT preparation did not receive a conclusive host result.";
    return true;
}

// Must succeed before the Consolidate is posted. It shares the mutex with abandonUnderWay, so one
// of them comes first: if the device was lost first, the phase is idle and this returns false; if
// posting came first, the loss is treated as uncertain.
bool WarpedEditPreparation::startPosting (const juce::String& op, std::int64_t gen)
{
    std::lock_guard guard (lock);
    if (currentPhase != WarpedPreparationPhase::consolidateDispatched || op != activeOperation || gen != activeGeneration)
        return false;
    posted = true;
    return true;
}

WarpedEditPreparation::Abandoned WarpedEditPreparation::abandonUnderWay (const juce::String& owner, const juce::String& why)
{
    std::lock_guard guard (lock);
    if (owner.isEmpty() || owner != activeOwner || currentPhase == WarpedPreparationPhase::idle
        || currentPhase == WarpedPreparationPhase::uncertain)
        return Abandoned::no;
    // Nothing was posted, so Live still has the original clip and the transaction can end as
    // refused. In any later state Live may hold the consolidated clip, and only the user can
    // settle that.
    if (currentPhase == WarpedPreparationPhase::consolidateDispatched && ! posted)
    {
        rememberOutcomeLocked (WarpedOutcome::refused);
        clearLocked();
        return Abandoned::refused;
    }
    currentPhase = WarpedPreparationPhase::uncertain;
    reason = why;
    return Abandoned::uncertain;
}

// Unlike markInconclusive this also works from idle, where it adopts the given operation and
// generation; restore uses that to bring back a transaction from disk. It returns false, changing
// nothing, while a different transaction is active.
bool WarpedEditPreparation::markUncertain (const juce::String& op, std::int64_t gen, const juce::String& why)
{
    std::lock_guard guard (lock);
    if (op.isEmpty() || gen <= 0)
        return false;
    const bool active = currentPhase != WarpedPreparationPhase::idle && op == activeOperation && gen == activeGeneration;
    if (currentPhase != WarpedPreparationPhase::idle && ! active)
        return false;
    currentPhase = WarpedPreparationPhase::uncertain;
    activeOperation = op;
    activeGeneration = gen;
    reason = why.isNotEmpty() ? why : uncertainAdvice;
    return true;
}

// Ends an uncertain transaction and files it as humanRestored, so a late repeat of its request
// gets that outcome from begin and does not consolidate again.
bool WarpedEditPreparation::markHumanRestored()
{
    std::lock_guard guard (lock);
    if (currentPhase != WarpedPreparationPhase::uncertain)
        return false;
    rememberOutcomeLocked (WarpedOutcome::humanRestored);
    clearLocked();
    return true;
}

bool WarpedEditPreparation::isActiveFor (const juce::String& op, std::int64_t gen) const
{
    std::lock_guard guard (lock);
    return currentPhase != WarpedPreparationPhase::idle && op == activeOperation && gen == activeGeneration;
}

// This and the getters below lock for one value at a time. Values from successive calls, such as
// the id, generation and phase that persist reads, belong together only while the caller keeps the
// tracker from changing in between.
bool WarpedEditPreparation::isBusy() const
{
    std::lock_guard guard (lock);
    return currentPhase != WarpedPreparationPhase::idle;
}
bool WarpedEditPreparation::isUncertain() const
{
    std::lock_guard guard (lock);
    return currentPhase == WarpedPreparationPhase::uncertain;
}
WarpedPreparationPhase WarpedEditPreparation::phase() const
{
    std::lock_guard guard (lock);
    return currentPhase;
}
juce::String WarpedEditPreparation::operationId() const
{
    std::lock_guard guard (lock);
    return activeOperation;
}
std::int64_t WarpedEditPreparation::generation() const
{
    std::lock_guard guard (lock);
    return activeGeneration;
}
bool WarpedEditPreparation::copyDeferred() const
{
    std::lock_guard guard (lock);
    return deferred;
}
juce::String WarpedEditPreparation::copyDestination() const
{
    std::lock_guard guard (lock);
    return destination;
}
juce::String WarpedEditPreparation::copySource() const
{
    std::lock_guard guard (lock);
    return source;
}
juce::String WarpedEditPreparation::retainedProof() const
{
    std::lock_guard guard (lock);
    return proof;
}
juce::String WarpedEditPreparation::uncertainReason() const
{
    std::lock_guard guard (lock);
    return reason;
}

std::vector<WarpedEditPreparation::Outcome> WarpedEditPreparation::history() const
{
    std::lock_guard guard (lock);
    return { outcomes.begin(), outcomes.end() };
}

// ---- the clip under preparation ------------------------------------------------------------

bool WarpedPreparationLock::isComplete() const
{
    return originalSourcePath.isNotEmpty() && clipId.isNotEmpty() && sessionId.isNotEmpty() && trackIndex >= 0 && hasRange;
}

bool WarpedPreparationLock::isSameClipFile (const juce::String& clipFile, const juce::File& editFolder,
                                            const juce::File& importFolder) const
{
    // A lock without a source path, as blockOnCorrupt leaves it, matches no clip.
    if (originalSourcePath.isEmpty() || clipFile.isEmpty())
        return false;
    if (vexmora::platform::isSameFilePath (originalSourcePath, clipFile))
        return true;
    if (originalSourcePath == clipFile)
        return true;
    if (editFolder == juce::File() || ! juce::File::isAbsolutePath (clipFile))
        return false;
    const juce::File file (clipFile);
    // After an edit the clip may point at one of EDIT's own files instead of the original. Such a
    // file counts if it lies directly in the import folder or at any depth below the EDIT folder,
    // and has one of the prefixes below; the name is lowered first, so "Edited-2.wav" passes.
    const bool placed = (importFolder != juce::File() && vexmora::platform::isSameFile (file.getParentDirectory(), importFolder))
                        || file.isAChildOf (editFolder);
    const auto name = file.getFileName().toLowerCase();
    return placed && (name.startsWith ("edited-") || name.startsWith ("committed-") || name.startsWith ("reverted-"));
}

bool warpedRangesOverlap (double lockStart, double lockLength, double clipStart, double clipLength)
{
    // The end is pulled in by the tolerance and a negative length counts as zero. With a lock at 4
    // of length 4, a clip starting at 8 is free since 8 is not below 7.999, while one starting at
    // 7.5 overlaps.
    const auto clipEnd = clipStart + juce::jmax (clipLength, 0.0) - overlapTolerance;
    if (std::isfinite (lockLength) && lockLength > 0.0)
        return clipStart < lockStart + lockLength - overlapTolerance && lockStart < clipEnd;
    // The lock's length is unknown, so only its start is tested against the clip. A lock at 4 hits
    // a clip from 2 to 6, but not one from 0 to 4, whose end counts as 3.999.
    return lockStart >= clipStart - overlapTolerance && lockStart < clipEnd;
}

bool WarpedPreparationLock::blocksRange (int track, double start, double length) const
{
    // What cannot be compared is blocked: an incomplete lock, or a clip without a usable track or
    // range, might be the very clip that is still consolidated.
    if (! isComplete() || ! std::isfinite (startBeats) || track < 0 || ! std::isfinite (start) || ! std::isfinite (length))
        return true;
    if (track != trackIndex)
        return false;
    return warpedRangesOverlap (startBeats, lengthBeats, start, length);
}

bool isSameWarpedClip (const juce::String& lockedClipId, const juce::String& clipId, const juce::String& lockedProject,
                       const juce::String& project, const juce::String& lockedSession, const juce::String& session,
                       int lockedTrack, int track, bool lockedHasRange, double lockedStart, double start)
{
    // Every part of the identity must agree. The project path is the one exception: a lock without
    // one skips that comparison, but if the lock has one, a clip with no project path is refused.
    return lockedClipId.isNotEmpty() && lockedClipId == clipId
           && (lockedProject.isEmpty() || (project.isNotEmpty() && project == lockedProject))
           && lockedSession.isNotEmpty() && lockedSession == session && lockedTrack >= 0 && lockedTrack == track
           && lockedHasRange && std::isfinite (lockedStart) && std::isfinite (start)
           && workflow::startsAtTheSamePlace (lockedStart, start);
}

WarpedPreflightDecision decideWarpedRecoveryPreflight (WarpedPreparationPhase phase, const WarpedPreparationLock& locked,
                                                       const WarpedPreflightClip& current, const juce::File& editFolder,
                                                       const juce::File& importFolder)
{
    // Checked before the phase, so a clip without full identity is refused even when nothing is
    // under preparation. A clip id of "0" counts as no clip.
    if (current.clipId.isEmpty() || current.clipId == "0" || current.filePath.isEmpty() || current.sessionId.isEmpty()
        || current.trackIndex < 0 || ! std::isfinite (current.startBeats) || ! std::isfinite (current.lengthBeats)
        || current.lengthBeats <= 0.0)
        return WarpedPreflightDecision::refuseIncomplete;
    if (phase == WarpedPreparationPhase::idle)
        return WarpedPreflightDecision::proceed;
    if (phase != WarpedPreparationPhase::uncertain)
        return WarpedPreflightDecision::refuseBusy;

    // Must come before the range test: the locked clip overlaps its own range and would otherwise
    // be refused, leaving the user no way to release it by opening it again.
    if (locked.isSameClipFile (current.filePath, editFolder, importFolder)
        && isSameWarpedClip (locked.clipId, current.clipId, locked.projectPath, current.projectPath, locked.sessionId,
                             current.sessionId, locked.trackIndex, current.trackIndex, locked.hasRange,
                             locked.startBeats, current.startBeats))
        return WarpedPreflightDecision::proceedAfterRelease;
    if (locked.blocksRange (current.trackIndex, current.startBeats, current.lengthBeats))
        return WarpedPreflightDecision::refuseUncertain;
    return WarpedPreflightDecision::proceedOtherClipWhileLocked;
}

bool isRecoveryPreflightCommand (const juce::String& command)
{
    return command == "editWarpedRecoveryPreflight";
}

// ---- the lock file -------------------------------------------------------------------------

WarpedPreparationLockFile::WarpedPreparationLockFile (juce::File folder, Activity activity)
    : editFolder (std::move (folder)), appendActivity (std::move (activity))
{
}

// False means that no new lock was written, so the caller must not rely on this transaction being
// found after a restart. The tracker is only read here.
bool WarpedPreparationLockFile::persist (const WarpedEditPreparation& tracker, const WarpedPreparationLock& fields,
                                         const juce::String& reason)
{
    if (vexmora::platform::createFolder (editFolder) != vexmora::platform::FileFailure::none)
    {
        appendActivity ("\nEDIT: could not create the warped preparation lock directory.");
        return false;
    }
    // The juce::var made from this object below takes shared ownership of it, so it is not deleted
    // by hand.
    auto* object = new juce::DynamicObject();
    object->setProperty ("operationId", tracker.operationId());
    object->setProperty ("generation", (juce::int64) tracker.generation());
    object->setProperty ("reason", reason);
    object->setProperty ("phase", warpedPreparationPhaseName (tracker.phase()));
    object->setProperty ("originalSourcePath", fields.originalSourcePath);
    object->setProperty ("clipId", fields.clipId);
    object->setProperty ("sessionId", fields.sessionId);
    object->setProperty ("projectPath", fields.projectPath);
    object->setProperty ("trackIndex", fields.trackIndex);
    object->setProperty ("startBeats", fields.startBeats);
    object->setProperty ("lengthBeats", fields.lengthBeats);
    // The key differs from the field: restore reads hasRange back from "hasStart", so both sides
    // must keep this name.
    object->setProperty ("hasStart", fields.hasRange);
    object->setProperty ("clipName", fields.clipName);
    object->setProperty ("timeSigNumerator", fields.timeSigNumerator);
    object->setProperty ("timeSigDenominator", fields.timeSigDenominator);
    if (! core::json::replaceFileAtomically (file(), core::json::toOneLine (juce::var (object))))
    {
        appendActivity ("\nEDIT: could not persist the warped preparation lock.");
        return false;
    }
    return true;
}

// With the fields emptied, isComplete is false and blocksRange returns true for every clip, so no
// clip passes the preflight while the tracker is uncertain. The made-up id and generation 1 are
// there because markUncertain rejects an empty id or a generation below 1.
void WarpedPreparationLockFile::blockOnCorrupt (WarpedEditPreparation& tracker, WarpedPreparationLock& fields,
                                                const juce::String& reason)
{
    fields = WarpedPreparationLock();
    tracker.markUncertain ("warped-lock-corrupt", 1, reason);
    appendActivity ("\nEDIT: warped preparation lock is invalid; recovery is blocked. " + reason);
}

// Forgets the clip in memory and on disk but leaves the tracker alone; its transaction has to be
// ended separately.
void WarpedPreparationLockFile::clear (WarpedPreparationLock& fields)
{
    fields = WarpedPreparationLock();
    file().deleteFile();
}

// Brings a lock on disk back as an uncertain transaction. Without a file nothing changes. A lock
// that cannot be read or lacks required values blocks EDIT instead of being ignored, since a
// Consolidate may still stand in Live.
void WarpedPreparationLockFile::restore (WarpedEditPreparation& tracker, WarpedPreparationLock& fields, bool atStartup)
{
    const auto lockFile = file();
    if (! lockFile.existsAsFile())
        return;
    // The transaction in memory is the truth while it runs; its own lock says nothing new.
    if (! atStartup && tracker.isBusy())
        return;

    const auto value = core::json::readJsonFile (lockFile, 1 << 20).value;
    auto* object = value.getDynamicObject();
    if (object == nullptr)
    {
        blockOnCorrupt (tracker, fields, "The warped preparation lock could not be parsed.");
        return;
    }
    const auto& p = object->getProperties();
    auto isInteger = [] (const juce::var& v) { return v.isInt() || v.isInt64(); };
    // Whole numbers within [low, high], else the fallback: a value beyond the int range must not
    // wrap round to a small one.
    auto integerIn = [&isInteger] (const juce::var& v, juce::int64 low, juce::int64 high, int fallback) {
        if (! isInteger (v))
            return fallback;
        const auto n = (juce::int64) v;
        return n >= low && n <= high ? (int) n : fallback;
    };
    auto text = [&p] (const char* key) { return p[key].isString() ? p[key].toString() : juce::String(); };

    const auto op = p["operationId"];
    const auto gen = p["generation"];
    const auto track = p["trackIndex"];
    const auto start = p["startBeats"];
    const auto hasStart = p["hasStart"];
    // The length is optional: if it is missing, not a number or not positive it becomes 0 and the
    // lock stays valid, and warpedRangesOverlap then tests the lock's start alone.
    const double length = p["lengthBeats"].isDouble() || isInteger (p["lengthBeats"]) ? (double) p["lengthBeats"] : 0.0;

    WarpedPreparationLock read;
    read.originalSourcePath = text ("originalSourcePath");
    read.clipId = text ("clipId");
    read.sessionId = text ("sessionId");
    read.projectPath = text ("projectPath");
    // A missing or out-of-range track becomes -1, which fails the check below. A stored
    // 4294967296, for example, would be track 0 after a plain cast to int and would lock the wrong
    // track.
    read.trackIndex = integerIn (track, 0, std::numeric_limits<int>::max(), -1);
    read.startBeats = start.isDouble() || isInteger (start) ? (double) start : 0.0;
    read.lengthBeats = std::isfinite (length) && length > 0.0 ? length : 0.0;
    read.hasRange = hasStart.isBool() && (bool) hasStart;
    read.clipName = text ("clipName");
    // A bad time signature becomes 0 and does not invalidate the lock, as it plays no part in
    // identifying the clip.
    read.timeSigNumerator = integerIn (p["timeSigNumerator"], 1, 64, 0);
    read.timeSigDenominator = integerIn (p["timeSigDenominator"], 1, 64, 0);

    // The types are tested along with the values, because a missing startBeats was read as 0.0
    // above and would otherwise pass for a clip at the very beginning of the Arrangement.
    const bool valid = op.isString() && op.toString().isNotEmpty() && isInteger (gen) && (juce::int64) gen > 0
                       && read.originalSourcePath.isNotEmpty() && read.clipId.isNotEmpty() && read.sessionId.isNotEmpty()
                       && isInteger (track) && read.trackIndex >= 0 && (start.isDouble() || isInteger (start))
                       && std::isfinite (read.startBeats) && hasStart.isBool() && read.hasRange;
    if (! valid)
    {
        blockOnCorrupt (tracker, fields, "Required operation, clip, session, track, or Arrangement range identity is missing.");
        return;
    }
    fields = read;
    // Refused if another transaction is active in memory. The fields just assigned would then
    // describe a clip the tracker does not hold, so blockOnCorrupt empties them again.
    if (! tracker.markUncertain (op.toString(), (juce::int64) gen, text ("reason")))
        blockOnCorrupt (tracker, fields, "The warped preparation lock could not be restored in memory.");
}
} // namespace vexmora::editflow
