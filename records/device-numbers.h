#pragma once

#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

namespace vexmora::records
{
// Limits on the numbers the device reports; anything outside them is refused before any file is
// touched, by ALIGN and EDIT alike. Plain functions of their arguments: any thread.
struct DeviceNumberLimits
{
    static constexpr double maxBeats = 1.0e6;           // positions, lengths and markers
    static constexpr double maxSeconds = 24.0 * 3600.0; // a stretched clip's span
    static constexpr double maxTempo = 999.0;
    // EDIT turns beats into samples: from 1 BPM on, the largest position stays far inside an int64.
    static constexpr double minTempo = 1.0;
    static constexpr double maxSampleRate = 768000.0;
    static constexpr double maxSamples = 2147483647.0; // sample ranges and the device's padding
};

// The audio engine rates Live runs at. Any other rate is not Live's, whoever reports it.
inline constexpr double liveSampleRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// The Live rate the value stands for (within half a hertz), or 0 when it is none of them.
inline double liveSampleRateOf (double rate) noexcept
{
    for (const auto live : liveSampleRates)
        if (rate > live - 0.5 && rate < live + 0.5)
            return live;
    return 0.0;
}

// The value is finite and within [low, high].
bool isDeviceNumberWithin (double value, double low, double high);

// The first number of one clip that cannot be used, as a few words for a sentence ("position",
// "sample range"); empty when all can.
juce::String unusableClipNumber (const LiveClip& clip);
} // namespace vexmora::records
