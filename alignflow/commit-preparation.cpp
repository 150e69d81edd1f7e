/*
 * Prepares a Commit up to the point where Live can be asked to swap clips. runCommitJob sends a
 * single Dub to prepareDubCommit, and several to prepareGroupCommit, which calls prepareDubCommit
 * for each one. That method makes or rechecks the protected copy, renders, compares the render
 * with the working copy and fills in the recovery record. A single Dub's record is written there;
 * a group's records are written together by recordGroupOperation once every Dub is ready. The
 * operation gate is asked again before records are written, because a Commit may have ended during
 * the render.
 */
#include "alignflow/align-workflow.h"

#include "platform/path-rules.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"

#include <cmath>

// The Commit: a protected copy of what Live plays, the aligned render beside the Set, and the
// recovery records that say "pendingCommit" before anything in Live changes.

namespace
{
// Keeps a difference exactly at a limit from failing through rounding: 4.2 - 4.0 comes out
// slightly above 0.2 in double arithmetic.
constexpr double slack = 1e-9;

// The stamp is exact to one second, so two names made within the same second are equal; callers
// pass it through getNonexistentChildFile.
juce::String stampedName (const juce::String& prefix)
{
    return prefix + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
}

// A name without an extension is treated as WAV, both for naming the copy and for deciding whether
// it must be converted.
juce::String extensionOf (const juce::File& f)
{
    auto ext = f.getFileExtension();
    if (ext.isEmpty())
        return ".wav";
    return ext.startsWithChar ('.') ? ext : "." + ext;
}

// Compares to the nearest hertz: 44099.7 and 44100 are the same rate.
bool sameWholeRate (double a, double b) { return std::llround (a) == std::llround (b); }

// Returns nullptr when Dub n is not set; n = 3 needs two entries in extraDubs. The pointer leads
// into session and is valid only while that object and its list stay unchanged.
const bridge::LiveClip* dubClip (const bridge::LiveSession& session, int n)
{
    if (! session.hasDub)
        return nullptr;
    if (n < 2)
        return &session.dub;
    return n - 2 < (int) session.extraDubs.size() ? &session.extraDubs[(size_t) (n - 2)] : nullptr;
}
} // namespace

void AlignWorkflow::runCommitJob (const std::shared_ptr<CommitJob>& job, const bridge::LiveSession& session,
                                  const bridge::CommandRequest& request, double postedAtMs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Time the job waited for the message thread; prepareDubCommit adds it to its timing line.
    commitQueueDelayMs = juce::Time::getMillisecondCounterHiRes() - postedAtMs;
    noteRuntimeMessage (RuntimeMessage::progress ("Preparing aligned Dub..."));
    const auto projectId = request.projectId.isNotEmpty() ? request.projectId : session.sessionId;
    // The single path writes its own record (the true argument). In the group path the records
    // wait until all Dubs are ready.
    if (session.dubCount() < 2)
        job->ok = prepareDubCommit (session, request.tempo, request.projectPath, projectId, request.id, job->operationId, job->error,
                                    job->resultPath, job->record, 1, true, nullptr);
    else
        job->ok = prepareGroupCommit (session, request.tempo, request.projectPath, projectId, request.id, request.lifecycleId,
                                      job->operationId, job->error, job->resultPath, job->record, job->rows);
    capture.noteCommitRendered();
    // Only a failed Commit gives up the gate here. After a success it stays held, since the
    // replacement in Live is still to come.
    if (! job->ok)
    {
        log ("\n\nLive bridge: commit failed. " + job->error);
        noteRuntimeMessage (RuntimeMessage::failure ("Commit stopped before Live changed. Your prepared Dub is safe."));
        state.alignOperationGate.finish (job->operationId);
        host.quitIfLiveGone();
    }
    // Signalled last: whoever waits on the job may read ok, error, resultPath and the record as
    // soon as this fires.
    job->done.signal();
}

// Prepares Dub n and leaves the result in record and resultPath. With writeRecord false the record
// is only filled in, and the caller must write it. protectedCopyOut, when given, is set only if
// this call put a protected copy in place. On false, error holds the sentence for the user.
bool AlignWorkflow::prepareDubCommit (const bridge::LiveSession& session, double tempo, const juce::String& setPath,
                                      const juce::String& projectId, const juce::String& requestId, const juce::String& operationId,
                                      juce::String& error, juce::String& resultPath, RecoveryRecord& record, int n, bool writeRecord,
                                      juce::String* protectedCopyOut)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto key = recoveryKey (session);
    const auto guideFile = sessionGuideFile (session);
    const auto* clip = dubClip (session, n);
    if (clip == nullptr)
    {
        error = "This Dub is no longer set. Press ALIGN again, then Commit.";
        return false;
    }
    const auto prepared = sessionDubFileFor (session, n);
    // Live's file is preferred while it exists; otherwise the path the clip was set from is used.
    // The absolute-path test comes first so that no relative path is looked up in the working
    // directory.
    const juce::File liveFile (juce::File::isAbsolutePath (clip->liveFilePath) && juce::File (clip->liveFilePath).existsAsFile()
                                   ? clip->liveFilePath
                                   : clip->filePath);
    const auto dubFolder = prepared.getParentDirectory();
    // The job may have run past its waiter: once the gate no longer holds this Commit, no file
    // is made.
    const auto stillRunning = [&] { return state.alignOperationGate.isIn (AlignOperationGate::State::committing, operationId); };
    if (! stillRunning())
    {
        error = "This Commit is no longer running. No Live clip was changed.";
        return false;
    }
    if (! storage.ensureFolders() || ! dubFolder.createDirectory() || ! dubFolder.hasWriteAccess())
    {
        error = "ALIGN's protected audio folder is not writable.";
        return false;
    }
    // Track 0 and beat 0.0 are valid; only negative values mean that the position is unknown.
    if (! clip->isArrangement || clip->trackIndex < 0 || clip->startBeats < 0.0 || ! clip->stateCaptured)
    {
        error = "The Dub clip identity is incomplete. Set Dub again before Commit.";
        return false;
    }
    if (! juce::File::isAbsolutePath (liveFile.getFullPathName()) || ! liveFile.existsAsFile() || ! guideFile.existsAsFile()
        || ! prepared.existsAsFile())
    {
        error = "The prepared Guide or Dub is missing. Set Guide and Set Dub again.";
        return false;
    }
    // Kept for later: the protected copy must match this signature in rate, channels and frames.
    const auto liveSignature = captureFileSignature (liveFile);
    const auto guideSignature = captureFileSignature (guideFile);
    if (! liveSignature.isComplete() || ! guideSignature.isComplete() || ! captureFileSignature (prepared).isComplete())
    {
        error = "The prepared audio could not be validated. No Live clip was changed.";
        return false;
    }
    if (! checkSampleRates (session, error))
        return false;

    // Whether this file exists decides the path below: without it this is the first Commit of the
    // lifecycle and a protected copy is made; with it the recorded copy is checked and used again.
    const auto recordFile = sessionRecoveryFileFor (session, n);
    juce::File madeCopy; // the protected copy this call made, removed again if the Commit stops
    const auto fail = [&] (const juce::String& text)
    {
        error = text;
        // Without a record nothing refers to the copy; leaving it would refuse every later
        // Commit of this Dub lifecycle.
        if (madeCopy != juce::File() && ! recordFile.existsAsFile())
            madeCopy.deleteFile();
        return false;
    };
    if (! recordFile.existsAsFile())
    {
        // A group pads each Dub to its clip; padded audio is written as WAV, so it is named so.
        ClipPadding padding;
        const auto liveInfo = readAudioFileInfo (liveFile);
        // Only a group pads, just as the import does, so that the protected copy gets the same
        // kind of silence as the working copy. A single Dub keeps zero padding.
        if (session.dubCount() > 1)
            padding = clipPaddingSamples (clip->lengthBeats, clip->startMarker, clip->warping || clip->wasWarped, clip->stretched, tempo,
                                          (double) std::llround (liveInfo.sampleRate), liveInfo.frames);
        const bool padded = padding.leadSamples > 0 || padding.trailSamples > 0;
        // Padded audio is WAV, whatever Live's file was, and is named so.
        const bool asWav = padded && extensionOf (liveFile).compareIgnoreCase (".wav") != 0;
        const auto copy = dubFolder.getChildFile ("prepared-dub" + (padded ? juce::String (".wav") : extensionOf (liveFile)));
        // The copy is built under a name of its own and moved into place whole: a run that dies
        // on the way never leaves part of a copy under the protected name.
        const auto incoming = dubFolder.getChildFile ("prepared-dub-incoming" + copy.getFileExtension());
        // Used until the copy has its final name; after that fail takes over, as there is no
        // incoming file left to remove.
        const auto drop = [&] (const juce::String& text)
        {
            incoming.deleteFile();
            error = text;
            return false;
        };
        // A copy that could not be written says why and what to do; one whose source cannot be
        // read keeps the plain sentence.
        const auto notProtected = [&] (bool writing, vexmora::platform::FileFailure cause)
        {
            const juce::String s ("ALIGN could not protect the prepared Dub. No Live clip was changed.");
            return drop (writing ? vexmora::storage::withWriteFailureAdvice (s, cause, "press Commit again") : s);
        };
        // Removes what an earlier run may have left under the temporary name.
        incoming.deleteFile();
        vexmora::storage::WorkingCopyProblem copyProblem;
        if (asWav)
        {
            vexmora::storage::WorkingCopyLayout layout;
            layout.problem = &copyProblem;
            // No range and no target rate are given: the copy should differ from Live's file in
            // container only, which the comparison below confirms.
            if (! vexmora::storage::prepareWorkingCopy (liveFile, incoming, 0, -1, 0.0, layout))
                return notProtected (copyProblem.writing, copyProblem.cause);
        }
        else
        {
            // Live's file is read only as a regular file, through the one open that is copied.
            const auto source = vexmora::platform::openRegularFileForReading (liveFile);
            auto cause = vexmora::platform::FileFailure::none;
            if (source.stream == nullptr)
                return notProtected (false, source.failure);
            if (! vexmora::storage::copyStreamChecked (*source.stream, incoming, &cause))
                return notProtected (true, cause);
        }
        const auto incomingSignature = captureFileSignature (incoming);
        // Has to come before the padding, which changes the length: 480000 frames with 24000 of
        // silence would no longer equal the source's 480000.
        if (! incomingSignature.isComplete() || ! sameWholeRate (incomingSignature.sampleRate, liveSignature.sampleRate)
            || incomingSignature.channels != liveSignature.channels || incomingSignature.frames != liveSignature.frames)
            return drop ("ALIGN could not verify the protected prepared Dub. No Live clip was changed.");
        if (padded)
        {
            auto cause = vexmora::platform::FileFailure::none;
            // A failure without a file cause gets the plain sentence, as there is no advice on
            // writing to give.
            if (! vexmora::storage::padWithSilence (incoming, padding.leadSamples, padding.trailSamples, &cause))
                return notProtected (cause != vexmora::platform::FileFailure::none, cause);
            if (! captureFileSignature (incoming).isComplete())
                return drop ("ALIGN could not verify the protected prepared Dub. No Live clip was changed.");
        }
        // A copy left by a run that stopped before its record was written (no record names it)
        // is taken again when it holds exactly these bytes. Other audio there is kept under a
        // name of its own: refusing would block this Dub for good, as setting it again gives
        // the same folder.
        if (copy.existsAsFile() && copy.hasIdenticalContentTo (incoming))
            incoming.deleteFile();
        else
        {
            // moveFileTo replaces a file at its target, so other audio under the protected name
            // must be moved aside before the new copy takes that name.
            if (copy.existsAsFile())
            {
                const auto kept = dubFolder.getNonexistentChildFile (stampedName ("prepared-dub-unrecorded-"), copy.getFileExtension(), true);
                if (! copy.moveFileTo (kept))
                    return drop ("A protected prepared Dub already exists for this lifecycle. Set Dub again.");
                log ("\nALIGN: a protected copy that no record names was kept as " + kept.getFileName() + "; a new one was made.");
            }
            else if (copy.exists())
                return drop ("A protected prepared Dub already exists for this lifecycle. Set Dub again.");
            if (! incoming.moveFileTo (copy))
                return drop ("ALIGN could not protect the prepared Dub. No Live clip was changed.");
        }
        // From here fail removes the copy as long as no record exists. A copy taken over from an
        // earlier run counts as made by this call too.
        madeCopy = copy;
        // Handed out before the remaining checks, so that a group can clean up even if this Dub
        // fails further down.
        if (protectedCopyOut != nullptr)
            *protectedCopyOut = copy.getFullPathName();
        // Taken after the move, so that the identity that goes into the record belongs to the file
        // under its final name.
        const auto copySignature = captureFileIdentity (copy);
        if (! copySignature.isComplete())
            return fail ("ALIGN could not verify the protected prepared Dub. No Live clip was changed.");
        const double r = (double) std::llround (copySignature.sampleRate);
        const auto f = copySignature.frames;
        // Frames to beats: 480000 frames at 48000 Hz last 10 seconds, which at 120 BPM is 20
        // beats. Zero means the length cannot be worked out, and the comparison below is then
        // skipped with a log line.
        const double copyBeats = (f > 0 && r > 0.0 && tempo > 0.0 && std::isfinite (tempo)) ? (double) f / r * (tempo / 60.0) : 0.0;
        if (copyBeats <= 0.0)
            log ("\nALIGN: prepared-length preflight skipped (tempo " + juce::String (tempo, 3) + ", rate " + juce::String ((juce::int64) r)
                 + ", frames " + juce::String (f) + ").");
        // For a warped clip the two lengths are measured at different tempos, so a difference
        // proves nothing and is only logged.
        if (clip->wasWarped)
            log ("\nALIGN: prepared-length preflight does not apply to a warped clip (prepared " + juce::String (copyBeats, 4)
                 + " beats at the sample's tempo, window " + juce::String (clip->lengthBeats, 4)
                 + " beats at the Set's). Post-create verification still applies.");
        else if (copyBeats > 0.0 && clip->lengthBeats > 0.0 && std::abs (copyBeats - clip->lengthBeats) > 0.2 + slack)
            return fail ("Consolidate the Dub clip, then set Dub again. Its audio is " + juce::String (copyBeats, 2) + " beats but the clip is "
                         + juce::String (clip->lengthBeats, 2) + " beats. Nothing in Live was changed.");
        vexmora::platform::stopHereIfTestAsks ("align-commit-after-protected-copy"); // the copy made, no record yet
        // Filled in memory only; the record reaches the disk after the render has passed its
        // checks, and by then its state is pendingCommit.
        record = {};
        record.version = 1;
        record.sessionId = session.sessionId;
        record.lifecycleId = key;
        record.projectId = projectId;
        record.state = RecoveryState::prepared;
        record.preparedPath = copy.getFullPathName();
        record.activePath = liveFile.getFullPathName();
        record.guidePath = guideFile.getFullPathName();
        record.trackName = clip->track;
        record.trackIndex = clip->trackIndex;
        record.startBeats = clip->startBeats;
        record.lengthBeats = clip->lengthBeats;
        record.clipSnapshot = *clip;
        record.clipSnapshot.lifecycleId = key;
        record.prepared = copySignature;
        // At the first Commit the active file and the source are the same. Later the active entry
        // can change while source keeps pointing to the user's original.
        record.active = record.source = captureFileIdentity (liveFile);
        record.guide = captureFileIdentity (guideFile);
    }
    else
    {
        // On this path no copy was made, so the early returns have nothing to remove.
        if (readRecoveryRecord (recordFile, record, error) != RecordRead::valid)
            return false;
        // A record under another key, or one whose operation has not finished, stops the Commit
        // without touching any file.
        if (record.lifecycleId != key || isUnfinishedRecoveryState (record.state))
        {
            error = "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again.";
            return false;
        }
        // After a Commit or Revert the clip plays the file the record made active, not the one
        // it was first taken from; either is this Dub.
        const auto& snap = record.clipSnapshot;
        const bool playsRecordedFile = vexmora::platform::isSameFilePath (snap.filePath, clip->filePath)
                                    || vexmora::platform::isSameFilePath (clip->filePath, record.activePath)
                                    || vexmora::platform::isSameFilePath (liveFile.getFullPathName(), record.activePath);
        // The clip must still be on the recorded track and within 0.08 beats of the recorded
        // start: recorded at 16.0, it passes at 16.05 and fails at 16.1. An empty recorded track
        // name is not compared.
        if (! playsRecordedFile || record.trackIndex != clip->trackIndex
            || (record.trackName.isNotEmpty() && record.trackName != clip->track)
            || std::abs (record.startBeats - clip->startBeats) > 0.08 + slack)
        {
            error = "The selected Dub no longer matches ALIGN's protected lifecycle.";
            return false;
        }
        if (! validateReplacementPreconditions (record, error))
            return false;
        // Live plays the recorded active file, or the user's original again (Live's Undo): the
        // replacement then expects that file.
        const auto live = liveFile.getFullPathName();
        if (! vexmora::platform::isSameFilePath (live, record.activePath) && vexmora::platform::isSameFilePath (live, record.source.path)
            && fileMatchesSignatureAndPath (liveFile, record.source))
        {
            record.activePath = live;
            record.active = captureFileIdentity (liveFile);
        }
    }
    // Both paths meet here. Live's file and the Guide are compared with the record once more just
    // before the render, so audio that changed in the meantime is not committed against an
    // outdated record.
    if (! vexmora::platform::isSameFile (juce::File (record.activePath), liveFile) || ! fileMatchesSignatureAndPath (liveFile, record.active))
        return fail ("The prepared Dub changed. Commit is blocked to protect your audio.");
    if (! vexmora::platform::isSameFile (juce::File (record.guidePath), guideFile) || ! fileMatchesSignatureAndPath (guideFile, record.guide))
        return fail ("The prepared Guide changed. Commit is blocked to protect your audio.");

    const auto destination = chooseCommitDestination (setPath, dubFolder, "ALIGN");
    const auto output = destination.getNonexistentChildFile (stampedName ("aligned-"), ".wav", true);
    resultPath = output.getFullPathName();
    // The render must not land on a file that Live plays or that the record protects, because a
    // rejected render is deleted.
    if (vexmora::platform::isSameFilePath (resultPath, liveFile.getFullPathName()) || vexmora::platform::isSameFilePath (resultPath, record.preparedPath)
        || vexmora::platform::isSameFilePath (resultPath, record.activePath))
        return fail ("ALIGN could not choose a distinct aligned output file.");

    noteRuntimeMessage (RuntimeMessage::progress ("Rendering current VocAlign state..."));
    const auto renderStart = juce::Time::getMillisecondCounterHiRes();
    juce::String renderError;
    if (! renderAlignedOutput (output, renderError, n))
    {
        output.deleteFile(); // a name this Commit chose: nothing else is there
        return fail (renderError);
    }
    const auto renderEnd = juce::Time::getMillisecondCounterHiRes();
    const auto aligned = readAudioFileInfo (output);
    // The render is measured against the working copy, the audio that was given to be aligned, and
    // not against the protected copy.
    const auto source = readAudioFileInfo (prepared);
    // Removes the render first; fail then also removes a protected copy that no record names.
    const auto rejectRender = [&] (const juce::String& text)
    {
        output.deleteFile();
        return fail (text);
    };
    // Both files need readable headers before they can be compared. Bit depth must be positive but
    // need not be equal.
    if (aligned.sampleRate <= 0.0 || aligned.channels <= 0 || aligned.frames <= 0 || aligned.bitDepth <= 0 || source.sampleRate <= 0.0
        || source.channels <= 0 || source.frames <= 0 || source.bitDepth < 1)
        return rejectRender ("ALIGN could not read the aligned Dub. Match the clips in VocAlign, then press Commit again.");
    if (! sameWholeRate (aligned.sampleRate, source.sampleRate))
        return rejectRender ("The aligned Dub format does not match the source. Match the clips in VocAlign, then press Commit again.");
    if (aligned.channels != source.channels)
        return rejectRender ("The aligned Dub has a different channel format. Match the clips in VocAlign, then press Commit again.");
    // Exact to the frame: 479999 against 480000 is refused.
    if (aligned.frames != source.frames)
        return rejectRender ("The aligned Dub length does not match the source. Match the clips in VocAlign, then press Commit again.");
    // A render identical to its input means that no alignment has reached it yet, so committing it
    // would change nothing.
    if (audioFilesMatch (output, prepared))
        return rejectRender ("VocAlign has not changed this Dub yet. Wait until VocAlign has finished, then press Commit again.");
    juce::String trimError;
    // Trimming may alter the length, so it waits until the comparisons with the working copy are
    // done.
    if (! trimAlignedDub (output, trimError, n))
        return rejectRender (trimError);
    record.pendingPath = output.getFullPathName();
    // Captured after the trim, so that the recorded identity describes the file Live will be
    // given.
    record.pending = captureFileIdentity (output);
    if (! record.pending.isComplete())
        return rejectRender ("The fresh aligned render could not be validated.");
    record.requestId = requestId;
    record.operationId = operationId;
    record.state = RecoveryState::pendingCommit;
    if (writeRecord)
    {
        // The render can take long enough for the Commit to be given up meanwhile. Without this
        // second look a pendingCommit record would be written for an operation nobody finishes.
        if (! stillRunning())
            return rejectRender ("This Commit is no longer running. No Live clip was changed.");
        juce::String writeError;
        if (! writeRecoveryRecord (recordFile, record, writeError))
            return rejectRender (writeError);
        vexmora::platform::stopHereIfTestAsks ("align-commit-after-record"); // recorded, Live not yet asked
    }
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Queue time counts towards the total: 5 queued, 20 preflight, 3000 render and 40 for the rest
    // give 3065. In a group every Dub logs its own line, each with the same queue time.
    alignRenderLog ("Commit preparation ms: queued=" + juce::String (commitQueueDelayMs, 1) + " preflight=" + juce::String (renderStart - start, 1)
                    + " render=" + juce::String (renderEnd - renderStart, 1) + " verifyTrimRecord=" + juce::String (now - renderEnd, 1)
                    + " total=" + juce::String (now - start + commitQueueDelayMs, 1));
    return true;
}

// All Dubs or none: the first one that fails ends the Commit and removes the files made for those
// before it. On success rows has one entry per Dub in number order, and liveResult holds the
// pending replacement.
bool AlignWorkflow::prepareGroupCommit (const bridge::LiveSession& session, double tempo, const juce::String& setPath,
                                        const juce::String& projectId, const juce::String& requestId, const juce::String& owner,
                                        const juce::String& operationId, juce::String& error, juce::String& resultPath,
                                        RecoveryRecord& record, std::vector<bridge::ReplacementItem>& rows)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    rows.clear();
    // The shared renders are made once, before the loop; from here each way out goes through
    // finish, which discards them.
    renderDubsTogether (session);
    std::vector<PendingReplacementItem> items;
    juce::Array<juce::File> cleanUp;
    const auto finish = [&] (bool result)
    {
        discardTogetherRenders();
        return result;
    };
    for (int n = 1; n <= session.dubCount(); ++n)
    {
        PendingReplacementItem item;
        item.dubNumber = n;
        item.recoveryFile = sessionRecoveryFileFor (session, n);
        juce::String readError;
        // The record on disk is read before anything is prepared, so the item keeps the earlier
        // state and also knows whether there was one.
        item.hadPreviousRecord = readRecoveryRecord (item.recoveryFile, item.previousRecord, readError) == RecordRead::valid;
        juce::String dubError, path, copy;
        const bool ok = prepareDubCommit (session, tempo, setPath, projectId, requestId, operationId, dubError, path, item.record, n,
                                          false, &copy);
        // Filled only when this call put the copy in place. At a repeated Commit it stays empty,
        // so the clean-up cannot reach a protected copy from an earlier Commit.
        if (copy.isNotEmpty())
            cleanUp.add (juce::File (copy));
        if (! ok)
        {
            // Covers the earlier Dubs' copies and renders. A copy that fail has already removed
            // may be listed too, which does no harm.
            for (auto& f : cleanUp)
                f.deleteFile();
            error = dubLabel (session, n) + ": " + dubError;
            return finish (false);
        }
        // Added only on success, as a Dub that fails deletes its own render.
        cleanUp.add (juce::File (item.record.pendingPath));
        items.push_back (std::move (item));
    }
    // The gate is asked first, so a Commit that has ended writes no records. That case sets no
    // error text, which is why a sentence is supplied below.
    if (! state.alignOperationGate.isIn (AlignOperationGate::State::committing, operationId)
        || ! recordGroupOperation (session, operationId, false, items, error))
    {
        if (error.isEmpty())
            error = "This Commit is no longer running. No Live clip was changed.";
        // If the records could not be put back, some on disk may still name these files, so they
        // are kept.
        if (! state.alignUncertainty.isLatched())
            for (auto& f : cleanUp)
                f.deleteFile();
        return finish (false);
    }
    vexmora::platform::stopHereIfTestAsks ("align-commit-after-record"); // the group recorded, Live not yet asked
    // Rows, path and record are taken from items here, before the vector is moved into the pending
    // replacement.
    for (const auto& item : items)
        rows.push_back (replacementRowFor (item.dubNumber, item.record, false));
    // The first Dub stands for the group in the single-result fields. front() needs at least one
    // item, which runCommitJob ensures by choosing this path only for two Dubs or more.
    resultPath = items.front().record.pendingPath;
    record = items.front().record;
    auto pending = std::make_unique<PendingReplacement>();
    pending->operationId = operationId;
    pending->owner = owner;
    pending->setPath = setPath;
    pending->items = std::move (items);
    // Ownership passes to liveResult; pending is empty afterwards.
    liveResult.adoptGroup (std::move (pending));
    return finish (true);
}

// Writes the group record and the members' records as one step, for a Commit or a Revert. False
// means the operation must not go on to Live.
bool AlignWorkflow::recordGroupOperation (const bridge::LiveSession& session, const juce::String& operationId, bool isRevert,
                                          const std::vector<PendingReplacementItem>& items, juce::String& error)
{
    GroupRecord group;
    group.version = 1;
    group.sessionId = session.sessionId;
    group.lifecycleId = recoveryKey (session);
    group.operationId = operationId;
    group.kind = isRevert ? "revert" : "commit";
    group.state = GroupState::pending;
    for (const auto& item : items)
        group.members.push_back (item.dubNumber);
    // Starts as true, so only a write that reports it could not restore the earlier records raises
    // the uncertainty, which prepareGroupCommit looks at before it deletes files.
    bool rolledBack = true;
    if (writeGroupAndMemberRecords (sessionGroupFile (session), group, items, error, rolledBack))
        return true;
    if (! rolledBack)
        state.alignUncertainty.groupRecordsNotRestored();
    return false;
}
