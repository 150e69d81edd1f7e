#pragma once

// The five host controllers through which a hosted ARA plug-in reads the host's audio, its
// musical context and its archives, reports model updates and asks for transport changes. Both
// engines create one set per document (arahost::Document); what differs between them comes in
// as data: how a source's file is opened, the musical context's table, where transport
// requests go.
//
// Threads: the plug-in calls every controller from any of its threads (the model update
// controller only inside notifyModelUpdates). Each says below what guards what.

#include "arahost/host-checks.h"
#include "platform/ara/ara-interface.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexmora::arahost
{
// One audio file behind an ARA audio source; its address is the source's host reference. The
// shared reader serves readers that could not open the file themselves, under its lock.
struct SourceAudio
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::mutex readerLock;     // reads through the shared reader
    std::mutex statisticsLock; // the four counters
    std::int64_t reads = 0, doubleReads = 0, failures = 0, furthestReadEnd = 0;

    platform::ara::AudioSourceHostRef hostRef() { return platform::ara::toRef<platform::ara::AudioSourceHostRef> (this); }
};

// Opens a source's file for one reader; null when it cannot. Called on the document's thread.
using ReaderOpener = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;

// Readers the plug-in opens on sources. The set is guarded by its lock; each record is used by
// one plug-in thread at a time (checked), with a reader of its own. Reads past either end of
// the source give silence, in 32 or 64 bits as the reader was asked for.
class AudioAccessController final : public platform::ara::AudioAccessController
{
public:
    AudioAccessController (std::shared_ptr<HostChecks> checks, ReaderOpener open, std::thread::id documentThread);

    platform::ara::AudioReaderHostRef createAudioReaderForSource (platform::ara::AudioSourceHostRef source, bool use64BitSamples) override;
    bool readAudioSamples (platform::ara::AudioReaderHostRef reader, std::int64_t position, std::int64_t count,
                           void* const* buffers) override;
    void destroyAudioReader (platform::ara::AudioReaderHostRef reader) override;

    int openReaders();

private:
    struct Reader
    {
        SourceAudio* source = nullptr;
        bool use64 = false;
        std::unique_ptr<juce::AudioFormatReader> reader;
        std::atomic<bool> busy { false };
        std::vector<float> scratch;
    };
    static bool read (Reader& record, std::int64_t position, std::int64_t count, void* const* buffers);

    std::shared_ptr<HostChecks> checks;
    ReaderOpener open;
    std::thread::id documentThread;
    std::mutex lock;
    std::map<Reader*, std::unique_ptr<Reader>> readers;
};

// One archive the plug-in reads or writes.
struct Archive
{
    std::vector<std::uint8_t> bytes;
    std::string documentArchiveId;
};

// Largest archive the plug-in may write: session data is small, a runaway writer must not take
// the machine's memory.
inline constexpr std::int64_t maximumArchiveBytes = std::int64_t (64) << 20;

// Archives are reached only while the host lends them (a Loan around a store or restore); any
// other reference reads as an empty archive and every read or write of it fails. The set of
// lent archives has its own lock; an archive's bytes belong to the one call that lent it.
class ArchivingController final : public platform::ara::ArchivingController
{
public:
    class Loan
    {
    public:
        Loan (ArchivingController& controller, Archive& archive);
        ~Loan();
        Loan (const Loan&) = delete;
        Loan& operator= (const Loan&) = delete;
        platform::ara::ArchiveReaderHostRef reader() const { return platform::ara::toRef<platform::ara::ArchiveReaderHostRef> (&archive); }
        platform::ara::ArchiveWriterHostRef writer() const { return platform::ara::toRef<platform::ara::ArchiveWriterHostRef> (&archive); }

    private:
        ArchivingController& controller;
        Archive& archive;
    };

    std::int64_t getArchiveSize (platform::ara::ArchiveReaderHostRef archive) override;
    bool readBytesFromArchive (platform::ara::ArchiveReaderHostRef archive, std::int64_t position, std::int64_t length,
                               std::uint8_t* buffer) override;
    bool writeBytesToArchive (platform::ara::ArchiveWriterHostRef archive, std::int64_t position, std::int64_t length,
                              const std::uint8_t* buffer) override;
    void notifyDocumentArchivingProgress (float) override {}
    void notifyDocumentUnarchivingProgress (float) override {}
    std::string getDocumentArchiveId (platform::ara::ArchiveReaderHostRef archive) override;

private:
    Archive* lentArchive (std::uintptr_t ref);

    std::mutex lock;
    std::set<Archive*> lent;
};

// The musical context's content: two tempo entries and two bar signatures.
struct MusicalGrid
{
    std::array<platform::ara::TempoEntry, 2> tempo;
    std::array<platform::ara::BarSignature, 2> bars;

    // One bar at the tempo and signature (120 and 4 for values not above 0): tempo entries at 0
    // and after four quarters, bar signatures at 0 and at the next bar.
    static MusicalGrid oneBar (double tempo, int numerator, int denominator);
};

// The grid's tempo entries and bar signatures; nothing about audio source content. Fixed when
// made: any thread.
class ContentAccessController final : public platform::ara::ContentAccessController
{
public:
    explicit ContentAccessController (const MusicalGrid& musicalGrid) : grid (musicalGrid) {}

    bool isMusicalContextContentAvailable (platform::ara::MusicalContextHostRef, platform::ara::ContentType type) override;
    platform::ara::ContentGrade getMusicalContextContentGrade (platform::ara::MusicalContextHostRef, platform::ara::ContentType) override { return platform::ara::ContentGrade::initial; }
    platform::ara::ContentReaderHostRef createMusicalContextContentReader (platform::ara::MusicalContextHostRef, platform::ara::ContentType type,
                                                                           const platform::ara::ContentTimeRange*) override;
    bool isAudioSourceContentAvailable (platform::ara::AudioSourceHostRef, platform::ara::ContentType) override { return false; }
    platform::ara::ContentGrade getAudioSourceContentGrade (platform::ara::AudioSourceHostRef, platform::ara::ContentType) override { return platform::ara::ContentGrade::initial; }
    platform::ara::ContentReaderHostRef createAudioSourceContentReader (platform::ara::AudioSourceHostRef, platform::ara::ContentType,
                                                                        const platform::ara::ContentTimeRange*) override { return {}; }
    std::int32_t getContentReaderEventCount (platform::ara::ContentReaderHostRef reader) override;
    const void* getContentReaderDataForEvent (platform::ara::ContentReaderHostRef reader, std::int32_t index) override;
    void destroyContentReader (platform::ara::ContentReaderHostRef) override {}

private:
    const MusicalGrid grid;
};

// Counts what the plug-in reported. Atomics: the message thread reads them while the plug-in
// reports.
class ModelUpdateController final : public platform::ara::ModelUpdateController
{
public:
    void notifyAudioSourceAnalysisProgress (platform::ara::AudioSourceHostRef, platform::ara::AnalysisProgressState state, float) override;
    void notifyAudioSourceContentChanged (platform::ara::AudioSourceHostRef, const platform::ara::ContentTimeRange*, std::uint32_t) override { ++sourceContentChanged; }
    void notifyAudioModificationContentChanged (platform::ara::AudioModificationHostRef, const platform::ara::ContentTimeRange*, std::uint32_t) override { ++modificationChanged; }
    void notifyPlaybackRegionContentChanged (platform::ara::PlaybackRegionHostRef, const platform::ara::ContentTimeRange*, std::uint32_t) override { ++regionChanged; }
    void notifyDocumentDataChanged() override { ++documentChanged; }

    std::atomic<std::int64_t> analysisStarted { 0 }, analysisCompleted { 0 }, sourceContentChanged { 0 },
        modificationChanged { 0 }, regionChanged { 0 }, documentChanged { 0 };
};

// What a plug-in's editor asks of the host's transport.
enum class TransportRequest
{
    startPlayback,
    stopPlayback,
    setPosition,   // a: seconds
    setCycleRange, // a: start, b: duration, seconds
    enableCycle,   // a: 1.0 on, 0.0 off
};

// Hands each request to the host as it comes (on the plug-in's thread); without a receiver
// requests are ignored.
class PlaybackController final : public platform::ara::PlaybackController
{
public:
    using Receiver = std::function<void (TransportRequest request, double a, double b)>;
    explicit PlaybackController (Receiver requestReceiver = {}) : receiver (std::move (requestReceiver)) {}

    void requestStartPlayback() override { forward (TransportRequest::startPlayback, 0.0, 0.0); }
    void requestStopPlayback() override { forward (TransportRequest::stopPlayback, 0.0, 0.0); }
    void requestSetPlaybackPosition (double time) override { forward (TransportRequest::setPosition, time, 0.0); }
    void requestSetCycleRange (double start, double duration) override { forward (TransportRequest::setCycleRange, start, duration); }
    void requestEnableCycle (bool on) override { forward (TransportRequest::enableCycle, on ? 1.0 : 0.0, 0.0); }

private:
    void forward (TransportRequest request, double a, double b)
    {
        if (receiver)
            receiver (request, a, b);
    }
    Receiver receiver;
};
} // namespace vexmora::arahost
