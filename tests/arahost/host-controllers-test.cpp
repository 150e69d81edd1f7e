// What a plug-in may ask of the host controllers: archive bounds and loans, audio reads at and
// past the ends in 32 and 64 bits, the thread checks, the musical grid, model update counts
// and transport requests as they reach the host.

#include "arahost/host-controllers.h"
#include "support/audio-file-fixtures.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <tuple>

namespace vexmora::test::arahost
{
namespace
{
using namespace vexmora::arahost;

// Tries both sides of each limit. The positions and lengths are signed 64-bit numbers from the
// plug-in, so the sum of the two can overflow and has to be checked without being formed blindly.
TEST (ArchivingController, ReadsAndWritesOnlyWithinBoundsAndCapsGrowth)
{
    ArchivingController archiving;
    Archive archive { std::vector<std::uint8_t> (8, 7), "id" };
    ArchivingController::Loan loan (archiving, archive);
    std::uint8_t buffer[16] {};
    const auto big = std::numeric_limits<std::int64_t>::max();

    // 6 + 2 = 8, exactly the size: a read may end at the last byte but not beyond it.
    EXPECT_TRUE (archiving.readBytesFromArchive (loan.reader(), 6, 2, buffer));
    EXPECT_FALSE (archiving.readBytesFromArchive (loan.reader(), 7, 2, buffer));       // size - 1 with length 2
    EXPECT_FALSE (archiving.readBytesFromArchive (loan.reader(), 4, big - 2, buffer)); // position + length overflows
    EXPECT_FALSE (archiving.readBytesFromArchive (loan.reader(), -1, 2, buffer));
    EXPECT_FALSE (archiving.readBytesFromArchive (loan.reader(), 2, -1, buffer));

    Archive empty;
    // A second loan while the first is still open: each reference must lead to its own archive.
    ArchivingController::Loan emptyLoan (archiving, empty);
    const std::uint8_t four[4] { 1, 2, 3, 4 };
    // Writing 4 bytes at 10 into an empty archive makes it 10 + 4 = 14 long. The gap, bytes 0 to
    // 9, is filled with zeros, and the last byte written lands at 13.
    EXPECT_TRUE (archiving.writeBytesToArchive (emptyLoan.writer(), 10, 4, four));
    ASSERT_EQ (14u, empty.bytes.size());
    EXPECT_EQ (0, empty.bytes[9]);
    EXPECT_EQ (4, empty.bytes[13]);
    // big - 1 + 4 would overflow, so this must be refused before any growth is tried.
    EXPECT_FALSE (archiving.writeBytesToArchive (loan.writer(), big - 1, 4, four));
    // One byte placed at the cap would make the archive one byte longer than allowed.
    EXPECT_FALSE (archiving.writeBytesToArchive (loan.writer(), maximumArchiveBytes, 1, four));
    // A refused write leaves the archive as it was, not partly grown.
    EXPECT_EQ (8u, archive.bytes.size());
}

// A plug-in that keeps an archive reference past its store or restore, or makes one up, reaches
// nothing: no read, no write, no size, no id.
TEST (ArchivingController, AnArchiveNotLentNowIsNeitherReadNorWritten)
{
    ArchivingController archiving;
    Archive archive { std::vector<std::uint8_t> (8, 7), "id" };
    platform::ara::ArchiveReaderHostRef kept {};
    platform::ara::ArchiveWriterHostRef keptWriter {};
    {
        // The loan lasts for this block only. Both references are copied out of it, to be tried
        // again once it has ended.
        ArchivingController::Loan loan (archiving, archive);
        kept = loan.reader();
        keptWriter = loan.writer();
        EXPECT_EQ (8, archiving.getArchiveSize (kept));
        EXPECT_EQ ("id", archiving.getDocumentArchiveId (kept));
    }
    std::uint8_t buffer[4] {};
    const std::uint8_t four[4] { 1, 2, 3, 4 };
    // The archive itself is still alive here, so it is the end of the loan, not of the object,
    // that makes the reference answer with nothing.
    EXPECT_EQ (0, archiving.getArchiveSize (kept));
    EXPECT_EQ ("", archiving.getDocumentArchiveId (kept));
    EXPECT_FALSE (archiving.readBytesFromArchive (kept, 0, 4, buffer));
    EXPECT_FALSE (archiving.writeBytesToArchive (keptWriter, 0, 4, four));
    // A number that no loan ever gave out. It has to be turned down by looking it up, as there is
    // no object behind it to read.
    EXPECT_FALSE (archiving.readBytesFromArchive (static_cast<platform::ara::ArchiveReaderHostRef> (0x1000), 0, 1, buffer));
    EXPECT_EQ (std::vector<std::uint8_t> (8, 7), archive.bytes);
}

// A source of 1000 frames in two channels: frame i is i / 1000 on the left, -i / 1000 on the right.
struct Source
{
    Source()
    {
        // Each frame has its own value and the channels differ in sign, so a shifted read or
        // swapped channels would show in a single sample.
        juce::AudioBuffer<float> ramp (2, 1000);
        for (int i = 0; i < 1000; ++i)
        {
            ramp.setSample (0, i, (float) i / 1000.0f);
            ramp.setSample (1, i, (float) -i / 1000.0f);
        }
        writeWav (folder / "source.wav", ramp, 48000.0, 32);
        audio.file = folder / "source.wav";
    }
    static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        // release() hands the stream to the format; the true asks it to delete the stream if no
        // reader can be made.
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
    }
    // Declared first, so it outlives the audio and the controller that may have its file open.
    TempFolder folder;
    SourceAudio audio;
    // Must stay above the controller, whose initialiser uses it. It is shared, so the test can
    // still read the failures the controller reports.
    std::shared_ptr<HostChecks> checks = std::make_shared<HostChecks>();
    // Bound to the thread that builds the fixture. Making or destroying a reader on another thread
    // counts as a failure, as a test below shows.
    AudioAccessController access { checks, open, std::this_thread::get_id() };
};

TEST (AudioAccessController, ReadsPastEitherEndAreSilenceIn32And64Bits)
{
    Source s;
    for (bool use64 : { false, true })
    {
        SCOPED_TRACE (use64 ? "64-bit" : "32-bit");
        const auto reader = s.access.createAudioReaderForSource (s.audio.hostRef(), use64);
        // Filled with 9, a value the source never holds, so a 0 found later was written by the
        // read and not simply left there.
        std::vector<double> left64 (300, 9.0), right64 (300, 9.0);
        std::vector<float> left32 (300, 9.0f), right32 (300, 9.0f);
        // The buffers travel as untyped pointers, so their sample type has to match the width the
        // reader was made with.
        void* buffers[2] { use64 ? (void*) left64.data() : (void*) left32.data(), use64 ? (void*) right64.data() : (void*) right32.data() };
        auto at = [&] (int i) { return use64 ? left64[(size_t) i] : (double) left32[(size_t) i]; };
        auto right = [&] (int i) { return use64 ? right64[(size_t) i] : (double) right32[(size_t) i]; };

        // Covers frames -100 to 199, so index i holds frame i - 100: index 99 is still silence,
        // 101 is frame 1 (0.001) and 299 is frame 199 (0.199).
        ASSERT_TRUE (s.access.readAudioSamples (reader, -100, 300, buffers)); // head before the start
        EXPECT_EQ (0.0, at (99));
        EXPECT_NEAR (0.001, at (101), 1.0e-7);
        EXPECT_NEAR (0.199, at (299), 1.0e-7);
        EXPECT_NEAR (-0.199, right (299), 1.0e-7);
        // Covers frames 900 to 1199: index 99 is the last frame, 999, and index 100 is the first
        // one past the end.
        ASSERT_TRUE (s.access.readAudioSamples (reader, 900, 300, buffers)); // tail past the end
        EXPECT_NEAR (0.999, at (99), 1.0e-7);
        EXPECT_EQ (0.0, at (100));
        // Still a success: a read that misses the source altogether gives silence, not an error.
        ASSERT_TRUE (s.access.readAudioSamples (reader, 5000, 300, buffers)); // wholly outside
        EXPECT_EQ (0.0, at (0));
        EXPECT_FALSE (s.access.readAudioSamples (reader, 0, -1, buffers));
        s.access.destroyAudioReader (reader);
    }
    EXPECT_EQ (0, s.checks->failures()) << s.checks->firstFailure();
    EXPECT_EQ (0, s.access.openReaders());
    // Four reads for each of the two widths, the refused one included. Half of the 8 are 64-bit,
    // and one in each width failed, which gives the 4 and the 2 below.
    EXPECT_EQ (8, s.audio.reads);
    EXPECT_EQ (4, s.audio.doubleReads);
    EXPECT_EQ (2, s.audio.failures);
    // The read at 5000 for 300 frames reaches 5300. The figure is the end that was asked for, not
    // cut to the source's 1000 frames.
    EXPECT_EQ (5300, s.audio.furthestReadEnd);
}

// A reader that could not open the file reads through the source's shared reader; without
// either it fails; a reference the controller never made reads nothing.
TEST (AudioAccessController, AReaderWithoutAFileOfItsOwnReadsThroughTheSourcesReader)
{
    Source s;
    s.audio.file = s.folder / "gone.wav";
    // Making the reader succeeds although the file is missing; the lack shows only when it reads.
    const auto withoutShared = s.access.createAudioReaderForSource (s.audio.hostRef(), false);
    std::vector<float> left (10, 9.0f), right (10, 9.0f);
    void* buffers[2] { left.data(), right.data() };
    EXPECT_FALSE (s.access.readAudioSamples (withoutShared, 0, 10, buffers));

    // The shared reader arrives after the plug-in's reader was made and still serves it, so the
    // fallback is looked up at each read and not once at creation.
    s.audio.reader = Source::open (s.folder / "source.wav");
    EXPECT_TRUE (s.access.readAudioSamples (withoutShared, 500, 10, buffers));
    EXPECT_NEAR (0.5, left[0], 1.0e-7);
    // The read starts at frame 500, so index 9 is frame 509.
    EXPECT_NEAR (-0.509, right[9], 1.0e-7);
    EXPECT_FALSE (s.access.readAudioSamples (static_cast<platform::ara::AudioReaderHostRef> (0x1000), 0, 10, buffers));
    // Without a source there is no reader, and nothing is counted as open: the single destroy
    // below brings the count to 0.
    EXPECT_EQ (platform::ara::AudioReaderHostRef {}, s.access.createAudioReaderForSource ({}, false));
    s.access.destroyAudioReader (withoutShared);
    EXPECT_EQ (0, s.access.openReaders());
}

// Provokes three failures one by one, each on a thread of its own that is joined before the checks
// are looked at.
TEST (AudioAccessController, FlagsReadsOnRenderThreadsAndReadersMadeElsewhere)
{
    Source s;
    const auto reader = s.access.createAudioReaderForSource (s.audio.hostRef(), false);
    std::thread ([&] {
        // Marks only the current thread, and only while the scope lives, as a render thread.
        HostChecks::RenderThreadScope render;
        std::vector<float> l (10), r (10);
        void* buffers[2] { l.data(), r.data() };
        s.access.readAudioSamples (reader, 0, 10, buffers);
    }).join();
    EXPECT_EQ (juce::String ("The plug-in read audio on a render thread."), s.checks->firstFailure());
    // The reader is destroyed away from the controller's thread, which is the second failure. The
    // total of 2 also shows that the render thread read was counted once.
    std::thread ([&] { s.access.destroyAudioReader (reader); }).join();
    EXPECT_EQ (2, s.checks->failures());
    platform::ara::AudioReaderHostRef elsewhere {};
    std::thread ([&] { elsewhere = s.access.createAudioReaderForSource (s.audio.hostRef(), false); }).join();
    EXPECT_EQ (3, s.checks->failures());
    // Back on the controller's own thread, so this tidies up without a further failure.
    s.access.destroyAudioReader (elsewhere);
}

TEST (ContentAccessController, ServesTheGridsTempoEntriesAndBarSignaturesOnly)
{
    const struct
    {
        const char* name;
        MusicalGrid grid;
        // A one-bar grid has its second tempo entry at quarter 4 whatever the signature, so its
        // time is 4 * 60 / tempo: 2.0 s at 120 and 2.5 s at 96. The second bar starts at numerator
        // * 4 / denominator quarters: 3 for 3/4 and 3.5 for 7/8. A tempo or signature that is not
        // above 0 falls back to 120 in 4/4.
        double secondTempoTime;
        platform::ara::BarSignature secondBar;
    } rows[] = {
        { "120 in 4/4", MusicalGrid::oneBar (120.0, 4, 4), 2.0, { 4, 4, 4.0 } },
        { "96 in 3/4", MusicalGrid::oneBar (96.0, 3, 4), 2.5, { 3, 4, 3.0 } },
        { "7/8", MusicalGrid::oneBar (120.0, 7, 8), 2.0, { 7, 8, 3.5 } },
        { "nothing above 0", MusicalGrid::oneBar (0.0, 0, -1), 2.0, { 4, 4, 4.0 } },
        { "a table as given", MusicalGrid { { { { 0.0, 0.0 }, { 2.0, 4.0 } } }, { { { 4, 4, 0.0 }, { 4, 4, 1.0 } } } }, 2.0, { 4, 4, 1.0 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ContentAccessController content (row.grid);
        EXPECT_TRUE (content.isMusicalContextContentAvailable ({}, platform::ara::ContentType::tempoEntries));
        EXPECT_TRUE (content.isMusicalContextContentAvailable ({}, platform::ara::ContentType::barSignatures));
        EXPECT_FALSE (content.isMusicalContextContentAvailable ({}, platform::ara::ContentType::notes));
        EXPECT_FALSE (content.isAudioSourceContentAvailable ({}, platform::ara::ContentType::tempoEntries));
        EXPECT_EQ (platform::ara::ContentReaderHostRef {}, content.createAudioSourceContentReader ({}, platform::ara::ContentType::tempoEntries, nullptr));

        const auto tempo = content.createMusicalContextContentReader ({}, platform::ara::ContentType::tempoEntries, nullptr);
        const auto bars = content.createMusicalContextContentReader ({}, platform::ara::ContentType::barSignatures, nullptr);
        // A kind the grid does not serve may still be asked for. Its reader has to report 0 events
        // and give null for data.
        const auto notes = content.createMusicalContextContentReader ({}, platform::ara::ContentType::notes, nullptr);
        EXPECT_EQ (2, content.getContentReaderEventCount (tempo));
        EXPECT_EQ (2, content.getContentReaderEventCount (bars));
        EXPECT_EQ (0, content.getContentReaderEventCount (notes));
        // The data comes back untyped; what it points to is set by the content type the reader was
        // made for.
        auto* secondTempo = static_cast<const platform::ara::TempoEntry*> (content.getContentReaderDataForEvent (tempo, 1));
        ASSERT_NE (nullptr, secondTempo);
        EXPECT_DOUBLE_EQ (row.secondTempoTime, secondTempo->timePosition);
        EXPECT_DOUBLE_EQ (4.0, secondTempo->quarterPosition);
        auto* secondBar = static_cast<const platform::ara::BarSignature*> (content.getContentReaderDataForEvent (bars, 1));
        ASSERT_NE (nullptr, secondBar);
        EXPECT_EQ (row.secondBar.numerator, secondBar->numerator);
        EXPECT_EQ (row.secondBar.denominator, secondBar->denominator);
        EXPECT_DOUBLE_EQ (row.secondBar.position, secondBar->position);
        // Two events have the indices 0 and 1, so 2 is the first past the end and -1 the last
        // before the start.
        EXPECT_EQ (nullptr, content.getContentReaderDataForEvent (tempo, 2));
        EXPECT_EQ (nullptr, content.getContentReaderDataForEvent (bars, -1));
        EXPECT_EQ (nullptr, content.getContentReaderDataForEvent (notes, 0));
    }
}

TEST (ModelUpdateController, CountsStartedAndCompletedAnalysisAndEachChange)
{
    ModelUpdateController updates;
    // Two starts, one completion and one update in between, which must count as neither.
    for (auto state : { platform::ara::AnalysisProgressState::started, platform::ara::AnalysisProgressState::updated,
                        platform::ara::AnalysisProgressState::completed, platform::ara::AnalysisProgressState::started })
        updates.notifyAudioSourceAnalysisProgress ({}, state, 0.5f);
    // The three kinds of change get different numbers of calls where it helps: two for the
    // modification against one each for the others, so a mixed-up counter would show.
    updates.notifyAudioSourceContentChanged ({}, nullptr, 0);
    updates.notifyAudioModificationContentChanged ({}, nullptr, 0);
    updates.notifyAudioModificationContentChanged ({}, nullptr, 0);
    updates.notifyPlaybackRegionContentChanged ({}, nullptr, 0);
    updates.notifyDocumentDataChanged();
    EXPECT_EQ (2, updates.analysisStarted.load());
    EXPECT_EQ (1, updates.analysisCompleted.load());
    EXPECT_EQ (1, updates.sourceContentChanged.load());
    EXPECT_EQ (2, updates.modificationChanged.load());
    EXPECT_EQ (1, updates.regionChanged.load());
    EXPECT_EQ (1, updates.documentChanged.load());
}

TEST (PlaybackController, HandsEachRequestToTheHostAsItsKindWithItsValues)
{
    // The requests are collected in order and compared as a whole, so a lost, doubled or swapped
    // one fails as surely as a wrong value.
    std::vector<std::tuple<TransportRequest, double, double>> received;
    PlaybackController playback ([&] (TransportRequest request, double a, double b) { received.emplace_back (request, a, b); });
    playback.requestStartPlayback();
    playback.requestStopPlayback();
    playback.requestSetPlaybackPosition (2.5);
    playback.requestSetCycleRange (1.0, 3.0);
    // The switch travels in the first number, 1 for on and 0 for off. Values a request does not
    // use arrive as 0.
    playback.requestEnableCycle (true);
    playback.requestEnableCycle (false);
    const std::vector<std::tuple<TransportRequest, double, double>> expected {
        { TransportRequest::startPlayback, 0.0, 0.0 },
        { TransportRequest::stopPlayback, 0.0, 0.0 },
        { TransportRequest::setPosition, 2.5, 0.0 },
        { TransportRequest::setCycleRange, 1.0, 3.0 },
        { TransportRequest::enableCycle, 1.0, 0.0 },
        { TransportRequest::enableCycle, 0.0, 0.0 },
    };
    EXPECT_EQ (expected, received);
}
} // namespace
} // namespace vexmora::test::arahost
