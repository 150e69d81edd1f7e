#pragma once

#include "core/json-file.h"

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
// A file there that cannot be used is named in log.
CaptureTiming loadCaptureTiming (const juce::File& storageRoot, const core::json::StateFileLog& log = {});
} // namespace vexmora::alignflow
