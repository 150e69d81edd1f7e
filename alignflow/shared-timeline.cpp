#include "alignflow/shared-timeline.h"

#include <cmath>

double secondsPerBeat (double secondsA, double beatsA, double secondsB, double beatsB)
{
    double seconds = 0.0, beats = 0.0;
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
    if (perBeat * 0.05 >= (double) missing)
        return {};
    const double before = juce::jmax (-startMarkerBeats, 0.0) * perBeat;
    const juce::int64 lead = before >= (double) missing ? missing : juce::jlimit ((juce::int64) 0, missing, (juce::int64) std::llrint (before));
    return { lead, missing - lead };
}
