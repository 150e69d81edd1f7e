#include "edit/edit-realtime-renderer.h"

#include "edit/edit-bridge-watch.h"
#include "platform/process-control.h"
#include "platform/pro-audio-scope.h"

namespace vexmora::edit
{
EditRealtimeRenderer::EditRealtimeRenderer (EditSharedRegion& sharedRegion, std::uint64_t sessionToken,
                                            std::int64_t bridgeMissingAfter)
    : core::JoinableThread ("Vexmora EDIT renderer"),
      region (sharedRegion),
      view (sharedRegion.view()),
      token (sessionToken),
      processId (platform::currentProcessId()),
      bridgeMissingAfterMs ((std::uint32_t) bridgeMissingAfter),
      repairsSeen (sharedRegion.repairs())
{
    scratch.setSize (2, blockFrames);
    scratch.clear();
    block.sessionToken = token;
    publishStatus();
}

EditRealtimeRenderer::~EditRealtimeRenderer() { stop(); }

void EditRealtimeRenderer::changed()
{
    if (isThreadRunning())
        notify();
    else
        publishStatus();
}

void EditRealtimeRenderer::setHostState (int state)
{
    {
        const std::lock_guard<std::mutex> lock (publishLock);
        block.hostState = state;
    }
    changed();
}

void EditRealtimeRenderer::setEngaged (bool on)
{
    {
        const std::lock_guard<std::mutex> lock (publishLock);
        block.engaged = on;
    }
    changed();
}

void EditRealtimeRenderer::setReadyFlagA (bool on)
{
    {
        const std::lock_guard<std::mutex> lock (publishLock);
        block.readyFlagA = on;
    }
    changed();
}

void EditRealtimeRenderer::setReadyFlagB (bool on)
{
    {
        const std::lock_guard<std::mutex> lock (publishLock);
        block.readyFlagB = on;
    }
    changed();
}

void EditRealtimeRenderer::setClipRange (std::int64_t start, std::int64_t length)
{
    {
        const std::lock_guard<std::mutex> lock (publishLock);
        block.clipStartSample = start;
        block.clipLengthSamples = length;
    }
    changed();
}

void EditRealtimeRenderer::setChannels (int n) { channelCount = n <= 0 ? 1 : juce::jmin (n, 2); }

void EditRealtimeRenderer::setLookahead (int frames)
{
    lookaheadFloor = juce::jlimit (512, maxLookahead, frames);
    lookaheadInUse = lookaheadFloor.load();
}

void EditRealtimeRenderer::setRenderCallback (RenderCallback callback)
{
    jassert (! isThreadRunning());
    render = std::move (callback);
}

void EditRealtimeRenderer::setPassObserver (PassObserver passObserver)
{
    jassert (! isThreadRunning());
    observer = std::move (passObserver);
}

void EditRealtimeRenderer::start()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::high);
}

void EditRealtimeRenderer::stop()
{
    // Joined, never killed: a thread ended by force in a pass (or in the plug-in it renders
    // with) would leave its locks held and the region half written.
    join();
    const std::lock_guard<std::mutex> lock (publishLock);
    takeResultsLocked(); // the last pass's, if its own publication found the lock busy
    publishLocked();
}

void EditRealtimeRenderer::takeResultsLocked()
{
    if (! results.pending)
        return;
    if (results.lastBlockMicros >= 0)
    {
        block.lastBlockMicros = results.lastBlockMicros;
        block.maxBlockMicros = juce::jmax (block.maxBlockMicros, results.longestMicros);
    }
    block.renderedUntilSample = results.renderedUntilSample;
    block.leadFrames = results.leadFrames;
    results = {};
}

EditBridgeSnapshot EditRealtimeRenderer::bridgeSnapshot() const
{
    const std::lock_guard<std::mutex> lock (snapshotLock);
    return snapshot;
}

EditSharedRegion::HostBlock EditRealtimeRenderer::published() const
{
    const std::lock_guard<std::mutex> lock (publishLock);
    auto copy = block;
    copy.hostHeartbeat = hostHeartbeat.load();
    return copy;
}

void EditRealtimeRenderer::publishStatus()
{
    const std::lock_guard<std::mutex> lock (publishLock);
    publishLocked();
}

void EditRealtimeRenderer::publishLocked()
{
    if (view == nullptr)
        return;
    block.sessionToken = token;
    block.hostHeartbeat = hostHeartbeat.load();
    EditSharedRegion::publishHostBlock (view, block, processId);
}

void EditRealtimeRenderer::resetHeader (EditSharedRegion& target, std::uint64_t newToken)
{
    const std::lock_guard<std::mutex> lock (publishLock);
    target.resetHeader (newToken);
}

void EditRealtimeRenderer::rewriteShrunkRegion()
{
    // Another process shrank the region and the view was grown back with zeros: the header and
    // the rings are rewritten as for a new session; the host block follows at the pass's end.
    const auto seen = region.repairs();
    if (seen == repairsSeen)
        return;
    const std::unique_lock<std::mutex> lock (publishLock, std::try_to_lock);
    if (! lock.owns_lock())
        return; // a setter is publishing: the next pass rewrites it
    repairsSeen = seen;
    region.resetHeader (token);
    ringGenerationStarted = 0;
    ringsStale = true;
}

void EditRealtimeRenderer::work()
{
    const platform::ProAudioScope proAudio;
    if (view == nullptr)
        return;
    PassTiming timing;
    while (! threadShouldExit())
    {
        timing.startMs = juce::Time::getMillisecondCounterHiRes();
        const auto waitMs = pass (timing);
        {
            // A setter holding the lock wakes the thread, which publishes on the pass after.
            const std::unique_lock<std::mutex> lock (publishLock, std::try_to_lock);
            if (lock.owns_lock())
            {
                takeResultsLocked();
                publishLocked();
            }
        }
        timing.endMs = juce::Time::getMillisecondCounterHiRes();
        if (observer)
            observer (timing);
        const double dueMs = timing.endMs + waitMs;
        const bool woken = wait (waitMs);
        timing = {};
        timing.dueMs = dueMs;
        timing.woken = woken;
    }
}

bool EditRealtimeRenderer::silentTooLong (std::uint32_t nowMs) const
{
    return nowMs - lastBridgeBeatMs > bridgeMissingAfterMs;
}

void EditRealtimeRenderer::emptyRings()
{
    if (ringGenerationStarted == 0)
        return;
    // Generation 0 is no transport's: a Bridge reads silence from them.
    EditSharedRegion::resetRings (view, 0, 0, token, 0, 0.0);
    ringGenerationStarted = 0;
    ringsStale = true;
}

bool EditRealtimeRenderer::noteBridgeHeartbeat (std::int64_t beat, std::uint32_t nowMs)
{
    // A Bridge that was silent this long went missing; what it plays when it comes back (a
    // restart with the same generation and anchor) must not be what the rings held before.
    const bool missing = silentTooLong (nowMs);
    if (beat == lastBridgeBeat)
    {
        // Emptied now, not when it beats again: its first read may come before this thread's
        // next pass.
        if (missing && bridgeBeatSeen)
        {
            emptyRings();
            return false;
        }
        return true;
    }
    if (missing)
        ringsStale = true;
    bridgeBeatSeen = true;
    lastBridgeBeat = beat;
    lastBridgeBeatMs = nowMs;
    return true;
}

int EditRealtimeRenderer::adaptLookahead (std::int64_t playheadFrame, int bridgeBlock, std::uint32_t nowMs)
{
    const int least = lookaheadFloor.load();
    const bool bridgeRead = playheadFrame != lastPlayheadFrame;
    lastPlayheadFrame = playheadFrame;
    if (caughtUp && bridgeRead && renderedFrames - playheadFrame < bridgeBlock)
    {
        // The Bridge's playhead passed what was written: it read past the rings (it came late
        // and read its blocks in a burst, or this thread came late). More lead covers the next.
        underrunsSeen.fetch_add (1);
        caughtUp = false;
        if (growsAfterUnderrun.load())
            grownLookahead = juce::jmin (maxLookahead, juce::jmax (least, grownLookahead) * 2);
        lookaheadChangedMs = nowMs;
    }
    else if (grownLookahead > least && nowMs - lookaheadChangedMs >= lookaheadQuietMs)
    {
        grownLookahead -= bridgeBlock;
        lookaheadChangedMs = nowMs;
    }
    if (grownLookahead <= least)
        grownLookahead = 0;
    const int inUse = juce::jmax (least, grownLookahead);
    lookaheadInUse = inUse;
    return inUse;
}

int EditRealtimeRenderer::pass (PassTiming& timing)
{
    hostHeartbeat.fetch_add (1);
    rewriteShrunkRegion();

    EditBridgeSnapshot bridge;
    if (! EditSharedRegion::readBridge (view, bridge) || bridge.state != 3)
    {
        applyStuckCounterRule();
        if (bridgeBeatSeen && silentTooLong (juce::Time::getMillisecondCounter()))
            emptyRings();
        return 2;
    }
    stuckPasses = 0;
    {
        // A reader holding the lock gets this pass's copy on the next pass.
        const std::unique_lock<std::mutex> lock (snapshotLock, std::try_to_lock);
        if (lock.owns_lock())
            snapshot = bridge;
    }
    const auto nowMs = juce::Time::getMillisecondCounter();
    if (! noteBridgeHeartbeat (bridge.heartbeat, nowMs))
        return 25; // missing: nothing is rendered until it beats again

    // Every value below comes from another process: only Live's rates and positions within the
    // bound are used, so no sum or difference of them can overflow.
    const auto rate = edit_region::liveSampleRateOf (bridge.liveSampleRate);
    if (rate == 0.0 || bridge.transportGeneration == 0 || ! render || ! bridge.playing
        || ! edit_region::isProjectSample (bridge.playheadSample) || ! edit_region::isProjectSample (bridge.anchorSample))
        return 25;

    if (bridge.blockSize != 0)
        lookaheadFloor = (int) juce::jlimit<std::int64_t> (1024, maxLookahead, 2 * (std::int64_t) bridge.blockSize);

    // The playhead's position in the rings (frames from the anchor).
    const auto playheadFrame = bridge.playheadSample - bridge.anchorSample;
    const int channels = channelCount.load();
    const bool otherRings = bridge.transportGeneration != ringGenerationStarted || bridge.anchorSample != ringAnchorStarted;
    // The rings no longer hold the frames at the playhead: rendering on from the count would
    // never reach it again.
    const bool playheadBehind = playheadFrame < renderedFrames - edit_region::ringFrames;
    if (otherRings || ringsStale || playheadBehind)
    {
        EditSharedRegion::resetRings (view, bridge.transportGeneration, bridge.anchorSample, token, channels, rate);
        ringGenerationStarted = bridge.transportGeneration;
        ringAnchorStarted = bridge.anchorSample;
        renderedFrames = 0;
        ringsStale = false;
        caughtUp = false;
    }

    const int bridgeBlock = bridge.blockSize != 0 ? (int) juce::jlimit<std::int64_t> (1, maxLookahead, bridge.blockSize) : blockFrames;
    const auto target = playheadFrame + adaptLookahead (playheadFrame, bridgeBlock, nowMs);
    int lastMicros = -1, longest = 0;
    float* const channelPointers[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    for (int blocks = 0; renderedFrames < target && blocks < 64 && ! threadShouldExit(); ++blocks)
    {
        const auto started = juce::Time::getHighResolutionTicks();
        scratch.clear();
        if (! render (channelPointers, channels, bridge.anchorSample + renderedFrames, blockFrames, rate))
        {
            timing.refused = true;
            break; // busy: try again on the next pass
        }
        ++timing.blocks;
        EditSharedRegion::writeRingBlock (view, channelPointers, channels, blockFrames);
        renderedFrames += blockFrames;
        const auto micros = juce::roundToInt (
            juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started) * 1.0e6);
        lastMicros = juce::jmax (0, micros);
        longest = juce::jmax (longest, lastMicros);
    }

    if (renderedFrames >= target)
        caughtUp = true;

    if (lastMicros >= 0)
    {
        results.lastBlockMicros = lastMicros;
        results.longestMicros = juce::jmax (results.longestMicros, longest);
    }
    results.renderedUntilSample = bridge.anchorSample + renderedFrames;
    results.leadFrames = (int) juce::jlimit<std::int64_t> (0, std::numeric_limits<int>::max(), renderedFrames - playheadFrame);
    results.pending = true;
    timing.playheadSample = bridge.playheadSample;
    timing.renderedUntilSample = results.renderedUntilSample;
    timing.lookahead = lookaheadInUse.load();
    return 2;
}

void EditRealtimeRenderer::applyStuckCounterRule()
{
    const auto seen = edit_region::load<std::uint32_t> (view, edit_region::bridgeSeq, __ATOMIC_ACQUIRE);
    if ((seen & 1u) != 0 && seen == stuckValue)
    {
        if (++stuckPasses > 250)
        {
            EditSharedRegion::forceBridgeCounter (view, seen);
            stuckPasses = 0;
        }
        return;
    }
    stuckValue = seen;
    stuckPasses = 0;
}
} // namespace vexmora::edit
