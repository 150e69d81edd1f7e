#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Where the working files of the current ALIGN session sit on one shared window of the
// Arrangement, and the arithmetic that places them. Samples are at the Guide working file's
// rate; every conversion to samples rounds to the nearest, halves to even (llrint). Plain
// values and functions: any thread (the workflow keeps its placement on the message thread).

namespace vexmora::alignflow
{
struct SharedWindowPlacement
{
    struct ExtraDub
    {
        juce::int64 leadSamples = 0;
        juce::int64 sourceSamples = 0;
        juce::int64 spanSamples = 0;
    };

    juce::int64 windowSamples = 0;
    juce::int64 dubLeadSamples = 0;   // silence ahead of Dub 1 in its file
    juce::int64 dubSourceSamples = 0; // Dub 1's own audio
    juce::int64 dubSpanSamples = 0;   // a stretched Dub 1's span; 0 when not stretched
    bool placed = false;
    std::vector<ExtraDub> extraDubs; // Dub 2 first

    // A role cleared or the Live session reset: the numbers go, the list stays (no reader uses
    // it while not placed).
    void forgetNumbers()
    {
        windowSamples = dubLeadSamples = dubSourceSamples = dubSpanSamples = 0;
        placed = false;
    }
};

struct ClipPadding
{
    juce::int64 leadSamples = 0;
    juce::int64 trailSamples = 0;
};

// Longest shared window, in frames, that a working file may be padded to.
constexpr juce::int64 maxSharedWindowSamples = 2147483647;

// Weighted seconds per beat of two clips; a part with no beats or no seconds is left out; 0
// when nothing is left.
double secondsPerBeat (double secondsA, double beatsA, double secondsB, double beatsB);

// Silence ahead of a clip that starts `start` beats into the window that begins at `earliest`;
// 0 for a clip at or before the earliest start, for unusable rates, and -1 when the result
// would not fit a working file.
juce::int64 leadSamples (double startBeats, double earliestBeats, double secondsPerBeat, double sampleRate);

// Silence a warped clip needs around a file that is shorter than the clip (more than 5 % of a
// beat short); 0 and 0 otherwise.
ClipPadding clipPaddingSamples (double lengthBeats, double startMarkerBeats, bool warped, bool stretched, double tempo,
                                double sampleRate, juce::int64 fileSamples);

// A stretched clip's span in samples; 0 when it is not stretched, -1 when it would not fit.
juce::int64 stretchedSpanSamples (bool stretched, double spanSeconds, double sampleRate);

// One clip of a shared window of several Dubs: where it starts, its length in beats, and the
// frames of its working file before the window's silence.
struct SharedWindowClip
{
    double startBeats = 0.0, lengthBeats = 0.0, spanSeconds = 0.0;
    bool stretched = false;
    juce::int64 frames = 0;
};

// Where each clip of a window of several Dubs sits: the window's length, and for each clip its
// silence ahead, its frames and its stretched span.
struct SharedWindowPlan
{
    juce::int64 window = 0;
    std::vector<juce::int64> leads, frames, spans;
    bool placed = false;

    juce::int64 trailOf (size_t i) const { return window - leads[i] - frames[i]; }
};

// The Guide first, then Dub 1, then the other Dubs, all at the Guide's rate. False when they
// cannot share a window (a clip without beats or frames, no tempo to be had, a window too long).
bool planSharedWindow (const std::vector<SharedWindowClip>& clips, double sampleRate, SharedWindowPlan& plan);
} // namespace vexmora::alignflow
