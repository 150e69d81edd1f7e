#pragma once

#include <cstdint>

namespace vexmora::edit
{
// The last consistent copy of the Bridge block of the shared EDIT region (edit-shared-region.h).
// A plain value: any thread.
struct EditBridgeSnapshot
{
    std::int32_t state = 0;
    std::uint64_t reservedA = 0, reservedB = 0;
    double liveSampleRate = 0.0;
    std::int32_t blockSize = 0;
    std::int64_t playheadSample = 0;
    bool playing = false, looping = false;
    std::int64_t loopStartSample = 0, loopEndSample = 0;
    double tempo = 0.0;
    std::int32_t timeSigNumerator = 0, timeSigDenominator = 0;
    std::int32_t transportGeneration = 0;
    std::int64_t anchorSample = 0;
    bool reservedFlag = false;
    std::int64_t heartbeat = 0;
    std::int32_t reservedC = 0;
    std::uint32_t stamp = 0;
};
} // namespace vexmora::edit
