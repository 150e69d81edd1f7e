/*
 * Pads the working files of the Guide and its Dubs with silence so that they all start and end
 * together on one window, and records in placement where the Dub audio sits. A session with one
 * Dub is worked out here from both files, or taken from the numbers the device sent when it has
 * padded already. With extra Dubs, padDubsOntoSharedWindow uses the plan left in writtenWindow or
 * makes one with planSharedWindow. Both run on the message thread, and a true result can still
 * leave placement.placed false when there was nothing to place.
 */
#include "alignflow/clip-audio-import.h"

#include "alignflow/parallel-work.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"

#include <cmath>

namespace
{
juce::int64 spanSamples (const bridge::LiveClip& clip, double rate)
{
    return stretchedSpanSamples (clip.stretched, clip.spanSeconds, rate);
}

// A placement that failed because the disk refused a write says so instead of asking for the
// clips again: the sentence's first part, then the cause and what to do.
juce::String withWriteCause (const juce::String& sentence, vexmora::platform::FileFailure cause, const juce::String& thenDo)
{
    // With no known disk cause the sentence stays whole, including its own advice to set the clips
    // again. Otherwise the text is cut after the first ". " and the advice for that cause takes
    // the place of the rest.
    if (cause == vexmora::platform::FileFailure::none || cause == vexmora::platform::FileFailure::other)
        return sentence;
    return sentence.upToFirstOccurrenceOf (". ", true, false) + vexmora::storage::writeFailureAdvice (cause, thenDo);
}

juce::int64 roundedDeviceSamples (double value)
{
    // Range is tested before rounding, since llrint has no defined result for NaN or a value
    // beyond its type. Such a number becomes 0, which the caller reads as not placed.
    return std::isfinite (value) && value > 0.0 && value <= (double) maxSharedWindowSamples ? (juce::int64) std::llrint (value) : 0;
}
} // namespace

bool ClipAudioImport::padGuideAndDubOntoSharedWindow (const bridge::LiveSession& session, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Cleared before any exit, so a failed or skipped placement can't leave the numbers of an
    // earlier session behind.
    placement = {};
    if (! session.extraDubs.empty())
        return padDubsOntoSharedWindow (session, error);

    const auto& guide = session.guide;
    const auto& dub = session.dub;
    if (guide.arrangementPadded || dub.arrangementPadded)
    {
        placement.windowSamples = roundedDeviceSamples (dub.padWindowSamples);
        placement.dubLeadSamples = roundedDeviceSamples (dub.padLeadSamples);
        placement.dubSourceSamples = roundedDeviceSamples (dub.padSourceSamples);
        // The span is not among the device's numbers, so it is worked out at the rate of the Dub's
        // own file. A span too long to fit comes back as -1 and is kept as 0.
        placement.dubSpanSamples = juce::jmax ((juce::int64) 0, spanSamples (dub, readAudioFileInfo (sessionDubFile (session)).sampleRate));
        // Without a usable window and source length the clips count as not placed, though the call
        // still succeeds and no file is touched.
        placement.placed = placement.windowSamples > 0 && placement.dubSourceSamples > 0;
        log ("\nGuide/Dub audio already shares the Arrangement window.");
        return true;
    }
    if (! session.hasGuide || ! session.hasDub || guide.lengthBeats <= 1e-9 || dub.lengthBeats <= 1e-9)
        return true;

    const auto g = readAudioFileInfo (sessionGuideFile (session));
    const auto d = readAudioFileInfo (sessionDubFile (session));
    if (! isValidAudioInfo (g) || ! isValidAudioInfo (d))
    {
        error = "ALIGN could not read the prepared Guide or Dub. Set both clips again.";
        return false;
    }
    // A stretched Dub passes zeros, which secondsPerBeat leaves out, so the Guide alone sets the
    // tempo.
    const double s = dub.stretched ? secondsPerBeat (guide.durationSeconds, guide.lengthBeats, 0.0, 0.0)
                                   : secondsPerBeat (guide.durationSeconds, guide.lengthBeats, dub.durationSeconds, dub.lengthBeats);
    if (s <= 0.0)
        return true;

    const juce::String placeError ("ALIGN could not place the clips on the Arrangement timeline. Set Guide and Set Dub again.");
    const double r = g.sampleRate;
    const double earliest = juce::jmin (guide.startBeats, dub.startBeats);
    const auto gL = leadSamples (guide.startBeats, earliest, s, r);
    const auto dL = leadSamples (dub.startBeats, earliest, s, r);
    const auto sp = spanSamples (dub, r);
    if (gL < 0 || dL < 0 || sp < 0)
    {
        error = placeError;
        return false;
    }
    // For example, a Guide of 480000 frames with lead 0 and a Dub of 240000 with lead 288000 give
    // a window of 528000: the Guide gets 48000 behind it, the Dub 288000 ahead and none behind.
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
    placement.dubSpanSamples = sp;
    // Both files already fill the window, so nothing is written and placed stays false; only the
    // Dub's span is kept.
    if (gL == 0 && gT == 0 && dL == 0 && dT == 0)
        return true;

    auto cause = vexmora::platform::FileFailure::none;
    // The Guide is written first, and if that fails the Dub's file is not touched. Window, lead
    // and source length are stored after both writes succeed.
    if (! vexmora::storage::padWithSilence (sessionGuideFile (session), gL, gT, &cause)
        || ! vexmora::storage::padWithSilence (sessionDubFile (session), dL, dT, &cause))
    {
        error = withWriteCause (placeError, cause, "set Guide and Set Dub again");
        return false;
    }
    placement.windowSamples = window;
    placement.dubLeadSamples = dL;
    // Read before the padding, so this counts the Dub's audio without the added silence.
    placement.dubSourceSamples = d.frames;
    placement.placed = true;
    log ("\nPadded Guide/Dub onto a shared Arrangement window (Guide lead " + juce::String (gL) + ", Dub lead " + juce::String (dL)
         + " samples).");
    return true;
}

bool ClipAudioImport::padDubsOntoSharedWindow (const bridge::LiveSession& session, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! session.hasGuide || ! session.hasDub)
        return true;
    const juce::String placeError ("ALIGN could not place the Dubs on the Arrangement timeline. Set the Guide and Dubs again.");

    // The import may have written the files onto the window already; else they are padded here.
    auto plan = std::move (writtenWindow);
    // A move leaves the plain members as they were, placed among them. Without this reset a later
    // call would take old numbers for files that are already written.
    writtenWindow = {};
    const bool written = plan.placed;
    if (! written)
    {
        std::vector<SharedWindowClip> clips;
        std::vector<const bridge::LiveClip*> roles { &session.guide };
        // The index in roles is the Dub number, with the Guide at 0: Dub 2 is extraDubs[0]. The
        // plan's vectors keep the same order.
        for (int n = 1; n <= session.dubCount(); ++n)
            roles.push_back (n == 1 ? &session.dub : &session.extraDubs[(size_t) (n - 2)]);
        double r = 0.0;
        for (int n = 0; n <= session.dubCount(); ++n)
        {
            const auto info = readAudioFileInfo (n == 0 ? sessionGuideFile (session) : sessionDubFileFor (session, n));
            const auto& clip = *roles[(size_t) n];
            if (! isValidAudioInfo (info) || clip.lengthBeats <= 1e-9)
            {
                error = placeError;
                return false;
            }
            // The Guide is read first, so its rate becomes the rate of the whole plan.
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
    // Atomic because several workers may store here. When more than one file fails, the cause
    // stored last is the one reported.
    std::atomic<vexmora::platform::FileFailure> cause { vexmora::platform::FileFailure::none };
    if (! written)
        runInParallel (plan.leads.size(), [&] (size_t i)
        {
            const auto file = i == 0 ? sessionGuideFile (session) : sessionDubFileFor (session, (int) i);
            const auto lead = plan.leads[i], trail = plan.trailOf (i);
            auto why = vexmora::platform::FileFailure::none;
            // A file that already spans the window is skipped instead of being rewritten with no
            // silence.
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
    // Entries 0 and 1 are the Guide and Dub 1, so the list starts at Dub 2.
    for (size_t i = 2; i < plan.leads.size(); ++i)
        placement.extraDubs.push_back ({ plan.leads[i], plan.frames[i], plan.spans[i] });
    placement.placed = true;
    log ("\nPadded the Guide and " + juce::String (session.dubCount()) + " Dubs onto one Arrangement window (" + juce::String (plan.window)
         + " samples).");
    return true;
}
