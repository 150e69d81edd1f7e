#pragma once

#include "edit/edit-bridge-snapshot.h"
#include "platform/shared-memory-mapping.h"
#include "records/device-numbers.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vexmora::edit
{
// Byte offsets of the shared EDIT region (little-endian; the EDIT Bridge in Live reads the same).
namespace edit_region
{
constexpr std::size_t regionSize = 768360;
constexpr std::uint64_t magicValue = 0x5645584D45444954ull; // "VEXMEDIT", 'V' most significant
constexpr std::uint32_t layoutVersion = 3;
constexpr std::uint32_t compatibilityStamp = 0xF01C5FFFu;
constexpr int ringFrames = 96000;

// Header
constexpr std::size_t magic = 0, version = 8, ready = 12;
// Bridge block (the Bridge writes under bridgeSeq)
constexpr std::size_t bridgeSeq = 16, bridgeState = 20, bridgeReservedA = 24, bridgeReservedB = 32,
                      liveSampleRate = 40, blockSize = 48, playheadSample = 56, playing = 64, looping = 68,
                      loopStartSample = 72, loopEndSample = 80, tempo = 88, timeSigNumerator = 96,
                      timeSigDenominator = 100, transportGeneration = 104, anchorSample = 112,
                      bridgeReservedFlag = 120, bridgeHeartbeat = 128, bridgeReservedC = 136, bridgeStamp = 140;
// Host block (the host writes under hostSeq)
constexpr std::size_t hostSeq = 176, hostLayoutVersion = 180, sessionToken = 184, hostHeartbeat = 192,
                      hostProcessId = 200, hostState = 204, readyFlagA = 208, readyFlagB = 212,
                      renderedUntilSample = 216, leadFrames = 224, lastBlockMicros = 228, maxBlockMicros = 232,
                      engaged = 236, clipStartSample = 240, clipLengthSamples = 248, hostStamp = 256;
// Ring header and rings
constexpr std::size_t ringGeneration = 272, ringToken = 280, ringAnchorSample = 288, ringChannels = 296,
                      ringSampleRate = 304, ringWritePosition = 312, ringWriteTarget = 320, ringResetting = 328,
                      ringReservedA = 336, ringReservedB = 344, ring0 = 360, ring1 = 384360;

// The audio engine rates Live runs at: anything else from the Bridge is not Live's rate.
using records::liveSampleRateOf;
using records::liveSampleRates;

// Project sample positions from the Bridge are taken only within this bound (about eleven years
// at 192 kHz), so that their sums and differences with ring counts cannot overflow.
constexpr std::int64_t maxProjectSample = std::int64_t (1) << 46;

inline bool isProjectSample (std::int64_t sample) noexcept
{
    return sample >= -maxProjectSample && sample <= maxProjectSample;
}

// Every field of the region is accessed atomically (the peer is another process): relaxed for
// plain fields, with the orderings the seqlocks and rings need added where they are used.
template <typename T>
inline T load (const std::uint8_t* view, std::size_t offset, int order = __ATOMIC_RELAXED) noexcept
{
    static_assert (sizeof (T) == 4 || sizeof (T) == 8);
    using Raw = std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t>;
    const Raw raw = __atomic_load_n (reinterpret_cast<const Raw*> (view + offset), order);
    T value;
    std::memcpy (&value, &raw, sizeof (T));
    return value;
}

template <typename T>
inline void store (std::uint8_t* view, std::size_t offset, T value, int order = __ATOMIC_RELAXED) noexcept
{
    static_assert (sizeof (T) == 4 || sizeof (T) == 8);
    using Raw = std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t>;
    Raw raw;
    std::memcpy (&raw, &value, sizeof (T));
    __atomic_store_n (reinterpret_cast<Raw*> (view + offset), raw, order);
}
} // namespace edit_region

// The Bridge's transport as the editor may be told it: a tempo or time signature Live cannot
// have becomes 0 (unknown: the editor keeps what it had), positions are held to the bound.
inline EditBridgeSnapshot boundedTransport (EditBridgeSnapshot s) noexcept
{
    const auto bound = [] (std::int64_t sample) {
        return std::clamp (sample, -edit_region::maxProjectSample, edit_region::maxProjectSample);
    };
    s.playheadSample = bound (s.playheadSample);
    s.loopStartSample = bound (s.loopStartSample);
    s.loopEndSample = bound (s.loopEndSample);
    s.anchorSample = bound (s.anchorSample);
    if (! (s.tempo >= 20.0 && s.tempo <= 999.0))
        s.tempo = 0.0;
    if (s.timeSigNumerator < 1 || s.timeSigNumerator > 99)
        s.timeSigNumerator = 0;
    const auto d = s.timeSigDenominator;
    if (! (d == 1 || d == 2 || d == 4 || d == 8 || d == 16))
        s.timeSigDenominator = 0;
    return s;
}

// The host side of the shared EDIT region. Message thread: map, resetHeader (the renderer also
// resets the header, under its publish lock, after the region was shrunk and grown back). The
// renderer thread: the block, ring and publication functions (the region's own state is not
// touched by them). Reading the Bridge block is safe from any thread.
class EditSharedRegion
{
public:
    EditSharedRegion() = default;
    ~EditSharedRegion() = default;
    EditSharedRegion (const EditSharedRegion&) = delete;
    EditSharedRegion& operator= (const EditSharedRegion&) = delete;

    // What the renderer publishes in the host block.
    struct HostBlock
    {
        std::uint64_t sessionToken = 0;
        std::uint64_t hostHeartbeat = 0;
        std::int32_t hostState = 0;
        bool readyFlagA = false, readyFlagB = false, engaged = false;
        std::int64_t renderedUntilSample = 0;
        std::int32_t leadFrames = 0, lastBlockMicros = 0, maxBlockMicros = 0;
        std::int64_t clipStartSample = 0, clipLengthSamples = 0;
    };

    // Maps the region named after the stem; false with lastError() on failure.
    bool map (const juce::String& stem);
    void unmap() { mapping.close(); }
    // "Local\Vexmora." + the stem's bytes as upper-case hexadecimal; empty for an empty stem.
    static juce::String makeName (const juce::String& stem);

    void resetHeader (std::uint64_t token);

    std::uint8_t* view() const noexcept { return static_cast<std::uint8_t*> (mapping.data()); }
    // Times another process shrank the region under the view (its bytes then read as zero);
    // any thread.
    std::uint32_t repairs() const noexcept { return mapping.repairs(); }
    const juce::String& lastError() const noexcept { return error; }
    const juce::String& stem() const noexcept { return nameStem; }

    // One seqlock attempt on the Bridge block; false while the Bridge writes or when it changed
    // during the copy.
    static bool readBridgeOnce (const std::uint8_t* view, EditBridgeSnapshot& out) noexcept;
    // Up to `attempts` attempts in a row without pausing.
    static bool readBridge (const std::uint8_t* view, EditBridgeSnapshot& out, int attempts = 64) noexcept;
    // Seqlock writer of the host block.
    static void publishHostBlock (std::uint8_t* view, const HostBlock& block, std::uint32_t processId) noexcept;
    static void resetRings (std::uint8_t* view, std::int32_t generation, std::int64_t anchor, std::uint64_t token,
                            int channels, double sampleRate) noexcept;
    // Writes `frames` frames at ringWritePosition (channel 1 only when channels is 2).
    static void writeRingBlock (std::uint8_t* view, const float* const* channelData, int channels, int frames) noexcept;
    // Advances a Bridge counter left odd by one with a compare-exchange; false when it changed meanwhile.
    static bool forceBridgeCounter (std::uint8_t* view, std::uint32_t oddValue) noexcept;

private:
    platform::SharedMemoryMapping mapping;
    juce::String nameStem;
    juce::String error;
};
} // namespace vexmora::edit
