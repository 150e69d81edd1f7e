/*
 * Matches two clips by id first, then by track and start.
 */
#include "workflow/same-clip.h"

#include <cmath>

namespace vexmora::workflow
{
bool startsAtTheSamePlace (double a, double b)
{
    constexpr double roundingSlack = 1e-9;
    return std::isfinite (a) && std::isfinite (b) && std::abs (a - b) <= sameClipStartBeats + roundingSlack;
}

bool isSameLiveClip (const ClipPlace& a, const ClipPlace& b)
{
    // Differing ids do not settle it: on track 2, starts 8.0 and 8.03 still match.
    if (a.clipId.isNotEmpty() && a.clipId == b.clipId)
        return true;
    return a.trackIndex >= 0 && a.trackIndex == b.trackIndex && startsAtTheSamePlace (a.startBeats, b.startBeats);
}
} // namespace vexmora::workflow
