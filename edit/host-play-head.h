#pragma once

// The transport an EDIT session's editor sees: Live's, mirrored, or the renderer's while it
// renders. The host controllers are arahost's.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vexmora::edit::edit_ara
{
// The transport the hosted editor sees. Any thread reads it (the plug-in asks from its own
// threads and from the renderer thread inside a render); the host writes its atomics.
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    // The mirrored musical values the play head reports; atomics because the plug-in reads them
    // from its own threads while the message thread updates them.
    struct MirroredMusic
    {
        std::atomic<double> tempo { 120.0 };
        std::atomic<int> numerator { 4 }, denominator { 4 };
    };

    HostPlayHead (double sampleRate, const MirroredMusic& music);

    juce::Optional<PositionInfo> getPosition() const override;
    bool canControlTransport() override { return false; }
    void transportPlay (bool) override {}
    void transportRecord (bool) override {}
    void transportRewind() override {}

    const double sampleRate;
    std::atomic<std::int64_t> position { 0 }, loopStart { 0 }, loopEnd { 0 };
    std::atomic<bool> renderPlaying { false }, livePlaying { false }, followLive { false }, rendering { false },
        looping { false };
    std::atomic<bool> positionRequested { false }, cycleRequested { false }, loopRequested { false },
        transportChanged { false };

private:
    const MirroredMusic& music;
};
} // namespace vexmora::edit::edit_ara
