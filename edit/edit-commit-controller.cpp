/*
 * Takes one Commit or Revert at a time through its phases. beginCommit renders a new file and
 * beginRevert copies the prepared source; both validate the result, enter awaitingLive and give
 * the request to the caller. The wait then ends in handleLiveResult, checkTimeout or
 * endWaitUnreported. The folder and the session's material must be set before an operation begins,
 * and busy, runningId and the phase together decide whether a result is expected.
 */
#include "edit/edit-commit-controller.h"
#include "platform/regular-file.h"
#include "platform/path-rules.h"
#include "platform/thread-check.h"
#include "storage/audio-file-open.h"
#include "storage/checked-file.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <utility>

namespace vexmora::edit
{
namespace
{
using Phase = EditCommitController::Phase;

// Paths that Live reports may be spelled differently ("a/./b", "a//b", "a/x/../b", another case
// on Windows).
bool samePath (const juce::String& a, const juce::File& b) { return vexmora::platform::isSameFilePath (a, b.getFullPathName()); }

juce::String rateText (double rate) { return juce::String (rate, rate == std::floor (rate) ? 0 : 3); }

// |a - b| above the tolerance, for counts Live reports, which may lie anywhere in the int64 range.
bool fartherApart (std::int64_t a, std::int64_t b, std::int64_t tolerance)
{
    // Subtracting as unsigned keeps the distance exact over the whole range. The largest int64
    // less -1 is 2^63, which a signed subtraction could not hold.
    const auto distance = a > b ? (std::uint64_t) a - (std::uint64_t) b : (std::uint64_t) b - (std::uint64_t) a;
    return distance > (std::uint64_t) tolerance;
}
} // namespace

EditCommitController::EditCommitController() { reset(); }

void EditCommitController::configure (const juce::File& source, std::int64_t start, std::int64_t length, double rate,
                                      int channelCount)
{
    preparedSource = source;
    clipStart = start;
    clipLength = length;
    sampleRate = rate;
    channels = channelCount;
}

// finishedIds, the folder and the configured material stay, so an id that was verified before a
// reset is still refused as a duplicate afterwards.
void EditCommitController::reset()
{
    busy = false;
    currentPhase = Phase::idle;
    runningId = {};
    unreportedId = {};
    waitingSinceMs = 0;
    outputFile = juce::File();
    activeFile = juce::File();
    isRevert = false;
    status = "Idle.";
}

// The phases before the wait, and stopped, failed and reverted, show nothing of their own: the
// engagement alone decides their state.
int EditCommitController::hostStateFor (Phase phase, bool engaged) noexcept
{
    if (phase == Phase::awaitingLive || phase == Phase::checkingResult)
        return 6;
    if (phase == Phase::committed)
        return 7;
    return engaged ? 5 : 4;
}

// Returns false so that a caller can refuse in one statement. It leaves busy and runningId alone;
// whoever has set them must clear them first.
bool EditCommitController::refuse (Phase newPhase, const juce::String& text)
{
    currentPhase = newPhase;
    status = text;
    return false;
}

// finishedIds holds verified operations only, so an id that timed out may be used again. A failed
// Live result leaves runningId set, and that id counts as a duplicate until runningId is replaced
// or cleared. A refusal here changes the status but not the phase.
bool EditCommitController::admits (const juce::String& id, const juce::String& duplicateText, const juce::String& busyText)
{
    if (finishedIds.contains (id) || (runningId.isNotEmpty() && runningId == id))
        status = duplicateText;
    else if (busy)
        status = busyText;
    else
    {
        unreportedId = {}; // a new operation: an older one's late report is no longer judged
        return true;
    }
    return false;
}

// Picks a free name without creating the file. The stamp is exact to a second, so a second file
// made within the same second gets _2 and a third _3.
juce::File EditCommitController::stampedFile (const juce::String& prefix, std::optional<std::int64_t> timeMs) const
{
    const auto time = timeMs ? juce::Time (*timeMs) : juce::Time::getCurrentTime();
    const auto stamp = time.formatted ("%Y%m%d-%H%M%S");
    auto file = committedFolder.getChildFile (prefix + stamp + ".wav");
    for (int n = 2; file.exists(); ++n)
        file = committedFolder.getChildFile (prefix + stamp + "_" + juce::String (n) + ".wav");
    return file;
}

// Live is not involved yet when this returns. out is written only on success, after the file has
// been validated, so a caller must not use it when the result is false.
bool EditCommitController::beginCommit (const juce::String& id, RenderRequest& out, std::optional<std::int64_t> timeMs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! admits (id, "Duplicate Commit request " + id + " ignored.", "Another operation is already running; Commit refused."))
        return false;
    if (! render)
    {
        status = "No renderer available.";
        return false;
    }
    if (! preparedSource.existsAsFile())
        return refuse (Phase::stopped, "The prepared source is missing; Commit refused before touching Live.");
    // Written as a negated comparison so that a NaN rate is refused too; sampleRate <= 0.0 would
    // let it pass.
    if (clipLength <= 0 || ! (sampleRate > 0.0) || channels <= 0)
        return refuse (Phase::stopped, "Session material is incomplete; Commit refused before touching Live.");

    // Set before the render runs, so a request that comes in from the render callback is refused
    // as a second operation.
    busy = true;
    runningId = id;
    isRevert = false;
    currentPhase = Phase::started;
    vexmora::platform::createFolder (committedFolder);
    outputFile = stampedFile ("edited-", timeMs);

    // Clears runningId as well as busy, so the same id may be tried again after a failed render or
    // a rejected file.
    auto failBeforeLive = [this] (const juce::String& text) {
        busy = false;
        runningId = {};
        return refuse (Phase::stopped, text);
    };

    currentPhase = Phase::rendering;
    const RenderRequest request { outputFile, clipStart, clipLength, sampleRate, channels };
    if (! render (request))
        return failBeforeLive ("Render failed. Live was not touched and the prepared source is intact.");

    juce::String reason;
    if (! validateRenderedFile (request, reason))
    {
        outputFile.deleteFile();
        return failBeforeLive ("Rendered file rejected: " + reason + ". Live was not touched and the prepared source is intact.");
    }

    currentPhase = Phase::validated;
    out = request;
    status = "Rendered and validated " + outputFile.getFileName() + "; awaiting Live.";
    currentPhase = Phase::awaitingLive;
    // Taken after the render when no time is given, so a long render does not shorten the time
    // Live has to answer.
    waitingSinceMs = timeMs ? *timeMs : juce::Time::currentTimeMillis();
    return true;
}

// Unlike a Commit, this claims busy and runningId only once the copy has been validated, so its
// refusals have no running operation to undo.
bool EditCommitController::beginRevert (const juce::String& id, RenderRequest& out, std::optional<std::int64_t> timeMs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! admits (id, "Duplicate recovery request " + id + " ignored.", "Another operation is already running; recovery refused."))
        return false;
    if (! preparedSource.existsAsFile())
        return refuse (Phase::stopped, "The prepared original is missing; recovery refused before touching Live.");
    // activeFile is empty until a result has been verified since the last reset; there is nothing
    // to compare with then.
    if (activeFile != juce::File() && samePath (activeFile.getFullPathName(), preparedSource))
        return refuse (Phase::stopped, "Recovery refused: the prepared original and the committed file are the same path.");
    if (clipLength <= 0 || ! (sampleRate > 0.0) || channels <= 0)
        return refuse (Phase::stopped, "Session material is incomplete; recovery refused before touching Live.");

    vexmora::platform::createFolder (committedFolder);
    // Live gets a copy under a new name, never the prepared source itself, so the source stays
    // available for later operations. outputFile keeps its old value until the copy has passed.
    const auto output = stampedFile ("reverted-", timeMs);
    if (! storage::copyFileAsResult (preparedSource, output))
    {
        return refuse (Phase::stopped, "Could not copy the prepared original to a distinct Revert file. Live was not "
                                       "touched and the prepared source is intact.");
    }
    const RenderRequest request { output, clipStart, clipLength, sampleRate, channels };
    juce::String reason;
    if (! validateRenderedFile (request, reason))
    {
        output.deleteFile();
        return refuse (Phase::stopped, "Revert file rejected: " + reason + ". Live was not touched and the prepared source is intact.");
    }

    busy = true;
    runningId = id;
    isRevert = true;
    outputFile = output;
    currentPhase = Phase::awaitingLive;
    waitingSinceMs = timeMs ? *timeMs : juce::Time::currentTimeMillis();
    out = request;
    status = "Recovery file validated at " + output.getFullPathName() + "; awaiting Live.";
    return true;
}

// Compares the file with the request and stops at the first mismatch, whose words the caller puts
// into its status. It changes neither the controller nor the file; deleting a rejected file is up
// to the caller.
bool EditCommitController::validateRenderedFile (const RenderRequest& request, juce::String& error) const
{
    const auto& file = request.outputFile;
    if (! file.existsAsFile())
        return (error = "the render produced no file"), false;
    if (file.getSize() <= 44)
        return (error = "the rendered file is empty"), false;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = storage::openAudioReader (formats, file);
    if (reader == nullptr)
        return (error = "the rendered file is not readable audio"), false;
    // Half a hertz is tolerated: for a session at 44100 Hz a file at 44100.4 passes and one at
    // 44101 does not.
    if (std::abs (reader->sampleRate - request.sampleRate) > 0.5)
        return (error = "rendered sample rate " + rateText (reader->sampleRate) + " Hz does not match the session's "
                        + rateText (request.sampleRate) + " Hz"),
               false;
    if ((int) reader->numChannels != request.channels)
        return (error = "rendered channel count " + juce::String (reader->numChannels)
                        + " does not match the session's " + juce::String (request.channels)),
               false;
    // A difference of exactly 64 samples is accepted: for a clip of 48000 samples a file of 48064
    // passes and one of 48065 is rejected.
    const auto difference = std::abs ((std::int64_t) reader->lengthInSamples - request.clipLength);
    if (difference > 64)
        return (error = "rendered length " + juce::String (reader->lengthInSamples) + " differs from the clip's "
                        + juce::String (request.clipLength) + " by " + juce::String (difference) + " samples"),
               false;
    return true;
}

// False means either that the result was ignored, with the phase left as it was, or that it was
// judged and ended the operation as stopped or failed. The phase and the status tell the two
// apart.
bool EditCommitController::handleLiveResult (const juce::String& id, const LiveResult& result)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // This happens once per operation: the exchange empties unreportedId, so a repeated report of
    // the same id is turned away below.
    if (! busy && id.isNotEmpty() && id == unreportedId)
    {
        // Live's report came after the wait ended: it is judged as if it had come in time.
        runningId = std::exchange (unreportedId, {});
        isRevert = unreportedIsRevert;
        busy = true;
        currentPhase = Phase::awaitingLive;
    }
    if (id != runningId || runningId.isEmpty() || currentPhase != Phase::awaitingLive)
    {
        status = "Unexpected Commit result for " + id + "; ignored.";
        return false;
    }
    currentPhase = Phase::checkingResult;

    // Five hundredths of a second: 2400 samples at 48000 Hz and 2205 at 44100. The floor of 64
    // takes over only at rates below 1280 Hz.
    const auto tolerance = (std::int64_t) juce::jmax (64.0, 0.05 * (sampleRate > 0.0 ? sampleRate : 48000.0));
    juce::String reason;
    // The first check that fails gives the reason, so the order runs from the device's own failure
    // to ever finer details of the new clip.
    if (! result.ok)
        reason = result.failure.isNotEmpty() ? result.failure : juce::String ("the device reported failure");
    else if (! result.oldClipDeleted)
        reason = "the original clip was not deleted, so the replacement is not the active clip";
    else if (! samePath (result.clipPath, outputFile))
        reason = "Live references " + result.clipPath + " rather than the rendered file";
    else if (fartherApart (result.startSamples, clipStart, tolerance))
        reason = "the replacement clip is at project sample " + juce::String (result.startSamples) + " rather than "
                 + juce::String (clipStart);
    else if (fartherApart (result.lengthSamples, clipLength, tolerance))
        reason = "the replacement clip length is " + juce::String (result.lengthSamples) + " rather than "
                 + juce::String (clipLength);
    else if (! result.warpDisabled)
        reason = "Warp was not disabled on the replacement clip, so playback timing is not guaranteed";

    const juce::String what = isRevert ? "Revert" : "Commit";
    if (reason.isNotEmpty())
    {
        busy = false;
        // A report that claims nothing changed and yet says the old clip was deleted contradicts
        // itself, so it is treated as a failure in the middle of the change.
        const bool stoppedBefore = result.unchanged && ! result.oldClipDeleted;
        currentPhase = stoppedBefore ? Phase::stopped : Phase::failed;
        const auto retained = "Prepared source retained at " + preparedSource.getFullPathName()
                              + "; rendered file retained at " + outputFile.getFullPathName() + ". The bridge stays engaged.";
        status = stoppedBefore ? what + " stopped before Arrangement changed: " + reason + ". Live was left unchanged. " + retained
                               : what + " failed while Live was being modified: " + reason + ". " + retained;
        return false;
    }

    // From here on beginRevert compares the prepared source with this file, and a repeat of the id
    // is refused. Neither happens for a result that did not pass the checks.
    activeFile = outputFile;
    finishedIds.add (runningId);
    runningId = {};
    waitingSinceMs = 0;
    busy = false;
    // Kept in a local because isRevert is cleared before the callbacks. The state is settled by
    // then, so a callback that calls back in finds no operation running. The status is written
    // after the callback and replaces whatever text it caused.
    const bool wasRevert = isRevert;
    isRevert = false;
    currentPhase = wasRevert ? Phase::reverted : Phase::committed;
    if (wasRevert)
    {
        if (reEngage)
            reEngage();
        status = "Reverted and verified in Live. Bridge engaged.";
    }
    else
    {
        // The two outcomes mirror each other: a verified Commit dries the session, since the edit
        // is now in Live's own clip, and a verified Revert engages it again.
        if (goDry)
            goDry();
        status = "Your edit is in Live. Press Revert on the EDIT panel to undo it.";
    }
    return true;
}

bool EditCommitController::endWaitUnreported (const juce::String& id)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (id.isEmpty() || id != runningId || currentPhase != Phase::awaitingLive)
        return false;
    // The kind is stored with the id, because the late report must be judged and worded as the
    // operation it belongs to.
    unreportedId = runningId;
    unreportedIsRevert = isRevert;
    currentPhase = Phase::failed;
    busy = false;
    runningId = {};
    waitingSinceMs = 0;
    status = juce::String (isRevert ? "Revert" : "Commit") + " was not reported by Live. Check the clip in Live. Prepared source retained at "
             + preparedSource.getFullPathName() + "; rendered file retained at " + outputFile.getFullPathName() + ". The bridge stays engaged.";
    return true;
}

// Unlike endWaitUnreported this does not remember the id, so a result that arrives after the
// timeout is ignored as unexpected.
bool EditCommitController::checkTimeout (std::int64_t nowMs, std::int64_t timeoutMs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A waitingSinceMs of 0 means that no wait is being timed. A wait begun at 1000 with a limit
    // of 30000 goes on at 30999 and ends at 31000.
    if (currentPhase != Phase::awaitingLive || waitingSinceMs == 0 || nowMs - waitingSinceMs < timeoutMs)
        return false;
    currentPhase = Phase::failed;
    busy = false;
    runningId = {};
    waitingSinceMs = 0;
    // A Revert reports in the same words.
    status = juce::String ("Commit")
             + " timed out waiting for Live. The Set may have been modified. Prepared source retained at "
             + preparedSource.getFullPathName() + "; rendered file retained at " + outputFile.getFullPathName()
             + ". The bridge stays engaged.";
    return true;
}
} // namespace vexmora::edit
