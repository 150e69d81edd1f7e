// What the plug-in may ask of the document's controllers: archive bounds, audio reads at and
// past the ends in 32 and 64 bits, the thread checks. Through an in-process fake plug-in.

#include "align/align-test-support.h"
#include "standins/ara-document/ara-fake-backend.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexmora::test::align
{
namespace
{
struct FakeDocument
{
    FakeDocument()
    {
        writeWav (folder / "guide.wav", noise (1000, 1, 2), 48000.0);
        writeWav (folder / "dub.wav", noise (1000, 2, 2), 48000.0);
        auto result = backend.createFactory (description());
        factory = result.factory;
    }
    juce::PluginDescription description()
    {
        juce::PluginDescription d;
        d.fileOrIdentifier = "/fake/FakeAraPlugin.vst3";
        d.name = "Fake ARA Plug-in";
        return d;
    }
    TempFolder folder;
    ara::FakeBackend backend;
    ara::SharedFactory factory;
    AlignAraSession session { backend };
};

TEST (ArchivingController, ReadsAndWritesOnlyWithinBoundsAndCapsGrowth)
{
    FakeDocument d;
    ASSERT_TRUE (d.session.createDocument (d.factory));
    auto& archiving = *d.session.archivingController();
    ara_session_detail::Archive archive { std::vector<std::uint8_t> (8, 7), "id" };
    const auto reader = ara::toRef<ara::ArchiveReaderHostRef> (&archive);
    const auto writer = ara::toRef<ara::ArchiveWriterHostRef> (&archive);
    std::uint8_t buffer[16] {};
    const auto big = std::numeric_limits<std::int64_t>::max();

    EXPECT_TRUE (archiving.readBytesFromArchive (reader, 6, 2, buffer));
    EXPECT_FALSE (archiving.readBytesFromArchive (reader, 7, 2, buffer));     // size - 1 with length 2
    EXPECT_FALSE (archiving.readBytesFromArchive (reader, 4, big - 2, buffer)); // position + length overflows
    EXPECT_FALSE (archiving.readBytesFromArchive (reader, -1, 2, buffer));
    EXPECT_FALSE (archiving.readBytesFromArchive (reader, 2, -1, buffer));

    ara_session_detail::Archive empty;
    const auto emptyWriter = ara::toRef<ara::ArchiveWriterHostRef> (&empty);
    const std::uint8_t four[4] { 1, 2, 3, 4 };
    EXPECT_TRUE (archiving.writeBytesToArchive (emptyWriter, 10, 4, four));
    ASSERT_EQ (14u, empty.bytes.size());
    EXPECT_EQ (0, empty.bytes[9]);
    EXPECT_EQ (4, empty.bytes[13]);
    EXPECT_FALSE (archiving.writeBytesToArchive (writer, big - 1, 4, four));
    EXPECT_FALSE (archiving.writeBytesToArchive (writer, ara_session_detail::maximumArchiveBytes, 1, four));
    EXPECT_EQ (8u, archive.bytes.size());
}

TEST (AudioAccessController, ReadsPastEitherEndAreSilenceIn32And64Bits)
{
    FakeDocument d;
    ASSERT_TRUE (d.session.createDocument (d.factory));
    ASSERT_TRUE (d.session.loadAudioSources (d.folder / "guide.wav", d.folder / "dub.wav", {}));
    const auto source = readWav (d.folder / "dub.wav");
    auto& access = *d.session.audioAccessController();

    for (bool use64 : { false, true })
    {
        SCOPED_TRACE (use64 ? "64-bit" : "32-bit");
        const auto reader = access.createAudioReaderForSource (d.session.sourceHostRef (1), use64);
        std::vector<double> left64 (300, 9.0), right64 (300, 9.0);
        std::vector<float> left32 (300, 9.0f), right32 (300, 9.0f);
        void* buffers[2] { use64 ? (void*) left64.data() : (void*) left32.data(), use64 ? (void*) right64.data() : (void*) right32.data() };
        auto at = [&] (int i) { return use64 ? left64[(size_t) i] : (double) left32[(size_t) i]; };

        ASSERT_TRUE (access.readAudioSamples (reader, -100, 300, buffers)); // head before the start
        EXPECT_EQ (0.0, at (99));
        EXPECT_NEAR (source[0][0], at (100), 1.0e-7);
        EXPECT_NEAR (source[0][199], at (299), 1.0e-7);
        ASSERT_TRUE (access.readAudioSamples (reader, 900, 300, buffers)); // tail past the end
        EXPECT_NEAR (source[0][999], at (99), 1.0e-7);
        EXPECT_EQ (0.0, at (100));
        ASSERT_TRUE (access.readAudioSamples (reader, 5000, 300, buffers)); // wholly outside
        EXPECT_EQ (0.0, at (0));
        EXPECT_FALSE (access.readAudioSamples (reader, 0, -1, buffers));
        access.destroyAudioReader (reader);
    }
    EXPECT_EQ (0, d.session.hostChecks().failures()) << d.session.hostChecks().firstFailure();
    EXPECT_TRUE (d.session.describeAudioReads().contains ("dub.wav: frames=1000 reads=8 doubleReads=4 failures=2 furthestReadEnd=5300"))
        << d.session.describeAudioReads();
}

TEST (AudioAccessController, FlagsReadsOnRenderThreadsAndReadersMadeElsewhere)
{
    FakeDocument d;
    ASSERT_TRUE (d.session.createDocument (d.factory));
    ASSERT_TRUE (d.session.loadAudioSources (d.folder / "guide.wav", d.folder / "dub.wav", {}));
    auto& access = *d.session.audioAccessController();
    const auto reader = access.createAudioReaderForSource (d.session.sourceHostRef (0), false);
    std::thread ([&] {
        ara_session_detail::HostChecks::RenderThreadScope render;
        std::vector<float> l (10), r (10);
        void* buffers[2] { l.data(), r.data() };
        access.readAudioSamples (reader, 0, 10, buffers);
    }).join();
    EXPECT_EQ (juce::String ("The plug-in read audio on a render thread."), d.session.hostChecks().firstFailure());
    std::thread ([&] { access.destroyAudioReader (reader); }).join();
    EXPECT_EQ (2, d.session.hostChecks().failures());
}

} // namespace
} // namespace vexmora::test::align

namespace vexmora::test::align
{
namespace
{
// Counts the edit cycles a scope opens; every model call is a no-op.
struct CountingDocument final : ara::DocumentController
{
    int begins = 0, ends = 0;
    void beginEditing() override { ++begins; }
    void endEditing() override { ++ends; }
    void notifyModelUpdates() override {}
    bool storeObjectsToArchive (ara::ArchiveWriterHostRef) override { return false; }
    bool restoreObjectsFromArchive (ara::ArchiveReaderHostRef) override { return false; }
    void updateDocumentProperties (const ara::DocumentProperties&) override {}
    ara::MusicalContextRef createMusicalContext (ara::MusicalContextHostRef, const ara::MusicalContextProperties&) override { return {}; }
    void updateMusicalContextProperties (ara::MusicalContextRef, const ara::MusicalContextProperties&) override {}
    void updateMusicalContextContent (ara::MusicalContextRef, const ara::ContentTimeRange*, std::uint32_t) override {}
    void destroyMusicalContext (ara::MusicalContextRef) override {}
    ara::RegionSequenceRef createRegionSequence (ara::RegionSequenceHostRef, const ara::RegionSequenceProperties&) override { return {}; }
    void updateRegionSequenceProperties (ara::RegionSequenceRef, const ara::RegionSequenceProperties&) override {}
    void destroyRegionSequence (ara::RegionSequenceRef) override {}
    ara::AudioSourceRef createAudioSource (ara::AudioSourceHostRef, const ara::AudioSourceProperties&) override { return {}; }
    void updateAudioSourceProperties (ara::AudioSourceRef, const ara::AudioSourceProperties&) override {}
    void enableAudioSourceSamplesAccess (ara::AudioSourceRef, bool) override {}
    void destroyAudioSource (ara::AudioSourceRef) override {}
    ara::AudioModificationRef createAudioModification (ara::AudioSourceRef, ara::AudioModificationHostRef,
                                                       const ara::AudioModificationProperties&) override { return {}; }
    void updateAudioModificationProperties (ara::AudioModificationRef, const ara::AudioModificationProperties&) override {}
    void destroyAudioModification (ara::AudioModificationRef) override {}
    ara::PlaybackRegionRef createPlaybackRegion (ara::AudioModificationRef, ara::PlaybackRegionHostRef,
                                                 const ara::PlaybackRegionProperties&) override { return {}; }
    void updatePlaybackRegionProperties (ara::PlaybackRegionRef, const ara::PlaybackRegionProperties&) override {}
    void destroyPlaybackRegion (ara::PlaybackRegionRef) override {}
    bool isAudioSourceContentAnalysisIncomplete (ara::AudioSourceRef, ara::ContentType) override { return false; }
    void requestAudioSourceContentAnalysis (ara::AudioSourceRef, const std::vector<ara::ContentType>&) override {}
    void destroyDocumentController() override {}
};

TEST (EditScope, OnlyTheOutermostScopeBeginsAndEndsEditing)
{
    CountingDocument document;
    int depth = 0;
    {
        ara_session_detail::EditScope outer (&document, depth);
        {
            ara_session_detail::EditScope inner (&document, depth);
            ara_session_detail::EditScope innermost (&document, depth);
            EXPECT_EQ (1, document.begins);
        }
        EXPECT_EQ (0, document.ends);
    }
    EXPECT_EQ (1, document.ends);
    EXPECT_EQ (0, depth);
    {
        ara_session_detail::EditScope again (&document, depth);
    }
    EXPECT_EQ (2, document.begins);
    EXPECT_EQ (2, document.ends);
}
} // namespace
} // namespace vexmora::test::align
