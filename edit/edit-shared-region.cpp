/*
 * Host side of a shared memory region through which this process exchanges status and audio with
 * the Bridge in another process. No lock spans the two, so ordering rests on the stores: a status
 * block has a counter that is odd while it is written, and the rings have a resetting flag, a
 * generation and two write positions. A region is mapped, then given its header by resetHeader;
 * after that come status publications, Bridge reads and ring blocks, with resetRings between
 * transports. Nothing here serialises this process's own writers; the renderer's publishLock does
 * that for the host block.
 */
#include "edit/edit-shared-region.h"

namespace vexmora::edit
{
using namespace edit_region;

namespace
{
// The ring header's fields, each store released, between ringResetting = 1 and its end.
void storeRingHeader (std::uint8_t* v, std::int64_t anchor, std::uint64_t token, int channels, double sampleRate) noexcept
{
    // Generation drops to 0 first and stays there: resetRings stores the new one afterwards,
    // resetHeader leaves it at 0. The samples themselves are not cleared; only the positions
    // return to 0.
    constexpr int rel = __ATOMIC_RELEASE;
    store<std::uint32_t> (v, ringGeneration, 0, rel);
    store<std::uint64_t> (v, ringWritePosition, 0, rel);
    store<std::uint64_t> (v, ringWriteTarget, 0, rel);
    store<std::int64_t> (v, ringAnchorSample, anchor, rel);
    store<std::uint64_t> (v, ringToken, token, rel);
    store<std::uint32_t> (v, ringChannels, (std::uint32_t) channels, rel);
    store<double> (v, ringSampleRate, sampleRate, rel);
}
} // namespace

// Spells the stem's UTF-8 bytes as hex, so a backslash or other special character in it cannot
// alter the object name: "aB" ends as "6142". An empty stem gives an empty name, which map reports
// as an error.
juce::String EditSharedRegion::makeName (const juce::String& stem)
{
    if (stem.isEmpty())
        return {};
    static constexpr char digits[] = "0123456789ABCDEF";
    juce::String name ("Local\\Vexmora.");
    const auto* bytes = stem.toRawUTF8();
    for (auto i = 0; bytes[i] != 0; ++i)
    {
        // Unsigned before the shift: where char is signed, a byte such as 0xC3 would be negative
        // and index before the table.
        const auto byte = (std::uint8_t) bytes[i];
        name << digits[byte >> 4] << digits[byte & 0x0f];
    }
    return name;
}

bool EditSharedRegion::map (const juce::String& stem)
{
    error = {};
    nameStem = stem;
    const auto name = makeName (stem);
    if (name.isEmpty())
    {
        // An earlier mapping is dropped too, so a failed call doesn't leave the region of the
        // previous stem open under the new one.
        mapping.close();
        error = "invalid shared region name";
        return false;
    }
    return mapping.createOrOpen (name, regionSize, error);
}

void EditSharedRegion::resetHeader (std::uint64_t token)
{
    auto* v = view();
    if (v == nullptr)
        return;
    // Each store is released so the Bridge sees them in this order.
    constexpr int rel = __ATOMIC_RELEASE;
    // Ready falls before anything else changes and rises last, after version and magic, so a
    // reader that acquires ready as 1 also sees the finished header.
    store<std::uint32_t> (v, ready, 0, rel);
    store<std::uint32_t> (v, ringResetting, 1, rel);
    storeRingHeader (v, 0, token, 0, 0.0);
    store<std::uint64_t> (v, ringReservedA, 0, rel);
    store<std::uint64_t> (v, ringReservedB, 0, rel);
    store<std::uint32_t> (v, ringResetting, 0, rel);
    // Back to an even value: an odd counter left by a write that never ended would make
    // readBridgeOnce refuse every read.
    store<std::uint32_t> (v, bridgeSeq, 0, rel);
    store<std::uint32_t> (v, hostSeq, 0, rel);
    store<std::uint32_t> (v, hostLayoutVersion, layoutVersion, rel);
    store<std::uint64_t> (v, sessionToken, token, rel);
    store<std::uint64_t> (v, hostHeartbeat, 0, rel);
    store<std::uint32_t> (v, hostProcessId, 0, rel);
    for (auto offset : { hostState, readyFlagA, readyFlagB })
        store<std::int32_t> (v, offset, 0, rel);
    store<std::int64_t> (v, renderedUntilSample, 0, rel);
    for (auto offset : { leadFrames, lastBlockMicros, maxBlockMicros, engaged })
        store<std::int32_t> (v, offset, 0, rel);
    store<std::int64_t> (v, clipStartSample, 0, rel);
    store<std::int64_t> (v, clipLengthSamples, 0, rel);
    store<std::uint32_t> (v, version, layoutVersion, rel);
    store<std::uint64_t> (v, magic, magicValue, rel);
    store<std::uint32_t> (v, ready, 1, rel);
}

// Takes one copy and keeps it only if the counter was even and did not move meanwhile. Starting at
// 6, a write that begins during the copy makes it 7, then 8, and either one rejects the copy. On
// failure the caller's snapshot is untouched.
bool EditSharedRegion::readBridgeOnce (const std::uint8_t* v, EditBridgeSnapshot& out) noexcept
{
    const auto first = load<std::uint32_t> (v, bridgeSeq, __ATOMIC_ACQUIRE);
    if ((first & 1u) != 0)
        return false;
    EditBridgeSnapshot copy;
    copy.state = load<std::int32_t> (v, bridgeState);
    copy.reservedA = load<std::uint64_t> (v, bridgeReservedA);
    copy.reservedB = load<std::uint64_t> (v, bridgeReservedB);
    copy.liveSampleRate = load<double> (v, liveSampleRate);
    copy.blockSize = load<std::int32_t> (v, blockSize);
    copy.playheadSample = load<std::int64_t> (v, playheadSample);
    copy.playing = load<std::int32_t> (v, playing) != 0;
    copy.looping = load<std::int32_t> (v, looping) != 0;
    copy.loopStartSample = load<std::int64_t> (v, loopStartSample);
    copy.loopEndSample = load<std::int64_t> (v, loopEndSample);
    copy.tempo = load<double> (v, tempo);
    copy.timeSigNumerator = load<std::int32_t> (v, timeSigNumerator);
    copy.timeSigDenominator = load<std::int32_t> (v, timeSigDenominator);
    copy.transportGeneration = load<std::int32_t> (v, transportGeneration);
    copy.anchorSample = load<std::int64_t> (v, anchorSample);
    copy.reservedFlag = load<std::int32_t> (v, bridgeReservedFlag) != 0;
    copy.heartbeat = load<std::int64_t> (v, bridgeHeartbeat);
    copy.reservedC = load<std::int32_t> (v, bridgeReservedC);
    copy.stamp = load<std::uint32_t> (v, bridgeStamp);
    // The copy must be complete before the counter is checked again.
    __atomic_thread_fence (__ATOMIC_ACQUIRE);
    if (load<std::uint32_t> (v, bridgeSeq) != first)
        return false;
    out = copy;
    return true;
}

// Retries at once, without waiting, so the call stays bounded on the renderer thread even if the
// counter is stuck at odd.
bool EditSharedRegion::readBridge (const std::uint8_t* v, EditBridgeSnapshot& out, int attempts) noexcept
{
    if (v == nullptr)
        return false;
    for (int i = 0; i < attempts; ++i)
        if (readBridgeOnce (v, out))
            return true;
    return false;
}

// The counter goes from, say, 4 to 5 before the fields and to 6 after them. Calls must not overlap
// each other or resetHeader: two writers would start from the same count and mark a mixed block as
// complete.
void EditSharedRegion::publishHostBlock (std::uint8_t* v, const HostBlock& b, std::uint32_t processId) noexcept
{
    const auto count = load<std::uint32_t> (v, hostSeq);
    store<std::uint32_t> (v, hostSeq, count + 1);
    // The odd counter must be visible before any field changes.
    __atomic_thread_fence (__ATOMIC_RELEASE);
    store<std::uint32_t> (v, hostLayoutVersion, layoutVersion);
    store<std::uint64_t> (v, sessionToken, b.sessionToken);
    store<std::uint64_t> (v, hostHeartbeat, b.hostHeartbeat);
    store<std::uint32_t> (v, hostProcessId, processId);
    store<std::int32_t> (v, hostState, b.hostState);
    store<std::int32_t> (v, readyFlagA, b.readyFlagA ? 1 : 0);
    store<std::int32_t> (v, readyFlagB, b.readyFlagB ? 1 : 0);
    store<std::int64_t> (v, renderedUntilSample, b.renderedUntilSample);
    store<std::int32_t> (v, leadFrames, b.leadFrames);
    store<std::int32_t> (v, lastBlockMicros, b.lastBlockMicros);
    store<std::int32_t> (v, maxBlockMicros, b.maxBlockMicros);
    store<std::int32_t> (v, engaged, b.engaged ? 1 : 0);
    store<std::int64_t> (v, clipStartSample, b.clipStartSample);
    store<std::int64_t> (v, clipLengthSamples, b.clipLengthSamples);
    store<std::uint32_t> (v, hostStamp, compatibilityStamp);
    // Released, so whoever acquires the even value also sees the fields stored before it.
    store<std::uint32_t> (v, hostSeq, count + 2, __ATOMIC_RELEASE);
}

void EditSharedRegion::resetRings (std::uint8_t* v, std::int32_t generation, std::int64_t anchor, std::uint64_t token,
                                   int channels, double sampleRate) noexcept
{
    constexpr int rel = __ATOMIC_RELEASE;
    store<std::uint32_t> (v, ringResetting, 1, rel);
    storeRingHeader (v, anchor, token, channels, sampleRate);
    // Stored after the anchor, token, channels and rate, so a reader that acquires this generation
    // never pairs it with the previous transport's anchor.
    store<std::uint32_t> (v, ringGeneration, (std::uint32_t) generation, rel);
    store<std::uint32_t> (v, ringResetting, 0, rel);
}

void EditSharedRegion::writeRingBlock (std::uint8_t* v, const float* const* channelData, int channels, int frames) noexcept
{
    const auto position = load<std::uint64_t> (v, ringWritePosition);
    // While the block is written, target runs ahead of position. From position 5120 with 512
    // frames it is 5632, and frames before 5632 - ringFrames can no longer be relied on.
    store<std::uint64_t> (v, ringWriteTarget, position + (std::uint64_t) frames);
    // A reader that sees any new sample also sees the target that marks it as being overwritten.
    __atomic_thread_fence (__ATOMIC_RELEASE);
    // With one channel, ring1 keeps its old samples; the ring header's channel count tells how
    // many rings are in use.
    for (int k = 0; k < juce::jmin (channels, 2); ++k)
    {
        const auto ring = k == 0 ? ring0 : ring1;
        // Position counts frames since the last reset and is not wrapped; only the index is.
        // Starting 200 frames before the ring's end, a block of 512 puts 200 there and 312 from
        // index 0.
        auto index = (std::size_t) (position % (std::uint64_t) ringFrames);
        for (int i = 0; i < frames; ++i)
        {
            store<float> (v, ring + index * sizeof (float), channelData[k][i]);
            if (++index == (std::size_t) ringFrames)
                index = 0;
        }
    }
    // Moves only once the samples are in place, and released, so a reader that acquires it can
    // read every frame up to it.
    store<std::uint64_t> (v, ringWritePosition, position + (std::uint64_t) frames, __ATOMIC_RELEASE);
}

// Makes a stuck odd counter even, such as 7 to 8, so reads can succeed again. The exchange happens
// only if the counter still holds oddValue; if the Bridge has moved it meanwhile, its value stays
// and the result is false.
bool EditSharedRegion::forceBridgeCounter (std::uint8_t* v, std::uint32_t oddValue) noexcept
{
    auto expected = oddValue;
    return __atomic_compare_exchange_n (reinterpret_cast<std::uint32_t*> (v + bridgeSeq), &expected, oddValue + 1,
                                        false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}
} // namespace vexmora::edit
