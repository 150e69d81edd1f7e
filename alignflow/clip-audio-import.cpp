/*
 * Copies the clips' audio into working files, derives waveforms and rows from them, and places
 * them on one shared timeline. ensureAlignWorkingAudio comes first: it checks the clips in order,
 * copies them in parallel and takes the results in order again. The waveforms and the placement
 * build on its files. With extra Dubs the window can be planned before the copy; writtenWindow
 * then carries the plan to the placement, which uses it up and does not pad again. The object's
 * own state is changed on the message thread, while a copying worker writes only to its own job
 * and files.
 */
#include "alignflow/clip-audio-import.h"

#include "alignflow/activity-lines.h"
#include "core/parallel-work.h"
#include "platform/cpu-set.h"
#include "alignflow/session-helpers.h"
#include "core/json-file.h"
#include "platform/regular-file.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"

#include <algorithm>
#include <cmath>

namespace vexmora::alignflow
{
namespace
{
juce::String wholeHertz (double rate)
{
    return juce::String ((juce::int64) std::llrint (rate));
}

// Up to the first 48 bytes of the file as lowercase hex, for the failure log (none of a file
// that is not a regular one: a FIFO would never answer).
juce::String headBytes (const juce::File& file)
{
    auto in = vexmora::platform::openRegularFileForReading (file);
    if (in.stream == nullptr)
        return {};
    char bytes[48];
    const int n = in.stream->read (bytes, (int) sizeof (bytes));
    // A failed read can answer with a negative count, which becomes an empty text here.
    return juce::String::toHexString (bytes, juce::jmax (0, n), 0);
}

vexmora::platform::FileFailure openFailure (const juce::File& file)
{
    // Only the reason of the open is kept; the stream closes again at once. The answer holds for
    // this moment, so the copy must still cope with a file that changes afterwards.
    return vexmora::platform::openRegularFileForReading (file).failure;
}

bool isNotRegularFile (const juce::File& file)
{
    return openFailure (file) == vexmora::platform::FileFailure::notRegular;
}

template <typename Job>
juce::String notRegularSentence (const Job& job)
{
    return job.label + " audio is not a regular audio file. Consolidate the clip in Live, then " + job.hint + ".";
}

// The words a clip gets in the user's sentences. The hints are clauses without a full stop, since
// the sentences built around them add it.
struct RoleText
{
    juce::String label, importHint, waveformHint;
};

RoleText roleText (const vexmora::records::LiveSession& session, int dubNumber)
{
    // Number 0 is the Guide, 1 the Dub, and from 2 on the extra Dubs, whose list starts at 0. The
    // caller keeps the number within the session's Dub count, as the list is indexed unchecked.
    if (dubNumber == 0)
        return { "Guide", "press Set Guide", "press Set Guide" };
    if (dubNumber == 1)
        return { "Dub", "press Set Dub", "press Set Dub" };
    const auto& name = session.extraDubs[(size_t) (dubNumber - 2)].name;
    // An extra Dub without a name is called by its number: the first entry of the list becomes
    // "Dub 2".
    return { name.isNotEmpty() ? name : "Dub " + juce::String (dubNumber), "add it again with Add Dub", "add it with Add Dub" };
}
} // namespace

ClipAudioImport::ClipAudioImport (const storage::StorageLayout& storageLayout, Options optionsToUse, std::function<void (const records::ActivityEntry&)> log,
                                  std::function<void (const juce::String&)> importLog)
    : storage (storageLayout), options (optionsToUse), logActivity (std::move (log)), logImport (std::move (importLog))
{
}

//---------------------------------------------------------------------------------------------
void ClipAudioImport::discardWorkingAudio (const vexmora::records::LiveSession& session, const storage::SessionFiles& files)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    files.guide().deleteFile();
    files.dub (1).working.deleteFile();
    // Runs to the highest Dub number a session may have, not just to this session's count, so
    // files of Dubs that have since been removed go too.
    for (int n = 2; n <= juce::jmax (session.dubCount(), maxSessionDubs); ++n)
        files.dub (n).working.deleteFile();
    // What was derived from the deleted files goes with them. A window plan kept here would let
    // the next placement take new files for already padded ones.
    placement.forgetNumbers();
    importedOverviews.clear();
    writtenWindow = {};
    importPending = true;
}

void ClipAudioImport::forgetPlacementNumbers()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    placement.forgetNumbers();
}

void ClipAudioImport::setImportPending (bool pending)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    importPending = pending;
}

void ClipAudioImport::setLiveTempo (double beatsPerMinute)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    tempo = beatsPerMinute;
}

//---------------------------------------------------------------------------------------------
bool ClipAudioImport::ensureAlignWorkingAudio (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error,
                                               const std::function<bool()>& stillWanted)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // This clears the old placement, overviews and window plan before anything can fail, so a
    // refused import leaves no numbers of an earlier one behind.
    if (const auto fresh = startFreshImport (session, files); ! fresh)
    {
        error = fresh.refusal().sentence();
        return false;
    }
    // Every clip is checked in order first; then all are copied at once, each on a thread of
    // its own (the copies share nothing), and their results are taken in order again, so the
    // first failing clip decides as if they had run one after another.
    auto jobs = planImportJobs (session, files, stillWanted);
    for (auto& job : jobs)
        if (! checkClipImport (session, job, error))
            return false;
    // Must run after every check, which fills in the source, range and rate it reads, and before
    // the copies, which write the silence it plans.
    planWindowInCopies (session, jobs);
    copyAllClips (jobs);
    if (! finishAllImports (session, jobs, error))
        return false;
    // Comes last because it reads the finished working files back to compare their rates.
    const auto format = recordSessionFormat (session, files);
    if (! format)
        error = format.refusal().sentence();
    return format.ok();
}

core::Outcome<void> ClipAudioImport::startFreshImport (const vexmora::records::LiveSession& session, const storage::SessionFiles& files)
{
    placement = {};
    importedOverviews.clear();
    writtenWindow = {};
    if (! storage.ensureFolders())
    {
        log ("\n[AUDIO-FOLDER] Could not create the ALIGN working folders.");
        return core::Refusal ("ALIGN cannot save its working audio. Check free disk space, then try again.");
    }
    storage.pruneAbandonedSessions (session, files.key());
    return {};
}

std::vector<ClipAudioImport::Job> ClipAudioImport::planImportJobs (const vexmora::records::LiveSession& session, const storage::SessionFiles& files,
                                                                   const std::function<bool()>& stillWanted) const
{
    std::vector<Job> jobs;
    const auto plan = [&] (const records::LiveClip& clip, const juce::File& destination, int dubNumber) {
        const auto t = roleText (session, dubNumber);
        Job job;
        // The job points into the session instead of copying the clip, so the session must stay
        // alive and its list of extra Dubs unchanged until the import is finished.
        job.clip = &clip;
        job.destination = destination;
        job.label = t.label;
        job.hint = t.importHint;
        // The copies call this from worker threads, several possibly at once, so it must bear
        // that.
        job.stillWanted = stillWanted;
        jobs.push_back (job);
    };
    // The order is fixed: Guide, Dub, then the extra Dubs. It decides which clip's failure the
    // user hears of, and with Guide and Dub both set it makes a job's index equal its Dub number,
    // which the shared window plan relies on.
    if (session.hasGuide)
        plan (session.guide, files.guide(), 0);
    if (session.hasDub)
        plan (session.dub, files.dub (1).working, 1);
    for (int n = 2; n <= session.dubCount(); ++n)
    {
        const auto destination = files.dub (n).working;
        // The result is not looked at here: checkClipImport makes the folder again and has the
        // sentences for a failure.
        vexmora::platform::createFolder (destination.getParentDirectory());
        plan (session.extraDubs[(size_t) (n - 2)], destination, n);
    }
    return jobs;
}

void ClipAudioImport::copyAllClips (std::vector<Job>& jobs)
{
    // Each index is one job, and copyClipAudio is const and keeps its results and log lines in
    // that job, so the copies need no lock between them.
    core::runInParallel (jobs.size(), (size_t) platform::usableCpuCount(), [&] (size_t i) { copyClipAudio (jobs[i]); });
    const auto failed = [] (const Job& job) { return ! job.copied; };
    // The second round is only for copies that were written onto a planned window. When plain
    // copies fail, their errors stand as they are.
    if (! writtenWindow.placed || ! std::any_of (jobs.begin(), jobs.end(), failed))
        return;
    // A copy written onto the window failed (a full disk, say): all are made again the long
    // way, so what fails, and the sentence it gets, is what the plain copy and the padding
    // after it give.
    writtenWindow = {};
    for (auto& job : jobs)
    {
        // Good copies are deleted as well. With the plan dropped, the placement pads every file
        // itself, and a copy that already held its silence would get it twice.
        job.destination.deleteFile();
        job.outerLead = job.innerLead = job.innerTrail = job.outerTrail = 0;
        job.placedInCopy = false;
        job.importLog.clear();
    }
    core::runInParallel (jobs.size(), (size_t) platform::usableCpuCount(), [&] (size_t i) { copyClipAudio (jobs[i]); });
}

bool ClipAudioImport::finishAllImports (const vexmora::records::LiveSession& session, std::vector<Job>& jobs, juce::String& error)
{
    // Going through the jobs in order makes the first failing clip of the session the one
    // reported, whichever copy happened to end first.
    for (size_t i = 0; i < jobs.size(); ++i)
        if (! finishClipImport (session, jobs[i], error))
        {
            // The copies after the failing clip are not this session's audio either.
            for (size_t later = i + 1; later < jobs.size(); ++later)
                jobs[later].destination.deleteFile();
            // Overviews kept for the clips before the failing one are dropped too, and without the
            // plan the placement cannot take these files for finished ones.
            importedOverviews.clear();
            writtenWindow = {};
            return false;
        }
    return true;
}

core::Outcome<void> ClipAudioImport::recordSessionFormat (const vexmora::records::LiveSession& session, const storage::SessionFiles& files)
{
    // With one of the two clips still missing there is nothing to compare yet, and the import
    // counts as good.
    if (! session.hasGuide || ! session.hasDub)
        return {};
    const auto audio = storage::readSessionAudio (files, session.dubCount());
    juce::String rates;
    if (! checkSampleRates (session, audio, rates))
    {
        log ("\n" + rates);
        return core::Refusal (rates);
    }
    // The format note is not needed for the import to succeed: a failed write is logged and the
    // session goes on.
    if (! storage.writeSessionFormat (session, files.key(), storage::SessionAudio::factsOf (audio.guide), storage::SessionAudio::factsOf (audio.dub (1)), session.sampleRate,
                                      session.bitDepth))
        log ("\nALIGN: " + core::json::setAsideLine (files.folder().getChildFile ("format.json"), "could not be written", "the session's audio formats are not noted beside it"));
    return {};
}

// With several Dubs the window can be known before any audio is copied: each clip's frames
// follow from its header. Then every copy is written onto the window at once, instead of
// copied and rewritten again with its silence. Anything unusual (a copy that would be float,
// a rate that is no whole number, clips that cannot share a window) takes the long way, where
// the placement finds it and answers as it always did.
void ClipAudioImport::planWindowInCopies (const vexmora::records::LiveSession& session, std::vector<Job>& jobs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // One job for the Guide and one for each Dub are required, so that position i in the plan
    // means Dub i here and in padDubsOntoSharedWindow. A session with a single Dub is padded after
    // its copy instead.
    if (! session.hasGuide || ! session.hasDub || session.extraDubs.empty() || jobs.size() != (size_t) session.dubCount() + 1)
        return;
    std::vector<SharedWindowClip> clips;
    double rate = 0.0;
    for (auto& job : jobs)
    {
        const auto plan = vexmora::storage::planWorkingCopy (job.source, job.first, job.count, job.liveRate);
        if (! plan.ok || plan.writtenBits >= 32 || plan.sampleRate != std::floor (plan.sampleRate)
            || (job.liveRate > 0.0 && ! storage::sameSampleRate (plan.sampleRate, job.liveRate)))
            return;
        // The first clip's rate stands for all of them when the window is planned; 0 means that
        // none has been seen yet.
        if (rate == 0.0)
            rate = plan.sampleRate;
        const auto& clip = *job.clip;
        // This inner silence belongs to the clip itself, where it is longer than its audio. The
        // outer silence, set once the window is known, moves the whole clip to its place on the
        // timeline.
        const auto padding = clipPaddingSamples (clip.lengthBeats, clip.startMarker, clip.warping || clip.wasWarped, clip.stretched, tempo,
                                                 plan.sampleRate, plan.frames);
        job.innerLead = juce::jmax ((juce::int64) 0, padding.leadSamples);
        job.innerTrail = juce::jmax ((juce::int64) 0, padding.trailSamples);
        // The planner gets the length with the inner silence, the same count the placement would
        // read from a file that finishClipImport had padded. Audio of 96000 frames with an inner
        // lead of 24000 and no trail counts as 120000.
        clips.push_back ({ clip.startBeats, clip.lengthBeats, clip.spanSeconds, clip.stretched, plan.frames + job.innerLead + job.innerTrail });
    }
    SharedWindowPlan plan;
    if (! planSharedWindow (clips, rate, plan))
    {
        // Back to plain copies: finishClipImport works out the clip's silence itself when the copy
        // was not placed, so silence left here would be added twice.
        for (auto& job : jobs)
            job.innerLead = job.innerTrail = 0;
        return;
    }
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        // The file is written as outer lead, inner lead, audio, inner trail, outer trail. The mark
        // tells finishClipImport that all of it is already in the copy.
        jobs[i].outerLead = plan.leads[i];
        jobs[i].outerTrail = plan.trailOf (i);
        jobs[i].placedInCopy = true;
    }
    // Set before any copy exists, so it is a promise until the copies succeed; copyAllClips
    // withdraws it when one of them fails.
    writtenWindow = plan;
}

bool ClipAudioImport::checkClipImport (const vexmora::records::LiveSession& session, Job& job, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& clip = *job.clip;
    // The separate Live path is used only in a session with extra Dubs and only when the device
    // sent one. Messages in the log still name the clip's ordinary path.
    const bool fromLive = ! session.extraDubs.empty() && clip.liveFilePath.isNotEmpty();
    const auto sourcePath = fromLive ? clip.liveFilePath : clip.filePath;
    // A relative or empty path names no file here (and must not be resolved against the
    // working directory).
    job.source = juce::File::isAbsolutePath (sourcePath) ? juce::File (sourcePath) : juce::File();

    // The open itself tells a missing file from one that is no regular file: a device is not
    // seen by the existence check on Windows (Wine says the same of a Unix device), and a folder
    // exists but is no file.
    using vexmora::platform::FileFailure;
    const auto opened = job.source == juce::File() ? FileFailure::missing : openFailure (job.source);
    // A failed open with no particular reason also counts as missing when nothing exists at that
    // path; if something does exist there, the later checks and the copy decide.
    if (opened == FileFailure::missing || (opened == FileFailure::other && ! job.source.exists()))
    {
        error = job.label + " audio is missing. Consolidate the clip in Live, then " + job.hint + ".";
        log (records::ActivityEntry() << "\nCould not find " << job.label << " file: " << records::ActivityEntry::path (clip.filePath));
        return false;
    }
    // A FIFO, device or folder is never read: it could block the import for good.
    if (opened == FileFailure::notRegular)
    {
        error = notRegularSentence (job);
        log (records::ActivityEntry() << "\nNot a regular file for " << job.label << ": " << records::ActivityEntry::path (clip.filePath));
        return false;
    }
    // Both the open's own answer and the file system's access check can refuse, and either is
    // enough.
    if (opened == FileFailure::noPermission || ! job.source.hasReadAccess())
    {
        error = job.label + " audio cannot be read. Make the file readable, then " + job.hint + ".";
        log (records::ActivityEntry() << "\nNo read access for " << job.label << " file: " << records::ActivityEntry::path (clip.filePath));
        return false;
    }
    const auto folder = job.destination.getParentDirectory();
    // The session folder's name comes from the device: one the system refuses is said as such.
    if (vexmora::platform::createFolder (folder) == vexmora::platform::FileFailure::nameTooLong)
    {
        error = "ALIGN cannot make a working folder for this session: the session name from Live is too long. Save the Set under a "
                "shorter name, then "
                + job.hint + ".";
        log ("\nSession folder name too long (" + juce::String (folder.getFileName().length()) + " characters).");
        return false;
    }
    // Asked before any copying starts, so an unwritable folder is reported without first reading
    // the clips' audio.
    if (! folder.hasWriteAccess())
    {
        error = "ALIGN cannot save the " + job.label + " working copy. Check free disk space, then try again.";
        log (records::ActivityEntry() << "\nNo write access for session folder: " << records::ActivityEntry::path (folder));
        return false;
    }

    const auto s = (juce::int64) clip.sampleStart;
    const auto e = (juce::int64) clip.sampleEnd;
    // A range needs at least two samples to count. Start 48000 and end 96000 give first 48000 and
    // count 48000, while start 0 and end 1 give first 0 and count -1, which stands for no range.
    job.first = e > s + 1 ? s : 0;
    job.count = e > s + 1 ? e - s : -1;
    // A rate of zero or below means Live's rate is not known, and the comparisons with it are
    // skipped.
    job.liveRate = session.sampleRate;
    return true;
}

void ClipAudioImport::copyClipAudio (Job& job) const
{
    // The copy's own result decides; its reason only explains a failure.
    const int attempts = juce::jmax (1, options.attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        job.reason.clear();
        // Built anew for each attempt, but its pointers lead into the job, so the overview, the
        // problem and the source's facts outlive the loop for finishClipImport to read.
        vexmora::storage::WorkingCopyLayout layout;
        layout.outerLead = job.outerLead;
        layout.innerLead = job.innerLead;
        layout.innerTrail = job.innerTrail;
        layout.outerTrail = job.outerTrail;
        layout.overview = &job.overview;
        layout.problem = &job.problem;
        layout.keepGoing = job.stillWanted;
        layout.leftOut = &job.leftOut;
        // The copy's own reader tells the source's facts: a large file is walked once.
        layout.sourceInfo = &job.sourceInfo;
        job.copied = vexmora::storage::prepareWorkingCopy (job.source, job.destination, job.first, job.count, job.liveRate, layout,
                                                           &job.reason);
        // Lines are gathered in the job instead of written here, because this runs on a worker
        // thread; finishClipImport passes them on from the message thread. A first attempt that
        // succeeds leaves no line.
        if (job.copied)
        {
            if (attempt >= 2)
                job.importLog.add ("recovered " + job.label + " on attempt " + juce::String (attempt) + " | file "
                                   + juce::String (job.source.getSize()) + " bytes | " + job.source.getFullPathName());
            return;
        }
        if (job.stillWanted && ! job.stillWanted())
        {
            // Nobody waits for this copy any more: neither a further attempt nor another read of
            // its source (a large one takes as long again).
            job.importLog.add ("stopped " + job.label + ": " + job.reason + " | " + job.source.getFullPathName());
            break;
        }
        if (job.problem.refused)
        {
            // Refused for what its bytes hold: another attempt would read it all again to the same
            // end (a huge Ogg file took seconds each time).
            job.importLog.add ("refused " + job.label + ": " + job.reason + " | " + job.source.getFullPathName());
            break;
        }
        // As this attempt's own reader found the file (zero when it could not open it).
        const auto& info = job.sourceInfo;
        job.importLog.add ("attempt " + juce::String (attempt) + " " + job.label + ": "
                           + (job.reason.isNotEmpty() ? job.reason : "no reason recorded") + " | file " + juce::String (job.source.getSize())
                           + " bytes | reader " + wholeHertz (info.sampleRate) + " Hz " + juce::String (info.channels) + " ch "
                           + juce::String (info.bitDepth) + " bit " + juce::String (info.frames) + " samples | head "
                           + headBytes (job.source) + " | " + job.source.getFullPathName());
        // There is no pause after the last attempt: three attempts with a pause of 200 ms wait 400
        // ms at most.
        if (attempt < attempts && options.retryPauseMs > 0)
            juce::Thread::sleep (options.retryPauseMs);
    }
    // A failed copy may have left part of a file: nothing may read it later.
    job.destination.deleteFile();
}

bool ClipAudioImport::finishClipImport (const vexmora::records::LiveSession& session, Job& job, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Written before the outcome is looked at, so a copy that recovered after a retry leaves its
    // trace as well as one that failed.
    for (const auto& line : job.importLog)
        clipImportLog (line);
    if (job.liveRate > 0.0 && storage::isValidAudioInfo (job.sourceInfo) && ! storage::sameSampleRate (job.sourceInfo.sampleRate, job.liveRate))
        log (sampleRateConversionEntry (job.label, job.sourceInfo.sampleRate, job.liveRate));
    const auto& label = job.label;
    const auto& hint = job.hint;
    if (! job.copied)
    {
        if (job.reason.isEmpty())
            job.reason = "no reason recorded";
        // The order of the questions matters. A failed write is about the disk and not the clip,
        // so it comes first. The source is then opened once more, since it may have changed its
        // kind after checkClipImport. A refusal brings its own reason, and what is left is a plain
        // read failure.
        if (job.problem.writing)
            error = "ALIGN could not save the " + label + " working copy. " + vexmora::storage::writeFailureAdvice (job.problem.cause, hint);
        else if (isNotRegularFile (job.source))
            error = notRegularSentence (job);
        else if (job.problem.refused)
            error = job.reason + ". Consolidate the clip in Live, then " + hint + ".";
        else
            error = "ALIGN could not read the " + label + " audio. Consolidate the clip in Live, then " + hint + ".";
        clipImportLog ("failed " + label + ": " + job.reason + " | clip samples " + juce::String (job.first) + "+" + juce::String (job.count)
                       + " | file " + wholeHertz (job.sourceInfo.sampleRate) + " Hz " + juce::String (job.sourceInfo.channels) + " ch "
                       + juce::String (job.source.getSize()) + " bytes | Live " + wholeHertz (job.liveRate) + " Hz | "
                       + job.source.getFullPathName());
        log (records::ActivityEntry() << "\nCould not import " << label << " audio from " << records::ActivityEntry::path (job.source) << " (" << job.reason << ")");
        return false;
    }

    // The rate is checked on the file as written, not on what the copy was asked for, so a
    // conversion that did not reach Live's rate ends the import here.
    const auto out = storage::readAudioFileInfo (job.destination);
    if (job.leftOut.isNotEmpty())
        log ("\n" + label + " audio: " + job.leftOut);
    log (importedEntry (label, job.destination, out));
    if (job.liveRate > 0.0 && ! storage::sameSampleRate (out.sampleRate, job.liveRate))
    {
        error = label + " audio does not match Live's sample rate. Convert the clip in Live, then " + hint + ".";
        return false;
    }

    // Kept under the working file's path for prepareClipWaveform, which takes it out again. An
    // overview that is not valid is not stored, and the waveform is then read from the file. It
    // answers true so that it can end the method.
    const auto keepOverview = [&] {
        if (job.overview.valid)
            importedOverviews[job.destination.getFullPathName()] = job.overview;
        return true;
    };
    // With one Dub the clip gets no silence of its own here; the placement of Guide and Dub does
    // all the padding.
    if (session.extraDubs.empty())
        return keepOverview();
    ClipPadding padding { job.innerLead, job.innerTrail };
    // For a plain copy the silence follows from the frames really written. A placed copy brings
    // the numbers it was written with, since its frame count now includes the window's silence
    // too.
    if (! job.placedInCopy)
    {
        const auto& clip = *job.clip;
        padding = clipPaddingSamples (clip.lengthBeats, clip.startMarker, clip.warping || clip.wasWarped, clip.stretched, tempo,
                                      out.sampleRate, out.frames);
    }
    if (padding.leadSamples <= 0 && padding.trailSamples <= 0)
        return keepOverview();
    // A placed copy already holds this silence and only needs the log line below; a plain one is
    // rewritten with it now.
    if (! job.placedInCopy)
    {
        // The overview was of the audio before this silence.
        job.overview = {};
        auto cause = vexmora::platform::FileFailure::none;
        if (! vexmora::storage::padWithSilence (job.destination, padding.leadSamples, padding.trailSamples, &cause))
        {
            error = "ALIGN could not place the " + label + " audio in its clip. "
                    + (cause == vexmora::platform::FileFailure::none || cause == vexmora::platform::FileFailure::other
                           ? hint + "."
                           : vexmora::storage::writeFailureAdvice (cause, hint));
            return false;
        }
    }
    log ("\n" + label + ": clip is longer than its audio; added " + juce::String (padding.leadSamples)
         + " samples of silence before it and " + juce::String (padding.trailSamples) + " after it.");
    return keepOverview();
}

//---------------------------------------------------------------------------------------------
bool ClipAudioImport::prepareClipWaveforms (vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto t = roleText (session, 0);
    // The first clip that fails ends the preparation, so the clips after it keep the state they
    // had before the call.
    if (! prepareClipWaveform (session.hasGuide, session.guide, files.guide(), t.label, t.waveformHint, error))
        return false;
    t = roleText (session, 1);
    if (! prepareClipWaveform (session.hasDub, session.dub, files.dub (1).working, t.label, t.waveformHint, error))
        return false;
    for (int n = 2; n <= session.dubCount(); ++n)
    {
        t = roleText (session, n);
        if (! prepareClipWaveform (true, session.extraDubs[(size_t) (n - 2)], files.dub (n).working, t.label, t.waveformHint, error))
            return false;
    }
    return true;
}

bool ClipAudioImport::prepareClipWaveform (bool present, records::LiveClip& clip, const juce::File& workingFile, const juce::String& label,
                                           const juce::String& hint, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! present)
        return true;
    // Cleared before the audio is looked at, so a clip that turns out unreadable does not stay
    // confirmed with its old peaks. refreshClipRow shows a clip as ready only while this flag is
    // set.
    clip.confirmed = false;
    clip.durationSeconds = 0.0;
    clip.waveformPeaks.clear();

    // The import's own overview when it made one; the file may since hold the window's silence.
    const auto imported = importedOverviews.find (workingFile.getFullPathName());
    const auto overview = imported != importedOverviews.end() ? imported->second : waveforms.get (workingFile);
    // Used once: a later call for the same file, which may have been rewritten by then, reads it
    // through the waveform store.
    if (imported != importedOverviews.end())
        importedOverviews.erase (imported);
    // The shorter of the two lists counts, so that one column index is valid in both.
    const int columns = (int) juce::jmin (overview.minimums.size(), overview.maximums.size());
    if (! overview.valid || columns == 0)
    {
        error = label + " audio cannot be read. Make the file readable, then " + hint + ".";
        return false;
    }
    constexpr int buckets = 64;
    for (int b = 0; b < buckets; ++b)
    {
        // Splits the columns into 64 buckets that hold at least one column each. With 640 columns
        // bucket 3 covers 30 to 39. With only 16 columns bucket 5 starts at 1 and would also end
        // at 1, so the end is raised to 2 and each column serves four buckets.
        const int k = b * columns / buckets;
        const int end = juce::jmin (columns, juce::jmax (k + 1, (b + 1) * columns / buckets));
        float peak = 0.0f;
        for (int c = k; c < end; ++c)
            peak = juce::jmax (peak, std::abs (overview.minimums[(size_t) c]), std::abs (overview.maximums[(size_t) c]));
        // The larger of the lowest and highest value counts, without its sign, and audio above
        // full scale is held at 1.
        clip.waveformPeaks.add (juce::jlimit (0.0f, 1.0f, peak));
    }
    clip.durationSeconds = overview.durationSeconds;
    // Set last, when duration and peaks are both in place.
    clip.confirmed = true;
    return true;
}

//---------------------------------------------------------------------------------------------
PreparedClipRows ClipAudioImport::clipRows (const vexmora::records::LiveSession& session, const storage::SessionFiles& files)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    PreparedClipRows rows;
    rows.guide = refreshClipRow ("Guide", session.hasGuide, session.guide, files.guide());
    rows.dub = refreshClipRow ("Dub", session.hasDub, session.dub, files.dub (1).working);
    // Extra Dubs beyond the number of rows there is room for get none, though their audio is
    // imported and placed like the others.
    const int extra = juce::jmin ((int) session.extraDubs.size(), PreparedClipRows::maxExtraRows);
    // List position 0 is Dub 2, hence the offset in the file's number.
    for (int i = 0; i < extra; ++i)
        rows.extraDubs.push_back (refreshClipRow ("Dub", true, session.extraDubs[(size_t) i], files.dub (i + 2).working));
    return rows;
}

PreparedClipRow ClipAudioImport::refreshClipRow (const juce::String& role, bool present, const records::LiveClip& clip,
                                                 const juce::File& workingFile)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    PreparedClipRow row;
    if (! present)
        return row;
    // Ready needs both the file and the confirmed flag. A file alone means that its waveform is
    // still to be prepared, and no file means that the audio is still on its way; both are shown
    // as busy, not as errors.
    const bool exists = workingFile.existsAsFile();
    if (exists && clip.confirmed)
    {
        const auto overview = waveforms.get (workingFile);
        if (overview.valid)
        {
            row.state = PreparedClipRow::State::ready;
            // The device's path may be relative or use either separator: only its last part counts.
            const auto fileName = clip.filePath.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
            // A clip's own name wins. Without one, the path "takes/vox.2.wav" gives "vox.2", as
            // only the last dot ends the name.
            row.name = clip.name.isNotEmpty() ? clip.name : fileName.upToLastOccurrenceOf (".", false, false);
            row.detail = clip.track;
            row.seconds = overview.durationSeconds;
            row.overview = overview;
        }
        else
        {
            row.state = PreparedClipRow::State::error;
            row.text = role + " audio cannot be read. Make the file readable, then press Set " + role + ".";
        }
        return row;
    }
    row.state = PreparedClipRow::State::busy;
    row.text = exists ? "Preparing confirmed audio" : "Transferring audio from Live";
    return row;
}

//---------------------------------------------------------------------------------------------
bool ClipAudioImport::checkSampleRates (const vexmora::records::LiveSession& session, const storage::SessionAudio& audio, juce::String& error)
{
    const auto guide = storage::SessionAudio::factsOf (audio.guide);
    const auto dub = storage::SessionAudio::factsOf (audio.dub (1));
    // Validity comes before the rates, since an unreadable file has no rate worth comparing and
    // needs a different sentence.
    if (! storage::isValidAudioInfo (guide) || ! storage::isValidAudioInfo (dub))
    {
        error = "Guide and Dub audio is not ready. Wait for both clips to appear, then try again.";
        return false;
    }
    if (! storage::sameSampleRate (guide.sampleRate, dub.sampleRate))
    {
        error = "Guide and Dub use different sample rates. Convert the clips in Live, then try again.";
        return false;
    }
    // An unknown rate in Live, given as zero, does not stand in the way: the clips then only have
    // to agree with each other.
    if (session.sampleRate > 0.0 && (! storage::sameSampleRate (session.sampleRate, guide.sampleRate) || ! storage::sameSampleRate (session.sampleRate, dub.sampleRate)))
    {
        error = "Live's sample rate does not match the clips. Convert the clips in Live, then try again.";
        return false;
    }
    for (int n = 2; n <= session.dubCount(); ++n)
    {
        const auto& name = session.extraDubs[(size_t) (n - 2)].name;
        const auto info = storage::SessionAudio::factsOf (audio.dub (n));
        if (! storage::isValidAudioInfo (info))
        {
            error = name + " audio is not ready. Wait for it to appear, then try again.";
            return false;
        }
        // Compared with the Guide alone, which has already been matched with Live's rate where
        // that is known.
        if (! storage::sameSampleRate (info.sampleRate, guide.sampleRate))
        {
            error = name + " uses a different sample rate from the Guide. Convert it in Live, then add it again.";
            return false;
        }
    }
    return true;
}

namespace
{
juce::int64 spanSamples (const records::LiveClip& clip, double rate)
{
    return stretchedSpanSamples (clip.stretched, clip.spanSeconds, rate);
}

// A placement that failed because the disk refused a write says so instead of asking for the
// clips again: the sentence's first part, then the cause and what to do.
juce::String withWriteCause (const juce::String& sentence, vexmora::platform::FileFailure cause, const juce::String& thenDo)
{
    if (cause == vexmora::platform::FileFailure::none || cause == vexmora::platform::FileFailure::other)
        return sentence;
    // Keeps the sentence up to and including its first full stop and space, then adds the advice.
    // The part that asks for the clips again is dropped, so the sentence passed in must be made of
    // two.
    return sentence.upToFirstOccurrenceOf (". ", true, false) + vexmora::storage::writeFailureAdvice (cause, thenDo);
}

juce::int64 roundedDeviceSamples (double value)
{
    // The device sends these as floating point numbers. One that is not finite, not positive or
    // larger than a window may be becomes 0, and this is settled before the conversion, which is
    // undefined for a value outside the integer's range. 479999.6 becomes 480000.
    return std::isfinite (value) && value > 0.0 && value <= (double) maxSharedWindowSamples ? (juce::int64) std::llrint (value) : 0;
}
} // namespace

bool ClipAudioImport::padGuideAndDubOntoSharedWindow (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Starts out as not placed. Several returns below answer true and leave it so: that is a valid
    // result, and trimAlignedDub has its own way for it.
    placement = {};
    if (! session.extraDubs.empty())
        return padDubsOntoSharedWindow (session, files, error);

    const auto& guide = session.guide;
    const auto& dub = session.dub;
    // The audio came from the device with its silence already in it, so the files stay as they are
    // and only the device's numbers are taken over.
    if (guide.arrangementPadded || dub.arrangementPadded)
    {
        placement.windowSamples = roundedDeviceSamples (dub.padWindowSamples);
        placement.dubLeadSamples = roundedDeviceSamples (dub.padLeadSamples);
        placement.dubSourceSamples = roundedDeviceSamples (dub.padSourceSamples);
        placement.dubSpanSamples = juce::jmax ((juce::int64) 0, spanSamples (dub, storage::readAudioFileInfo (files.dub (1).working).sampleRate));
        // Numbers that were unusable have become 0 and leave the Dub unplaced, so no trim is
        // worked out from them.
        placement.placed = placement.windowSamples > 0 && placement.dubSourceSamples > 0;
        log ("\nGuide/Dub audio already shares the Arrangement window.");
        return true;
    }
    if (! session.hasGuide || ! session.hasDub || guide.lengthBeats <= 1e-9 || dub.lengthBeats <= 1e-9)
        return true;

    const auto g = storage::readAudioFileInfo (files.guide());
    const auto d = storage::readAudioFileInfo (files.dub (1).working);
    if (! storage::isValidAudioInfo (g) || ! storage::isValidAudioInfo (d))
    {
        error = "ALIGN could not read the prepared Guide or Dub. Set both clips again.";
        return false;
    }
    // A stretched Dub's file does not last as long as its clip does on the timeline, so its
    // duration says nothing about the tempo; zeros are passed for it and the Guide alone decides.
    const double s = dub.stretched ? secondsPerBeat (guide.durationSeconds, guide.lengthBeats, 0.0, 0.0)
                                   : secondsPerBeat (guide.durationSeconds, guide.lengthBeats, dub.durationSeconds, dub.lengthBeats);
    if (s <= 0.0)
        return true;

    const juce::String placeError ("ALIGN could not place the clips on the Arrangement timeline. Set Guide and Set Dub again.");
    const double r = g.sampleRate;
    // The clip that starts first sets the window's beginning, and each lead is measured from
    // there.
    const double earliest = juce::jmin (guide.startBeats, dub.startBeats);
    const auto gL = leadSamples (guide.startBeats, earliest, s, r);
    const auto dL = leadSamples (dub.startBeats, earliest, s, r);
    const auto sp = spanSamples (dub, r);
    // A negative result marks a lead or span that cannot be used, and nothing has been written to
    // the files yet.
    if (gL < 0 || dL < 0 || sp < 0)
    {
        error = placeError;
        return false;
    }
    // The window ends where the later clip ends, and a stretched Dub counts with its span if that
    // is longer than its audio. A Guide of 480000 frames with no lead and a Dub of 96000 frames
    // with lead 48000 and span 120000 give 480000, against 168000 for the Dub. The Dub's trail is
    // then 480000 - 96000 - 48000 = 336000.
    const auto window = juce::jmax (g.frames + gL, dL + juce::jmax (d.frames, sp));
    // Padding is written sample by sample: a window no working file can hold is refused
    // instead of written.
    if (window > maxSharedWindowSamples)
    {
        error = placeError;
        return false;
    }
    const auto gT = window - g.frames - gL;
    const auto dT = window - d.frames - dL;
    // Noted before the return below: when both files already line up nothing is padded or placed,
    // yet trimAlignedDub can still cut the render to this span.
    placement.dubSpanSamples = sp;
    if (gL == 0 && gT == 0 && dL == 0 && dT == 0)
        return true;

    auto cause = vexmora::platform::FileFailure::none;
    // The Dub is touched only once the Guide has been padded. If either write fails, the placement
    // stays unplaced.
    if (! vexmora::storage::padWithSilence (files.guide(), gL, gT, &cause)
        || ! vexmora::storage::padWithSilence (files.dub (1).working, dL, dT, &cause))
    {
        error = withWriteCause (placeError, cause, "set Guide and Set Dub again");
        return false;
    }
    placement.windowSamples = window;
    placement.dubLeadSamples = dL;
    // The Dub's length before the padding, so that a trim finds its own audio again inside the
    // window.
    placement.dubSourceSamples = d.frames;
    placement.placed = true;
    log ("\nPadded Guide/Dub onto a shared Arrangement window (Guide lead " + juce::String (gL) + ", Dub lead " + juce::String (dL)
         + " samples).");
    return true;
}

bool ClipAudioImport::padDubsOntoSharedWindow (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! session.hasGuide || ! session.hasDub)
        return true;
    const juce::String placeError ("ALIGN could not place the Dubs on the Arrangement timeline. Set the Guide and Dubs again.");

    // The import may have written the files onto the window already; else they are padded here.
    auto plan = std::move (writtenWindow);
    writtenWindow = {};
    const bool written = plan.placed;
    if (! written)
    {
        std::vector<SharedWindowClip> clips;
        // The same order as the import's jobs, Guide first and then Dub n at position n, so the
        // rest of the method can read either plan alike.
        std::vector<const records::LiveClip*> roles { &session.guide };
        for (int n = 1; n <= session.dubCount(); ++n)
            roles.push_back (n == 1 ? &session.dub : &session.extraDubs[(size_t) (n - 2)]);
        double r = 0.0;
        for (int n = 0; n <= session.dubCount(); ++n)
        {
            const auto info = storage::readAudioFileInfo (n == 0 ? files.guide() : files.dub (n).working);
            const auto& clip = *roles[(size_t) n];
            // With several Dubs a clip without length is an error, whereas the placement of a
            // single Dub then goes on without a window.
            if (! storage::isValidAudioInfo (info) || clip.lengthBeats <= 1e-9)
            {
                error = placeError;
                return false;
            }
            // The Guide's rate serves for all files; the import has refused a session whose files
            // differ.
            if (r == 0.0)
                r = info.sampleRate;
            clips.push_back ({ clip.startBeats, clip.lengthBeats, clip.spanSeconds, clip.stretched, info.frames });
        }
        if (! planSharedWindow (clips, r, plan))
        {
            error = placeError;
            return false;
        }
    }

    // Each file is padded on its own thread; a failure of any fails the placement.
    std::atomic<bool> padded { true };
    // Workers write both values, hence the atomics. If several files fail, the cause stored last
    // is the one the user reads.
    std::atomic<vexmora::platform::FileFailure> cause { vexmora::platform::FileFailure::none };
    if (! written)
        core::runInParallel (plan.leads.size(), (size_t) platform::usableCpuCount(), [&] (size_t i) {
            const auto file = i == 0 ? files.guide() : files.dub ((int) i).working;
            const auto lead = plan.leads[i], trail = plan.trailOf (i);
            auto why = vexmora::platform::FileFailure::none;
            // A file that already fills the window is not rewritten.
            if ((lead != 0 || trail != 0) && ! vexmora::storage::padWithSilence (file, lead, trail, &why))
            {
                padded = false;
                cause = why;
            }
        });
    if (! padded)
    {
        error = withWriteCause (placeError, cause.load(), "set the Guide and Dubs again");
        return false;
    }

    placement.windowSamples = plan.window;
    placement.dubLeadSamples = plan.leads[1];
    placement.dubSourceSamples = plan.frames[1];
    placement.dubSpanSamples = plan.spans[1];
    placement.extraDubs.clear();
    // Dub 2 becomes entry 0, which is how trimAlignedDub looks it up. The frames are those from
    // before the outer silence, so lead and length together point at the Dub's own part of the
    // window.
    for (size_t i = 2; i < plan.leads.size(); ++i)
        placement.extraDubs.push_back ({ plan.leads[i], plan.frames[i], plan.spans[i] });
    placement.placed = true;
    log ("\nPadded the Guide and " + juce::String (session.dubCount()) + " Dubs onto one Arrangement window (" + juce::String (plan.window)
         + " samples).");
    return true;
}
} // namespace vexmora::alignflow
