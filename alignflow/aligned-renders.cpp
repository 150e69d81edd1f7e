/*
 * Renders the engine's current state to WAV files, checks them and cuts them to a Dub's own range.
 * renderDubsTogether fills two maps keyed by Dub number; renderAlignedOutput takes a waiting file
 * from there and otherwise asks the adapter for a single render. trimAlignedDub then works on the
 * finished file with the numbers of the clip import's placement, so that placement must still be
 * the one the render was made for. Export goes through the same render and checks for Dub 1 but
 * does not trim. The methods share the maps without a lock and assert the message thread.
 */
#include "alignflow/align-capture-sequence.h"

#include "platform/thread-check.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"

#include <cmath>

// Aligned renders: the engine's current state written to WAV, checked, and cut back to the
// Dub's own range on the shared window.

bool AlignCaptureSequence::renderAlignedOutput (const juce::File& output, juce::String& error, int n)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto* a = adapter();
    if (a == nullptr || ! a->isSessionReady() || ! a->hasPluginInstance())
    {
        error = "Align in VocAlign first, then Commit.";
        return false;
    }
    // The old output goes before anything is rendered, so a caller that wants to keep an earlier
    // file until the new one is good must pass another name, as exportAlignedAudio does.
    output.deleteFile();
    // A render made together is used once: its entry leaves both maps before the move, so a second
    // call for the same Dub, or one after a failed move, renders it afresh.
    if (const auto found = togetherRenders.find (n); found != togetherRenders.end())
    {
        // File and report are copied out first, because erasing the entry ends the iterator's
        // validity.
        const auto file = found->second;
        const auto report = togetherRenderReports[n];
        togetherRenders.erase (found);
        togetherRenderReports.erase (n);
        // The Set's folder may be on another volume, where a move is a copy: it goes under a
        // working name first, so no part of it ever carries the output's name.
        vexmora::storage::ResultFile result (output);
        auto cause = vexmora::platform::FileFailure::none;
        const bool moved = file.moveFileTo (result.working()) && result.commit (&cause);
        // After a good move nothing is left under this name; after a failed move or commit this
        // removes the render that no map points to any more.
        file.deleteFile();
        if (! moved)
        {
            error = vexmora::storage::withWriteFailureAdvice ("The aligned render could not be moved into place. Commit cancelled.",
                                                              cause, "press Commit again");
            return false;
        }
        log ("\n" + report);
        alignRenderLog (report + "\n(rendered together with the other Dubs)");
    }
    else
    {
        const int bits = a->sourceBitDepth();
        // Dub 1 goes through the adapter's main render, whose last message is the report; later
        // Dubs are rendered by number and leave no report here.
        if (n < 2)
        {
            if (! a->renderAligned (output, bits, error))
                return false;
            log ("\n" + a->lastMessage());
            alignRenderLog (a->lastMessage());
        }
        else if (! a->renderDub (n, output, bits, error))
            return false;
    }
    // The adapter's answer is not enough: the file is read back, and one whose header lacks a
    // rate, channels, frames or bit depth is deleted so that it cannot be committed.
    const auto info = readAudioFileInfo (output);
    if (info.sampleRate <= 0.0 || info.channels <= 0 || info.frames <= 0 || info.bitDepth <= 0)
    {
        output.deleteFile();
        error = "ALIGN could not read the aligned render. Match the clips in VocAlign, then press Commit again.";
        return false;
    }
    // Compared in whole hertz, so a rate stored as 44099.9999 still equals 44100.
    if (std::llround (info.sampleRate) != std::llround (a->sessionSampleRate()))
    {
        output.deleteFile();
        error = "Aligned output sample rate does not match the source. Export cancelled.";
        return false;
    }
    return true;
}

bool AlignCaptureSequence::trimAlignedDub (const juce::File& file, juce::String& error, int n)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& p = clipImport.sharedWindowPlacement();
    juce::int64 lead = p.dubLeadSamples, source = p.dubSourceSamples, span = p.dubSpanSamples;
    if (n >= 2)
    {
        // Dub 2 is entry 0 of the extra Dubs, Dub 3 entry 1. Without a placement there is no
        // telling where such a Dub lies in the render, so it is refused instead of kept at full
        // length.
        if (! p.placed || n - 2 >= (int) p.extraDubs.size())
        {
            error = "ALIGN could not place this Dub in the Arrangement. Press ALIGN again, then Commit.";
            return false;
        }
        const auto& e = p.extraDubs[(size_t) (n - 2)];
        lead = e.leadSamples;
        source = e.sourceSamples;
        span = e.spanSamples;
    }
    // The span, where there is one, is the length the clip takes up; otherwise the Dub's own frame
    // count before padding is kept.
    const auto kept = span > 0 ? span : source;
    double start = 0.0, length = 0.0, window = 0.0;
    if (! p.placed)
    {
        // Without a shared window the Dub starts at sample 0 and only a span gives a length to cut
        // to. The window stays 0, which makes the scale below 1.
        if (n >= 2 || span <= 0)
            return true;
        length = (double) kept;
    }
    else
    {
        // A Dub that fills the window from its first sample has nothing to cut.
        if (p.windowSamples < 1 || kept < 1 || (lead == 0 && kept == p.windowSamples))
            return true;
        start = (double) lead;
        length = (double) kept;
        window = (double) p.windowSamples;
    }
    const auto info = readAudioFileInfo (file);
    if (info.sampleRate <= 0.0 || info.channels <= 0 || info.frames <= 0 || info.bitDepth <= 0)
    {
        error = "ALIGN could not read the aligned Dub. Match the clips in VocAlign, then press Commit again.";
        return false;
    }
    const auto e = info.frames;
    // The render may hold another number of frames than the window, so start and length are
    // scaled. With a window of 480000 and a render of 480480 frames the scale is 1.001: a lead of
    // 48000 becomes 48048 and a length of 240000 becomes 240240. The limits keep at least one
    // frame and never reach past the end of the file.
    const double scale = window > 0.0 ? (double) e / window : 1.0;
    const auto first = juce::jlimit<juce::int64> (0, e - 1, (juce::int64) std::llround (start * scale));
    const auto count = juce::jlimit<juce::int64> (1, e - first, (juce::int64) std::llround (length * scale));
    if (first == 0 && count == e)
        return true;
    auto cause = vexmora::platform::FileFailure::none;
    if (! vexmora::storage::sliceInPlace (file, first, count, &cause))
    {
        error = cause == vexmora::platform::FileFailure::none
                  ? juce::String ("ALIGN could not trim the aligned Dub to the Live clip. Match in VocAlign, then press Commit again.")
                  : "ALIGN could not save the trimmed aligned Dub. No Live clip was changed. "
                        + vexmora::storage::writeFailureAdvice (cause, "press Commit again");
        return false;
    }
    log ("\nTrimmed aligned Dub to the original clip range (" + juce::String (first) + " + " + juce::String (count) + " samples).");
    return true;
}

void AlignCaptureSequence::renderDubsTogether (const bridge::LiveSession& session)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Renders of an earlier state must not be committed now. Each early return below leaves the
    // maps empty, and renderAlignedOutput then renders the Dubs one by one.
    discardTogetherRenders();
    auto* a = adapter();
    if (a == nullptr || ! a->isSessionReady() || session.dubCount() < 2)
        return;
    const auto folder = storage.root().getChildFile ("renders-together");
    if (! folder.createDirectory())
        return;
    std::vector<vexmora::align::DubRenderRequest> requests;
    for (int n = 1; n <= session.dubCount(); ++n)
    {
        vexmora::align::DubRenderRequest request;
        request.dubNumber = n;
        request.output = folder.getNonexistentChildFile ("dub-" + juce::String (n), ".wav", true);
        // Reserved now, so the next request does not pick the same free name.
        request.output.create();
        requests.push_back (request);
    }
    noteRuntimeMessage (RuntimeMessage::progress ("Rendering current VocAlign state..."));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto results = a->renderDubsTogether (requests, a->sourceBitDepth());
    int kept = 0;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const auto& file = requests[i].output;
        // The reserved file exists from the start, so its existence proves nothing; it must also
        // have grown beyond zero bytes. A Dub that fails here is left out of the maps and gets a
        // render of its own later.
        if (i < results.size() && results[i].ok && file.existsAsFile() && file.getSize() > 0)
        {
            togetherRenders[requests[i].dubNumber] = file;
            togetherRenderReports[requests[i].dubNumber] = results[i].message;
            ++kept;
        }
        else
            file.deleteFile();
    }
    if (! results.empty())
        alignRenderLog ("Rendered " + juce::String (kept) + " of " + juce::String ((int) requests.size()) + " Dubs together in "
                        + juce::String (juce::Time::getMillisecondCounterHiRes() - started, 1) + " ms");
}

void AlignCaptureSequence::discardTogetherRenders()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The files are deleted while the map still holds their paths.
    for (auto& [n, file] : togetherRenders)
        file.deleteFile();
    togetherRenders.clear();
    togetherRenderReports.clear();
}

void AlignCaptureSequence::exportAlignedAudio()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    noteRuntimeMessage (RuntimeMessage::progress ("Exporting aligned audio..."));
    const auto output = storage.exportAlignedFile();
    // Rendered beside the export and moved over it only when good: a failed export leaves the
    // last one in place.
    const auto rendering = output.getSiblingFile (output.getFileNameWithoutExtension() + "-rendering.wav");
    juce::String error;
    // When the folder cannot be created the render is skipped and the error stays empty; the
    // failure branch below takes an empty error to mean the folder.
    bool exported = output.getParentDirectory().createDirectory().wasOk() && renderAlignedOutput (rendering, error, 1);
    if (exported && ! rendering.moveFileTo (output))
    {
        rendering.deleteFile();
        error = "The aligned render could not be moved to " + output.getFullPathName() + ".";
        exported = false;
    }
    if (exported)
    {
        log (ActivityEntry() << "\n\n--- Export ---\n" << ActivityEntry::plain (adapter() != nullptr ? adapter()->lastMessage() : juce::String())
                             << "\nExported to " << ActivityEntry::path (output));
        noteRuntimeMessage (RuntimeMessage::idle());
        return;
    }
    if (error.isEmpty())
        error = "The folder " + output.getParentDirectory().getFullPathName() + " could not be created.";
    log ("\n\nExport failed.\n" + error);
    host.reportActionError ("EXPORT", "ALIGN could not export the aligned audio. Match in VocAlign, then try Export again.", error);
}
