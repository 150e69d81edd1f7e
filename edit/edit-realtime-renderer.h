#pragma once

#include "core/joinable-thread.h"
#include "edit/edit-bridge-watch.h"
#include "edit/edit-shared-region.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace vexmora::edit
{
// The thread "Vexmora EDIT renderer": follows the Bridge's transport in the shared region and
// keeps the rings filled ahead of Live's playhead from a render callback. The rings start
// afresh for a new generation or anchor, for a Bridge that comes back after going missing, and
// for a playhead whose frames the rings no longer hold. A Bridge that reads past what was
// written (an underrun: it came late, then read several blocks at once) doubles the lookahead,
// up to the rings' bound; it comes down one Bridge block at a time after each quiet stretch.
// Threads: the renderer thread runs the passes; the setters, start, stop, bridgeSnapshot and
// published come from the message thread (or a test's thread). The renderer thread waits on
// nothing but its own timer and event: it only tries the locks it shares with other threads and
// skips what they guard for one pass when they are busy, and it holds none of them while it
// calls the render callback. A pass allocates nothing.
class EditRealtimeRenderer final : private core::JoinableThread
{
public:
    // Fills `channels` (cleared before the call) with numSamples frames from project sample
    // `position`. Returns false when it cannot render now (its lock is busy): the renderer then
    // tries again on its next pass instead of writing the block.
    using RenderCallback = std::function<bool (float* const* channels, int numChannels, std::int64_t position,
                                               int numSamples, double sampleRate)>;

    static constexpr int blockFrames = 512;
    static constexpr int maxLookahead = 32000;

    // What one pass did and when, for measurements; times are juce::Time::getMillisecondCounterHiRes.
    struct PassTiming
    {
        double dueMs = 0; // when the wait before it was to end; 0 for the first pass
        double startMs = 0, endMs = 0;
        bool woken = false;               // the wait before it ended early (a setter or stop)
        std::int64_t playheadSample = -1; // the playhead of a playing Bridge, else -1
        std::int64_t renderedUntilSample = 0;
        int blocks = 0;       // blocks rendered in the pass
        bool refused = false; // the render callback could not render (its lock was busy)
        int lookahead = 0;    // the lookahead in use after the pass
    };
    // Called on the renderer thread after each pass; must neither wait nor allocate.
    using PassObserver = std::function<void (const PassTiming&)>;

    // bridgeMissingAfter: how long a Bridge that has beaten may be silent before the rings are
    // emptied (the watch's limit; a test whose pretend Bridge beats once gives a generous one).
    EditRealtimeRenderer (EditSharedRegion& region, std::uint64_t token,
                          std::int64_t bridgeMissingAfter = EditBridgeWatch::missingAfterMs);
    ~EditRealtimeRenderer() override;

    void setHostState (int state);
    void setEngaged (bool on);
    void setReadyFlagA (bool on);
    void setReadyFlagB (bool on);
    void setClipRange (std::int64_t start, std::int64_t length);
    void setChannels (int n);
    // The least lookahead; the Bridge's block size sets it again while Live plays.
    void setLookahead (int frames);
    // The lookahead in use: the least one, or more after an underrun.
    int lookahead() const noexcept { return lookaheadInUse.load(); }
    // Underruns seen from this side: passes that found the Bridge's playhead past what was
    // written, once the rings had caught up.
    std::uint32_t underruns() const noexcept { return underrunsSeen.load(); }
    void setRenderCallback (RenderCallback callback); // before start
    void setPassObserver (PassObserver observer);     // before start
    // On by default; off keeps the least lookahead (measurements compare the two).
    void setGrowsAfterUnderrun (bool on) { growsAfterUnderrun = on; }
    // How long the Bridge must read without an underrun before the lookahead steps down a block.
    void setLookaheadQuietMs (std::uint32_t ms) { lookaheadQuietMs = ms; }
    static constexpr std::uint32_t defaultLookaheadQuietMs = 30000;

    void start();
    void stop();
    bool running() const { return isThreadRunning(); }
    juce::Thread::ThreadID threadId() const { return getThreadId(); }

    EditBridgeSnapshot bridgeSnapshot() const;
    EditSharedRegion::HostBlock published() const;
    std::uint64_t heartbeat() const noexcept { return hostHeartbeat.load(); }

    void publishStatus();
    // The header reset while the thread may run (program end): kept apart from a publication.
    void resetHeader (EditSharedRegion& region, std::uint64_t token);

private:
    void work() override;
    int pass (PassTiming& timing); // returns the wait in ms
    // The lookahead for this pass; counts an underrun when the Bridge has read past the rings.
    int adaptLookahead (std::int64_t playheadFrame, int bridgeBlock, std::uint32_t nowMs);
    // False while a Bridge that has beaten is missing (its rings are emptied then).
    bool noteBridgeHeartbeat (std::int64_t beat, std::uint32_t nowMs);
    // Leaves the rings to no transport, so a Bridge that comes back reads nothing old from them.
    void emptyRings();
    // The Bridge's heartbeat has not changed for longer than a Bridge may be silent.
    bool silentTooLong (std::uint32_t nowMs) const;
    void rewriteShrunkRegion();
    void applyStuckCounterRule();
    void changed();
    void publishLocked();
    void takeResultsLocked(); // the renderer thread's results into the block (thread, or after it)

    EditSharedRegion& region;
    std::uint8_t* const view;
    const std::uint64_t token;
    const std::uint32_t processId;
    const std::uint32_t bridgeMissingAfterMs;
    RenderCallback render;
    PassObserver observer;
    std::atomic<int> channelCount { 1 }, lookaheadFloor { 1024 }, lookaheadInUse { 1024 };
    std::atomic<std::uint32_t> underrunsSeen { 0 };
    std::atomic<bool> growsAfterUnderrun { true };
    std::atomic<std::uint32_t> lookaheadQuietMs { defaultLookaheadQuietMs };
    std::atomic<std::uint64_t> hostHeartbeat { 0 };

    mutable std::mutex publishLock;
    EditSharedRegion::HostBlock block; // under publishLock

    // The last pass's results, kept by the thread until it gets the publish lock.
    struct PassResults
    {
        std::int64_t renderedUntilSample = 0;
        int leadFrames = 0, lastBlockMicros = -1, longestMicros = 0;
        bool pending = false;
    } results;

    mutable std::mutex snapshotLock;
    EditBridgeSnapshot snapshot; // under snapshotLock

    // Thread-only state.
    std::int32_t ringGenerationStarted = 0;
    std::int64_t ringAnchorStarted = 0;
    std::int64_t renderedFrames = 0;
    std::int64_t lastBridgeBeat = 0;
    std::uint32_t lastBridgeBeatMs = 0;
    bool bridgeBeatSeen = false; // its heartbeat changed at least once
    bool ringsStale = true;
    std::uint32_t stuckValue = 0;
    int stuckPasses = 0;
    std::uint32_t repairsSeen = 0;
    int grownLookahead = 0; // 0: the least lookahead alone
    std::uint32_t lookaheadChangedMs = 0;
    bool caughtUp = false; // the rings reached their target since they started or grew
    std::int64_t lastPlayheadFrame = 0;
    juce::AudioBuffer<float> scratch;
};
} // namespace vexmora::edit
