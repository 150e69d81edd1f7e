#pragma once

#include "platform/ara/ara-interface.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace vexmora::edit_ara
{
// One audio source of the session: its file, the shared reader and the lock that guards it.
struct SourceRecord
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::mutex lock;
};

// The mirrored musical values the play head reports; atomics because the plug-in reads them
// from its own threads while the message thread updates them.
struct MirroredMusic
{
    std::atomic<double> tempo { 120.0 };
    std::atomic<int> numerator { 4 }, denominator { 4 };
};

// The transport the hosted editor sees. Any thread reads it (the plug-in asks from its own
// threads and from the renderer thread inside a render); the host writes its atomics.
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    HostPlayHead (double sampleRate, const MirroredMusic& music);

    juce::Optional<PositionInfo> getPosition() const override;
    bool canControlTransport() override { return false; }
    void transportPlay (bool) override {}
    void transportRecord (bool) override {}
    void transportRewind() override {}

    const double sampleRate;
    std::atomic<std::int64_t> position { 0 }, loopStart { 0 }, loopEnd { 0 };
    std::atomic<bool> renderPlaying { false }, livePlaying { false }, followLive { false }, rendering { false },
        looping { false };
    std::atomic<bool> positionRequested { false }, cycleRequested { false }, loopRequested { false },
        transportChanged { false };

private:
    const MirroredMusic& music;
};

// Counters of what the plug-in reported inside notifyModelUpdates (message thread).
class ModelUpdateController final : public ara::ModelUpdateController
{
public:
    void notifyAudioSourceAnalysisProgress (ara::AudioSourceHostRef, ara::AnalysisProgressState state, float) override;
    void notifyAudioSourceContentChanged (ara::AudioSourceHostRef, const ara::ContentTimeRange*, std::uint32_t) override { ++sourceContentChanged; }
    void notifyAudioModificationContentChanged (ara::AudioModificationHostRef, const ara::ContentTimeRange*, std::uint32_t) override { ++modificationChanged; }
    void notifyPlaybackRegionContentChanged (ara::PlaybackRegionHostRef, const ara::ContentTimeRange*, std::uint32_t) override { ++regionChanged; }
    void notifyDocumentDataChanged() override { ++documentChanged; }

    std::atomic<std::int64_t> analysisStarted { 0 }, analysisCompleted { 0 }, sourceContentChanged { 0 },
        modificationChanged { 0 }, regionChanged { 0 }, documentChanged { 0 };
};

// Tempo entries and bar signatures fixed when the session opens. Any thread.
class ContentAccessController final : public ara::ContentAccessController
{
public:
    ContentAccessController (double tempo, int numerator, int denominator);

    bool isMusicalContextContentAvailable (ara::MusicalContextHostRef, ara::ContentType type) override;
    ara::ContentGrade getMusicalContextContentGrade (ara::MusicalContextHostRef, ara::ContentType) override { return ara::ContentGrade::initial; }
    ara::ContentReaderHostRef createMusicalContextContentReader (ara::MusicalContextHostRef, ara::ContentType type,
                                                                 const ara::ContentTimeRange*) override;
    bool isAudioSourceContentAvailable (ara::AudioSourceHostRef, ara::ContentType) override { return false; }
    ara::ContentGrade getAudioSourceContentGrade (ara::AudioSourceHostRef, ara::ContentType) override { return ara::ContentGrade::initial; }
    ara::ContentReaderHostRef createAudioSourceContentReader (ara::AudioSourceHostRef, ara::ContentType,
                                                              const ara::ContentTimeRange*) override { return {}; }
    std::int32_t getContentReaderEventCount (ara::ContentReaderHostRef reader) override;
    const void* getContentReaderDataForEvent (ara::ContentReaderHostRef reader, std::int32_t index) override;
    void destroyContentReader (ara::ContentReaderHostRef) override {}

private:
    ara::TempoEntry tempo[2];
    ara::BarSignature bars[2];
};

// Audio of the session's source for the plug-in. Any thread; the set has its own mutex.
class AudioAccessController final : public ara::AudioAccessController
{
public:
    ara::AudioReaderHostRef createAudioReaderForSource (ara::AudioSourceHostRef source, bool use64BitSamples) override;
    bool readAudioSamples (ara::AudioReaderHostRef reader, std::int64_t position, std::int64_t count, void* const* buffers) override;
    void destroyAudioReader (ara::AudioReaderHostRef reader) override;

private:
    struct Reader
    {
        SourceRecord* source = nullptr;
        bool use64 = false;
        std::unique_ptr<juce::AudioFormatReader> own;
    };
    std::mutex lock;
    std::map<Reader*, std::unique_ptr<Reader>> readers;
};

// No archive: EDIT sessions are not restored.
class ArchivingController final : public ara::ArchivingController
{
public:
    std::int64_t getArchiveSize (ara::ArchiveReaderHostRef) override { return 0; }
    bool readBytesFromArchive (ara::ArchiveReaderHostRef, std::int64_t, std::int64_t, std::uint8_t*) override { return false; }
    bool writeBytesToArchive (ara::ArchiveWriterHostRef, std::int64_t, std::int64_t, const std::uint8_t*) override { return false; }
    void notifyDocumentArchivingProgress (float) override {}
    void notifyDocumentUnarchivingProgress (float) override {}
    std::string getDocumentArchiveId (ara::ArchiveReaderHostRef) override { return {}; }
};

// The editor's transport requests, handed to the host (which keeps them in the play head and
// passes them on to Live). Any thread (the plug-in's).
class PlaybackController final : public ara::PlaybackController
{
public:
    using Forward = std::function<void (int request, double a, double b)>;
    explicit PlaybackController (Forward toHost) : host (std::move (toHost)) {}

    void requestStartPlayback() override { forward (0, 0.0, 0.0); }
    void requestStopPlayback() override { forward (1, 0.0, 0.0); }
    void requestSetPlaybackPosition (double t) override { forward (2, t, 0.0); }
    void requestSetCycleRange (double start, double duration) override { forward (3, start, duration); }
    void requestEnableCycle (bool on) override { forward (4, on ? 1.0 : 0.0, 0.0); }

private:
    void forward (int request, double a, double b) { host (request, a, b); }
    Forward host;
};
} // namespace vexmora::edit_ara
