/*
 * Carries one warped clip at a time through Consolidate, proof, Undo and copy, each step arriving
 * as its own command under commandLock. The expected order is consolidate, markCopied, authorize,
 * completeStep, with abort as the way out. The tracker (preparation) holds the phase, while fields
 * mirrors the clip into a lock on disk that is written before Live is touched. A step that ends
 * with nothing posted refuses the transaction and clears that lock. One whose effect on Live is
 * unknown marks it uncertain and keeps the lock until the user restores or releases the clip.
 */
#include "editflow/warped-clip-preparation.h"
#include "platform/regular-file.h"

#include "core/plain-text.h"
#include "editflow/host-command-adapter.h"
#include "editflow/undo-proof.h"
#include "platform/bounded-file-read.h"
#include "platform/path-rules.h"
#include "platform/test-stop-point.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/clip-file-reference.h"
#include "storage/storage-layout.h"
#include "ui/models/status-builders.h"

#include <cmath>
#include <thread>

namespace vexmora::editflow
{
namespace
{
juce::String fromStd (const std::string& text) { return juce::String::fromUTF8 (text.c_str()); }

ui::Product productOf (const records::CommandRequest& request)
{
    // The operation id's prefix alone picks the product, so an id that starts with anything but
    // "align-warped" gets EDIT's wording.
    return request.operationId.startsWith ("align-warped") ? ui::Product::align : ui::Product::edit;
}

juce::String hostErrorText (const std::string& detail, const records::CommandRequest& request)
{
    return ui::warpedPreparationErrorText (fromStd (detail), productOf (request));
}

// Used by deviceGone for the lock and the log, and by consolidate for its reply when it finds its
// transaction already ended.
const char* const ownerGoneText = "The Live device went away before the warped EDIT preparation finished.";

// The refusal names the locked clip, as Troubleshooting lists it, when the lock knows it: after
// a restart nothing else tells the user which clip to check.
juce::String anotherClipSentence (const WarpedPreparationLock& locked)
{
    // Without a range or with a negative track index there is nothing reliable to name, so the
    // sentence stays general.
    if (! locked.hasRange || locked.trackIndex < 0)
        return "A Consolidate of another clip didn't finish. Check it in Live, then clear it in Troubleshooting.";
    // Track indexes count from 0 and the user's from 1. The widening to 64 bits comes before the +
    // 1, so the largest int cannot overflow.
    const auto track = "track " + juce::String ((juce::int64) locked.trackIndex + 1);
    // A clip named "Vox" at trackIndex 2 reads "Vox on track 3". Without a name, and with
    // startBeats 16.0, it reads "the clip on track 3 at beat 17".
    auto clip = locked.clipName.isNotEmpty() ? locked.clipName + " on " + track : "the clip on " + track;
    // A position no Set has (a damaged lock) is left out rather than shown wrapped.
    if (locked.clipName.isEmpty() && std::isfinite (locked.startBeats) && locked.startBeats >= 0.0 && locked.startBeats < 1.0e9)
        clip << " at beat " << juce::String ((juce::int64) std::floor (locked.startBeats) + 1);
    return "A Consolidate of another clip didn't finish: " + clip + ". Check it in Live, then clear it in Troubleshooting.";
}
} // namespace

// The initialisers after the first read the options member, because o has been moved from by then.
// The lock store's callback captures this, so the object must stay at one address for as long as
// the store may log.
WarpedClipPreparation::WarpedClipPreparation (Options o)
    : options (std::move (o)),
      host (options.liveHost != nullptr ? options.liveHost : &systemLiveHost()),
      lockStore (options.editFolder, [this] (const juce::String& line) {
          if (options.appendActivity)
              options.appendActivity (records::ActivityEntry::plain (line));
      })
{
    // The worker hop in consolidate is handed this flag, so a caller who supplies none still gets
    // a valid one that says alive.
    if (options.alive == nullptr)
        options.alive = std::make_shared<std::atomic<bool>> (true);
}

// These are the same six commands that handleWarpedClipPreparation dispatches. A step added in one
// place needs the other too, or its re-sent request is taken for a user's restore in
// matchesWarpedPreparationLock.
bool WarpedClipPreparation::isPreparationCommand (records::Command c)
{
    using records::Command;
    return c == Command::editWarpedConsolidate || c == Command::editWarpedMarkCopied || c == Command::editWarpedAuthorizeUndo
           || c == Command::editWarpedAuthorizeRollback || c == Command::editWarpedComplete || c == Command::editWarpedAbort;
}

void WarpedClipPreparation::restoreLock (bool atStartup)
{
    // A command in flight owns the transaction (it may be between the tracker's end and the
    // deletion of its lock file): this cycle leaves it alone, and never waits for its hop.
    std::unique_lock serial (commandLock, std::defer_lock);
    // At startup the lock is neither tried nor held. Later calls return at once when a command is
    // running, and a later cycle can restore instead.
    if (! atStartup && ! serial.try_lock())
        return;
    // Where both locks are held, commandLock is taken first and fieldsLock second. Keep that order
    // in new code, or two threads can block each other.
    std::lock_guard fieldsGuard (fieldsLock);
    lockStore.restore (preparation, fields, atStartup);
}

// Hands out a copy taken under fieldsLock, so the caller can read it at leisure while another
// thread changes or clears the fields.
WarpedPreparationLock WarpedClipPreparation::lockedClip() const
{
    std::lock_guard guard (fieldsLock);
    return fields;
}

juce::File WarpedClipPreparation::importFolderForSet (const juce::String& setPath) const
{
    // An empty File stands for "no import folder known", both when no callback was given and when
    // the Set has no path.
    return options.importFolderForSet && setPath.isNotEmpty() ? options.importFolderForSet (setPath) : juce::File();
}

// True means the lock does not stand in the way of this clip, either because nothing is unresolved
// or because the request proves the user restored the locked clip. In the second case the call
// also releases the transaction, so it is more than a query.
bool WarpedClipPreparation::matchesWarpedPreparationLock (const Request& request)
{
    // A re-sent step of the unresolved transaction still names the original file: it is that
    // transaction, not the user's restore.
    if (isPreparationCommand (request.command) && preparation.isActiveFor (request.operationId, request.warpedGeneration))
        return false;
    std::unique_lock serial (commandLock, std::try_to_lock);
    // A running command may be waiting for the message thread, so this never waits for it. It
    // answers from the tracker alone: blocked if uncertain, free otherwise, and no restore is
    // accepted on this path.
    if (! serial.owns_lock())
        return ! preparation.isUncertain();
    return matchesLockWhileSerialised (request);
}

// The caller must hold commandLock. consolidate already does and calls this directly, since going
// through matchesWarpedPreparationLock would try to take the same lock again.
bool WarpedClipPreparation::matchesLockWhileSerialised (const Request& request)
{
    if (! preparation.isUncertain())
        return true;
    // Done before fieldsLock is taken below, because lockedClip takes that lock itself and the
    // folder callback should not run under it.
    const auto importFolder = importFolderForSet (lockedClip().projectPath);
    std::lock_guard guard (fieldsLock);
    // The path reported for the warped clip goes first, and the general clip path is used when the
    // request has none.
    const auto current = request.warpedSourcePath.isNotEmpty() ? request.warpedSourcePath : request.clip.filePath;
    const auto& clip = request.clip;
    // markHumanRestored stands last because it changes the tracker. The short circuit means it
    // runs after both the file and the clip's identity have matched, so a wrong clip leaves the
    // transaction uncertain.
    if (! fields.isSameClipFile (current, options.editFolder, importFolder)
        || ! isSameWarpedClip (fields.clipId, clip.clipId, fields.projectPath, request.projectPath, fields.sessionId,
                               request.sessionId, fields.trackIndex, clip.trackIndex, fields.hasRange, fields.startBeats,
                               clip.startBeats)
        || ! preparation.markHumanRestored())
        return false;
    // Copied before the clear, because the log line below still needs the path that was locked.
    const auto locked = fields.originalSourcePath;
    lockStore.clear (fields);
    log (request, "human-restored", "locked=" + locked + " current=" + current);
    return true;
}

// Takes fieldsLock but not commandLock, so it can end a transaction while consolidate is still in
// its checks or waiting for its hop. consolidate then notices through isActiveFor or startPosting.
// Returns false when there was nothing to abandon.
bool WarpedClipPreparation::deviceGone (const juce::String& lifecycleId)
{
    Request gone;
    WarpedEditPreparation::Abandoned abandoned;
    {
        std::lock_guard guard (fieldsLock);
        // The ids are read before the transaction is abandoned, so the log line names the one that
        // ended and not the state left after it.
        gone.operationId = preparation.operationId();
        gone.warpedGeneration = preparation.generation();
        gone.sessionId = fields.sessionId;
        gone.clip.clipId = fields.clipId;
        gone.clip.filePath = fields.originalSourcePath;
        gone.clip.warping = true;
        // Its lock is written under fieldsLock, so a command that ends meanwhile and this never
        // write it at once; a command still running finds its transaction uncertain, or ended.
        abandoned = preparation.abandonUnderWay (lifecycleId, ownerGoneText);
        if (abandoned == WarpedEditPreparation::Abandoned::uncertain)
            lockStore.persist (preparation, fields, ownerGoneText);
        else if (abandoned == WarpedEditPreparation::Abandoned::refused)
            lockStore.clear (fields); // its Consolidate is never posted (startPosting)
    }
    if (abandoned == WarpedEditPreparation::Abandoned::no)
        return false;
    log (gone, "device-gone",
         abandoned == WarpedEditPreparation::Abandoned::refused ? ownerGoneText + juce::String (" Nothing was posted to Live.") : juce::String (ownerGoneText));
    return true;
}

// Releases without comparing any clip, unlike matchesLockWhileSerialised: the user's word is
// enough. If the tracker does not accept the release, the lock stays.
void WarpedClipPreparation::releasedByUser()
{
    std::lock_guard guard (fieldsLock);
    if (preparation.markHumanRestored())
        lockStore.clear (fields);
}

bool WarpedClipPreparation::isWarpedLockedClip (int track, double start, double length) const
{
    // A preparation under way holds every clip through its busy phase; this names the one an
    // unresolved preparation left behind.
    if (! preparation.isUncertain())
        return false;
    std::lock_guard guard (fieldsLock);
    return fields.blocksRange (track, start, length);
}

// True means that no lock is missing, which covers both a written lock and a transaction that is
// already over. In consolidate a device that went away just before this call therefore passes here
// and is stopped by startPosting.
bool WarpedClipPreparation::persist (const juce::String& reason)
{
    std::lock_guard guard (fieldsLock);
    // The user released the transaction meanwhile: nothing is unfinished, and a lock without
    // its clip would block every clip after the next restore.
    if (! preparation.isBusy())
        return true;
    return lockStore.persist (preparation, fields, reason);
}

// Takes fieldsLock itself. Code that already holds it, such as deviceGone and releasedByUser,
// calls lockStore.clear directly instead.
void WarpedClipPreparation::clear()
{
    std::lock_guard guard (fieldsLock);
    lockStore.clear (fields);
}

void WarpedClipPreparation::log (const Request& request, const juce::String& step, const juce::String& detail)
{
    log (request, step, records::ActivityEntry() << detail);
}

// Writes the same step to two places, the log file and the activity callback, and either may be
// absent. It does not take fieldsLock, so it may be called with that lock held, as
// matchesLockWhileSerialised does.
void WarpedClipPreparation::log (const Request& request, const juce::String& step, const records::ActivityEntry& detail)
{
    const auto now = juce::Time::getCurrentTime();
    const auto gen = juce::String (request.warpedGeneration);
    if (options.logFile != juce::File())
    {
        // Best effort: a log that cannot be written is skipped.
        const auto& file = options.logFile;
        vexmora::platform::createFolder (file.getParentDirectory());
        juce::String tail; // only the tail is read, however large the log grew
        // Above 262144 bytes the log is cut to its last 65536 characters. The tail read is four
        // bytes per character, the most UTF-8 needs, so 65536 characters fit in it whatever the
        // text. If the read fails, the file is left as it is and grows on.
        if (file.getSize() > 262144 && platform::readRegularTextFileTail (file, 65536 * 4, tail) == platform::FileReadOutcome::read)
            file.replaceWithText (tail.getLastCharacters (65536), false, false, "\r\n");
        file.appendText (now.toISO8601 (true) + " " + step + " gen=" + gen + " op=" + request.operationId + " clip="
                             + request.clip.clipId + " " + detail.text() + "\n",
                         false, false, nullptr);
    }
    if (! options.appendActivity)
        return;
    records::ActivityEntry line;
    line << "\n[warped-prep " << now.toString (true, true, true, true) << "] session=" << request.sessionId << " gen=" << gen
         << " op=" << request.operationId << " platform=windows clip=" << request.clip.clipId << " src="
         << records::ActivityEntry::path (request.clip.filePath) << " warping=" << (request.clip.warping ? "1" : "0") << " step=" << step;
    if (! detail.isEmpty())
        line << " " << detail;
    options.appendActivity (line);
}

// Call it after the tracker has changed, since it copies the state of that moment. It overwrites
// the proof and the copy path in the reply, so a caller with its own value for either sets it
// afterwards, as markCopied and completeStep do.
void WarpedClipPreparation::fill (Reply& reply, const Request& request) const
{
    // Read once, so that the name and the three flags below describe the same phase even if
    // deviceGone changes it meanwhile.
    const auto phase = preparation.phase();
    reply.warpedPhase = warpedPreparationPhaseName (phase);
    reply.warpedCopyPath = preparation.copyDestination();
    reply.warpedUndoProof = preparation.retainedProof();
    reply.warpedUncertain = phase == WarpedPreparationPhase::uncertain;
    reply.warpedUndoAuthorized = phase == WarpedPreparationPhase::undoAuthorized;
    // Any phase but idle counts as dispatched, the uncertain one included. That nothing was posted
    // is told separately, by warpedNothingPosted.
    reply.warpedMutationDispatched = phase != WarpedPreparationPhase::idle;
    reply.warpedGeneration = request.warpedGeneration;
}

records::CommandResponse WarpedClipPreparation::handleWarpedClipPreparation (const Request& request, Reply reply)
{
    // Held for the whole command, including the hop and the copy retries, so two steps never
    // overlap. restoreLock and matchesWarpedPreparationLock try this lock rather than wait for it.
    std::lock_guard serial (commandLock);
    reply.operationId = request.operationId;
    using records::Command;
    if (request.command == Command::editWarpedConsolidate)
        return consolidate (request, std::move (reply));
    if (request.command == Command::editWarpedMarkCopied)
        return markCopied (request, std::move (reply));
    if (request.command == Command::editWarpedAuthorizeUndo)
        return authorize (request, std::move (reply), false);
    if (request.command == Command::editWarpedAuthorizeRollback)
        return authorize (request, std::move (reply), true);
    if (request.command == Command::editWarpedComplete)
        return completeStep (request, std::move (reply));
    if (request.command == Command::editWarpedAbort)
        return abort (request, std::move (reply));
    reply.ok = false;
    reply.error = "Unknown warped EDIT command.";
    return reply;
}

// Fills the fields in memory only. persist must follow before anything is posted to Live, so that
// a restart finds the clip.
void WarpedClipPreparation::holdClip (const Request& request)
{
    const auto& clip = request.clip;
    std::lock_guard guard (fieldsLock);
    fields.originalSourcePath = request.warpedSourcePath;
    fields.clipId = clip.clipId;
    fields.sessionId = request.sessionId;
    fields.projectPath = request.projectPath;
    fields.trackIndex = clip.trackIndex;
    fields.startBeats = clip.startBeats;
    fields.lengthBeats = clip.lengthBeats;
    fields.hasRange = clip.lengthBeats > 0.0;
    fields.clipName = clip.name;
    fields.timeSigNumerator = request.warpedSigNum;
    fields.timeSigDenominator = request.warpedSigDen;
    // markCopied compares the consolidated file's time with this moment to tell a fresh file from
    // an older one.
    admittedMs = juce::Time::currentTimeMillis();
}

// The checks run from cheap to binding: lock, request, source file, tracker, EDIT's own refusal,
// then the lock on disk, and last the post to Live. Up to the post a failure can be answered as
// "nothing posted". After it, a failure must leave the transaction uncertain.
records::CommandResponse WarpedClipPreparation::consolidate (const Request& request, Reply reply)
{
    const auto& clip = request.clip;
    const auto op = request.operationId;
    const auto gen = request.warpedGeneration;
    log (request, "begin", records::ActivityEntry() << "clip=" << clip.clipId << " src=" << records::ActivityEntry::path (request.warpedSourcePath) << " sel=" << request.warpedSelectionFingerprint);

    // For the ends where Live was certainly not touched. It changes neither tracker nor lock, so a
    // caller that has already begun the transaction must refuse it first, and clear the lock if
    // one was written.
    auto refuseNothingPosted = [&] (const juce::String& error) {
        reply.ok = false;
        reply.error = error;
        reply.warpedNothingPosted = true;
        fill (reply, request);
        return reply;
    };

    // A re-sent request of the uncertain transaction itself is not the user's restore: it is
    // answered by the tracker as the uncertainty it is.
    if (! preparation.isActiveFor (op, gen) && ! matchesLockWhileSerialised (request) && preparation.isUncertain())
        return refuseNothingPosted (isWarpedLockedClip (clip.trackIndex, clip.startBeats, clip.lengthBeats)
                                        ? juce::String ("A Consolidate of this clip didn't finish. Check it in Live, then clear it in Troubleshooting.")
                                        : anotherClipSentence (lockedClip()));

    // The finite checks are needed beside the comparison: NaN <= 0.0 is false, so a NaN length
    // would otherwise pass as a valid one.
    if (request.id.isEmpty() || op.isEmpty() || request.sessionId.isEmpty() || clip.clipId.isEmpty()
        || request.warpedSourcePath.isEmpty() || request.warpedSelectionFingerprint.isEmpty() || gen <= 0
        || clip.trackIndex < 0 || ! std::isfinite (clip.startBeats) || ! std::isfinite (clip.lengthBeats) || clip.lengthBeats <= 0.0)
        return refuseNothingPosted ("Warped EDIT Consolidate requires a complete clip identity and Arrangement range.");

    // Checked before begin, so a missing original opens no transaction and leaves none to end.
    if (! storage::resolveClipFileReference (request.warpedSourcePath).existsAsFile())
    {
        log (request, "original-missing", records::ActivityEntry() << "src=" << records::ActivityEntry::path (request.warpedSourcePath));
        return refuseNothingPosted ("The original clip's audio could not be found, so its level cannot be matched. Nothing was changed in Live.");
    }

    // The device is the transaction's owner from this step on: its lease may end while the
    // checks below wait for the message thread (deviceGone).
    const auto begun = preparation.begin (op, request.id, gen, request.lifecycleId);
    if (! begun.admitted)
        return refuseNothingPosted (begun.error);
    // A repeat returns before the hop, so one request cannot consolidate twice. It is answered as
    // ok unless the first one was refused, and its reply says that this call posted nothing.
    if (begun.duplicate)
    {
        reply.warpedNothingPosted = true;
        reply.ok = begun.outcome != WarpedOutcome::refused;
        if (! reply.ok)
            reply.error = "This warped EDIT request was already refused.";
        reply.message = begun.outcome == WarpedOutcome::completed ? "This warped EDIT preparation already completed."
                                                                  : "Duplicate warped EDIT request ignored; Cmd+J was not sent again.";
        fill (reply, request);
        log (request, "duplicate", reply.message);
        return reply;
    }
    // The device went away before anything was posted: the transaction ended as refused.
    auto ownerGone = [&] {
        clear();
        return refuseNothingPosted (ownerGoneText);
    };
    if (options.editRefusal)
        if (const auto refusal = options.editRefusal (request); refusal.isNotEmpty())
        {
            // Only the tracker needs ending here, because this transaction has not written a lock
            // yet.
            preparation.refuse (op, gen);
            log (request, "edit-refused", refusal);
            return refuseNothingPosted (refusal);
        }
    // The refusal callback above can take time, and deviceGone may have ended the transaction
    // while it ran.
    if (! preparation.isActiveFor (op, gen))
        return ownerGone();

    holdClip (request);
    // The lock must reach the disk before the post. Otherwise a crash right after it would leave a
    // consolidated clip in Live and no record of it.
    if (! persist ("Warped EDIT Consolidate was admitted and has not finished."))
    {
        preparation.refuse (op, gen);
        log (request, "lock-fail-before-inject", "Could not persist the warped EDIT safety lock; Live was not changed.");
        return refuseNothingPosted ("Could not persist the warped EDIT safety lock; Live was not changed.");
    }
    platform::stopHereIfTestAsks ("warped-lock-written"); // the lock on disk, Live not yet touched

    HostCommandRequest guard;
    guard.clipId = clip.clipId.toStdString();
    guard.track = std::to_string (clip.trackIndex);
    guard.clipName = clip.name.toStdString();
    guard.trackName = clip.track.toStdString();
    guard.lomAudioType = true;
    // A missing or invalid signature falls back to four on each side separately: 7 and 8 stay as
    // they are, 0 and 0 become 4 and 4, 3 and 0 become 3 and 4.
    guard.timeSignatureNumerator = request.warpedSigNum < 1 ? 4 : request.warpedSigNum;
    guard.timeSignatureDenominator = request.warpedSigDen < 1 ? 4 : request.warpedSigDen;
    guard.timeSignaturePresent = true;
    guard.start = clip.startBeats;
    // The host gets an end position instead of a length: a clip at beat 16 that is 8 beats long
    // gives 16 to 24.
    guard.end = clip.startBeats + clip.lengthBeats;
    guard.hasRange = clip.lengthBeats > 0.0;
    guard.selectionFingerprint = request.warpedSelectionFingerprint.toStdString();

    // Shared with the posted call: a hop the worker gave up on still finishes with it.
    struct ConsolidateJob
    {
        HostCommandResult result;
        bool ownerGone = false; // the transaction ended before its Consolidate was posted
    };
    auto job = std::make_shared<ConsolidateJob>();
    auto* liveHost = host;
    auto* tracker = &preparation; // outlives the job: a job runs while its worker waits, or never
    // What the job may still do is decided here, on the message thread, where Live is asked and
    // where the lease's end arrives: a job the worker gave up on before it started never runs
    // (the hop cancels it), one that finds the program closing or its device gone posts nothing,
    // and one still running at the limit finishes its post, which the worker has already called
    // uncertain.
    const auto hop = core::runWorkerHop (
        [job, guard, liveHost, tracker, op, gen] {
            // The last point where a lost device can still stop the post. startPosting asks the
            // tracker right before sendCommand, on the same thread, so a transaction that ended
            // while the job was queued sends nothing.
            if (! tracker->startPosting (op, gen))
                job->ownerGone = true;
            else
                job->result = HostCommandAdapter (*liveHost).sendCommand (HostCommand::consolidate, guard);
        },
        options.consolidateHopMs, options.alive, options.isShuttingDown);

    // The job did not post, so the transaction ends as refused and the lock goes with it. The same
    // holds for a job that did not start in time.
    if (hop == core::HopEnd::shuttingDown)
    {
        const juce::String error = "EDIT is shutting down. No Live change was made.";
        preparation.refuse (op, gen);
        clear();
        log (request, "inject-shutdown", error);
        return refuseNothingPosted (error);
    }
    if (hop == core::HopEnd::notStartedInTime)
    {
        const juce::String error = "EDIT timed out waiting for the runtime.";
        preparation.refuse (op, gen);
        clear();
        log (request, "inject-timeout", error);
        return refuseNothingPosted (error);
    }
    // The job may still post, so the lock stays and the transaction becomes uncertain. job->result
    // must not be read on this path: the message thread may be writing it at this moment.
    if (hop == core::HopEnd::stillRunning)
    {
        const juce::String error = "EDIT timed out while preparing this warped clip. Undo Consolidate in Live if it ran, then Open EDIT.";
        preparation.markInconclusive (op, gen, error);
        persist (error);
        reply.ok = false;
        reply.error = error;
        fill (reply, request);
        log (request, "inject-timeout-running", error);
        return reply;
    }
    if (job->ownerGone)
        return ownerGone();

    const auto& result = job->result;
    const auto& seen = result.observation;
    // The device gets the host's fingerprint here, and boundProof later takes it from the request,
    // so it has to come back with the following steps.
    reply.warpedHostFingerprint = fromStd (hostFingerprintOf (seen));
    log (request, "foreground", juce::String (hostCommandStatusName (seen.status)) + " frontmost=" + (seen.frontmost ? "1" : "0") + " ax=" + (seen.permissionGranted ? "1" : "0") + (seen.windowsSeen.empty() ? juce::String() : " windows=" + fromStd (seen.windowsSeen)));
    log (request, "inject", juce::String (hostCommandStatusName (result.status)) + " sent=" + (result.sent ? "1" : "0") + " " + fromStd (result.detail));
    // The host was asked but sent no keystroke, for whatever reason its detail gives. Live is
    // unchanged, so the lock can be lifted.
    if (! result.sent)
    {
        preparation.refuse (op, gen);
        clear();
        reply.warpedHostFingerprint = fromStd (hostFingerprintOf (seen));
        return refuseNothingPosted (hostErrorText (result.detail, request));
    }
    platform::stopHereIfTestAsks ("warped-consolidate-posted"); // posted, the lock not yet rewritten
    // Replaces the admission text in the lock, so that after a restart it says the command was
    // posted. A failure here cannot be a refusal any more, because Live has already been asked.
    if (! persist ("Cmd+J was posted; waiting for a verified Consolidate result."))
    {
        preparation.markInconclusive (op, gen, "Cmd+J was posted, but the warped EDIT safety lock could not be persisted.");
        reply.ok = false;
        reply.error = "Cmd+J was posted, but the warped EDIT safety lock could not be persisted. Verify Live before retrying.";
        fill (reply, request);
        log (request, "lock-fail-after-inject", reply.error);
        return reply;
    }
    platform::stopHereIfTestAsks ("warped-consolidate-answered"); // the lock rewritten, no answer yet
    // ok means that the command was posted, not that Live has finished. The result is checked in
    // markCopied.
    reply.ok = true;
    reply.message = "Preparing warped clip...";
    fill (reply, request);
    return reply;
}

// Ties Live's current Undo entry to this transaction: it probes the host, joins the menu state
// with the request's ids, and stores the serialised proof in the tracker. text is filled only if
// both serialising and recording succeed, so callers test text and not validated.
WarpedClipPreparation::BoundProof WarpedClipPreparation::boundProof (const Request& request, UndoEvidence evidence)
{
    const auto seen = adapter().probe();
    UndoProof proof;
    proof.evidence = evidence;
    proof.generation = request.warpedGeneration;
    proof.operationId = request.operationId.toStdString();
    proof.clipId = request.clip.clipId.toStdString();
    proof.track = std::to_string (request.clip.trackIndex);
    proof.selectionFingerprint = request.warpedSelectionFingerprint.toStdString();
    proof.hostFingerprint = request.warpedHostFingerprint.toStdString();
    proof.sourcePath = request.warpedSourcePath.toStdString();
    proof.undoTitle = seen.menu.undoText;
    proof.enabled = seen.menu.undoEnabled;
    proof.menuState = seen.menu.undoState;
    BoundProof bound;
    bound.undoTitle = fromStd (seen.menu.undoText);
    bound.menuDetail = fromStd (seen.detail);
    std::string text, reason;
    if (! proof.serialize (text, reason))
    {
        bound.error = fromStd (reason);
        return bound;
    }
    // Set before recording, so that markCopied can log a proof that was valid but not retained
    // apart from one that could not be built.
    bound.validated = true;
    if (preparation.recordProof (request.operationId, request.warpedGeneration, fromStd (text), bound.error))
        bound.text = text;
    return bound;
}

// For a Consolidate that ran but gave no usable file. The reply fails either way. With a proof the
// device may still ask for a rollback, and without one nothing may be undone, so the transaction
// becomes uncertain.
records::CommandResponse WarpedClipPreparation::failCopyWithRollbackProof (const Request& request, Reply reply,
                                                                           const juce::String& text, const juce::String& step)
{
    reply.ok = false;
    reply.error = text;
    const auto proof = boundProof (request, UndoEvidence::undoTitle);
    fill (reply, request);
    if (! proof.text.empty())
    {
        reply.warpedUndoProof = fromStd (proof.text);
        log (request, step, text + " rollback-proof title=" + proof.undoTitle);
        return reply;
    }
    // The lock is rewritten only if the tracker accepted the change, so a stale step cannot put
    // its text into another transaction's lock.
    if (preparation.markInconclusive (request.operationId, request.warpedGeneration, text))
        persist (text);
    // Filled again because the phase may have changed since the first fill.
    fill (reply, request);
    log (request, step, text + " unbound=" + proof.error);
    return reply;
}

// Despite its name it copies no audio. It checks the file Live now shows, records it as the
// source, and binds an Undo proof to it. The copy is made in completeStep, once Undo has been
// verified.
records::CommandResponse WarpedClipPreparation::markCopied (const Request& request, Reply reply)
{
    const auto op = request.operationId;
    const auto gen = request.warpedGeneration;
    log (request, "copy-begin", records::ActivityEntry() << "liveSrc=" << records::ActivityEntry::path (request.warpedSourcePath));
    const auto consolidated = storage::resolveClipFileReference (request.warpedSourcePath);
    juce::String original;
    juce::int64 admitted = 0;
    {
        // Both values belong to the same admission, so they are read under one guard.
        std::lock_guard guard (fieldsLock);
        original = fields.originalSourcePath;
        admitted = admittedMs;
    }
    if (! consolidated.existsAsFile() || consolidated.getSize() == 0)
        return failCopyWithRollbackProof (request, std::move (reply), "The consolidated Live file is missing or empty.", "copy-source-fail");
    // If both references resolve to the same file, the clip was not replaced, and a copy would
    // just hold the original audio.
    if (original.isNotEmpty() && consolidated == storage::resolveClipFileReference (original))
        return failCopyWithRollbackProof (request, std::move (reply), "Live is still showing the original clip file, so nothing was consolidated.", "copy-source-unchanged");
    // Allows two seconds between file time and clock. With admission at 10000 ms, a file stamped
    // 8000 passes, since 8000 + 2000 is not below 10000, while one stamped 7999 is refused.
    if (consolidated.getLastModificationTime().toMilliseconds() + 2000 < admitted)
        return failCopyWithRollbackProof (request, std::move (reply), "Live's consolidated file is older than this Consolidate, so it is not ours.", "copy-source-stale");
    juce::String error;
    if (! preparation.recordConsolidatedCopy (op, gen, consolidated.getFullPathName(), error))
        return failCopyWithRollbackProof (request, std::move (reply), error, "copy-defer-fail");

    vexmora::platform::createFolder (options.editFolder);
    const auto proof = boundProof (request, UndoEvidence::consolidateFile);
    if (proof.text.empty())
    {
        // Without a proof nothing may be undone, and nothing was copied yet: say so, never "Copied".
        if (preparation.markInconclusive (op, gen, proof.error))
            persist (proof.error);
        reply.ok = false;
        reply.error = proof.error;
        fill (reply, request);
        if (proof.validated)
            log (request, "copy-proof-retain-fail", proof.error);
        else
            log (request, "copy-proof-unbound", proof.error + " title=" + proof.undoTitle + " menu=" + proof.menuDetail);
        return reply;
    }
    platform::stopHereIfTestAsks ("warped-proof-bound"); // phase copied with its proof, no answer yet
    reply.ok = true;
    reply.warpedCopyDeferred = true;
    reply.message = "Waiting for Live to release the consolidated audio.";
    fill (reply, request);
    // Set after fill, which writes the tracker's retained proof into the same field.
    reply.warpedUndoProof = fromStd (proof.text);
    log (request, "copy-deferred", records::ActivityEntry() << "live holds the file until Undo; src=" << records::ActivityEntry::path (consolidated));
    return reply;
}

// Permits the Undo of a Consolidate, either as the normal next step or as a rollback after a
// failed one. Nothing is undone here: the tracker changes phase and the reply tells the device it
// may go on.
records::CommandResponse WarpedClipPreparation::authorize (const Request& request, Reply reply, bool rollback)
{
    const auto op = request.operationId;
    const auto gen = request.warpedGeneration;
    const auto seen = adapter().probe();
    std::string matchError;
    // The menu is probed afresh, because the user may have edited the Set since the proof was
    // bound. Undo would then take back something other than the Consolidate.
    if (! UndoProof::matchesFreshObservation (request.warpedUndoProof.toStdString(), seen, matchError))
    {
        reply.ok = false;
        reply.error = hostErrorText (matchError, request);
        fill (reply, request);
        log (request, rollback ? "rollback-menu-reject" : "undo-menu-reject", fromStd (matchError) + " menu=" + fromStd (seen.detail));
        return reply;
    }
    // A rollback skips the file check, since it also serves the cases where the consolidated file
    // is missing, unchanged or too old and could not pass it.
    if (! rollback)
    {
        UndoProof parsed;
        std::string parseError;
        const bool parsedOk = UndoProof::parse (request.warpedUndoProof.toStdString(), parsed, parseError);
        const auto expected = parsedOk ? fromStd (parsed.sourcePath) : juce::String();
        const bool sameSource = vexmora::platform::isSameFilePath (request.warpedSourcePath, expected);
        // Live must still show the file named in the proof, and that file must exist, because the
        // copy is taken from it after the Undo. An unreadable proof leaves expected empty and is
        // refused here too.
        if (! parsedOk || request.warpedSourcePath.isEmpty() || ! sameSource
            || ! storage::resolveClipFileReference (request.warpedSourcePath).existsAsFile())
        {
            reply.ok = false;
            reply.error = parsedOk && ! sameSource
                              ? "Live is no longer showing the file this Consolidate produced, so Undo was not authorized."
                              : "The Consolidate this Undo belongs to could not be confirmed.";
            fill (reply, request);
            log (request, "undo-file-reject", records::ActivityEntry() << reply.error << " expected=" << records::ActivityEntry::path (expected) << " observed=" << records::ActivityEntry::path (request.warpedSourcePath) << (parsedOk ? juce::String() : " parse=" + fromStd (parseError)));
            return reply;
        }
    }
    // Read before the authorisation below, which may change the tracker's state. It is true for a
    // rollback asked for after the copy was deferred and before one was made.
    const bool staleDevice = rollback && preparation.copyDeferred() && preparation.copyDestination().isEmpty();
    juce::String error;
    reply.ok = rollback ? preparation.authorizeRollback (op, gen, request.warpedUndoProof, error)
                        : preparation.authorizeUndo (op, gen, request.warpedUndoProof, error);
    reply.error = error;
    if (reply.ok)
        platform::stopHereIfTestAsks ("warped-undo-authorized"); // Undo allowed, the device not told
    // ok stays true although an error is set: the rollback goes ahead, and the text tells the user
    // why the clip was not prepared.
    if (reply.ok && staleDevice)
    {
        reply.error = "The ALIGN device in Live is older than Vexmora. Delete it from the track and add it again, then try the warped clip once more.";
        log (request, "stale-device-rollback", reply.error);
    }
    fill (reply, request);
    log (request, rollback ? "undo-rollback" : "undo-auth", reply.ok ? juce::String ("authorized") : error);
    return reply;
}

// Ends the transaction once the device reports the original restored. The order is copy, record
// the copy, complete, delete the lock, so an interruption at any point before the end still finds
// the lock on disk.
records::CommandResponse WarpedClipPreparation::completeStep (const Request& request, Reply reply)
{
    const auto op = request.operationId;
    const auto gen = request.warpedGeneration;
    // Both the device's success flag and the word "verified" are required. With either one missing
    // no copy is made, and complete is told that the restore is unproven.
    const bool verified = request.operationOk && request.warpedRestoreProof == "verified";
    juce::String error;
    auto failUncertain = [&] (const juce::String& text, const juce::String& step, const juce::String& detail) {
        preparation.markInconclusive (op, gen, text);
        persist (text);
        reply.ok = false;
        reply.error = text;
        fill (reply, request);
        log (request, step, detail);
        return reply;
    };
    // The empty destination keeps a repeated step from copying twice: once a copy is recorded, the
    // step goes straight to complete.
    if (verified && preparation.isActiveFor (op, gen) && preparation.phase() == WarpedPreparationPhase::undoAuthorized
        && preparation.copyDeferred() && preparation.copyDestination().isEmpty())
    {
        const auto source = preparation.copySource();
        const auto copy = copyConsolidatedAudio (request, juce::File (source), error);
        if (copy == juce::File())
            return failUncertain (error, "copy-after-undo-fail", error + " src=" + source);
        if (! preparation.recordDeferredCopy (op, gen, copy.getFullPathName(), error))
        {
            // The tracker did not take the path, so nothing would refer to this copy again.
            copy.deleteFile();
            return failUncertain (error, "copy-after-undo-record-fail", error);
        }
        log (request, "copy-after-undo", records::ActivityEntry() << "dest=" << records::ActivityEntry::path (copy));
        platform::stopHereIfTestAsks ("warped-copied"); // Live restored, the copy made, not completed
    }
    // Kept from before complete, and put back into the reply after fill, so the device gets the
    // path whatever the tracker holds by then.
    const auto copyPath = preparation.copyDestination();
    if (preparation.complete (op, gen, verified, error))
    {
        clear();
        reply.ok = true;
        fill (reply, request);
        reply.warpedCopyPath = copyPath;
        log (request, "complete", records::ActivityEntry() << "PASS restore=ok copy=" << records::ActivityEntry::path (copyPath));
        platform::stopHereIfTestAsks ("warped-completed"); // the lock deleted, no answer yet
        return reply;
    }
    // A transaction that is still active keeps its lock, now with the reason completion failed. If
    // it is no longer active, there is no lock to update.
    if (preparation.isActiveFor (op, gen))
        persist (error);
    reply.ok = false;
    reply.error = error;
    fill (reply, request);
    log (request, "complete", records::ActivityEntry() << "FAIL " << error << " copy=" << records::ActivityEntry::path (copyPath));
    return reply;
}

// Has two outcomes. If the device says it stopped before dispatch and the tracker agrees, the
// transaction is refused and the lock cleared. In all other cases Live may have changed, so it is
// recorded as uncertain and the reply fails.
records::CommandResponse WarpedClipPreparation::abort (const Request& request, Reply reply)
{
    const auto op = request.operationId;
    const auto gen = request.warpedGeneration;
    if (preparation.phase() == WarpedPreparationPhase::consolidateDispatched && request.warpedPhase == "pre-dispatch")
    {
        // Commands are serialised, so no Consolidate hop of this transaction is in flight here.
        reply.ok = preparation.refuse (op, gen);
        if (reply.ok)
            clear();
        else
            reply.error = "Warped EDIT abort was rejected because the mutation may already have been posted.";
        fill (reply, request);
        return reply;
    }
    const auto reason = request.failure.isNotEmpty() ? request.failure
                                                     : juce::String ("Warped EDIT preparation did not receive a conclusive host result.");
    if (preparation.markInconclusive (op, gen, reason))
        persist (preparation.uncertainReason());
    reply.ok = false;
    // The tracker's reason goes first, so the reply and the lock carry the same text. The
    // request's reason is used when the tracker has none.
    reply.error = preparation.uncertainReason().isNotEmpty() ? preparation.uncertainReason() : reason;
    fill (reply, request);
    log (request, "uncertain", reply.error);
    return reply;
}

// Turns Live's volume text into a linear factor: "-6.0 dB" gives 10^(-6/20), about 0.501. Text it
// cannot read gives an invalid Gain rather than unity, so the caller can refuse instead of
// changing the clip's level unnoticed.
WarpedClipPreparation::Gain WarpedClipPreparation::gainFromDisplay (juce::String text)
{
    // U+2212 is the typographic minus sign, which the character check below would reject.
    text = core::text::trimmed (text.replace (juce::String::charToString ((juce::juce_wchar) 0x2212), "-"));
    if (! text.endsWithIgnoreCase ("dB"))
        return {};
    // Requires at least one digit, so "-" or "." alone is refused. Letters are refused as well,
    // which makes "-inf dB" invalid and not silence.
    const auto number = core::text::trimmed (text.dropLastCharacters (2));
    if (number.isEmpty() || ! number.containsOnly ("-+.0123456789") || ! number.containsAnyOf ("0123456789"))
        return {};
    const auto value = number.getDoubleValue();
    if (! std::isfinite (value) || value > 48.0 || value < -96.0)
        return {};
    // Treats a value this close to zero as exact unity, so the copy is not rewritten. 0.005 dB
    // would be a factor of about 1.0006, which is above the 1.0e-4 limit in copyConsolidatedAudio.
    if (std::abs (value) <= 0.005)
        return { 1.0f, true };
    return { (float) std::pow (10.0, value / 20.0), true };
}

// Makes the working copy, bakes in the clip's volume, and checks the result. An empty File means
// failure, with the reason in error. A copy that fails on its level or in the check is deleted
// first, so the caller has nothing to remove.
juce::File WarpedClipPreparation::copyConsolidatedAudio (const Request& request, const juce::File& source, juce::String& error)
{
    vexmora::platform::createFolder (options.editFolder);
    // A name already taken gets a number added, so a copy from an earlier run with the same
    // session and generation is not overwritten.
    const auto destination = options.editFolder.getNonexistentChildFile (
        "edit-prep-" + storage::safeStorageName (request.sessionId) + "-" + juce::String (request.warpedGeneration), ".wav", false);
    juce::String lastError;
    int attempt = 1;
    // Live may hold the file for a moment after Undo, so a failed copy is tried again after a
    // pause. copyAttempts 3 means up to three tries and two pauses, and 0 or less still tries
    // once. The worker sleeps here with commandLock held.
    for (;; ++attempt)
    {
        if (storage::prepareWorkingCopy (source, destination, 0, -1, 0.0, &lastError))
            break;
        if (attempt >= options.copyAttempts)
        {
            error = "EDIT could not copy the consolidated audio: " + lastError + ".";
            return {};
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (options.copyRetryMs));
    }
    if (attempt >= 2)
        log (request, "copy-waited", records::ActivityEntry() << "attempts=" << attempt << " src=" << records::ActivityEntry::path (source));

    const auto gain = gainFromDisplay (request.gainDisplay);
    if (! gain.valid)
    {
        destination.deleteFile();
        log (request, "copy-level-refused", "gainDisplay=\"" + request.gainDisplay + "\"");
        error = "EDIT could not read the volume Live gave the consolidated clip, so it cannot keep the clip's level.";
        return {};
    }
    // A factor within 1.0e-4 of unity leaves the samples untouched, which spares the file a
    // needless rewrite.
    if (std::abs (gain.gain - 1.0f) > 1.0e-4f && ! storage::applyGain (destination, gain.gain))
    {
        destination.deleteFile();
        error = "EDIT could not match the consolidated copy to the original clip level.";
        return {};
    }
    log (request, "copy-level", "gainDisplay=\"" + request.gainDisplay + "\" gain=" + juce::String (gain.gain, 6) + " peak=" + juce::String (storage::measurePeak (destination), 6));
    // Read back after the gain step, so the check covers the file as it will be used. A rate, bit
    // depth, channel or frame count of zero means that the header could not be used.
    const auto info = storage::readAudioFileInfo (destination);
    if (! destination.existsAsFile() || destination.getSize() <= 0 || info.sampleRate <= 0 || info.bitDepth <= 0
        || info.channels <= 0 || info.frames <= 0)
    {
        destination.deleteFile();
        error = "The warped EDIT copy failed verification.";
        return {};
    }
    // Failed attempts write to lastError, so error may still hold text from the caller. It is
    // emptied to go with the valid File.
    error.clear();
    return destination;
}
} // namespace vexmora::editflow
