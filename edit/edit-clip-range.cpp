/*
 * Chooses separately for a clip's start and length between its beats and its sample count, and
 * gives both in samples at Live's rate.
 */
#include "edit/edit-clip-range.h"

#include "storage/audio-file-info.h"

#include <cmath>

namespace vexmora::edit
{
EditClipRange clipRangeAtLiveRate (std::int64_t startSamples, std::int64_t lengthSamples, double startBeats,
                                   double lengthBeats, double tempo, double fileRate, double liveRate)
{
    EditClipRange range { startSamples, lengthSamples };
    const bool converted = ! storage::sameSampleRate (fileRate, liveRate) && fileRate > 0.0 && liveRate > 0.0;
    const auto scaled = [&] (std::int64_t samples) { return (std::int64_t) std::llround ((double) samples * liveRate / fileRate); };
    // Beat 4 at 120 BPM and 48000 Hz is 60 / 120 * 4 * 48000 = 96000. A start at beat 0 is valid,
    // so the tempo alone decides here.
    if (tempo > 0.0)
        range.start = (std::int64_t) std::llround (60.0 / tempo * startBeats * liveRate);
    else if (converted)
        range.start = scaled (startSamples);
    if (lengthBeats > 0.0 && tempo > 0.0)
        range.length = (std::int64_t) std::llround (60.0 / tempo * lengthBeats * liveRate);
    else if (converted)
        range.length = scaled (lengthSamples);
    return range;
}
} // namespace vexmora::edit
