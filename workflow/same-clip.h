#pragma once

#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

// Whether two clips Live reported are one clip. ALIGN asks it of its own Guide and Dubs (a clip
// set twice), ALIGN and EDIT of each other's clips (a clip is never in both), and a warped
// preparation of the clip it locked: one answer, one tolerance. Plain functions: any thread.

namespace vexmora::workflow
{
// Where a clip lies in the Arrangement, as the device reports it.
struct ClipPlace
{
    int trackIndex = -1; // -1: not known
    juce::String clipId; // empty: not known
    double startBeats = 0.0;
};

// Starts at most this far apart are one place (0.05 itself counts). Beat positions from the
// device get a little slack more, so 16.05 - 16 counts as 0.05 although the doubles differ by a
// little more.
constexpr double sameClipStartBeats = 0.05;

// The two starts lie within sameClipStartBeats of each other (both finite).
bool startsAtTheSamePlace (double a, double b);

// The same non-empty clip id, or the same known track with starts at the same place.
bool isSameLiveClip (const ClipPlace& a, const ClipPlace& b);

inline ClipPlace placeOf (const records::LiveClip& clip) { return { clip.trackIndex, clip.clipId, clip.startBeats }; }
} // namespace vexmora::workflow
