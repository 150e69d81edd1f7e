#include "alignflow/capture-timing.h"

#include "core/json-file.h"

#include <cmath>

namespace vexmora::alignflow
{
CaptureTiming loadCaptureTiming (const juce::File& storageRoot)
{
    CaptureTiming timing;
    // A hand-written tuning file of four numbers; anything else keeps the defaults.
    const auto parsed = core::json::readJsonFile (storageRoot.getChildFile ("capture-timing.json"), 65536).value;
    if (! parsed.isObject())
        return timing;
    const std::pair<const char*, int*> keys[] = { { "editorPaintMs", &timing.editorPaintMs },
                                                  { "selectionMs", &timing.selectionMs },
                                                  { "settleMs", &timing.settleMs },
                                                  { "betweenLanesMs", &timing.betweenLanesMs } };
    for (const auto& [key, member] : keys)
    {
        const auto v = parsed.getProperty (key, {});
        if (v.isInt() || v.isInt64() || v.isDouble())
        {
            const double d = (double) v;
            // Clamped as a double first: a huge number does not overflow the int.
            *member = (int) juce::jlimit (50.0, 5000.0, std::isfinite (d) ? std::trunc (d) : 50.0);
            timing.fromFile = true;
        }
    }
    return timing;
}
} // namespace vexmora::alignflow
