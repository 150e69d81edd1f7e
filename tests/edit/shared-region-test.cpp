#include "edit-test-support.h"

#include "edit/edit-realtime-renderer.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#if ! defined(_WIN32)
#include <sys/mman.h>
#endif

// How the system names its failed open of a region that does not exist.
#if defined(_WIN32)
static const juce::String openFailure = "OpenFileMappingW failed (";
#else
static const juce::String openFailure = "shm_open failed (";
#endif

namespace vexmora
{
namespace
{
using namespace edit::edit_region;
using test::uniqueStem;

TEST (EditSharedRegion, NameIsTheStemInUpperCaseHexadecimal)
{
    EXPECT_EQ (edit::EditSharedRegion::makeName ("/vxedit.v1"), "Local\\Vexmora.2F7678656469742E7631");
    EXPECT_EQ (edit::EditSharedRegion::makeName (""), "");
    EXPECT_EQ (platform::SharedMemoryMapping::posixNameFor ("Local\\Vexmora.2F76"), "/Vexmora.2F76");

    edit::EditSharedRegion region;
    EXPECT_FALSE (region.map (""));
    EXPECT_EQ (region.lastError(), "invalid shared region name");
    EXPECT_EQ (region.view(), nullptr);
}

// The host writes through its own code; the stand-in Bridge, in a second process, reads each
// field at the offset of the layout table.
TEST (EditSharedRegion, SecondProcessReadsEveryHostFieldAtItsOffset)
{
    edit::EditSharedRegion region;
    ASSERT_TRUE (region.map (uniqueStem())) << region.lastError();
    region.resetHeader (0x1122334455667788ull);

    edit::EditSharedRegion::HostBlock block;
    block.sessionToken = 0x1122334455667788ull;
    block.hostHeartbeat = 4242;
    block.hostState = 5;
    block.readyFlagA = block.readyFlagB = block.engaged = true;
    block.renderedUntilSample = 9876543210ll;
    block.leadFrames = 1536;
    block.lastBlockMicros = 77;
    block.maxBlockMicros = 901;
    block.clipStartSample = -48000;
    block.clipLengthSamples = 123456789012ll;
    edit::EditSharedRegion::publishHostBlock (region.view(), block, 31337);
    edit::EditSharedRegion::resetRings (region.view(), 7, 96000, 0x1122334455667788ull, 2, 44100.0);
    std::vector<float> left (512, 0.25f), right (512, -0.5f);
    const float* data[] = { left.data(), right.data() };
    edit::EditSharedRegion::writeRingBlock (region.view(), data, 2, 512);

    const auto output = test::runBridge ({ "dump", "--stem", region.stem() });
    ASSERT_TRUE (output.isNotEmpty());
    std::map<juce::String, juce::StringArray> seen;
    for (auto line : juce::StringArray::fromLines (output))
        if (auto parts = juce::StringArray::fromTokens (line, " ", {}); parts.size() == 4)
            seen[parts[0]] = parts;

    struct Row
    {
        const char* field;
        int offset;
        int width;
        juce::String value;
    };
    const Row table[] = {
        { "magic", 0, 8, juce::String ((juce::uint64) magicValue) },
        { "layoutVersion", 8, 4, "3" },
        { "ready", 12, 4, "1" },
        { "hostSeq", 176, 4, "2" },
        { "hostLayoutVersion", 180, 4, "3" },
        { "sessionToken", 184, 8, "1234605616436508552" },
        { "hostHeartbeat", 192, 8, "4242" },
        { "hostProcessId", 200, 4, "31337" },
        { "hostState", 204, 4, "5" },
        { "readyFlagA", 208, 4, "1" },
        { "readyFlagB", 212, 4, "1" },
        { "renderedUntilSample", 216, 8, "9876543210" },
        { "leadFrames", 224, 4, "1536" },
        { "lastBlockMicros", 228, 4, "77" },
        { "maxBlockMicros", 232, 4, "901" },
        { "engaged", 236, 4, "1" },
        { "clipStartSample", 240, 8, "-48000" },
        { "clipLengthSamples", 248, 8, "123456789012" },
        { "hostStamp", 256, 4, juce::String (0xF01C5FFFu) },
        { "ringGeneration", 272, 4, "7" },
        { "ringToken", 280, 8, "1234605616436508552" },
        { "ringAnchorSample", 288, 8, "96000" },
        { "ringChannels", 296, 4, "2" },
        { "ringSampleRate", 304, 8, "44100.000000" },
        { "ringWritePosition", 312, 8, "512" },
        { "ringWriteTarget", 320, 8, "512" },
        { "ringResetting", 328, 4, "0" },
    };
    for (auto& row : table)
    {
        SCOPED_TRACE (row.field);
        ASSERT_EQ (seen.count (row.field), 1u);
        EXPECT_EQ (seen[row.field][1].getIntValue(), row.offset);
        EXPECT_EQ (seen[row.field][2].getIntValue(), row.width);
        EXPECT_EQ (seen[row.field][3], row.value);
    }
    // Every byte of "VEXMEDIT" in reverse order in memory; the rings at 360 and 384360.
    EXPECT_EQ (juce::String ((const char*) region.view(), 8), "TIDEMXEV");
    float sample = 0.0f;
    std::memcpy (&sample, region.view() + 360 + 511 * 4, 4);
    EXPECT_EQ (sample, 0.25f);
    std::memcpy (&sample, region.view() + 384360, 4);
    EXPECT_EQ (sample, -0.5f);
}

TEST (EditSharedRegion, HostReadsEveryBridgeFieldTheSecondProcessWrote)
{
    edit::EditSharedRegion region;
    ASSERT_TRUE (region.map (uniqueStem()));
    region.resetHeader (1);
    ASSERT_TRUE (test::runBridge ({ "pattern", "--stem", region.stem(), "--seed", "987654321" }).isNotEmpty());
    edit::EditBridgeSnapshot s;
    ASSERT_TRUE (edit::EditSharedRegion::readBridge (region.view(), s));

    using standins::bridge::stressValue;
    auto bits = [] (double d) { std::uint64_t raw; std::memcpy (&raw, &d, 8); return raw; };
    const std::uint64_t n = 987654321;
    EXPECT_EQ (s.state, 3);
    EXPECT_EQ (s.reservedB, stressValue (2, n));
    EXPECT_EQ (bits (s.liveSampleRate), stressValue (3, n));
    EXPECT_EQ ((std::uint32_t) s.blockSize, stressValue (4, n));
    EXPECT_EQ ((std::uint64_t) s.playheadSample, stressValue (5, n));
    EXPECT_EQ (s.playing, stressValue (6, n) != 0);
    EXPECT_EQ (s.looping, stressValue (7, n) != 0);
    EXPECT_EQ ((std::uint64_t) s.loopStartSample, stressValue (8, n));
    EXPECT_EQ ((std::uint64_t) s.loopEndSample, stressValue (9, n));
    EXPECT_EQ (bits (s.tempo), stressValue (10, n));
    EXPECT_EQ ((std::uint32_t) s.timeSigNumerator, stressValue (11, n));
    EXPECT_EQ ((std::uint32_t) s.timeSigDenominator, stressValue (12, n));
    EXPECT_EQ ((std::uint32_t) s.transportGeneration, stressValue (13, n));
    EXPECT_EQ ((std::uint64_t) s.anchorSample, stressValue (14, n));
    EXPECT_EQ (s.reservedFlag, stressValue (15, n) != 0);
    EXPECT_EQ ((std::uint64_t) s.heartbeat, stressValue (16, n));
    EXPECT_EQ ((std::uint32_t) s.reservedC, stressValue (17, n));
    EXPECT_EQ (s.stamp, stressValue (18, n));
}

// Values of every field of one accepted copy, in the writer's order, for its checksum.
std::uint64_t checksumOf (const edit::EditBridgeSnapshot& s)
{
    auto bits = [] (double d) { std::uint64_t raw; std::memcpy (&raw, &d, 8); return raw; };
    const std::uint64_t values[] = {
        (std::uint32_t) s.state,
        s.reservedA,
        s.reservedB,
        bits (s.liveSampleRate),
        (std::uint32_t) s.blockSize,
        (std::uint64_t) s.playheadSample,
        s.playing ? 1u : 0u,
        s.looping ? 1u : 0u,
        (std::uint64_t) s.loopStartSample,
        (std::uint64_t) s.loopEndSample,
        bits (s.tempo),
        (std::uint32_t) s.timeSigNumerator,
        (std::uint32_t) s.timeSigDenominator,
        (std::uint32_t) s.transportGeneration,
        (std::uint64_t) s.anchorSample,
        s.reservedFlag ? 1u : 0u,
        (std::uint64_t) s.heartbeat,
        (std::uint32_t) s.reservedC,
        s.stamp,
    };
    return standins::bridge::stressChecksum (values, std::size (values));
}

// A writer process rewrites the Bridge block as fast as it can; this process reads it through
// the host's reader. A torn copy (fields of two writes) fails the checksum the writer stored.
TEST (EditSharedRegion, ReaderNeverAcceptsATornBridgeBlockFromAnotherProcess)
{
    edit::EditSharedRegion region;
    ASSERT_TRUE (region.map (uniqueStem()));
    region.resetHeader (1);

    test::ChildProgram writer;
    ASSERT_TRUE (writer.startApart ({ test::bridgeProgram().getFullPathName(), "hammer", "--stem", region.stem() }));
    // Wait for the first complete write.
    edit::EditBridgeSnapshot s;
    ASSERT_TRUE (test::waitUntil ([&] { return edit::EditSharedRegion::readBridge (region.view(), s) && s.heartbeat != 0; }));

    // Reads go on past the wanted count until the copies have changed often enough: on a busy
    // machine the writer may get few turns while the reads run.
    constexpr std::int64_t wantedReads = 10'000'000, wantedChanges = 1000, mostReads = 50 * wantedReads;
    std::int64_t accepted = 0, torn = 0, refused = 0, changes = 0;
    std::int64_t lastHeartbeat = 0;
    while (accepted < wantedReads || (changes <= wantedChanges && accepted < mostReads))
    {
        if (! edit::EditSharedRegion::readBridgeOnce (region.view(), s))
        {
            ++refused;
            continue;
        }
        ++accepted;
        if (s.reservedA != checksumOf (s))
            ++torn;
        if (s.heartbeat != lastHeartbeat)
            ++changes, lastHeartbeat = s.heartbeat;
    }
    __atomic_store_n (reinterpret_cast<std::uint32_t*> (region.view() + standins::bridge::stressStopOffset), 1u,
                      __ATOMIC_RELEASE);
    const bool ended = writer.waitForExit (test::generousWaitMs) != -2;
    const auto output = writer.output();
    ASSERT_TRUE (ended) << output;

    EXPECT_EQ (torn, 0);
    EXPECT_GE (accepted, wantedReads);
    // The writer really ran during the reads: the copies changed all along.
    EXPECT_GT (changes, wantedChanges) << output;
    RecordProperty ("refusedAttempts", (int) juce::jmin<std::int64_t> (refused, INT32_MAX));
    std::printf ("reads %lld, refused attempts %lld, distinct writes seen %lld, writer: %s",
                 (long long) accepted, (long long) refused, (long long) changes, output.toRawUTF8());
}

TEST (EditSharedRegion, ResetKeepsTheBridgeFieldsButItsCounter)
{
    edit::EditSharedRegion host, second;
    const auto stem = uniqueStem();
    ASSERT_TRUE (host.map (stem));
    test::BridgeWriter bridge { host.view() };
    bridge.heartbeat = 99;
    bridge.playhead = 4800;
    bridge.write();
    ASSERT_EQ (load<std::uint32_t> (host.view(), bridgeSeq), 2u);

    // A second mapping of the same name is the same region.
    ASSERT_TRUE (second.map (stem));
    second.resetHeader (77);
    EXPECT_EQ (load<std::uint32_t> (host.view(), bridgeSeq), 0u);
    EXPECT_EQ (load<std::int64_t> (host.view(), bridgeHeartbeat), 99);
    EXPECT_EQ (load<std::int64_t> (host.view(), playheadSample), 4800);
    EXPECT_EQ (load<std::uint64_t> (host.view(), sessionToken), 77u);
    EXPECT_EQ (load<std::uint64_t> (host.view(), ringToken), 77u);
    EXPECT_EQ (load<std::uint32_t> (host.view(), ready), 1u);
    EXPECT_EQ (load<std::uint32_t> (host.view(), version), 3u);
    EXPECT_EQ (load<std::uint32_t> (host.view(), hostLayoutVersion), 3u);
    EXPECT_EQ (load<std::int32_t> (host.view(), hostState), 0);

    // Mapping it again (a session start or close) keeps the object the Bridge holds.
    ASSERT_TRUE (host.map (stem));
    EXPECT_EQ (load<std::int64_t> (host.view(), bridgeHeartbeat), 99);
}

TEST (EditSharedRegion, OwnerRemovesTheNameOnlyWhenItEnds)
{
    const auto stem = uniqueStem();
    const auto name = edit::EditSharedRegion::makeName (stem);
    {
        edit::EditSharedRegion owner;
        ASSERT_TRUE (owner.map (stem));
        ASSERT_TRUE (owner.map (stem)); // re-mapping keeps the name
        platform::SharedMemoryMapping peer;
        juce::String error;
        EXPECT_TRUE (peer.openExisting (name, regionSize, error)) << error;
        EXPECT_FALSE (peer.ownsName());
    }
    platform::SharedMemoryMapping late;
    juce::String error;
    EXPECT_FALSE (late.openExisting (name, regionSize, error));
    EXPECT_TRUE (error.startsWith (openFailure)) << error;
}

TEST (EditSharedRegion, BlockStraddlingTheRingEndWraps)
{
    edit::EditSharedRegion region;
    ASSERT_TRUE (region.map (uniqueStem()));
    region.resetHeader (5);
    store<std::uint64_t> (region.view(), ringWritePosition, 95744);
    std::vector<float> block (512);
    for (int i = 0; i < 512; ++i)
        block[(size_t) i] = (float) (i + 1);
    std::vector<float> ring1Before (4);
    std::memcpy (ring1Before.data(), region.view() + ring1, 16);
    const float* data[] = { block.data() };
    edit::EditSharedRegion::writeRingBlock (region.view(), data, 1, 512);

    auto ring0At = [&] (int index) { return load<float> (region.view(), ring0 + (size_t) index * 4); };
    EXPECT_EQ (ring0At (95744), 1.0f);
    EXPECT_EQ (ring0At (95999), 256.0f);
    EXPECT_EQ (ring0At (0), 257.0f);
    EXPECT_EQ (ring0At (255), 512.0f);
    EXPECT_EQ (load<std::uint64_t> (region.view(), ringWritePosition), 96256u);
    EXPECT_EQ (load<std::uint64_t> (region.view(), ringWriteTarget), 96256u);
    std::vector<float> ring1After (4);
    std::memcpy (ring1After.data(), region.view() + ring1, 16);
    EXPECT_EQ (ring1Before, ring1After); // mono leaves ring 1 alone
}

#if ! defined(_WIN32) // a file mapping keeps its size, and a crashed run's is gone with it
// Another process of the user shrinks the region under the running renderer (to nothing, or to
// part of it). Touching the lost bytes must not end this process: the region is grown back, the
// renderer rewrites the header and starts the rings afresh, and the Bridge, in its own process,
// is heard again on the same region.
TEST (EditSharedRegion, ARegionShrunkByAnotherProcessIsGrownBackAndWrittenAgain)
{
    // Nothing left; the first page only in part; the first page whole (the rings' start is lost).
    for (const std::size_t size : { std::size_t (0), std::size_t (200), std::size_t (4096) })
    {
        SCOPED_TRACE ((int) size);
        edit::EditSharedRegion region;
        ASSERT_TRUE (region.map (uniqueStem()));
        region.resetHeader (42);
        std::atomic<int> rendered { 0 };
        // The test's Bridge beats only when it writes: missing after a generous time.
        edit::EditRealtimeRenderer renderer (region, 42, test::generousWaitMs);
        renderer.setRenderCallback ([&] (float* const* out, int, std::int64_t, int frames, double) {
            std::fill (out[0], out[0] + frames, 0.5f);
            ++rendered;
            return true;
        });
        renderer.setHostState (5);
        auto bridgeWrites = [&] (const juce::String& heartbeat, const juce::String& generation) {
            return test::runBridge ({ "fields", "--stem", region.stem(), "liveSampleRate=48000", "playing=1",
                                      "transportGeneration=" + generation, "bridgeHeartbeat=" + heartbeat })
                .isNotEmpty();
        };
        ASSERT_TRUE (bridgeWrites ("1", "1"));
        renderer.start();
        ASSERT_TRUE (test::waitUntil ([&] { return load<std::uint64_t> (region.view(), ringWritePosition) >= 1024; }));

        ASSERT_TRUE (test::runBridge ({ "shrink", "--stem", region.stem(), "--size", juce::String ((int) size) }).isNotEmpty());
        // This thread reads lost bytes too: the Bridge block and the rings' last sample.
        edit::EditBridgeSnapshot seen;
        edit::EditSharedRegion::readBridge (region.view(), seen);
        EXPECT_EQ (load<float> (region.view(), regionSize - 4), 0.0f);
        EXPECT_GE (region.repairs(), 1u);
        const auto beats = renderer.heartbeat();
        ASSERT_TRUE (test::waitUntil ([&] { return renderer.heartbeat() > beats + 5; })) << "the renderer stopped";

        // The Bridge writes again and is taken; the header and the rings are the session's again.
        ASSERT_TRUE (bridgeWrites ("2", "2"));
        ASSERT_TRUE (test::waitUntil ([&] {
            return renderer.bridgeSnapshot().heartbeat == 2 && load<std::uint64_t> (region.view(), ringWritePosition) >= 1024;
        }));
        EXPECT_EQ (load<std::uint64_t> (region.view(), magic), magicValue);
        EXPECT_EQ (load<std::uint32_t> (region.view(), ready), 1u);
        EXPECT_EQ (load<std::uint64_t> (region.view(), ringToken), 42u);
        EXPECT_EQ (load<std::uint32_t> (region.view(), ringGeneration), 2u);
        EXPECT_EQ (load<float> (region.view(), ring0), 0.5f);
        ASSERT_TRUE (test::waitUntil ([&] { return load<std::int32_t> (region.view(), hostState) == 5; }));

        const auto dump = test::runBridge ({ "dump", "--stem", region.stem() });
        EXPECT_TRUE (dump.contains ("magic 0 8 " + juce::String ((juce::uint64) magicValue))) << dump;
        EXPECT_TRUE (dump.contains ("sessionToken 184 8 42")) << dump;
        renderer.stop();
    }
}

// A region left behind by a run that ended without closing it (a crash) is taken over, made
// the user's own again, and removed by the next run that ends cleanly.
TEST (EditSharedRegion, ARegionLeftByACrashedRunIsTakenOverAndRemovedAtTheNextCleanEnd)
{
    const auto stem = uniqueStem();
    const auto name = edit::EditSharedRegion::makeName (stem);
    const auto posixName = platform::SharedMemoryMapping::posixNameFor (name);
    const auto file = juce::File ("/dev/shm" + posixName);
    for (const int leftoverSize : { 0, 4096, (int) regionSize })
    {
        SCOPED_TRACE (leftoverSize);
        const int fd = ::shm_open (posixName.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::ftruncate (fd, leftoverSize), 0);
        ::close (fd);
        {
            edit::EditSharedRegion region;
            ASSERT_TRUE (region.map (stem)) << region.lastError();
            region.resetHeader (9);
            EXPECT_EQ (load<std::uint64_t> (region.view() + regionSize - 8, 0), 0u); // all of it is there
            struct stat info
            {};
            ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (info.st_mode & 0777, 0600u);
            EXPECT_EQ ((std::size_t) info.st_size, regionSize);
        }
        EXPECT_FALSE (file.exists());
        platform::SharedMemoryMapping late;
        juce::String error;
        EXPECT_FALSE (late.openExisting (name, regionSize, error));
    }
}

// A process of this test program that maps a region, as its creator or as a peer, and holds it
// until it is killed.
class RegionHolder
{
public:
    RegionHolder (const juce::String& name, bool asPeer, const juce::File& marker)
    {
        started = process.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                   "--gtest_filter=EditSharedRegionChild.HoldsARegionUntilKilled" },
                                 { "VEXMORA_TEST_REGION_HOLDER=" + juce::String (asPeer ? "peer:" : "create:") + name,
                                   "VEXMORA_TEST_REGION_MARKER=" + marker.getFullPathName() });
        mapped = started && test::waitUntil ([&] { return marker.existsAsFile(); });
    }
    ~RegionHolder() { kill(); }

    void kill() { process.kill(); }

    bool started = false, mapped = false;

private:
    test::ChildProgram process;
};

TEST (EditSharedRegionChild, HoldsARegionUntilKilled)
{
    const juce::String role (std::getenv ("VEXMORA_TEST_REGION_HOLDER"));
    if (role.isEmpty())
        GTEST_SKIP() << "runs as a child of EditSharedRegion.ARegionNoProcessHoldsIsRemovedByTheNextCreator";
    platform::SharedMemoryMapping mapping;
    juce::String error;
    const auto name = role.fromFirstOccurrenceOf (":", false, false);
    const bool mapped = role.startsWith ("peer:") ? mapping.openExisting (name, regionSize, error)
                                                  : mapping.createOrOpen (name, regionSize, error);
    ASSERT_TRUE (mapped) << error;
    test::writeText (juce::File (juce::String (std::getenv ("VEXMORA_TEST_REGION_MARKER"))), "mapped");
    juce::Thread::sleep (60000);
}

// A killed run cannot remove its region; the next creator does, once no process maps it any
// more, as a Windows mapping goes with its last handle. A region a live process maps stays.
TEST (EditSharedRegion, ARegionNoProcessHoldsIsRemovedByTheNextCreator)
{
    test::TempFolder temp;
    auto exists = [] (const juce::String& name) {
        return juce::File ("/dev/shm" + platform::SharedMemoryMapping::posixNameFor (name)).existsAsFile();
    };
    const auto killed = edit::EditSharedRegion::makeName (uniqueStem());
    const auto live = edit::EditSharedRegion::makeName (uniqueStem());
    const auto peerHeld = edit::EditSharedRegion::makeName (uniqueStem());
    const auto unlocked = edit::EditSharedRegion::makeName (uniqueStem());

    RegionHolder killedCreator (killed, false, temp / "1"), liveCreator (live, false, temp / "2"),
        peerHeldCreator (peerHeld, false, temp / "3");
    RegionHolder peer (peerHeld, true, temp / "4");
    for (auto* holder : { &killedCreator, &liveCreator, &peerHeldCreator, &peer })
        ASSERT_TRUE (holder->mapped);

    // Mapped here without the lock, as by a program that takes none.
    const auto unlockedPath = platform::SharedMemoryMapping::posixNameFor (unlocked);
    const int fd = ::shm_open (unlockedPath.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::ftruncate (fd, 4096), 0);
    void* unlockedView = ::mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close (fd);
    ASSERT_NE (unlockedView, MAP_FAILED);

    for (const auto& name : { killed, live, peerHeld, unlocked })
        ASSERT_TRUE (exists (name)) << name;
    killedCreator.kill();
    peerHeldCreator.kill();

    // Creators that run at the same time (other tests) each skip what another is looking at, so a
    // region is removed by one of the next creators, not always by the very next one.
    const auto removedByTheNextCreators = [&] (const juce::StringArray& names) {
        for (int creator = 0; creator < 50; ++creator)
        {
            edit::EditSharedRegion next;
            if (! next.map (uniqueStem()))
                return ::testing::AssertionFailure() << next.lastError();
            if (! exists (edit::EditSharedRegion::makeName (next.stem())))
                return ::testing::AssertionFailure() << "the creator's own region is missing";
            if (std::none_of (names.begin(), names.end(), exists))
                return ::testing::AssertionSuccess();
            juce::Thread::sleep (100);
        }
        return ::testing::AssertionFailure() << "still there: " << names.joinIntoString (", ");
    };
    EXPECT_TRUE (removedByTheNextCreators ({ killed }));
    EXPECT_TRUE (exists (live));
    EXPECT_TRUE (exists (peerHeld)) << "its peer still maps it";
    EXPECT_TRUE (exists (unlocked)) << "this process still maps it";

    peer.kill();
    liveCreator.kill();
    ::munmap (unlockedView, 4096);
    EXPECT_TRUE (removedByTheNextCreators ({ live, peerHeld, unlocked }));
}

#endif

TEST (EditSharedRegion, OnlyLiveRatesAndTransportValuesLiveCanHaveAreTaken)
{
    const struct
    {
        double in, out;
    } rates[] = {
        { 44100.0, 44100.0 },
        { 48000.3, 48000.0 },
        { 47999.6, 48000.0 },
        { 192000.0, 192000.0 },
        { 22050.0, 22050.0 },
        { 3.0e8, 0.0 },
        { 384000.0, 0.0 },
        { 0.6, 0.0 },
        { -48000.0, 0.0 },
        { 0.0, 0.0 },
        { 47000.0, 0.0 },
        { std::numeric_limits<double>::infinity(), 0.0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0 },
    };
    for (auto& row : rates)
        EXPECT_EQ (records::liveSampleRateOf (row.in), row.out) << row.in;

    edit::EditBridgeSnapshot wild;
    wild.playheadSample = std::numeric_limits<std::int64_t>::min();
    wild.loopEndSample = std::numeric_limits<std::int64_t>::max();
    wild.tempo = std::numeric_limits<double>::infinity();
    wild.timeSigNumerator = std::numeric_limits<std::int32_t>::min();
    wild.timeSigDenominator = 3;
    auto t = edit::boundedTransport (wild);
    EXPECT_EQ (t.playheadSample, -maxProjectSample);
    EXPECT_EQ (t.loopEndSample, maxProjectSample);
    EXPECT_EQ (t.tempo, 0.0);
    EXPECT_EQ (t.timeSigNumerator, 0);
    EXPECT_EQ (t.timeSigDenominator, 0);

    edit::EditBridgeSnapshot live;
    live.playheadSample = 96000;
    live.tempo = 133.5;
    live.timeSigNumerator = 7;
    live.timeSigDenominator = 8;
    t = edit::boundedTransport (live);
    EXPECT_EQ (t.playheadSample, 96000);
    EXPECT_EQ (t.tempo, 133.5);
    EXPECT_EQ (t.timeSigNumerator, 7);
    EXPECT_EQ (t.timeSigDenominator, 8);
}

#if ! defined(_WIN32)
// A process that shrinks the region again and again is not followed for ever: the view is cut
// off onto memory of this process alone, still usable, and the next mapping (a new session) is
// shared with the Bridge again.
TEST (EditSharedRegion, ARegionShrunkOverAndOverIsCutOffButStaysUsable)
{
    edit::EditSharedRegion region;
    ASSERT_TRUE (region.map (uniqueStem()));
    const auto name = edit::EditSharedRegion::makeName (region.stem());
    juce::String error;
    for (int i = 0; i < 1001; ++i)
    {
        ASSERT_TRUE (platform::SharedMemoryMapping::resizeObject (name, 0, error)) << error;
        store<std::uint32_t> (region.view(), ringResetting, (std::uint32_t) i);
        ASSERT_EQ (load<std::uint32_t> (region.view(), ringResetting), (std::uint32_t) i);
    }
    EXPECT_EQ (region.repairs(), 1001u);

    // Cut off: what this process writes no longer reaches the Bridge, and nothing ends it.
    store<std::uint64_t> (region.view(), sessionToken, 5);
    ASSERT_TRUE (platform::SharedMemoryMapping::resizeObject (name, regionSize, error)) << error;
    EXPECT_TRUE (test::runBridge ({ "dump", "--stem", region.stem() }).contains ("sessionToken 184 8 0"));
    EXPECT_EQ (load<std::uint64_t> (region.view(), sessionToken), 5u);

    ASSERT_TRUE (region.map (region.stem()));
    EXPECT_EQ (region.repairs(), 0u);
    region.resetHeader (6);
    EXPECT_TRUE (test::runBridge ({ "dump", "--stem", region.stem() }).contains ("sessionToken 184 8 6"));
}
#endif
} // namespace
} // namespace vexmora
