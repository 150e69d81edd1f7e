/*
 * Turns clip positions in beats, seconds and frames into sample counts on one common window.
 * planSharedWindow runs the steps in order: a seconds-per-beat value from the first two clips, the
 * earliest start, then a lead and a stretched span per clip, with the window growing to the
 * furthest end. The helpers keep no state. They return 0 where nothing is needed or the input is
 * unusable, and leadSamples and stretchedSpanSamples return -1 to stop a placement that would be
 * too long.
 */
#include "alignflow/shared-timeline.h"

#include <cmath>

namespace vexmora::alignflow
{
double secondsPerBeat (double secondsA, double beatsA, double secondsB, double beatsB)
{
    double seconds = 0.0, beats = 0.0;
    // Sums first and divides once, so the longer clip weighs more: 4 s over 8 beats and 3 s over 4
    // beats give 7 / 12 = 0.583, not the plain mean 0.625.
    if (beatsA > 1e-9 && secondsA > 0.0)
    {
        seconds += secondsA;
        beats += beatsA;
    }
    if (beatsB > 1e-9 && secondsB > 0.0)
    {
        seconds += secondsB;
        beats += beatsB;
    }
    return beats <= 1e-9 ? 0.0 : seconds / beats;
}

juce::int64 leadSamples (double startBeats, double earliestBeats, double spb, double sampleRate)
{
    if (spb <= 0.0 || sampleRate <= 0.0)
        return 0;
    const double samples = (startBeats - earliestBeats) * spb * sampleRate;
    if (! std::isfinite (samples) || samples > (double) maxSharedWindowSamples)
        return -1;
    const auto x = (juce::int64) std::llrint (samples);
    return x > 0 ? x : 0;
}

ClipPadding clipPaddingSamples (double lengthBeats, double startMarkerBeats, bool warped, bool stretched, double tempo,
                                double sampleRate, juce::int64 fileSamples)
{
    if (! warped || stretched || lengthBeats <= 0.0 || tempo <= 0.0 || sampleRate <= 0.0 || fileSamples <= 0)
        return {};
    const double perBeat = 60.0 / tempo * sampleRate;
    const double clipSamples = perBeat * lengthBeats;
    if (! std::isfinite (clipSamples) || clipSamples > (double) maxSharedWindowSamples)
        return {};
    const juce::int64 missing = (juce::int64) std::llrint (clipSamples) - fileSamples;
    // At tempo 120 and 48000 Hz a beat is 24000 samples, so a gap of up to 1200 is ignored. A
    // 4-beat clip (96000) with a file of 90000 is 6000 short and goes on.
    if (perBeat * 0.05 >= (double) missing)
        return {};
    const double before = juce::jmax (-startMarkerBeats, 0.0) * perBeat;
    // A start marker of -0.125 beats puts 3000 of those 6000 ahead and 3000 behind. Comparing as
    // doubles first keeps a huge value away from llrint.
    const juce::int64 lead = before >= (double) missing ? missing : juce::jlimit ((juce::int64) 0, missing, (juce::int64) std::llrint (before));
    return { lead, missing - lead };
}

juce::int64 stretchedSpanSamples (bool stretched, double spanSeconds, double rate)
{
    if (! stretched || spanSeconds <= 0.0 || rate <= 0.0)
        return 0;
    const double samples = spanSeconds * rate;
    if (! std::isfinite (samples) || samples > (double) maxSharedWindowSamples)
        return -1;
    return (juce::int64) std::llrint (samples);
}

bool planSharedWindow (const std::vector<SharedWindowClip>& clips, double r, SharedWindowPlan& plan)
{
    plan = {};
    if (clips.size() < 2 || ! (r > 0.0))
        return false;
    for (const auto& clip : clips)
        if (clip.frames <= 0 || clip.lengthBeats <= 1e-9)
            return false;

    // A stretched Dub 1 follows the Guide's tempo rather than lending its own.
    const auto& guide = clips[0];
    const auto& dub1 = clips[1];
    const double s = secondsPerBeat ((double) guide.frames / r, guide.lengthBeats, dub1.stretched ? 0.0 : (double) dub1.frames / r,
                                     dub1.stretched ? 0.0 : dub1.lengthBeats);
    if (s <= 0.0)
        return false;

    double earliest = guide.startBeats;
    for (const auto& clip : clips)
        earliest = juce::jmin (earliest, clip.startBeats);
    for (const auto& clip : clips)
    {
        const auto lead = leadSamples (clip.startBeats, earliest, s, r);
        const auto span = stretchedSpanSamples (clip.stretched, clip.spanSeconds, r);
        if (lead < 0 || span < 0)
            return false;
        plan.leads.push_back (lead);
        plan.spans.push_back (span);
        plan.frames.push_back (clip.frames);
        // The window covers lead + frames of each clip, so trailOf is not negative once the plan
        // is complete. Lead 48000, 100000 frames and a span of 120000 need 168000, which leaves a
        // trail of 20000.
        plan.window = juce::jmax (plan.window, lead + juce::jmax (clip.frames, span));
    }
    if (plan.window > maxSharedWindowSamples)
        return false;
    plan.placed = true;
    return true;
}
} // namespace vexmora::alignflow
