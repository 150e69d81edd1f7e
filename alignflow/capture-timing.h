#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::alignflow
{
// The four Capture delays, read from capture-timing.json below the storage root.
struct CaptureTiming
{
    int editorPaintMs = 400;
    int selectionMs = 100;
    int settleMs = 400;
    int betweenLanesMs = 400;
    bool fromFile = false;
};
CaptureTiming loadCaptureTiming (const juce::File& storageRoot);
} // namespace vexmora::alignflow
