#pragma once

#include "edit/edit-shared-region.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace vexmora
{
// The thread "Vexmora EDIT renderer": follows the Bridge's transport in the shared region and
// keeps the rings filled ahead of Live's playhead from a render callback. The rings start
// afresh for a new generation or anchor, for a Bridge that comes back after going missing, and
// for a playhead whose frames the rings no longer hold.
// Threads: the renderer thread runs the passes; the setters, start, stop, bridgeSnapshot and
// published come from the message thread (or a test's thread); the renderer holds none of its
// own locks while it calls the render callback. A pass allocates nothing.
class EditRealtimeRenderer final : private juce::Thread
{
public:
    // Fills `channels` (cleared before the call) with numSamples frames from project sample
    // `position`. Returns false when it cannot render now (its lock is busy): the renderer then
    // tries again on its next pass instead of writing the block.
    using RenderCallback = std::function<bool (float* const* channels, int numChannels, std::int64_t position,
                                               int numSamples, double sampleRate)>;

    static constexpr int blockFrames = 512;

    EditRealtimeRenderer (EditSharedRegion& region, std::uint64_t token);
    ~EditRealtimeRenderer() override;

    void setHostState (int state);
    void setEngaged (bool on);
    void setReadyFlagA (bool on);
    void setReadyFlagB (bool on);
    void setClipRange (std::int64_t start, std::int64_t length);
    void setChannels (int n);
    void setLookahead (int frames);
    int lookahead() const noexcept { return lookaheadFrames.load(); }
    void setRenderCallback (RenderCallback callback); // before start

    void start();
    void stop();
    bool running() const { return isThreadRunning(); }
    juce::Thread::ThreadID threadId() const { return getThreadId(); }

    EditBridgeSnapshot bridgeSnapshot() const;
    EditHostBlock published() const;
    std::uint64_t heartbeat() const noexcept { return hostHeartbeat.load(); }

    void publishStatus();
    // The header reset while the thread may run (program end): kept apart from a publication.
    void resetHeader (EditSharedRegion& region, std::uint64_t token);

private:
    void run() override;
    int pass(); // returns the wait in ms
    void noteBridgeHeartbeat (std::int64_t beat, std::uint32_t nowMs);
    void rewriteShrunkRegion();
    void applyStuckCounterRule();
    void changed();
    void publishLocked();

    EditSharedRegion& region;
    std::uint8_t* const view;
    const std::uint64_t token;
    const std::uint32_t processId;
    RenderCallback render;
    std::atomic<int> channelCount { 1 }, lookaheadFrames { 1024 };
    std::atomic<std::uint64_t> hostHeartbeat { 0 };

    mutable std::mutex publishLock;
    EditHostBlock block; // under publishLock

    mutable std::mutex snapshotLock;
    EditBridgeSnapshot snapshot; // under snapshotLock

    // Thread-only state.
    std::int32_t ringGenerationStarted = 0;
    std::int64_t ringAnchorStarted = 0;
    std::int64_t renderedFrames = 0;
    std::int64_t lastBridgeBeat = 0;
    std::uint32_t lastBridgeBeatMs = 0;
    bool ringsStale = true;
    std::uint32_t stuckValue = 0;
    int stuckPasses = 0;
    std::uint32_t repairsSeen = 0;
    juce::AudioBuffer<float> scratch;
};
} // namespace vexmora
