/*
 * Turns a Commit request into a checked aligned render and a recovery record on disk, then hands
 * over to the replacement object that deals with Live. handle makes the cheap refusals, takes the
 * gate, sends one job to the message thread and waits for it. The job takes a lone Dub or a group
 * through the same steps: check, protected copy or earlier record, identity check, render. The
 * operation id from the gate ties the two threads together, and the job asks the gate about it
 * before it creates folders and before it writes a record. The steps share a DubWork; a step that
 * fails leaves its sentence in the commit's error and returns false. The record has to be written
 * before handToLive is called.
 */
#include "alignflow/align-commit.h"
#include "platform/regular-file.h"

#include "alignflow/align-capture-sequence.h"
#include "alignflow/clip-audio-import.h"
#include "alignflow/align-session-change.h"
#include "alignflow/session-helpers.h"
#include "platform/test-limits.h"

#include "platform/path-rules.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"

#include <cmath>

namespace vexmora::alignflow
{
namespace
{
constexpr double slack = 1e-9;

// The stamp is local time to the second, so two calls in one second give the same name. Callers
// pass the result through getNonexistentChildFile to get a free one.
juce::String stampedName (const juce::String& prefix)
{
    return prefix + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
}

// Gives an extension with its dot: "take.aif" gives ".aif", and a name with no extension is
// treated as ".wav".
juce::String extensionOf (const juce::File& f)
{
    auto ext = f.getFileExtension();
    if (ext.isEmpty())
        return ".wav";
    return ext.startsWithChar ('.') ? ext : "." + ext;
}

// Compares rates as whole hertz, so 44099.9998 and 44100 agree while 44100 and 48000 do not.
bool sameWholeRate (double a, double b) { return std::llround (a) == std::llround (b); }

// Dub numbers start at 1: Dub 1 is session.dub and Dub 2 is extraDubs[0]. With two extra Dubs, n =
// 3 gives index 1 and n = 4 gives index 2, which is past the end, so null. The pointer leads into
// the session and is good only while that session lives unchanged.
const records::LiveClip* dubClip (const vexmora::records::LiveSession& session, int n)
{
    if (! session.hasDub)
        return nullptr;
    if (n < 2)
        return &session.dub;
    return n - 2 < (int) session.extraDubs.size() ? &session.extraDubs[(size_t) (n - 2)] : nullptr;
}
} // namespace

// State of one prepareDub call, passed from step to step. It borrows the Inputs and the DubCommit,
// so both must outlive it; results meant for the caller go into commit, the rest ends with the
// call.
struct AlignCommit::DubWork
{
    DubWork (const Inputs& inputsToUse, DubCommit& commitToFill) : inputs (inputsToUse), session (inputsToUse.session), commit (commitToFill) {}

    const Inputs& inputs;
    const vexmora::records::LiveSession& session;
    DubCommit& commit;
    // Starting point for the preflight and total times in the render log.
    const double start = juce::Time::getMillisecondCounterHiRes();
    // Null until checkDubCanCommit has found the clip. The later steps use it without testing, so
    // that check has to come first.
    const records::LiveClip* clip = nullptr;
    // liveFile is what Live plays now, while prepared is ALIGN's working copy of the same Dub. The
    // first is copied and protected; the second is what the render is compared with.
    juce::File guideFile, prepared, liveFile, dubFolder, recordFile;
    // Taken during the checks, before any copying, so the protected copy can be compared with the
    // format and length Live's file had then.
    storage::FileSignature liveSignature;
    // The protected copy this call made, removed again if the Commit stops before its record.
    juce::File madeCopy;

    // Returns false so a step can stop with "return work.fail (...)". A Commit that took up an
    // existing record leaves madeCopy empty, so the copy named by that record is not touched here.
    bool fail (const juce::String& text)
    {
        commit.error = text;
        // Without a record nothing refers to the copy; leaving it would refuse every later
        // Commit of this Dub lifecycle.
        if (madeCopy != juce::File() && ! recordFile.existsAsFile())
            madeCopy.deleteFile();
        return false;
    }
    // The job may have run past its waiter: once the gate no longer holds this Commit, no file
    // is made.
    bool stillRunning (const workflow::WorkflowState& state) const
    {
        // Both the state and the id must match: a newer Commit that holds the gate in the same
        // state does not keep this one going.
        return state.alignOperationGate.isIn (storage::AlignOperationGate::State::committing, commit.operationId);
    }
};

AlignCommit::AlignCommit (const AlignContext& contextToUse, ReplacementFinalization& replacementToUse)
    : context (contextToUse), replacement (replacementToUse)
{
}

// Each length is frames divided by rate, so 1,440,000 frames at 48,000 Hz count as 30 seconds.
juce::int64 AlignCommit::waitFor (const vexmora::records::LiveSession& session, const storage::SessionAudio& audio)
{
    // Every Dub is rendered, so the longest one sets the pace, not Dub 1.
    double longest = 0.0;
    for (int n = 1; n <= session.dubCount(); ++n)
    {
        const auto& info = audio.dub (n);
        // A header that could not be read has no usable length and is passed over; this also keeps
        // a zero rate out of the division.
        if (info.sampleRate > 0.0 && info.channels >= 1 && info.frames >= 1 && info.bitDepth >= 1)
            longest = juce::jmax (longest, (double) info.frames / info.sampleRate);
    }
    // If no header was usable, longest is still 0 and the wait rests on the number of Dubs alone.
    return commitWaitMilliseconds (session.dubCount(), longest);
}

// The order of refusals matters: everything up to the sample rates is checked before the gate is
// taken, so those returns have nothing to undo.
records::CommandResponse AlignCommit::handle (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                              records::CommandResponse reply)
{
    if (! session.hasGuide || ! session.hasDub)
    {
        reply.error = alignErrorForUser ("Set Guide and Dub in Live first.", false);
        return reply;
    }
    // The clips must be the ones ALIGN was last pressed for. An empty key is refused on its own,
    // otherwise it would match a remembered key that is empty too.
    const auto key = alignmentSelectionKey (session);
    if (key.isEmpty() || key != context.sessionChange.rememberedSelectionKey())
    {
        reply.error = alignErrorForUser ("Press ALIGN for these clips before Commit.", false);
        context.log ("\r\nCommit refused: these clips have not been aligned.");
        return reply;
    }
    // The session's files and its working copies' headers, once for the whole Commit.
    Inputs inputs { session, sessionFiles (context.storage, session), {} };
    // These headers are the reference for the whole Commit: checkDubCanCommit later requires the
    // Guide and Dub working files to be unchanged since this read.
    inputs.audio = storage::readSessionAudio (inputs.files, session.dubCount());
    juce::String rates;
    if (! ClipAudioImport::checkSampleRates (session, inputs.audio, rates))
    {
        reply.error = alignErrorForUser (rates, false);
        return reply;
    }
    // Shared because the job can outlive this call: after a timeout the message thread may still
    // be writing into it when handle has returned.
    auto job = std::make_shared<Job>();
    juce::String gateError;
    auto& state = context.state;
    // An empty guard means the gate refused, and gateError then holds the reason.
    auto operation = state.alignOperationGate.beginScoped (storage::AlignOperationGate::State::committing, request.id, gateError);
    if (! operation)
    {
        reply.error = alignErrorForUser (gateError, false);
        return reply;
    }
    // Releasing the guard keeps the operation open past this function's scope. From here each path
    // that stops has to finish it by id: the two wait failures below do so themselves, and runJob
    // does it when preparation fails. A success leaves it open.
    job->operationId = operation.release();
    // Read before the hop, so the job can work out how long it sat in the message queue.
    const auto posted = juce::Time::getMillisecondCounterHiRes();
    // A positive option replaces the computed wait; zero or less means the wait follows the
    // session's longest Dub.
    const auto limit = context.options.commitJobWaitMs > 0 ? (juce::int64) context.options.commitJobWaitMs : waitFor (session, inputs.audio);
    // inputs and request are captured by value for the same reason the job is shared: the lambda
    // may still be using them after this stack frame is gone.
    const auto end = context.messages.runAndWait (limit, [this, job, inputs, request, posted] { runJob (job, inputs, request, posted); });
    if (end == core::HopEnd::shuttingDown || end == core::HopEnd::notStartedInTime)
    {
        // The job never runs: nothing was written, so nothing is uncertain.
        state.alignOperationGate.finish (job->operationId);
        reply.error = alignErrorForUser (end == core::HopEnd::shuttingDown ? juce::String ("Commit failed.") : commitNotStartedSentence, false);
        return reply;
    }
    // The job's fields are not read in this branch, since the message thread may be changing them
    // at this moment.
    if (end == core::HopEnd::stillRunning)
    {
        // It finds its operation ended and stops before it asks Live for anything, but it may
        // have written its copy or record by then.
        state.alignUncertainty.commitOutlastedItsWait();
        // Finished only after the uncertainty is marked, so the gate is not free while the
        // doubtful outcome is still unflagged. Finishing it is also what makes the late job's next
        // stillRunning test fail.
        state.alignOperationGate.finish (job->operationId);
        postTimeoutNotice();
        reply.error = commitTimedOutSentence;
        return reply;
    }
    // runJob has already finished the gate operation on this path, so only the answer is left to
    // build.
    if (! job->ok)
    {
        // The user is told the prepared audio is kept only if the recorded copy still matches its
        // signature on disk. A lone Dub hands back its record even on failure; a failed group does
        // not fill job->record.
        const bool safe = job->record.prepared.isComplete()
                          && storage::fileMatchesSignatureAndPath (juce::File (job->record.preparedPath), job->record.prepared);
        reply.error = alignErrorForUser (job->error.isNotEmpty() ? job->error : juce::String ("Commit failed."), safe);
        return reply;
    }
    reply.ok = true;
    reply.operationId = job->operationId;
    // The reply's own fields describe Dub 1, or the lone Dub. The full list of a group goes into
    // replacements, which stays empty for a lone Dub.
    describeReplacement (reply, replacementRowFor (1, job->record, false));
    reply.commitPath = job->resultPath;
    reply.replacements = job->rows;
    // rows is empty for a lone Dub, so the count is raised to 1; a group of three passes 3. This
    // runs only after the job has written its record or records.
    replacement.handToLive (request, session, false, job->operationId, juce::jmax (1, (int) job->rows.size()));
    reply.state = "applying";
    reply.message = job->rows.empty() ? "Applying aligned Dub..." : "Applying aligned Dubs...";
    return reply;
}

// Called on the waiting thread, so the notice is posted to the message thread. The lambda holds
// only this, which must therefore still exist when the message runs.
void AlignCommit::postTimeoutNotice()
{
    context.messages.post ([this] {
        context.note (workflow::RuntimeMessage::failure (commitTimedOutSentence));
        context.log ("\n\nLive bridge: commit preparation timed out; recovery was marked uncertain.");
        context.showSession (nullptr);
    });
}

void AlignCommit::runJob (const std::shared_ptr<Job>& job, const Inputs& inputs, const records::CommandRequest& request, double postedAtMs)
{
    const auto& session = inputs.session;
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Kept in a member because renderAndRecord reports it later, once for each Dub it prepares.
    queueDelayMs = juce::Time::getMillisecondCounterHiRes() - postedAtMs;
    context.note (workflow::RuntimeMessage::progress ("Preparing aligned Dub..."));
    // A request without a project id falls back to the session id, so the records still carry one.
    const auto projectId = request.projectId.isNotEmpty() ? request.projectId : session.sessionId;
    if (session.dubCount() < 2)
    {
        DubCommit commit;
        commit.tempo = request.tempo;
        commit.setPath = request.projectPath;
        commit.projectId = projectId;
        commit.requestId = request.id;
        commit.operationId = job->operationId;
        // Error, path and record are copied out whether or not this succeeded: handle needs the
        // record of a failed Commit to see if the protected copy is intact.
        job->ok = prepareDub (inputs, commit);
        job->error = commit.error;
        job->resultPath = commit.resultPath;
        job->record = commit.record;
    }
    else
        job->ok = prepareGroup (inputs, request, projectId, *job);
    context.capture.noteCommitRendered();
    // A failed preparation ends the operation here, on the message thread. A successful one leaves
    // the gate in committing, since the replacement in Live is still to come.
    if (! job->ok)
    {
        context.log ("\n\nLive bridge: commit failed. " + job->error);
        context.note (workflow::RuntimeMessage::failure ("Commit stopped before Live changed. Your prepared Dub is safe."));
        context.state.alignOperationGate.finish (job->operationId);
        context.host.quitIfLiveGone();
    }
}

// The steps depend on each other: the check fills in the files and the clip, the second step fills
// in the record, and the render uses both. Both ways of getting a record meet in the same identity
// checks before anything is rendered.
bool AlignCommit::prepareDub (const Inputs& inputs, DubCommit& commit)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    DubWork work (inputs, commit);
    if (! checkDubCanCommit (work))
        return false;
    work.recordFile = inputs.files.dub (commit.dubNumber).record;
    // The mere presence of a record file decides the route. One that cannot be read therefore
    // stops the Commit in takeExistingRecord and is not overwritten by a fresh one.
    if (! (work.recordFile.existsAsFile() ? takeExistingRecord (work) : protectPreparedDub (work)))
        return false;
    const auto& record = commit.record;
    // Path and content are both compared. For a fresh record this catches a change since the copy
    // was made; for an earlier one, a change since that record took its signature.
    if (! vexmora::platform::isSameFile (juce::File (record.activePath), work.liveFile)
        || ! storage::fileMatchesSignatureAndPath (work.liveFile, record.active))
        return work.fail ("The prepared Dub changed. Commit is blocked to protect your audio.");
    if (! vexmora::platform::isSameFile (juce::File (record.guidePath), work.guideFile)
        || ! storage::fileMatchesSignatureAndPath (work.guideFile, record.guide))
        return work.fail ("The prepared Guide changed. Commit is blocked to protect your audio.");
    return renderAndRecord (work);
}

// Sets the error directly and not through fail, because no protected copy exists yet that would
// need removing.
bool AlignCommit::checkDubCanCommit (DubWork& work) const
{
    const auto& session = work.session;
    auto& error = work.commit.error;
    const auto& files = work.inputs.files;
    work.guideFile = files.guide();
    work.clip = dubClip (session, work.commit.dubNumber);
    if (work.clip == nullptr)
    {
        error = "This Dub is no longer set. Press ALIGN again, then Commit.";
        return false;
    }
    const auto* clip = work.clip;
    const auto dubFiles = files.dub (work.commit.dubNumber);
    work.prepared = dubFiles.working;
    // liveFilePath wins only when it is absolute and the file is there; otherwise the clip's
    // filePath is used. The existence test further down covers whichever was chosen.
    work.liveFile = juce::File (juce::File::isAbsolutePath (clip->liveFilePath) && juce::File (clip->liveFilePath).existsAsFile()
                                    ? clip->liveFilePath
                                    : clip->filePath);
    work.dubFolder = dubFiles.folder;
    // Asked before the folders are created, which is this step's first change on disk.
    if (! work.stillRunning (context.state))
    {
        error = "This Commit is no longer running. No Live clip was changed.";
        return false;
    }
    if (! context.storage.ensureFolders() || vexmora::platform::createFolder (work.dubFolder) != vexmora::platform::FileFailure::none || ! work.dubFolder.hasWriteAccess())
    {
        error = "ALIGN's protected audio folder is not writable.";
        return false;
    }
    // Track, start and captured state go into the recovery record and are compared by a later
    // Commit, so a clip without them is refused here.
    if (! clip->isArrangement || clip->trackIndex < 0 || clip->startBeats < 0.0 || ! clip->stateCaptured)
    {
        error = "The Dub clip identity is incomplete. Set Dub again before Commit.";
        return false;
    }
    if (! juce::File::isAbsolutePath (work.liveFile.getFullPathName()) || ! work.liveFile.existsAsFile() || ! work.guideFile.existsAsFile()
        || ! work.prepared.existsAsFile())
    {
        error = "The prepared Guide or Dub is missing. Set Guide and Set Dub again.";
        return false;
    }
    work.liveSignature = storage::captureFileSignature (work.liveFile);
    const auto guideSignature = storage::captureFileSignature (work.guideFile);
    // The working copies' headers were read, and their rates checked, as the Commit began: the
    // Guide and this Dub must still be those files.
    const auto& audio = work.inputs.audio;
    const auto& preparedRead = audio.dub (work.commit.dubNumber);
    // A complete signature shows a file could be read now; the unchanged tests tie the Guide and
    // the Dub to the headers handle read. Without them, the rate check made at the start could be
    // about different audio.
    if (! work.liveSignature.isComplete() || ! guideSignature.isComplete() || ! preparedRead.isComplete()
        || ! storage::fileUnchangedSinceSignature (work.guideFile, audio.guide) || ! storage::fileUnchangedSinceSignature (work.prepared, preparedRead))
    {
        error = "The prepared audio could not be validated. No Live clip was changed.";
        return false;
    }
    return true;
}

// Makes the copy first and fills the record afterwards, in memory only. Writing it is left to
// renderAndRecord, or to prepareGroup for a group.
bool AlignCommit::protectPreparedDub (DubWork& work)
{
    const auto& session = work.session;
    const auto* clip = work.clip;
    // A group pads each Dub to its clip; padded audio is written as WAV, so it is named so.
    ClipPadding padding;
    const auto liveInfo = storage::readAudioFileInfo (work.liveFile);
    // Padding is worked out only when there is more than one Dub; a lone Dub is copied as it is.
    if (session.dubCount() > 1)
        padding = clipPaddingSamples (clip->lengthBeats, clip->startMarker, clip->warping || clip->wasWarped, clip->stretched,
                                      work.commit.tempo, (double) std::llround (liveInfo.sampleRate), liveInfo.frames);
    const bool padded = padding.leadSamples > 0 || padding.trailSamples > 0;
    // The name follows the content: an unpadded "take.aif" becomes "prepared-dub.aif", a padded
    // one "prepared-dub.wav".
    const auto copy = work.dubFolder.getChildFile ("prepared-dub" + (padded ? juce::String (".wav") : extensionOf (work.liveFile)));
    if (! makeProtectedCopy (work, copy, padding))
        return false;
    // From here fail removes the copy if the Commit stops before a record file exists. Set any
    // earlier, it could remove a file this call had not put there.
    work.madeCopy = copy;
    work.commit.protectedCopy = copy.getFullPathName();
    const auto copySignature = storage::captureFileIdentity (copy);
    if (! copySignature.isComplete())
        return work.fail ("ALIGN could not verify the protected prepared Dub. No Live clip was changed.");
    // Checked before the record is filled, so a clip that needs consolidating leaves neither a
    // record nor a copy behind.
    if (! checkPreparedLength (work, copySignature))
        return false;
    vexmora::platform::stopHereIfTestAsks ("align-commit-after-protected-copy"); // the copy made, no record yet
    const auto& key = work.inputs.files.key();
    auto& record = work.commit.record;
    record = {};
    record.version = 1;
    record.sessionId = session.sessionId;
    record.lifecycleId = key;
    record.projectId = work.commit.projectId;
    record.state = storage::RecoveryState::prepared;
    record.preparedPath = copy.getFullPathName();
    record.activePath = work.liveFile.getFullPathName();
    record.guidePath = work.guideFile.getFullPathName();
    record.trackName = clip->track;
    record.trackIndex = clip->trackIndex;
    record.startBeats = clip->startBeats;
    record.lengthBeats = clip->lengthBeats;
    record.clipSnapshot = *clip;
    record.clipSnapshot.lifecycleId = key;
    record.prepared = copySignature;
    // On a first Commit the file Live plays is also the original. The two are separate fields
    // because active can change later, while source lets takeExistingRecord recognise the original
    // again.
    record.active = record.source = storage::captureFileIdentity (work.liveFile);
    record.guide = storage::captureFileIdentity (work.guideFile);
    return true;
}

// Works in the order build, verify, pad, verify again, move into place. Until the last move the
// protected name is untouched, except that other audio found there is renamed out of the way.
bool AlignCommit::makeProtectedCopy (DubWork& work, const juce::File& copy, const ClipPadding& padding)
{
    const auto& liveFile = work.liveFile;
    const bool padded = padding.leadSamples > 0 || padding.trailSamples > 0;
    // Padded audio is WAV, whatever Live's file was.
    const bool asWav = padded && extensionOf (liveFile).compareIgnoreCase (".wav") != 0;
    // The copy is built under a name of its own and moved into place whole: a run that dies on
    // the way never leaves part of a copy under the protected name.
    const auto incoming = work.dubFolder.getChildFile ("prepared-dub-incoming" + copy.getFileExtension());
    // Each failure removes the unfinished file and leaves a sentence. It does not use fail, since
    // madeCopy is not set until this function has succeeded.
    const auto drop = [&] (const juce::String& text) {
        incoming.deleteFile();
        work.commit.error = text;
        return false;
    };
    // A copy that could not be written says why and what to do; one whose source cannot be read
    // keeps the plain sentence.
    const auto notProtected = [&] (bool writing, vexmora::platform::FileFailure cause) {
        const juce::String s ("ALIGN could not protect the prepared Dub. No Live clip was changed.");
        return drop (writing ? vexmora::storage::withWriteFailureAdvice (s, cause, "press Commit again") : s);
    };
    // Clears what an interrupted earlier run may have left under the working name.
    incoming.deleteFile();
    vexmora::storage::WorkingCopyProblem copyProblem;
    if (asWav)
    {
        vexmora::storage::WorkingCopyLayout layout;
        layout.problem = &copyProblem;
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
    // Compared before padding, while the frame counts must still be equal: 48,000 frames with
    // 2,400 of lead silence would be 50,400 afterwards and could not match Live's file.
    const auto incomingSignature = storage::captureFileSignature (incoming);
    if (! incomingSignature.isComplete() || ! sameWholeRate (incomingSignature.sampleRate, work.liveSignature.sampleRate)
        || incomingSignature.channels != work.liveSignature.channels || incomingSignature.frames != work.liveSignature.frames)
        return drop ("ALIGN could not verify the protected prepared Dub. No Live clip was changed.");
    if (padded)
    {
        auto cause = vexmora::platform::FileFailure::none;
        // A cause of none means the failure was not in writing, so the user gets the plain
        // sentence without advice about the disk.
        if (! vexmora::storage::padWithSilence (incoming, padding.leadSamples, padding.trailSamples, &cause))
            return notProtected (cause != vexmora::platform::FileFailure::none, cause);
        if (! storage::captureFileSignature (incoming).isComplete())
            return drop ("ALIGN could not verify the protected prepared Dub. No Live clip was changed.");
    }
    // A copy left by a run that stopped before its record was written (no record names it) is
    // taken again when it holds exactly these bytes. Other audio there is kept under a name of
    // its own: refusing would block this Dub for good, as setting it again gives the same folder.
    if (copy.existsAsFile() && copy.hasIdenticalContentTo (incoming))
    {
        incoming.deleteFile();
        return true;
    }
    // Reached only when the contents differ. Something at that name that is not a file, such as a
    // folder, goes to the refusal below and is not moved.
    if (copy.existsAsFile())
    {
        const auto kept = work.dubFolder.getNonexistentChildFile (stampedName ("prepared-dub-unrecorded-"), copy.getFileExtension(), true);
        if (! copy.moveFileTo (kept))
            return drop ("A protected prepared Dub already exists for this lifecycle. Set Dub again.");
        context.log ("\nALIGN: a protected copy that no record names was kept as " + kept.getFileName() + "; a new one was made.");
    }
    else if (copy.exists())
        return drop ("A protected prepared Dub already exists for this lifecycle. Set Dub again.");
    if (! incoming.moveFileTo (copy))
        return drop ("ALIGN could not protect the prepared Dub. No Live clip was changed.");
    return true;
}

bool AlignCommit::checkPreparedLength (DubWork& work, const storage::FileSignature& copySignature)
{
    const auto* clip = work.clip;
    const double tempo = work.commit.tempo;
    const double r = (double) std::llround (copySignature.sampleRate);
    const auto f = copySignature.frames;
    // Zero stands for "cannot be computed", as with a missing or infinite tempo. The comparison is
    // then skipped and logged; it does not fail the Commit.
    const double copyBeats = (f > 0 && r > 0.0 && tempo > 0.0 && std::isfinite (tempo)) ? (double) f / r * (tempo / 60.0) : 0.0;
    if (copyBeats <= 0.0)
        context.log ("\nALIGN: prepared-length preflight skipped (tempo " + juce::String (tempo, 3) + ", rate " + juce::String ((juce::int64) r)
                     + ", frames " + juce::String (f) + ").");
    // Tested before the comparison: a warped clip's length in the Set need not follow from its
    // file's length, so a mismatch there proves nothing.
    if (clip->wasWarped)
        context.log ("\nALIGN: prepared-length preflight does not apply to a warped clip (prepared " + juce::String (copyBeats, 4)
                     + " beats at the sample's tempo, window " + juce::String (clip->lengthBeats, 4)
                     + " beats at the Set's). Post-create verification still applies.");
    else if (copyBeats > 0.0 && clip->lengthBeats > 0.0 && std::abs (copyBeats - clip->lengthBeats) > 0.2 + slack)
        return work.fail ("Consolidate the Dub clip, then set Dub again. Its audio is " + juce::String (copyBeats, 2) + " beats but the clip is "
                          + juce::String (clip->lengthBeats, 2) + " beats. Nothing in Live was changed.");
    return true;
}

// Reads the record into the commit, then proves that it belongs to this Dub before the render may
// build on it. Nothing is written here.
bool AlignCommit::takeExistingRecord (DubWork& work)
{
    auto& record = work.commit.record;
    auto& error = work.commit.error;
    const auto* clip = work.clip;
    if (storage::readRecoveryRecord (work.recordFile, record, error) != storage::RecordRead::valid)
        return false;
    // An unfinished state means an earlier replacement did not come to a known end, so going on
    // could overwrite the only account of it.
    if (record.lifecycleId != work.inputs.files.key() || storage::isUnfinishedRecoveryState (record.state))
    {
        error = "ALIGN recovery is uncertain. Files were kept; set a new Dub before trying again.";
        return false;
    }
    // After a Commit or Revert the clip plays the file the record made active, not the one it
    // was first taken from; either is this Dub.
    const auto& snap = record.clipSnapshot;
    const auto live = work.liveFile.getFullPathName();
    const bool playsRecordedFile = vexmora::platform::isSameFilePath (snap.filePath, clip->filePath)
                                   || vexmora::platform::isSameFilePath (clip->filePath, record.activePath)
                                   || vexmora::platform::isSameFilePath (live, record.activePath);
    // The track index must be equal, and the name too if one was recorded. The start may differ by
    // 0.08 beats: 16.05 against a recorded 16.0 is accepted, 16.1 is refused.
    if (! playsRecordedFile || record.trackIndex != clip->trackIndex || (record.trackName.isNotEmpty() && record.trackName != clip->track)
        || std::abs (record.startBeats - clip->startBeats) > 0.08 + slack)
    {
        error = "The selected Dub no longer matches ALIGN's protected lifecycle.";
        return false;
    }
    if (! validateReplacementPreconditions (record, error))
        return false;
    // Live plays the recorded active file, or the user's original again (Live's Undo): the
    // replacement then expects that file.
    if (! vexmora::platform::isSameFilePath (live, record.activePath) && vexmora::platform::isSameFilePath (live, record.source.path)
        && storage::fileMatchesSignatureAndPath (work.liveFile, record.source))
    {
        // Changes the record in memory only; it reaches the disk with the pending record.
        // prepareDub compares the live file with active next, and would refuse the restored
        // original without this.
        record.activePath = live;
        record.active = storage::captureFileIdentity (work.liveFile);
    }
    return true;
}

// Renders to a new file, tests it against the working copy, trims it and only then records it.
// After rendering starts, each failure deletes the output, so no rejected render stays beside the
// Set.
bool AlignCommit::renderAndRecord (DubWork& work)
{
    auto& commit = work.commit;
    auto& record = commit.record;
    const auto destination = context.chooseCommitDestination (commit.setPath, work.dubFolder, "ALIGN");
    const auto output = destination.getNonexistentChildFile (stampedName ("aligned-"), ".wav", true);
    commit.resultPath = output.getFullPathName();
    // The render must not land on audio that Live plays or that the record protects. Nothing has
    // been rendered yet, so this failure has no output to delete.
    if (vexmora::platform::isSameFilePath (commit.resultPath, work.liveFile.getFullPathName())
        || vexmora::platform::isSameFilePath (commit.resultPath, record.preparedPath)
        || vexmora::platform::isSameFilePath (commit.resultPath, record.activePath))
        return work.fail ("ALIGN could not choose a distinct aligned output file.");

    context.note (workflow::RuntimeMessage::progress ("Rendering current VocAlign state..."));
    const auto renderStart = juce::Time::getMillisecondCounterHiRes();
    juce::String renderError;
    if (! context.capture.renderAlignedOutput (output, renderError, commit.dubNumber))
    {
        output.deleteFile(); // a name this Commit chose: nothing else is there
        return work.fail (renderError);
    }
    const auto renderEnd = juce::Time::getMillisecondCounterHiRes();
    const auto aligned = storage::readAudioFileInfo (output);
    const auto source = storage::SessionAudio::factsOf (work.inputs.audio.dub (commit.dubNumber));
    // Removes the render and then goes through fail, which also drops a protected copy made by
    // this call if no record file exists.
    const auto rejectRender = [&] (const juce::String& text) {
        output.deleteFile();
        return work.fail (text);
    };
    if (aligned.sampleRate <= 0.0 || aligned.channels <= 0 || aligned.frames <= 0 || aligned.bitDepth <= 0 || source.sampleRate <= 0.0
        || source.channels <= 0 || source.frames <= 0 || source.bitDepth < 1)
        return rejectRender ("ALIGN could not read the aligned Dub. Match the clips in VocAlign, then press Commit again.");
    if (! sameWholeRate (aligned.sampleRate, source.sampleRate))
        return rejectRender ("The aligned Dub format does not match the source. Match the clips in VocAlign, then press Commit again.");
    if (aligned.channels != source.channels)
        return rejectRender ("The aligned Dub has a different channel format. Match the clips in VocAlign, then press Commit again.");
    // Lengths must agree exactly at this point because the render is still untrimmed;
    // trimAlignedDub comes later for that reason.
    if (aligned.frames != source.frames)
        return rejectRender ("The aligned Dub length does not match the source. Match the clips in VocAlign, then press Commit again.");
    // A render with the same audio as the working copy means there is no alignment to apply yet.
    // Tested before trimming, while both files have the same length.
    if (storage::audioFilesMatch (output, work.prepared))
        return rejectRender ("VocAlign has not changed this Dub yet. Wait until VocAlign has finished, then press Commit again.");
    juce::String trimError;
    if (! context.capture.trimAlignedDub (output, trimError, commit.dubNumber))
        return rejectRender (trimError);
    record.pendingPath = output.getFullPathName();
    // Captured after the trim, so the recorded identity is that of the final file.
    record.pending = storage::captureFileIdentity (output);
    if (! record.pending.isComplete())
        return rejectRender ("The fresh aligned render could not be validated.");
    record.requestId = commit.requestId;
    record.operationId = commit.operationId;
    record.state = storage::RecoveryState::pendingCommit;
    // In a group the filled record goes back to prepareGroup, which has all of them written
    // together once the last Dub is ready.
    if (commit.writeRecord)
    {
        // Asked again right before the write, because the wait may have run out during the render.
        // Otherwise a late job could leave a pending record for a Commit the user was told had
        // timed out.
        if (! work.stillRunning (context.state))
            return rejectRender ("This Commit is no longer running. No Live clip was changed.");
        juce::String writeError;
        if (! storage::writeRecoveryRecord (work.recordFile, record, writeError))
            return rejectRender (writeError);
        vexmora::platform::stopHereIfTestAsks ("align-commit-after-record"); // recorded, Live not yet asked
    }
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // The total includes the queue time, which passed before start was taken: 5 ms queued, 20
    // preflight, 300 render and 40 for the rest give 365.
    context.window.alignRenderLog ("Commit preparation ms: queued=" + juce::String (queueDelayMs, 1)
                                   + " preflight=" + juce::String (renderStart - work.start, 1)
                                   + " render=" + juce::String (renderEnd - renderStart, 1)
                                   + " verifyTrimRecord=" + juce::String (now - renderEnd, 1)
                                   + " total=" + juce::String (now - work.start + queueDelayMs, 1));
    return true;
}

// All or nothing: each Dub goes through prepareDub without writing its record, and the first
// failure removes the files made for the Dubs before it as well.
bool AlignCommit::prepareGroup (const Inputs& inputs, const records::CommandRequest& request, const juce::String& projectId, Job& job)
{
    const auto& session = inputs.session;
    VEXMORA_ASSERT_MESSAGE_THREAD();
    job.rows.clear();
    // Done once before the loop; renderAndRecord then asks the capture for each Dub's output by
    // its number.
    context.capture.renderDubsTogether (session);
    std::vector<storage::PendingReplacementItem> items;
    juce::Array<juce::File> cleanUp;
    // Each return after the joint render goes through here, so those renders are discarded on
    // success and failure alike.
    const auto finish = [&] (bool result) {
        context.capture.discardTogetherRenders();
        return result;
    };
    for (int n = 1; n <= session.dubCount(); ++n)
    {
        storage::PendingReplacementItem item;
        item.dubNumber = n;
        item.recoveryFile = inputs.files.dub (n).record;
        juce::String readError;
        // The record as it stood before this Commit is kept with the item, next to the new one,
        // for the replacement to use.
        const auto read = storage::readRecoveryRecord (item.recoveryFile, item.previousRecord, readError);
        context.logDamagedRecord (item.recoveryFile, read, readError, "the Commit went on as if this Dub had no earlier record");
        item.hadPreviousRecord = read == storage::RecordRead::valid;
        DubCommit commit;
        commit.dubNumber = n;
        commit.tempo = request.tempo;
        commit.setPath = request.projectPath;
        commit.projectId = projectId;
        commit.requestId = request.id;
        commit.operationId = job.operationId;
        commit.writeRecord = false;
        const bool ok = prepareDub (inputs, commit);
        item.record = commit.record;
        // Empty when the Dub took up an earlier record, so a copy that record still names is not
        // put on the list for deletion.
        if (commit.protectedCopy.isNotEmpty())
            cleanUp.add (juce::File (commit.protectedCopy));
        if (! ok)
        {
            // If Dub 3 fails, the renders of Dubs 1 and 2 go, with the copies this Commit made.
            // Dub 3's own render was already removed by its own step.
            for (auto& f : cleanUp)
                f.deleteFile();
            job.error = dubLabel (session, n) + ": " + commit.error;
            return finish (false);
        }
        cleanUp.add (juce::File (item.record.pendingPath));
        items.push_back (std::move (item));
    }
    // The gate is asked first, and recordGroup is not called once this Commit has lost it.
    if (! context.state.alignOperationGate.isIn (storage::AlignOperationGate::State::committing, job.operationId)
        || ! replacement.recordGroup (session, inputs.files, job.operationId, false, items, job.error))
    {
        if (job.error.isEmpty())
            job.error = "This Commit is no longer running. No Live clip was changed.";
        // With the uncertainty latched, a record may already name these files, so they are kept;
        // otherwise nothing needs them.
        if (! context.state.alignUncertainty.isLatched())
            for (auto& f : cleanUp)
                f.deleteFile();
        return finish (false);
    }
    vexmora::platform::stopHereIfTestAsks ("align-commit-after-record"); // the group recorded, Live not yet asked
    for (const auto& item : items)
        job.rows.push_back (replacementRowFor (item.dubNumber, item.record, false));
    // There is at least one item, because runJob comes here only with two Dubs or more. These
    // reads must stay above the move of items below, which empties the vector.
    job.resultPath = items.front().record.pendingPath;
    job.record = items.front().record;
    auto pending = std::make_unique<PendingReplacement>();
    pending->operationId = job.operationId;
    pending->owner = request.lifecycleId;
    pending->setPath = request.projectPath;
    pending->items = std::move (items);
    // The group is handed over before the job returns, so the replacement already has it when the
    // waiting thread calls handToLive.
    replacement.adoptGroup (std::move (pending));
    return finish (true);
}
} // namespace vexmora::alignflow
