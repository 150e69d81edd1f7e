/*
 * Checks a clip's numbers group by group against DeviceNumberLimits and names the first group that
 * fails, so the order of the tests decides which words the caller gets.
 */
#include "records/device-numbers.h"

#include <cmath>

namespace vexmora::records
{
bool isDeviceNumberWithin (double value, double low, double high)
{
    // Both bounds count as inside; NaN would fail the comparisons anyway, but an infinity could
    // pass an infinite bound.
    return std::isfinite (value) && value >= low && value <= high;
}

juce::String unusableClipNumber (const LiveClip& clip)
{
    using L = DeviceNumberLimits;
    const auto within = isDeviceNumberWithin;
    if (! within (clip.startBeats, -L::maxBeats, L::maxBeats))
        return "position";
    if (! within (clip.lengthBeats, 0.0, L::maxBeats))
        return "length";
    // Markers, like the position, may be negative; lengths may not.
    if (! within (clip.startMarker, -L::maxBeats, L::maxBeats) || ! within (clip.endMarker, -L::maxBeats, L::maxBeats))
        return "start or end marker";
    if (! within (clip.spanSeconds, 0.0, L::maxSeconds))
        return "stretched length";
    if (! within (clip.sampleStart, 0.0, L::maxSamples) || ! within (clip.sampleEnd, 0.0, L::maxSamples))
        return "sample range";
    if (! within (clip.padLeadSamples, 0.0, L::maxSamples) || ! within (clip.padSourceSamples, 0.0, L::maxSamples)
        || ! within (clip.padWindowSamples, 0.0, L::maxSamples))
        return "padding";
    // 0, a clip's default rate, passes, and so does 44099, which liveSampleRateOf would turn into
    // 0.
    if (! within (clip.sampleRate, 0.0, L::maxSampleRate))
        return "sample rate";
    return {};
}
} // namespace vexmora::records
