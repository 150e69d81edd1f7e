#pragma once

#include "support/test-support.h"

// A small host for the ARA-shaped interfaces: host controllers over WAV files and byte
// archives, a document with one region per source, and offline renders through an instance.

#include "platform/ara/ara-backend.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vexmora::test::ara
{
using namespace platform::ara;
using Channels = std::vector<std::vector<float>>;

void writeWav (const juce::File& file, const Channels& channels, double sampleRate);
Channels readWav (const juce::File& file);
Channels noise (int length, int randomKey, int channels = 1);
Channels delayed (const Channels& audio, int delay); // same length, zeros first

// A temporary folder whose name no other test process can take at the same time.
using UniqueFolder = vexmora::test::TempFolder;

// A bundle built into <build>/vst3.
juce::File standinBundle (const juce::String& name);
// Instances and documents alive in the module of the bundle (its test export).
int liveObjects (const juce::File& bundle);

// Sets VEXMORA_STANDIN_FAILURES for the life of the object.
class ScopedFailures
{
public:
    explicit ScopedFailures (const char* text);
    ~ScopedFailures();
};

class TestHost final : public AudioAccessController, public ArchivingController, public ContentAccessController, public ModelUpdateController, public PlaybackController
{
public:
    struct Source
    {
        juce::File file;
        std::unique_ptr<juce::AudioFormatReader> reader;
        std::mutex lock;
        double sampleRate = 0.0;
        int channels = 0;
        std::int64_t length = 0;
    };
    struct Archive
    {
        std::vector<std::uint8_t> bytes;
        std::string documentArchiveId;
    };

    HostControllers controllers();
    Source* openSource (const juce::File& wav); // owned by the host; null when unreadable

    // AudioAccessController
    AudioReaderHostRef createAudioReaderForSource (AudioSourceHostRef source, bool use64BitSamples) override;
    bool readAudioSamples (AudioReaderHostRef reader, std::int64_t position, std::int64_t count, void* const* buffers) override;
    void destroyAudioReader (AudioReaderHostRef reader) override;
    // ArchivingController
    std::int64_t getArchiveSize (ArchiveReaderHostRef archive) override;
    bool readBytesFromArchive (ArchiveReaderHostRef archive, std::int64_t position, std::int64_t length, std::uint8_t* buffer) override;
    bool writeBytesToArchive (ArchiveWriterHostRef archive, std::int64_t position, std::int64_t length, const std::uint8_t* buffer) override;
    void notifyDocumentArchivingProgress (float) override {}
    void notifyDocumentUnarchivingProgress (float) override {}
    std::string getDocumentArchiveId (ArchiveReaderHostRef archive) override;
    // ContentAccessController: a fixed 120 bpm, 4/4 context
    bool isMusicalContextContentAvailable (MusicalContextHostRef, ContentType type) override;
    ContentGrade getMusicalContextContentGrade (MusicalContextHostRef, ContentType) override { return ContentGrade::initial; }
    ContentReaderHostRef createMusicalContextContentReader (MusicalContextHostRef, ContentType type, const ContentTimeRange*) override;
    bool isAudioSourceContentAvailable (AudioSourceHostRef, ContentType) override { return false; }
    ContentGrade getAudioSourceContentGrade (AudioSourceHostRef, ContentType) override { return ContentGrade::initial; }
    ContentReaderHostRef createAudioSourceContentReader (AudioSourceHostRef, ContentType, const ContentTimeRange*) override { return {}; }
    std::int32_t getContentReaderEventCount (ContentReaderHostRef reader) override;
    const void* getContentReaderDataForEvent (ContentReaderHostRef reader, std::int32_t index) override;
    void destroyContentReader (ContentReaderHostRef) override {}
    // ModelUpdateController: records analysis progress
    void notifyAudioSourceAnalysisProgress (AudioSourceHostRef source, AnalysisProgressState state, float value) override;
    void notifyAudioSourceContentChanged (AudioSourceHostRef, const ContentTimeRange*, std::uint32_t) override {}
    void notifyAudioModificationContentChanged (AudioModificationHostRef, const ContentTimeRange*, std::uint32_t) override {}
    void notifyPlaybackRegionContentChanged (PlaybackRegionHostRef, const ContentTimeRange*, std::uint32_t) override {}
    void notifyDocumentDataChanged() override {}
    // PlaybackController: ignored
    void requestStartPlayback() override { ++playRequests; }
    void requestStopPlayback() override { ++stopRequests; }
    void requestSetPlaybackPosition (double) override {}
    void requestSetCycleRange (double, double) override {}
    void requestEnableCycle (bool) override {}

    std::vector<std::pair<AnalysisProgressState, float>> progress;
    std::atomic<int> playRequests { 0 }, stopRequests { 0 };
    int openReaders() const { return (int) readers.size(); }

private:
    struct Reader
    {
        Source* source;
        bool use64;
    };
    std::vector<std::unique_ptr<Source>> sources;
    std::mutex readersLock;
    std::map<Reader*, std::unique_ptr<Reader>> readers;
    TempoEntry tempo[2] { { 0.0, 0.0 }, { 2.0, 4.0 } };
    BarSignature bars[2] { { 4, 4, 0.0 }, { 4, 4, 1.0 } };
};

// One document with one audio source, modification, region sequence and playback region per
// file, all in one musical context; sources are named by their index ("source-0", "mod-0").
struct TestModel
{
    std::vector<AudioSourceRef> sources;
    std::vector<AudioModificationRef> modifications;
    std::vector<RegionSequenceRef> sequences;
    std::vector<PlaybackRegionRef> regions;
    MusicalContextRef context {};
};

bool buildModel (DocumentController& document, TestHost& host, const std::vector<juce::File>& files,
                 const std::vector<double>& startsInPlayback, TestModel& model);
void destroyModel (DocumentController& document, TestModel& model);

// An offline render of one instance: prepared and released on the constructing thread (JUCE's
// VST3 instance takes the message manager's lock to prepare), blocks run on any thread.
class OfflineRender final : public juce::AudioPlayHead
{
public:
    OfflineRender (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);
    ~OfflineRender() override;
    // Length samples from playback time start, in blocks.
    Channels run (std::int64_t start, std::int64_t length);
    juce::Optional<PositionInfo> getPosition() const override;

private:
    juce::AudioPluginInstance& instance;
    double sampleRate;
    int blockSize;
    std::atomic<std::int64_t> position { 0 };
};

// Renders length samples from playback time start in blocks, as a host's offline render does.
Channels render (juce::AudioPluginInstance& instance, std::int64_t start, std::int64_t length, double sampleRate,
                 int blockSize = 512);

// Store and restore through the host's archive.
bool storeArchive (DocumentController& document, const std::string& archiveId, std::vector<std::uint8_t>& out);
bool restoreArchive (DocumentController& document, const std::string& archiveId, const std::vector<std::uint8_t>& bytes);
} // namespace vexmora::test::ara
