#include "edit-test-support.h"

#include "edit/edit-realtime-renderer.h"

#include <mutex>
#include <vector>

namespace vexmora
{
namespace
{
using namespace edit_region;
using test::waitUntil;

// A renderer on a fresh region, with Live's side written from the test.
struct RendererFixture
{
    EditSharedRegion region;
    std::unique_ptr<EditRealtimeRenderer> renderer;
    std::unique_ptr<test::BridgeWriter> bridge;
    std::mutex positionsLock;
    std::vector<std::int64_t> positions;

    explicit RendererFixture (int channels = 1)
    {
        EXPECT_TRUE (region.map (test::uniqueStem()));
        region.resetHeader (42);
        renderer = std::make_unique<EditRealtimeRenderer> (region, 42);
        renderer->setChannels (channels);
        renderer->setRenderCallback ([this] (float* const* out, int n, std::int64_t position, int frames, double) {
            for (int k = 0; k < n; ++k)
                for (int i = 0; i < frames; ++i)
                    out[k][i] = (float) ((position + i) % 1000) * (k == 0 ? 0.001f : -0.001f);
            const std::lock_guard<std::mutex> lock (positionsLock);
            positions.push_back (position);
            return true;
        });
        bridge = std::make_unique<test::BridgeWriter> (test::BridgeWriter { region.view() });
    }

    // The thread stops before the members its callback uses go.
    ~RendererFixture() { renderer->stop(); }

    std::int64_t renderedUntil() { return load<std::int64_t> (region.view(), renderedUntilSample); }
    std::uint64_t hostBeats() { return load<std::uint64_t> (region.view(), hostHeartbeat); }
};

TEST (EditRealtimeRenderer, LookaheadFollowsTheBridgeBlockSize)
{
    RendererFixture f;
    f.renderer->start();
    const struct { int block; int lookahead; } table[] = { { 100, 1024 }, { 3000, 6000 }, { 20000, 32000 }, { 0, 32000 } };
    for (auto& row : table)
    {
        SCOPED_TRACE (row.block);
        f.bridge->block = row.block;
        ++f.bridge->heartbeat;
        f.bridge->write();
        const auto beats = f.hostBeats();
        ASSERT_TRUE (waitUntil ([&] { return f.hostBeats() > beats + 2; }));
        EXPECT_EQ (f.renderer->lookahead(), row.lookahead);
    }
    EXPECT_EQ (f.renderer->bridgeSnapshot().blockSize, 0);
}

TEST (EditRealtimeRenderer, RendersAheadOfThePlayheadAndStartsAgainForANewGeneration)
{
    RendererFixture f;
    f.bridge->playhead = f.bridge->anchor = 48000;
    f.bridge->write();
    f.renderer->start();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 48000 + 1024; }));
    EXPECT_EQ (load<std::int32_t> (f.region.view(), leadFrames), 1024);
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), ringGeneration), 1u);
    EXPECT_EQ (load<std::int64_t> (f.region.view(), ringAnchorSample), 48000);
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), ringChannels), 1u);
    EXPECT_EQ (load<std::uint64_t> (f.region.view(), ringToken), 42u);
    EXPECT_EQ (load<std::uint64_t> (f.region.view(), ringWritePosition), 1024u);
    EXPECT_EQ (load<float> (f.region.view(), ring0 + 4 * 10), (float) ((48000 + 10) % 1000) * 0.001f);

    // The playhead moving back without a new generation renders nothing new.
    f.bridge->playhead = 48000 - 4096;
    f.bridge->write();
    auto beats = f.hostBeats();
    ASSERT_TRUE (waitUntil ([&] { return f.hostBeats() > beats + 3; }));
    EXPECT_EQ (f.renderedUntil(), 48000 + 1024);

    // Same anchor, new generation: the rings start again from the anchor.
    f.bridge->playhead = 48000;
    f.bridge->generation = 2;
    {
        const std::lock_guard<std::mutex> lock (f.positionsLock);
        f.positions.clear();
    }
    f.bridge->write();
    ASSERT_TRUE (waitUntil ([&] { return load<std::uint32_t> (f.region.view(), ringGeneration) == 2u
                                         && f.renderedUntil() >= 48000 + 1024; }));
    const std::lock_guard<std::mutex> lock (f.positionsLock);
    ASSERT_FALSE (f.positions.empty());
    EXPECT_EQ (f.positions.front(), 48000);
}

TEST (EditRealtimeRenderer, CatchesUpAFarPlayheadSixtyFourBlocksAPass)
{
    RendererFixture f;
    f.bridge->playhead = 200000;
    f.bridge->write();
    f.renderer->start();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 200000 + 1024; }));
    const std::lock_guard<std::mutex> lock (f.positionsLock);
    EXPECT_EQ (f.positions.front(), 0);
    EXPECT_EQ ((std::int64_t) f.positions.size(), (200000 + 1024 + 511) / 512);
    EXPECT_EQ (load<std::int32_t> (f.region.view(), leadFrames), (int) (f.renderedUntil() - 200000));
}

TEST (EditRealtimeRenderer, StereoWritesBothRingsAndStoppedLivePublishesWithoutRendering)
{
    RendererFixture f (2);
    f.renderer->start();
    f.bridge->write();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 1024; }));
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), ringChannels), 2u);
    EXPECT_EQ (load<float> (f.region.view(), ring1 + 4 * 7), -0.007f);

    f.bridge->playing = false;
    f.bridge->playhead = 9000;
    f.bridge->write();
    const auto lead = load<std::int32_t> (f.region.view(), leadFrames);
    const auto beats = f.hostBeats();
    ASSERT_TRUE (waitUntil ([&] { return f.hostBeats() >= beats + 4; }));
    EXPECT_EQ (f.renderedUntil(), 1024);
    EXPECT_EQ (load<std::int32_t> (f.region.view(), leadFrames), lead);
    EXPECT_FALSE (f.renderer->bridgeSnapshot().playing); // the snapshot still follows
}

TEST (EditRealtimeRenderer, ABridgeNotRunningIsNotTakenAndAStuckCounterIsAdvancedOnce)
{
    RendererFixture f;
    f.bridge->heartbeat = 5;
    f.bridge->write();
    f.renderer->start();
    ASSERT_TRUE (waitUntil ([&] { return f.renderer->bridgeSnapshot().heartbeat == 5; }));

    f.bridge->state = 1;
    f.bridge->heartbeat = 6;
    f.bridge->write();
    auto beats = f.hostBeats();
    ASSERT_TRUE (waitUntil ([&] { return f.hostBeats() > beats + 3; }));
    EXPECT_EQ (f.renderer->bridgeSnapshot().heartbeat, 5);

    // A writer that stopped half-way leaves the counter odd: forced to even after > 250 passes.
    const auto odd = load<std::uint32_t> (f.region.view(), bridgeSeq) + 1;
    store<std::uint32_t> (f.region.view(), bridgeSeq, odd);
    ASSERT_TRUE (waitUntil ([&] { return load<std::uint32_t> (f.region.view(), bridgeSeq) != odd; }, 20000));
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), bridgeSeq), odd + 1);
    beats = f.hostBeats();
    ASSERT_TRUE (waitUntil ([&] { return f.hostBeats() > beats + 300; }, 20000));
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), bridgeSeq), odd + 1); // even now: never touched again
}

TEST (EditRealtimeRenderer, SettersPublishAtOnceWhileStoppedAndARegionWithoutViewEndsTheThread)
{
    RendererFixture f;
    f.renderer->setHostState (2);
    f.renderer->setClipRange (1000, 5000);
    f.renderer->setReadyFlagA (true);
    f.renderer->setReadyFlagB (true);
    EXPECT_EQ (load<std::int32_t> (f.region.view(), hostState), 2);
    EXPECT_EQ (load<std::int64_t> (f.region.view(), clipLengthSamples), 5000);
    EXPECT_EQ (load<std::int32_t> (f.region.view(), readyFlagB), 1);
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), hostStamp), compatibilityStamp);
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), hostSeq) % 2, 0u);

    EditSharedRegion unmapped;
    EditRealtimeRenderer idle (unmapped, 1);
    idle.setHostState (5);
    idle.start();
    EXPECT_TRUE (waitUntil ([&] { return ! idle.running(); }));
}
} // namespace
} // namespace vexmora
