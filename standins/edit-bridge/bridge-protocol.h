#pragma once

// The EDIT Bridge's own reading of the shared region: offsets written down from the layout
// table, kept apart from the host's code so that a test comparing the two catches a drift.

#include <cstdint>
#include <cstring>
#include <string>

namespace vexmora::standins::bridge
{
struct Field
{
    const char* name;
    std::size_t offset;
    int width; // bytes
    char kind; // 'u' unsigned, 'i' signed, 'f' float64
};

// Header, host block and ring header: what the host writes and the Bridge reads.
inline constexpr Field hostFields[] = {
    { "magic", 0, 8, 'u' },
    { "layoutVersion", 8, 4, 'u' },
    { "ready", 12, 4, 'u' },
    { "hostSeq", 176, 4, 'u' },
    { "hostLayoutVersion", 180, 4, 'u' },
    { "sessionToken", 184, 8, 'u' },
    { "hostHeartbeat", 192, 8, 'u' },
    { "hostProcessId", 200, 4, 'u' },
    { "hostState", 204, 4, 'i' },
    { "readyFlagA", 208, 4, 'i' },
    { "readyFlagB", 212, 4, 'i' },
    { "renderedUntilSample", 216, 8, 'i' },
    { "leadFrames", 224, 4, 'i' },
    { "lastBlockMicros", 228, 4, 'i' },
    { "maxBlockMicros", 232, 4, 'i' },
    { "engaged", 236, 4, 'i' },
    { "clipStartSample", 240, 8, 'i' },
    { "clipLengthSamples", 248, 8, 'i' },
    { "hostStamp", 256, 4, 'u' },
    { "ringGeneration", 272, 4, 'u' },
    { "ringToken", 280, 8, 'u' },
    { "ringAnchorSample", 288, 8, 'i' },
    { "ringChannels", 296, 4, 'u' },
    { "ringSampleRate", 304, 8, 'f' },
    { "ringWritePosition", 312, 8, 'u' },
    { "ringWriteTarget", 320, 8, 'u' },
    { "ringResetting", 328, 4, 'u' },
};

// The Bridge block, in the order the Bridge writes it (bridgeSeq excluded).
inline constexpr Field bridgeFields[] = {
    { "bridgeState", 20, 4, 'i' },
    { "reserved24", 24, 8, 'u' },
    { "reserved32", 32, 8, 'u' },
    { "liveSampleRate", 40, 8, 'f' },
    { "blockSize", 48, 4, 'i' },
    { "playheadSample", 56, 8, 'i' },
    { "playing", 64, 4, 'i' },
    { "looping", 68, 4, 'i' },
    { "loopStartSample", 72, 8, 'i' },
    { "loopEndSample", 80, 8, 'i' },
    { "tempo", 88, 8, 'f' },
    { "timeSigNumerator", 96, 4, 'i' },
    { "timeSigDenominator", 100, 4, 'i' },
    { "transportGeneration", 104, 4, 'i' },
    { "anchorSample", 112, 8, 'i' },
    { "reserved120", 120, 4, 'i' },
    { "bridgeHeartbeat", 128, 8, 'i' },
    { "reserved136", 136, 4, 'i' },
    { "bridgeStamp", 140, 4, 'u' },
};

constexpr std::size_t regionBytes = 768360;
constexpr std::size_t bridgeSeqOffset = 16;
constexpr std::size_t ring0Offset = 360, ring1Offset = 384360;
constexpr std::uint64_t ringFrames = 96000;
constexpr std::size_t stressStopOffset = 144; // in the unused bytes: the stress reader's stop word

inline std::uint64_t loadRaw (const std::uint8_t* view, const Field& f, int order = __ATOMIC_RELAXED)
{
    if (f.width == 8)
        return __atomic_load_n (reinterpret_cast<const std::uint64_t*> (view + f.offset), order);
    return __atomic_load_n (reinterpret_cast<const std::uint32_t*> (view + f.offset), order);
}

inline void storeRaw (std::uint8_t* view, const Field& f, std::uint64_t value, int order = __ATOMIC_RELAXED)
{
    if (f.width == 8)
        __atomic_store_n (reinterpret_cast<std::uint64_t*> (view + f.offset), value, order);
    else
        __atomic_store_n (reinterpret_cast<std::uint32_t*> (view + f.offset), (std::uint32_t) value, order);
}

// The value the stress writer puts into field `index` for write number n (field 1, reserved24,
// carries the checksum of the others).
inline std::uint64_t stressValue (std::size_t index, std::uint64_t n)
{
    if (index == 0)
        return 3; // running, so the host's reader takes the block
    if (index == 6 || index == 7 || index == 15)
        return (n >> index) & 1; // flags the host keeps as booleans
    const auto value = (n * 0x9E3779B97F4A7C15ull) ^ (index * 0x632BE59BD9B4E019ull) ^ n;
    return bridgeFields[index].width == 4 ? (value & 0xffffffffull) : value;
}

// FNV-1a over the values of every field but the checksum, truncated to each field's width.
inline std::uint64_t stressChecksum (const std::uint64_t* values, std::size_t count)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i == 1)
            continue;
        for (int b = 0; b < 8; ++b)
        {
            hash ^= (values[i] >> (8 * b)) & 0xff;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// Writer side of the Bridge seqlock: odd counter, the fields (values in bridgeFields order),
// even counter; the last store releases the fields.
inline void writeBridgeBlock (std::uint8_t* view, const std::uint64_t* values)
{
    auto* seq = reinterpret_cast<std::uint32_t*> (view + bridgeSeqOffset);
    const auto count = __atomic_load_n (seq, __ATOMIC_RELAXED);
    const auto start = (count & 1u) != 0 ? count + 1 : count;
    __atomic_store_n (seq, start + 1, __ATOMIC_RELAXED);
    __atomic_thread_fence (__ATOMIC_RELEASE);
    for (std::size_t i = 0; i < sizeof (bridgeFields) / sizeof (bridgeFields[0]); ++i)
        storeRaw (view, bridgeFields[i], values[i]);
    __atomic_store_n (seq, start + 2, __ATOMIC_RELEASE);
}

// "/vxedit.v1" -> "Local\Vexmora.2F7678656469742E7631"
inline std::string regionNameFor (const std::string& stem)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string name = "Local\\Vexmora.";
    for (const char byte : stem)
    {
        const auto c = static_cast<unsigned char> (byte);
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return name;
}
} // namespace vexmora::standins::bridge
