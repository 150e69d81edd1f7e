#include "alignflow/align-workflow.h"

#include "alignflow/parallel-work.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"

#include <cmath>

namespace
{
bool isValidInfo (const AudioFileInfo& info)
{
    return info.sampleRate > 0.0 && info.channels > 0 && info.frames > 0 && info.bitDepth > 0;
}

// A stretched clip's span in samples; 0 when it is not stretched, -1 when it would not fit.
juce::int64 spanSamples (const bridge::LiveClip& clip, double rate)
{
    if (! clip.stretched || clip.spanSeconds <= 0.0 || rate <= 0.0)
        return 0;
    const double samples = clip.spanSeconds * rate;
    if (! std::isfinite (samples) || samples > (double) maxSharedWindowSamples)
        return -1;
    return (juce::int64) std::llrint (samples);
}

juce::int64 roundedDeviceSamples (double value)
{
    return std::isfinite (value) && value > 0.0 && value <= (double) maxSharedWindowSamples ? (juce::int64) std::llrint (value) : 0;
}
} // namespace

bool AlignWorkflow::padGuideAndDubOntoSharedWindow (const bridge::LiveSession& session, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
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
        placement.dubSpanSamples = juce::jmax ((juce::int64) 0, spanSamples (dub, readAudioFileInfo (sessionDubFile (session)).sampleRate));
        placement.placed = placement.windowSamples > 0 && placement.dubSourceSamples > 0;
        log ("\nGuide/Dub audio already shares the Arrangement window.");
        return true;
    }
    if (! session.hasGuide || ! session.hasDub || guide.lengthBeats <= 1e-9 || dub.lengthBeats <= 1e-9)
        return true;

    const auto g = readAudioFileInfo (sessionGuideFile (session));
    const auto d = readAudioFileInfo (sessionDubFile (session));
    if (! isValidInfo (g) || ! isValidInfo (d))
    {
        error = "ALIGN could not read the prepared Guide or Dub. Set both clips again.";
        return false;
    }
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
    if (gL == 0 && gT == 0 && dL == 0 && dT == 0)
        return true;

    if (! vexmora::storage::padWithSilence (sessionGuideFile (session), gL, gT)
        || ! vexmora::storage::padWithSilence (sessionDubFile (session), dL, dT))
    {
        error = placeError;
        return false;
    }
    placement.windowSamples = window;
    placement.dubLeadSamples = dL;
    placement.dubSourceSamples = d.frames;
    placement.placed = true;
    log ("\nPadded Guide/Dub onto a shared Arrangement window (Guide lead " + juce::String (gL) + ", Dub lead " + juce::String (dL)
         + " samples).");
    return true;
}

bool AlignWorkflow::padDubsOntoSharedWindow (const bridge::LiveSession& session, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! session.hasGuide || ! session.hasDub)
        return true;
    const juce::String placeError ("ALIGN could not place the Dubs on the Arrangement timeline. Set the Guide and Dubs again.");

    struct Item
    {
        const bridge::LiveClip* clip;
        juce::File file;
        juce::int64 frames = 0, lead = 0, span = 0;
    };
    std::vector<Item> items { { &session.guide, sessionGuideFile (session) } };
    for (int n = 1; n <= session.dubCount(); ++n)
        items.push_back ({ n == 1 ? &session.dub : &session.extraDubs[(size_t) (n - 2)], sessionDubFileFor (session, n) });

    double r = 0.0;
    for (auto& item : items)
    {
        const auto info = readAudioFileInfo (item.file);
        if (! isValidInfo (info) || item.clip->lengthBeats <= 1e-9)
        {
            error = placeError;
            return false;
        }
        if (r == 0.0)
            r = info.sampleRate;
        item.frames = info.frames;
    }

    const auto& dub1 = items[1];
    const double s = secondsPerBeat ((double) items[0].frames / r, session.guide.lengthBeats,
                                     session.dub.stretched ? 0.0 : (double) dub1.frames / r,
                                     session.dub.stretched ? 0.0 : session.dub.lengthBeats);
    for (auto& item : items)
        item.span = spanSamples (*item.clip, r);
    if (s <= 0.0)
    {
        error = placeError;
        return false;
    }

    double earliest = items[0].clip->startBeats;
    for (const auto& item : items)
        earliest = juce::jmin (earliest, item.clip->startBeats);
    juce::int64 window = 0;
    for (auto& item : items)
    {
        item.lead = leadSamples (item.clip->startBeats, earliest, s, r);
        if (item.lead < 0 || item.span < 0)
        {
            error = placeError;
            return false;
        }
        window = juce::jmax (window, item.lead + juce::jmax (item.frames, item.span));
    }
    if (window > maxSharedWindowSamples)
    {
        error = placeError;
        return false;
    }
    // Each file is padded on its own thread; a failure of any fails the placement.
    std::atomic<bool> padded { true };
    runInParallel (items.size(), [&] (size_t i)
    {
        const auto& item = items[i];
        const auto trail = window - item.lead - item.frames;
        if ((item.lead != 0 || trail != 0) && ! vexmora::storage::padWithSilence (item.file, item.lead, trail))
            padded = false;
    });
    if (! padded)
    {
        error = placeError;
        return false;
    }

    placement.windowSamples = window;
    placement.dubLeadSamples = dub1.lead;
    placement.dubSourceSamples = dub1.frames;
    placement.dubSpanSamples = dub1.span;
    placement.extraDubs.clear();
    for (size_t i = 2; i < items.size(); ++i)
        placement.extraDubs.push_back ({ items[i].lead, items[i].frames, items[i].span });
    placement.placed = true;
    log ("\nPadded the Guide and " + juce::String (session.dubCount()) + " Dubs onto one Arrangement window (" + juce::String (window)
         + " samples).");
    return true;
}
