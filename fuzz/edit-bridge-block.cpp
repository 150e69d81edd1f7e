// The Bridge block of the shared EDIT region, which the EDIT Bridge in Live (another process)
// writes: a run of blocks as one session's watch and play head see them. Each step of the input
// is two bytes of milliseconds since the step before, then the block's bytes.

#include "fuzz-target.h"
#include "edit/edit-bridge-watch.h"
#include "edit/edit-shared-region.h"
#include "edit/host-play-head.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace vexmora;
    // The watch runs on the message thread: the fuzzer's thread is made it.
    static auto* messages = juce::MessageManager::getInstance();
    (void) messages;

    constexpr std::size_t blockBytes = edit::edit_region::bridgeStamp + 4 - edit::edit_region::bridgeSeq;
    constexpr std::size_t stepBytes = 2 + blockBytes;
    static std::vector<std::uint8_t> region (edit::edit_region::regionSize);
    std::fill (region.begin(), region.end(), std::uint8_t (0));

    int dryCalls = 0, engageCalls = 0;
    edit::EditBridgeWatch watch ({ [&] { ++dryCalls; }, [&] { ++engageCalls; }, [] (const edit::EditStatus&) {} });
    edit::edit_ara::HostPlayHead::MirroredMusic music;
    edit::edit_ara::HostPlayHead playHead (48000.0, music);
    playHead.followLive = true;

    std::int64_t now = 1000;
    watch.sessionStarted (now);
    for (std::size_t at = 0; at + stepBytes <= size; at += stepBytes)
    {
        now += data[at] | (data[at + 1] << 8);
        std::memcpy (region.data() + edit::edit_region::bridgeSeq, data + at + 2, blockBytes);
        edit::EditBridgeSnapshot snapshot;
        if (! edit::EditSharedRegion::readBridge (region.data(), snapshot, 2))
            continue;
        watch.poll (snapshot, now);

        // As the session mirrors Live's transport for the editor.
        const auto bridge = edit::boundedTransport (snapshot);
        if (bridge.tempo > 0.0)
            music.tempo = bridge.tempo;
        if (bridge.timeSigNumerator > 0)
            music.numerator = bridge.timeSigNumerator;
        if (bridge.timeSigDenominator > 0)
            music.denominator = bridge.timeSigDenominator;
        playHead.livePlaying = bridge.playing && watch.bridgeAlive();
        playHead.looping = bridge.looping;
        playHead.position = bridge.playheadSample;
        playHead.loopStart = bridge.loopStartSample;
        playHead.loopEnd = bridge.loopEndSample;
        const auto position = playHead.getPosition();
        // Whatever the Bridge wrote, the editor is told finite musical positions.
        if (! position.hasValue() || ! std::isfinite (position->getPpqPosition().orFallback (0.0))
            || ! std::isfinite (position->getBpm().orFallback (0.0)))
            std::abort();
    }
    watch.sessionEnded();
    return 0;
}
