// The session's use of the shared host controllers: the plug-in's reads of each source as the
// session describes them. Through an in-process fake plug-in; the controllers themselves are
// tested in tests/arahost.

#include "align/align-test-support.h"
#include "standins/ara-document/ara-fake-backend.h"

#include <gtest/gtest.h>

namespace vexmora::test::align
{
namespace
{
// The order of the members matters: they are destroyed from last to first, so the session goes
// before the factory and the backend it was built on, and the folder with the WAV files goes last.
struct FakeDocument
{
    FakeDocument()
    {
        writeWav (folder / "guide.wav", noise (1000, 1, 2), 48000.0);
        writeWav (folder / "dub.wav", noise (1000, 2, 2), 48000.0);
        juce::PluginDescription d;
        d.fileOrIdentifier = "/fake/FakeAraPlugin.vst3";
        d.name = "Fake ARA Plug-in";
        factory = backend.createFactory (d).factory;
    }
    TempFolder folder;
    ara::FakeBackend backend;
    ara::SharedFactory factory;
    AlignAraSession session { backend };
};

TEST (AlignAraSession, DescribesThePlugInsReadsOfEachSourceIn32And64Bits)
{
    FakeDocument d;
    // The controller exists only once a document has been created, so the reference to it is taken
    // after that.
    EXPECT_EQ (nullptr, d.session.audioAccessController());
    ASSERT_TRUE (d.session.createDocument (d.factory));
    ASSERT_TRUE (d.session.loadAudioSources (d.folder / "guide.wav", d.folder / "dub.wav", {}));
    const auto source = readWav (d.folder / "dub.wav");
    auto& access = *d.session.audioAccessController();

    for (bool use64 : { false, true })
    {
        SCOPED_TRACE (use64 ? "64-bit" : "32-bit");
        const auto reader = access.createAudioReaderForSource (d.session.sourceHostRef (1), use64);
        // Filled with 9.0, a value unlike silence, so a zero found later must have been written by
        // the read.
        std::vector<double> left64 (300, 9.0), right64 (300, 9.0);
        std::vector<float> left32 (300, 9.0f), right32 (300, 9.0f);
        void* buffers[2] { use64 ? (void*) left64.data() : (void*) left32.data(), use64 ? (void*) right64.data() : (void*) right32.data() };
        auto at = [&] (int i) { return use64 ? left64[(size_t) i] : (double) left32[(size_t) i]; };

        // Samples -100 to -1 lie before the source, so places 0 to 99 are silent and place 100
        // holds the source's first sample.
        ASSERT_TRUE (access.readAudioSamples (reader, -100, 300, buffers)); // head before the start
        EXPECT_EQ (0.0, at (99));
        EXPECT_NEAR (source[0][0], at (100), 1.0e-7);
        // The source has 1000 samples: place 99 holds the last one, 900 + 99 = 999, and the rest
        // lies past the end.
        ASSERT_TRUE (access.readAudioSamples (reader, 900, 300, buffers)); // tail past the end
        EXPECT_NEAR (source[0][999], at (99), 1.0e-7);
        ASSERT_TRUE (access.readAudioSamples (reader, 5000, 300, buffers)); // wholly outside
        EXPECT_FALSE (access.readAudioSamples (reader, 0, -1, buffers));
        access.destroyAudioReader (reader);
    }
    EXPECT_EQ (0, d.session.hostChecks().failures()) << d.session.hostChecks().firstFailure();
    EXPECT_EQ (0, d.session.openReaders());
    // Both passes make four reads, hence 8 with 4 in doubles. The read with a count of -1 is
    // refused but still counted, once a pass, hence 2 failures; 5000 + 300 gives the furthest end.
    EXPECT_TRUE (d.session.describeAudioReads().contains ("dub.wav: frames=1000 reads=8 doubleReads=4 failures=2 furthestReadEnd=5300"))
        << d.session.describeAudioReads();
    EXPECT_TRUE (d.session.describeAudioReads().startsWith ("guide.wav: frames=1000 reads=0 doubleReads=0 failures=0 furthestReadEnd=0\n"))
        << d.session.describeAudioReads();
}
} // namespace
} // namespace vexmora::test::align
