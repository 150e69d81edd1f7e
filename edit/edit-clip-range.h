#pragma once

#include <cstdint>

namespace vexmora::edit
{
// The edited clip's range in project samples at Live's rate.
struct EditClipRange
{
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// From the clip's beats when the tempo is known; otherwise the given sample counts, both scaled
// from the prepared file's rate to Live's when the two differ (scaling only the start would
// leave a converted clip short by the rates' ratio).
EditClipRange clipRangeAtLiveRate (std::int64_t startSamples, std::int64_t lengthSamples, double startBeats,
                                   double lengthBeats, double tempo, double fileRate, double liveRate);
} // namespace vexmora::edit
