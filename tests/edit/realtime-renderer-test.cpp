#include "edit-test-support.h"

#include "edit/edit-bridge-watch.h"
#include "edit/edit-realtime-renderer.h"

#include <mutex>
#include <vector>

namespace vexmora
{
namespace
{
using namespace edit::edit_region;
using test::waitUntil;

// A renderer on a fresh region, with Live's side written from the test.
struct RendererFixture
{
    edit::EditSharedRegion region;
    std::unique_ptr<edit::EditRealtimeRenderer> renderer;
    std::unique_ptr<test::BridgeWriter> bridge;
    std::mutex positionsLock;
    std::vector<std::int64_t> positions;
    std::atomic<double> lastRate { 0.0 };

    // The test's Bridge beats only when the test writes: it is missing after a generous time,
    // unless the test is about that time.
    explicit RendererFixture (int channels = 1, std::int64_t bridgeMissingAfter = test::generousWaitMs)
    {
        EXPECT_TRUE (region.map (test::uniqueStem()));
        region.resetHeader (42);
        renderer = std::make_unique<edit::EditRealtimeRenderer> (region, 42, bridgeMissingAfter);
        renderer->setChannels (channels);
        renderer->setRenderCallback ([this] (float* const* out, int n, std::int64_t position, int frames, double rate) {
            lastRate = rate;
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
    std::size_t renderCount()
    {
        const std::lock_guard<std::mutex> lock (positionsLock);
        return positions.size();
    }
    std::int64_t firstPosition()
    {
        const std::lock_guard<std::mutex> lock (positionsLock);
        return positions.empty() ? -1 : positions.front();
    }
    void forgetPositions()
    {
        const std::lock_guard<std::mutex> lock (positionsLock);
        positions.clear();
    }
    // Waits for this many passes after now.
    bool passes (int count)
    {
        const auto beats = hostBeats();
        return waitUntil ([&] { return hostBeats() >= beats + (std::uint64_t) count; });
    }
    std::uint64_t hostBeats() { return load<std::uint64_t> (region.view(), hostHeartbeat); }
};

TEST (EditRealtimeRenderer, LookaheadFollowsTheBridgeBlockSize)
{
    RendererFixture f;
    f.renderer->start();
    const struct
    {
        int block;
        int lookahead;
    } table[] = { { 100, 1024 }, { 3000, 6000 }, { 20000, 32000 }, { 0, 32000 } };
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
    EXPECT_EQ (f.renderer->underruns(), 0u); // a larger Bridge block at a playhead that stays is none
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
    // renderedUntil already stood at this point before: only a render of the new generation tells
    // that it began.
    ASSERT_TRUE (waitUntil ([&] {
        const std::lock_guard<std::mutex> lock (f.positionsLock);
        return load<std::uint32_t> (f.region.view(), ringGeneration) == 2u && ! f.positions.empty()
               && f.renderedUntil() >= 48000 + 1024;
    }));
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

// A Bridge whose playhead lands past what was written (it read its blocks in a burst) doubles the
// lookahead each time, up to the rings' bound; a renderer told not to grow only counts them.
TEST (EditRealtimeRenderer, UnderrunsDoubleTheLookaheadUpToItsBound)
{
    for (const bool grows : { true, false })
    {
        SCOPED_TRACE (grows);
        RendererFixture f;
        f.renderer->setGrowsAfterUnderrun (grows);
        f.bridge->write();
        f.renderer->start();
        ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 1024; }));

        const struct
        {
            std::int64_t playhead;
            int lookahead;
            std::uint32_t underruns;
        } steps[] = {
            { 512, 1024, 0 },  // the Bridge on time: the block it reads was written
            { 1536, 2048, 1 }, // one block too far
            { 8192, 4096, 2 },
            { 20000, 8192, 3 },
            { 40000, 16384, 4 },
            { 80000, 32000, 5 },
            { 120000, 32000, 6 }, // the bound holds
        };
        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.playhead);
            f.bridge->playhead = step.playhead;
            ++f.bridge->heartbeat;
            f.bridge->write();
            const int expected = grows ? step.lookahead : 1024;
            ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= step.playhead + expected; }));
            f.passes (2);
            EXPECT_EQ (f.renderer->underruns(), step.underruns);
            EXPECT_EQ (f.renderer->lookahead(), expected);
            EXPECT_LT (f.renderedUntil(), step.playhead + expected + 512);
        }
    }
}

// After an underrun, a Bridge that reads on time brings the lookahead back one of its blocks per
// quiet stretch, to the least lookahead.
TEST (EditRealtimeRenderer, TheLookaheadComesBackDownABlockAtATimeWhileTheBridgeKeepsUp)
{
    RendererFixture f;
    f.renderer->setLookaheadQuietMs (1000);
    f.bridge->write();
    f.renderer->start();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 1024; }));
    for (const std::int64_t playhead : { 512, 2048 }) // on time, then one block too far
    {
        f.bridge->playhead = playhead;
        ++f.bridge->heartbeat;
        f.bridge->write();
        ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= playhead + 1024; }));
    }
    ASSERT_TRUE (waitUntil ([&] { return f.renderer->lookahead() == 2048; }));

    std::vector<int> seen { 2048 };
    const auto limit = juce::Time::getMillisecondCounter() + 20000;
    while (f.renderer->lookahead() > 1024 && juce::Time::getMillisecondCounter() < limit)
    {
        // Live's next block once the rings hold it: always on time.
        if (f.renderedUntil() >= f.bridge->playhead + 1024)
        {
            f.bridge->playhead += 512;
            ++f.bridge->heartbeat;
            f.bridge->write();
        }
        if (f.renderer->lookahead() != seen.back())
            seen.push_back (f.renderer->lookahead());
        juce::Thread::sleep (5);
    }
    if (f.renderer->lookahead() != seen.back())
        seen.push_back (f.renderer->lookahead());
    EXPECT_EQ (seen, (std::vector<int> { 2048, 1536, 1024 }));
    EXPECT_EQ (f.renderer->underruns(), 1u);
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
    ASSERT_TRUE (waitUntil ([&] { return load<std::uint32_t> (f.region.view(), bridgeSeq) != odd; }));
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), bridgeSeq), odd + 1);
    beats = f.hostBeats();
    ASSERT_TRUE (waitUntil ([&] { return f.hostBeats() > beats + 300; }));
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

    edit::EditSharedRegion unmapped;
    edit::EditRealtimeRenderer idle (unmapped, 1);
    idle.setHostState (5);
    idle.start();
    EXPECT_TRUE (waitUntil ([&] { return ! idle.running(); }));
}

// Whatever another process writes into the Bridge block, the renderer keeps running, renders
// only for Live's rates and positions it can count with, and publishes sane figures. The
// values come from the stand-in Bridge in a second process.
TEST (EditRealtimeRenderer, HostileBridgeFieldsNeitherStopNorMisleadTheRenderer)
{
    const juce::String max64 = "9223372036854775807", min64 = "-9223372036854775808";
    const juce::String edge = juce::String (maxProjectSample), pastEdge = juce::String (maxProjectSample + 1);
    struct Case
    {
        const char* name;
        juce::StringArray fields;
        bool renders;
        int lookahead;
        double rate;
    };
    const Case cases[] = {
        { "largest block size", { "blockSize=2147483647" }, true, 32000, 48000.0 },
        { "smallest block size", { "blockSize=-2147483648" }, true, 1024, 48000.0 },
        { "negative block size", { "blockSize=-1" }, true, 1024, 48000.0 },
        { "block size whose double overflows", { "blockSize=1073741824" }, true, 32000, 48000.0 },
        { "largest playhead", { "playheadSample=" + max64 }, false, 1024, 0.0 },
        { "smallest playhead", { "playheadSample=" + min64 }, false, 1024, 0.0 },
        { "smallest anchor", { "anchorSample=" + min64 }, false, 1024, 0.0 },
        { "largest anchor, smallest playhead", { "anchorSample=" + max64, "playheadSample=" + min64 }, false, 1024, 0.0 },
        { "playhead past the bound", { "playheadSample=" + pastEdge }, false, 1024, 0.0 },
        { "anchor past the bound", { "anchorSample=-" + pastEdge }, false, 1024, 0.0 },
        { "playhead and anchor at opposite bounds", { "playheadSample=" + edge, "anchorSample=-" + edge }, true, 1024, 48000.0 },
        { "playhead far behind the anchor", { "playheadSample=-" + edge, "anchorSample=" + edge }, false, 1024, 0.0 },
        { "infinite rate", { "liveSampleRate=inf" }, false, 1024, 0.0 },
        { "negative infinite rate", { "liveSampleRate=-inf" }, false, 1024, 0.0 },
        { "rate not a number", { "liveSampleRate=nan" }, false, 1024, 0.0 },
        { "zero rate", { "liveSampleRate=0" }, false, 1024, 0.0 },
        { "negative rate", { "liveSampleRate=-48000" }, false, 1024, 0.0 },
        { "rate of 300 MHz", { "liveSampleRate=3e8" }, false, 1024, 0.0 },
        { "tiny rate", { "liveSampleRate=1e-300" }, false, 1024, 0.0 },
        { "rate just above a half", { "liveSampleRate=0.6" }, false, 1024, 0.0 },
        { "rate near 48 kHz", { "liveSampleRate=47999.6" }, true, 1024, 48000.0 },
        { "rate of 384 kHz", { "liveSampleRate=384000" }, false, 1024, 0.0 },
        { "rate of 192 kHz", { "liveSampleRate=192000" }, true, 1024, 192000.0 },
        { "smallest generation", { "transportGeneration=-2147483648" }, true, 1024, 48000.0 },
        { "playing as -1", { "playing=-1" }, true, 1024, 48000.0 },
        { "extreme loop, tempo and signature",
          { "looping=1", "loopStartSample=" + min64, "loopEndSample=" + max64, "tempo=nan", "timeSigNumerator=-2147483648",
            "timeSigDenominator=0" },
          true,
          1024,
          48000.0 },
        { "everything at once",
          { "blockSize=-2147483648", "playheadSample=" + max64, "anchorSample=" + min64, "liveSampleRate=inf",
            "transportGeneration=2147483647" },
          false,
          1024,
          0.0 },
    };
    int heartbeat = 1000;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RendererFixture f;
        f.renderer->start();
        juce::StringArray args { "fields", "--stem", f.region.stem(), "liveSampleRate=48000", "playing=1",
                                 "transportGeneration=1", "bridgeHeartbeat=" + juce::String (++heartbeat) };
        args.addArray (c.fields); // later values win
        ASSERT_TRUE (test::runBridge (args).isNotEmpty());
        ASSERT_TRUE (waitUntil ([&] { return f.renderer->bridgeSnapshot().heartbeat == heartbeat; }));
        ASSERT_TRUE (f.passes (5)) << "the renderer stopped";
        EXPECT_TRUE (f.renderer->running());

        EXPECT_EQ (f.renderer->lookahead(), c.lookahead);
        EXPECT_GE (load<std::int32_t> (f.region.view(), leadFrames), 0);
        if (c.renders)
        {
            EXPECT_GT (f.renderCount(), 0u);
            EXPECT_EQ (f.lastRate.load(), c.rate);
            EXPECT_EQ (load<double> (f.region.view(), ringSampleRate), c.rate);
            EXPECT_GT (load<std::uint64_t> (f.region.view(), ringWritePosition), 0u);
        }
        else
        {
            EXPECT_EQ (f.renderCount(), 0u);
            EXPECT_EQ (load<std::uint64_t> (f.region.view(), ringWritePosition), 0u);
        }
    }
}

// A Bridge that went missing and comes back with the same generation and anchor (a restarted
// Bridge) gets rings started afresh, not what was rendered for the one before.
TEST (EditRealtimeRenderer, ABridgeThatComesBackStartsTheRingsAfresh)
{
    RendererFixture f (1, edit::EditBridgeWatch::missingAfterMs);
    f.bridge->heartbeat = 1;
    f.bridge->write();
    f.renderer->start();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 1024; }));

    // Heartbeats keep coming: the playhead moving on renders on from where it was.
    f.forgetPositions();
    f.bridge->heartbeat = 2;
    f.bridge->playhead = 512;
    f.bridge->write();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 1536; }));
    EXPECT_EQ (f.firstPosition(), 1024);

    // Silent for longer than a Bridge may be: the rings are no transport's before it is back,
    // since its first read may come before the renderer's next pass.
    juce::Thread::sleep ((int) edit::EditBridgeWatch::missingAfterMs + 250);
    ASSERT_TRUE (f.passes (2));
    EXPECT_EQ (load<std::uint32_t> (f.region.view(), ringGeneration), 0u);
    EXPECT_EQ (load<std::uint64_t> (f.region.view(), ringWritePosition), 0u);

    // Back at the same place.
    f.forgetPositions();
    f.bridge->heartbeat = 1;
    f.bridge->playhead = 0;
    f.bridge->write();
    ASSERT_TRUE (waitUntil ([&] { return f.renderCount() >= 2; }));
    EXPECT_EQ (f.firstPosition(), 0);
    ASSERT_TRUE (f.passes (3));
    EXPECT_EQ (f.renderedUntil(), 1024);
    EXPECT_EQ (load<std::uint64_t> (f.region.view(), ringWritePosition), 1024u);
}

TEST (EditRealtimeRenderer, APlayheadWhoseFramesTheRingsNoLongerHoldStartsThemAfresh)
{
    RendererFixture f;
    f.bridge->playhead = 200000;
    f.bridge->write();
    f.renderer->start();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 200000 + 1024; }));

    // 150000 frames back: the rings hold only the last 96000 frames rendered.
    f.forgetPositions();
    f.bridge->heartbeat = 7; // the Bridge beats on: only the playhead says it
    f.bridge->playhead = 50000;
    f.bridge->write();
    ASSERT_TRUE (waitUntil ([&] { return f.renderedUntil() >= 50000 + 1024 && f.renderedUntil() < 200000; }));
    EXPECT_EQ (f.firstPosition(), 0);
    EXPECT_EQ (load<std::uint64_t> (f.region.view(), ringWritePosition), (std::uint64_t) f.renderedUntil());
    EXPECT_EQ (load<std::int32_t> (f.region.view(), leadFrames), (int) (f.renderedUntil() - 50000));
}

// A render that takes longer than any limit (a plug-in that stalls) is waited for when the
// renderer stops: a thread ended by force in it would leave the plug-in's and the region's
// state half written.
TEST (EditRealtimeRenderer, StopWaitsForARenderThatStalls)
{
    RendererFixture f;
    std::atomic<bool> entered { false }, finished { false };
    f.renderer->setRenderCallback ([&] (float* const*, int, std::int64_t, int, double) {
        if (! entered.exchange (true))
        {
            juce::Thread::sleep (2500);
            finished = true;
        }
        return true;
    });
    f.bridge->playhead = f.bridge->anchor = 48000;
    f.bridge->write();
    f.renderer->start();
    ASSERT_TRUE (waitUntil ([&] { return entered.load(); }));
    f.renderer->stop();
    EXPECT_TRUE (finished) << "the render was cut short";
    EXPECT_FALSE (f.renderer->running());
}
} // namespace
} // namespace vexmora
