#include "edit/edit-realtime-renderer.h"

#include "platform/pro-audio-scope.h"

#include <unistd.h>

namespace vexmora
{
EditRealtimeRenderer::EditRealtimeRenderer (EditSharedRegion& region, std::uint64_t sessionToken)
    : juce::Thread ("Vexmora EDIT renderer"),
      view (region.view()),
      token (sessionToken),
      processId ((std::uint32_t) ::getpid())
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
    { const std::lock_guard<std::mutex> lock (publishLock); block.hostState = state; }
    changed();
}

void EditRealtimeRenderer::setEngaged (bool on)
{
    { const std::lock_guard<std::mutex> lock (publishLock); block.engaged = on; }
    changed();
}

void EditRealtimeRenderer::setReadyFlagA (bool on)
{
    { const std::lock_guard<std::mutex> lock (publishLock); block.readyFlagA = on; }
    changed();
}

void EditRealtimeRenderer::setReadyFlagB (bool on)
{
    { const std::lock_guard<std::mutex> lock (publishLock); block.readyFlagB = on; }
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

void EditRealtimeRenderer::setLookahead (int frames) { lookaheadFrames = juce::jlimit (512, 32000, frames); }

void EditRealtimeRenderer::setRenderCallback (RenderCallback callback)
{
    jassert (! isThreadRunning());
    render = std::move (callback);
}

void EditRealtimeRenderer::start()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::high);
}

void EditRealtimeRenderer::stop()
{
    signalThreadShouldExit();
    notify();
    stopThread (2000);
    publishStatus();
}

EditBridgeSnapshot EditRealtimeRenderer::bridgeSnapshot() const
{
    const std::lock_guard<std::mutex> lock (snapshotLock);
    return snapshot;
}

EditHostBlock EditRealtimeRenderer::published() const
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

void EditRealtimeRenderer::resetHeader (EditSharedRegion& region, std::uint64_t newToken)
{
    const std::lock_guard<std::mutex> lock (publishLock);
    region.resetHeader (newToken);
}

void EditRealtimeRenderer::run()
{
    const platform::ProAudioScope proAudio;
    if (view == nullptr)
        return;
    while (! threadShouldExit())
    {
        const auto waitMs = pass();
        publishStatus();
        wait (waitMs);
    }
}

int EditRealtimeRenderer::pass()
{
    hostHeartbeat.fetch_add (1);

    EditBridgeSnapshot bridge;
    if (! EditSharedRegion::readBridge (view, bridge) || bridge.state != 3)
    {
        applyStuckCounterRule();
        return 2;
    }
    stuckPasses = 0;
    {
        const std::lock_guard<std::mutex> lock (snapshotLock);
        snapshot = bridge;
    }
    if (! (bridge.liveSampleRate > 0.0) || bridge.transportGeneration == 0 || ! render || ! bridge.playing)
        return 25;

    if (bridge.blockSize != 0)
        lookaheadFrames = juce::jmin (juce::jmax (2 * bridge.blockSize, 1024), 32000);

    const int channels = channelCount.load();
    if (bridge.transportGeneration != ringGenerationStarted || bridge.anchorSample != ringAnchorStarted)
    {
        EditSharedRegion::resetRings (view, bridge.transportGeneration, bridge.anchorSample, token, channels,
                                      bridge.liveSampleRate);
        ringGenerationStarted = bridge.transportGeneration;
        ringAnchorStarted = bridge.anchorSample;
        renderedFrames = 0;
    }

    const auto target = bridge.playheadSample + lookaheadFrames.load() - bridge.anchorSample;
    int lastMicros = -1, longest = 0;
    float* const channelPointers[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    for (int blocks = 0; renderedFrames < target && blocks < 64 && ! threadShouldExit(); ++blocks)
    {
        const auto started = juce::Time::getHighResolutionTicks();
        scratch.clear();
        if (! render (channelPointers, channels, bridge.anchorSample + renderedFrames, blockFrames,
                      bridge.liveSampleRate))
            break; // busy: try again on the next pass
        EditSharedRegion::writeRingBlock (view, channelPointers, channels, blockFrames);
        renderedFrames += blockFrames;
        const auto micros = juce::roundToInt (
            juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started) * 1.0e6);
        lastMicros = juce::jmax (0, micros);
        longest = juce::jmax (longest, lastMicros);
    }

    const std::lock_guard<std::mutex> lock (publishLock);
    if (lastMicros >= 0)
    {
        block.lastBlockMicros = lastMicros;
        block.maxBlockMicros = juce::jmax (block.maxBlockMicros, longest);
    }
    block.renderedUntilSample = bridge.anchorSample + renderedFrames;
    const auto lead = renderedFrames - (bridge.playheadSample - bridge.anchorSample);
    block.leadFrames = lead > 0 ? (int) juce::jmin<std::int64_t> (lead, std::numeric_limits<int>::max()) : 0;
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
} // namespace vexmora
