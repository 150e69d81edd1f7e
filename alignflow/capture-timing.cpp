/*
 * Reads the four Capture delays from an optional JSON file, where each key that is absent or not a
 * number leaves its own default standing.
 */
#include "alignflow/capture-timing.h"

#include "core/json-file.h"

#include <cmath>

namespace vexmora::alignflow
{
CaptureTiming loadCaptureTiming (const juce::File& storageRoot, const core::json::StateFileLog& log)
{
    CaptureTiming timing;
    // A hand-written tuning file of four numbers; anything else keeps the defaults.
    const auto file = storageRoot.getChildFile ("capture-timing.json");
    const auto read = core::json::readJsonFile (file, 65536);
    const auto& parsed = read.value;
    if (! parsed.isObject())
    {
        // A missing file is the normal case and stays silent; one that is there but unusable is
        // logged.
        if (read.outcome != core::json::JsonFile::Outcome::missing)
            core::json::logSetAside (log, file, read.problem.isNotEmpty() ? read.problem : "is not a JSON object",
                                     "the Capture keeps its usual delays");
        return timing;
    }
    // Each key carries a pointer to its field, so a new delay needs one more pair here.
    const std::pair<const char*, int*> keys[] = { { "editorPaintMs", &timing.editorPaintMs },
                                                  { "selectionMs", &timing.selectionMs },
                                                  { "settleMs", &timing.settleMs },
                                                  { "betweenLanesMs", &timing.betweenLanesMs } };
    for (const auto& [key, member] : keys)
    {
        const auto v = parsed.getProperty (key, {});
        if (v.isInt() || v.isInt64() || v.isDouble())
        {
            // Fractions are cut off and the result held within 50 to 5000: 120.7 gives 120, 20
            // gives 50, 99999 gives 5000, and a value that is not finite gives 50.
            const double d = (double) v;
            // Clamped as a double first: a huge number does not overflow the int.
            *member = (int) juce::jlimit (50.0, 5000.0, std::isfinite (d) ? std::trunc (d) : 50.0);
            timing.fromFile = true;
        }
    }
    return timing;
}
} // namespace vexmora::alignflow
