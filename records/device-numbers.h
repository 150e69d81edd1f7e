#pragma once

#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

// Limits on the numbers the device reports; anything outside them is refused before any file is
// touched, by ALIGN and EDIT alike. Plain functions of their arguments: any thread.
struct DeviceNumberLimits
{
    static constexpr double maxBeats = 1.0e6;          // positions, lengths and markers
    static constexpr double maxSeconds = 24.0 * 3600.0; // a stretched clip's span
    static constexpr double maxTempo = 999.0;
    // EDIT turns beats into samples: from 1 BPM on, the largest position stays far inside an int64.
    static constexpr double minTempo = 1.0;
    static constexpr double maxSampleRate = 768000.0;
    static constexpr double maxSamples = 2147483647.0; // sample ranges and the device's padding
};

// The value is finite and within [low, high].
bool isDeviceNumberWithin (double value, double low, double high);

// The first number of one clip that cannot be used, as a few words for a sentence ("position",
// "sample range"); empty when all can.
juce::String unusableClipNumber (const bridge::LiveClip& clip);
