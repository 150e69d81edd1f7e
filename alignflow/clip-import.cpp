/*
 * Turns each clip of an ALIGN session into a working WAV and then into a confirmed waveform.
 * ensureAlignWorkingAudio sends the Guide, the first Dub and the further Dubs, one after another,
 * through importClipAudio, which checks the source, copies it with retries and, in sessions with
 * further Dubs, pads the copy with silence. prepareClipWaveforms reads those copies afterwards, so
 * the import has to come first. Both stop at the first clip that fails, with the user's sentence
 * in error, while the details go to the logs. discardWorkingAudio undoes the import and marks it
 * as pending.
 */
#include "alignflow/align-workflow.h"

#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"

#include <cmath>

namespace
{
// A header counts only when all four values are positive, so a file with a rate but zero frames
// does not pass.
bool isValidInfo (const AudioFileInfo& info)
{
    return info.sampleRate > 0.0 && info.channels > 0 && info.frames > 0 && info.bitDepth > 0;
}

// Rounds to the nearest whole number, so 44099.6 is logged as "44100".
juce::String wholeHertz (double rate)
{
    return juce::String ((juce::int64) std::llrint (rate));
}

// Up to the first 48 bytes of the file as lowercase hex, for the failure log.
juce::String headBytes (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {};
    char bytes[48];
    const int n = in.read (bytes, (int) sizeof (bytes));
    // A short file gives fewer than 48 bytes, and a failed read gives a negative n, which becomes
    // an empty string here. Group size 0 leaves out spaces: 48 bytes make 96 digits.
    return juce::String::toHexString (bytes, juce::jmax (0, n), 0);
}

struct RoleText
{
    juce::String label, importHint, waveformHint;
};

// dubNumber 0 is the Guide and 1 the first Dub; from 2 on it counts into extraDubs, so 3 reads
// extraDubs[1]. There is no range check: callers must stay within session.dubCount().
RoleText roleText (const bridge::LiveSession& session, int dubNumber)
{
    if (dubNumber == 0)
        return { "Guide", "press Set Guide", "press Set Guide" };
    if (dubNumber == 1)
        return { "Dub", "press Set Dub", "press Set Dub" };
    const auto& name = session.extraDubs[(size_t) (dubNumber - 2)].name;
    return { name.isNotEmpty() ? name : "Dub " + juce::String (dubNumber), "add it again with Add Dub", "add it with Add Dub" };
}
} // namespace

//---------------------------------------------------------------------------------------------
juce::File AlignWorkflow::sessionGuideFile (const bridge::LiveSession& session) const
{
    return storage.sessionGuideFile (session, recoveryKey (session));
}

juce::File AlignWorkflow::sessionDubFile (const bridge::LiveSession& session) const
{
    return storage.sessionDubFile (session, recoveryKey (session));
}

// Numbers below 2 all mean the first Dub, which has its own place in the storage layout. Each
// further Dub has a numbered folder, where its recovery record lies beside dub.wav.
juce::File AlignWorkflow::sessionDubFileFor (const bridge::LiveSession& session, int dubNumber) const
{
    if (dubNumber < 2)
        return sessionDubFile (session);
    return storage.sessionDubFolder (session, recoveryKey (session), dubNumber).getChildFile ("dub.wav");
}

juce::File AlignWorkflow::sessionRecoveryFile (const bridge::LiveSession& session) const
{
    return storage.sessionRecoveryFile (session, recoveryKey (session));
}

juce::File AlignWorkflow::sessionRecoveryFileFor (const bridge::LiveSession& session, int dubNumber) const
{
    if (dubNumber < 2)
        return sessionRecoveryFile (session);
    return storage.sessionDubFolder (session, recoveryKey (session), dubNumber).getChildFile ("recovery.json");
}

// A session has one group record, next to the first Dub's recovery record, however many Dubs it
// covers.
juce::File AlignWorkflow::sessionGroupFile (const bridge::LiveSession& session) const
{
    return sessionRecoveryFile (session).getSiblingFile ("group.json");
}

void AlignWorkflow::discardWorkingAudio (const bridge::LiveSession& session)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    sessionGuideFile (session).deleteFile();
    sessionDubFile (session).deleteFile();
    // Runs past the Dubs the session has now, up to maxSessionDubs, so that audio of a Dub removed
    // since the last import goes as well.
    for (int n = 2; n <= juce::jmax (session.dubCount(), maxSessionDubs); ++n)
        sessionDubFileFor (session, n).deleteFile();
    placement.forgetNumbers();
    alignImportPending = true;
}

//---------------------------------------------------------------------------------------------
bool AlignWorkflow::ensureAlignWorkingAudio (const bridge::LiveSession& session, juce::String& error)
{
    // The old placement goes before anything can fail, so a stopped import never leaves numbers
    // that describe earlier files. Copies made before the failing clip stay on disk until
    // discardWorkingAudio removes them.
    VEXMORA_ASSERT_MESSAGE_THREAD();
    placement = {};
    if (! storage.ensureFolders())
    {
        error = "ALIGN cannot save its working audio. Check free disk space, then try again.";
        log ("\n[AUDIO-FOLDER] Could not create the ALIGN working folders.");
        return false;
    }
    storage.pruneAbandonedSessions (session, recoveryKey (session));

    if (session.hasGuide)
    {
        const auto t = roleText (session, 0);
        if (! importClipAudio (session, session.guide, sessionGuideFile (session), t.label, t.importHint, error))
            return false;
    }
    if (session.hasDub)
    {
        const auto t = roleText (session, 1);
        if (! importClipAudio (session, session.dub, sessionDubFile (session), t.label, t.importHint, error))
            return false;
    }
    for (int n = 2; n <= session.dubCount(); ++n)
    {
        const auto destination = sessionDubFileFor (session, n);
        // The folder of a further Dub may not exist yet and is made before the copy is written
        // into it. The result is not tested here, so a failure shows only in the import that
        // follows.
        destination.getParentDirectory().createDirectory();
        const auto t = roleText (session, n);
        if (! importClipAudio (session, session.extraDubs[(size_t) (n - 2)], destination, t.label, t.importHint, error))
            return false;
    }

    // Rates are compared only when there are two sides; a session with just a Guide or just a Dub
    // ends successfully here.
    if (session.hasGuide && session.hasDub)
    {
        juce::String rates;
        if (! checkSampleRates (session, rates))
        {
            log ("\n" + rates);
            error = rates;
            return false;
        }
        // The format is read from the finished working copies, not from the sources, which may
        // have had another rate before conversion.
        storage.writeSessionFormat (session, recoveryKey (session), readAudioFileInfo (sessionGuideFile (session)),
                                    readAudioFileInfo (sessionDubFile (session)), session.sampleRate, session.bitDepth);
    }
    return true;
}

bool AlignWorkflow::importClipAudio (const bridge::LiveSession& session, const bridge::LiveClip& clip, const juce::File& destination,
                                     const juce::String& label, const juce::String& hint, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Live's own file is used only when the session has further Dubs and the clip names one;
    // otherwise filePath is the source.
    const bool fromLive = ! session.extraDubs.empty() && clip.liveFilePath.isNotEmpty();
    const auto sourcePath = fromLive ? clip.liveFilePath : clip.filePath;
    // A relative or empty path names no file here (and must not be resolved against the
    // working directory).
    const auto source = juce::File::isAbsolutePath (sourcePath) ? juce::File (sourcePath) : juce::File();

    if (source == juce::File() || ! source.existsAsFile())
    {
        error = label + " audio is missing. Consolidate the clip in Live, then " + hint + ".";
        log ("\nCould not find " + label + " file: " + clip.filePath);
        return false;
    }
    if (! source.hasReadAccess())
    {
        error = label + " audio cannot be read. Make the file readable, then " + hint + ".";
        log ("\nNo read access for " + label + " file: " + clip.filePath);
        return false;
    }
    const auto folder = destination.getParentDirectory();
    if (! folder.hasWriteAccess())
    {
        error = "ALIGN cannot save the " + label + " working copy. Check free disk space, then try again.";
        log ("\nNo write access for session folder: " + folder.getFullPathName());
        return false;
    }

    const auto s = (juce::int64) clip.sampleStart;
    const auto e = (juce::int64) clip.sampleEnd;
    // A range needs at least two samples. Start 1000 and end 5000 give first 1000 and count 4000;
    // start 1000 and end 1001 give 0 and -1, which asks for no cut.
    const juce::int64 first = e > s + 1 ? s : 0;
    const juce::int64 count = e > s + 1 ? e - s : -1;

    const double liveRate = session.sampleRate;
    const auto sourceInfo = readAudioFileInfo (source);
    // Only announces the conversion, which the copy does itself from liveRate. Without a valid
    // header there is no rate worth naming, so nothing is logged.
    if (liveRate > 0.0 && isValidInfo (sourceInfo) && ! sameSampleRate (sourceInfo.sampleRate, liveRate))
        log ("\nConverting " + label + " from " + wholeHertz (sourceInfo.sampleRate) + " Hz to Live " + wholeHertz (liveRate) + " Hz");

    // The copy's own result decides; its reason only explains a failure.
    bool copied = false;
    juce::String reason;
    // An option of zero or less still gives one attempt.
    const int attempts = juce::jmax (1, options.importAttempts);
    for (int attempt = 1; attempt <= attempts && ! copied; ++attempt)
    {
        // Cleared each time, so that a reason from an earlier attempt is not logged for this one.
        reason.clear();
        copied = vexmora::storage::prepareWorkingCopy (source, destination, first, count, liveRate, &reason);
        if (copied)
        {
            // A copy that works at once leaves no line here; only one that needed a retry is
            // noted.
            if (attempt >= 2)
                clipImportLog ("recovered " + label + " on attempt " + juce::String (attempt) + " | file "
                               + juce::String (source.getSize()) + " bytes | " + source.getFullPathName());
            break;
        }
        // The header is read again after each failed attempt, so the line shows the file as it was
        // then, which can differ from sourceInfo if it was still being written.
        const auto info = readAudioFileInfo (source);
        clipImportLog ("attempt " + juce::String (attempt) + " " + label + ": " + (reason.isNotEmpty() ? reason : "no reason recorded")
                       + " | file " + juce::String (source.getSize()) + " bytes | reader " + wholeHertz (info.sampleRate) + " Hz "
                       + juce::String (info.channels) + " ch " + juce::String (info.bitDepth) + " bit " + juce::String (info.frames)
                       + " samples | head " + headBytes (source) + " | " + source.getFullPathName());
        // Pauses lie between attempts, not after the last: 4 attempts with 120 ms sleep 360 ms at
        // most. The sleep holds up the message thread, so larger values are felt in the interface.
        if (attempt < attempts && options.importRetryPauseMs > 0)
            juce::Thread::sleep (options.importRetryPauseMs);
    }
    if (! copied)
    {
        // A failed copy may have left part of a file: nothing may read it later.
        destination.deleteFile();
        if (reason.isEmpty())
            reason = "no reason recorded";
        error = "ALIGN could not read the " + label + " audio. Consolidate the clip in Live, then " + hint + ".";
        clipImportLog ("failed " + label + ": " + reason + " | clip samples " + juce::String (first) + "+" + juce::String (count)
                       + " | file " + wholeHertz (sourceInfo.sampleRate) + " Hz " + juce::String (sourceInfo.channels) + " ch "
                       + juce::String (source.getSize()) + " bytes | Live " + wholeHertz (liveRate) + " Hz | " + source.getFullPathName());
        log ("\nCould not import " + label + " audio from " + source.getFullPathName() + " (" + reason + ")");
        return false;
    }

    const auto out = readAudioFileInfo (destination);
    log ("\nImported " + label + " -> " + destination.getFullPathName() + "  (" + wholeHertz (out.sampleRate) + " Hz / "
         + juce::String (out.bitDepth) + "-bit / " + juce::String (out.channels) + " ch)");
    // Checks the copy as written, not the conversion that was asked for. With Live's rate unknown
    // there is nothing to compare.
    if (liveRate > 0.0 && ! sameSampleRate (out.sampleRate, liveRate))
    {
        error = label + " audio does not match Live's sample rate. Convert the clip in Live, then " + hint + ".";
        return false;
    }

    // A session with a single Dub ends here: its copy keeps the length of the audio and gets no
    // silence.
    if (session.extraDubs.empty())
        return true;
    // Rate and frames come from the copy, so the silence is counted in samples at the converted
    // rate, not the source's.
    const auto padding = clipPaddingSamples (clip.lengthBeats, clip.startMarker, clip.warping || clip.wasWarped, clip.stretched, tempo,
                                             out.sampleRate, out.frames);
    if (padding.leadSamples <= 0 && padding.trailSamples <= 0)
        return true;
    if (! vexmora::storage::padWithSilence (destination, padding.leadSamples, padding.trailSamples))
    {
        error = "ALIGN could not place the " + label + " audio in its clip. " + hint + ".";
        return false;
    }
    log ("\n" + label + ": clip is longer than its audio; added " + juce::String (padding.leadSamples)
         + " samples of silence before it and " + juce::String (padding.trailSamples) + " after it.");
    return true;
}

//---------------------------------------------------------------------------------------------
bool AlignWorkflow::prepareClipWaveforms (bridge::LiveSession& session, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Roles are handled in the same order as in the import. On a failure the clips before it stay
    // confirmed and those after it keep the state they had.
    auto t = roleText (session, 0);
    if (! prepareClipWaveform (session.hasGuide, session.guide, sessionGuideFile (session), t.label, t.waveformHint, error))
        return false;
    t = roleText (session, 1);
    if (! prepareClipWaveform (session.hasDub, session.dub, sessionDubFile (session), t.label, t.waveformHint, error))
        return false;
    for (int n = 2; n <= session.dubCount(); ++n)
    {
        t = roleText (session, n);
        if (! prepareClipWaveform (true, session.extraDubs[(size_t) (n - 2)], sessionDubFileFor (session, n), t.label, t.waveformHint, error))
            return false;
    }
    return true;
}

bool AlignWorkflow::prepareClipWaveform (bool present, bridge::LiveClip& clip, const juce::File& workingFile, const juce::String& label,
                                         const juce::String& hint, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // An absent role is no error, and its clip is left untouched.
    if (! present)
        return true;
    // Cleared before the file is read, so a clip that fails does not keep the confirmation or the
    // peaks of earlier audio.
    clip.confirmed = false;
    clip.durationSeconds = 0.0;
    clip.waveformPeaks.clear();

    const auto overview = waveforms.get (workingFile);
    // The smaller of the two sizes keeps every index below valid in both lists.
    const int columns = (int) juce::jmin (overview.minimums.size(), overview.maximums.size());
    if (! overview.valid || columns == 0)
    {
        error = label + " audio cannot be read. Make the file readable, then " + hint + ".";
        return false;
    }
    constexpr int buckets = 64;
    for (int b = 0; b < buckets; ++b)
    {
        // Spreads the columns over 64 buckets and gives each at least one. With 1000 columns
        // bucket 1 covers 15 to 30; with 10 columns buckets 0 to 6 all read column 0, so a very
        // short clip still gets 64 peaks.
        const int k = b * columns / buckets;
        const int end = juce::jmin (columns, juce::jmax (k + 1, (b + 1) * columns / buckets));
        float peak = 0.0f;
        for (int c = k; c < end; ++c)
            peak = juce::jmax (peak, std::abs (overview.minimums[(size_t) c]), std::abs (overview.maximums[(size_t) c]));
        clip.waveformPeaks.add (juce::jlimit (0.0f, 1.0f, peak));
    }
    clip.durationSeconds = overview.durationSeconds;
    // Set last, once peaks and duration are both in place.
    clip.confirmed = true;
    return true;
}
