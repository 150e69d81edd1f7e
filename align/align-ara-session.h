#pragma once

// The ARA document of one alignment session: the document controller, the Guide and Dub audio
// sources, the host controllers through which the plug-in reads them, the instance bindings and
// the playback graph (musical context, one track, modification and region per clip).
//
// Threads: every member function runs on the message thread. The plug-in calls the
// controllers from any of its threads; those are guarded as said beside each.

#include "platform/ara/ara-backend.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexmora::align
{
class AlignAraSession;

namespace ara_session_detail
{
// Begins editing only for the outermost scope and ends it when that scope ends, so that no
// path forgets endEditing and nested changes share one edit cycle. The document's thread.
class EditScope
{
public:
    EditScope (ara::DocumentController* controller, int& depth);
    ~EditScope();
    EditScope (const EditScope&) = delete;
    EditScope& operator= (const EditScope&) = delete;

private:
    ara::DocumentController* controller;
    int& depth;
};

// One archive the plug-in reads or writes; its address is the host reference.
struct Archive
{
    std::vector<std::uint8_t> bytes;
    std::string documentArchiveId;
};

// Largest archive the plug-in may write: session data is small, a runaway writer must not take
// the machine's memory.
inline constexpr std::int64_t maximumArchiveBytes = std::int64_t (64) << 20;

// What the host checks of the plug-in's use of the controllers: readers created and destroyed
// on the document's thread, never read on a render thread, one thread per reader at a time.
// Any thread; the count and first text are guarded by their own lock.
class HostChecks
{
public:
    void fail (const juce::String& text);
    int failures() const;
    juce::String firstFailure() const;

    // Marks the calling thread as a render thread for the life of the object.
    struct RenderThreadScope
    {
        RenderThreadScope();
        ~RenderThreadScope();
    };
    static bool onRenderThread();

private:
    mutable std::mutex lock;
    int count = 0;
    juce::String first;
};

class AudioAccessController;
class ArchivingController;
class ContentAccessController;
class ModelUpdateController;
class PlaybackController;
} // namespace ara_session_detail

class AlignAraSession
{
public:
    // One loaded WAV file; its address is the ARA audio source's host reference.
    struct AudioSource
    {
        juce::File file;
        juce::String path;
        juce::String fileName;
        juce::String persistentId;
        std::unique_ptr<juce::AudioFormatReader> reader;
        std::mutex readerLock;      // reads through the shared reader
        std::mutex statisticsLock;  // the four counters
        std::int64_t reads = 0, doubleReads = 0, failures = 0, furthestReadEnd = 0;
        ara::AudioSourceRef araSource {};
        double sampleRate() const { return reader->sampleRate; }
        int channels() const { return (int) reader->numChannels; }
        std::int64_t length() const { return reader->lengthInSamples; }
    };

    struct SourceDescription
    {
        juce::String role, fileName, path;
        double durationSeconds = 0.0;
    };

    struct RegionDescription
    {
        juce::String modificationId, name;
        double start = 0.0, duration = 0.0;
    };

    explicit AlignAraSession (ara::Backend& backend);
    ~AlignAraSession();

    // Document (the factory stays shared for as long as the document lives).
    bool createDocument (const ara::SharedFactory& factory);
    void destroyDocument();
    bool hasDocument() const { return controller != nullptr; }

    // Sources
    bool loadAudioSources (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs);
    void releaseSources();
    void clearSources();
    int dubCount() const;
    double sampleRate() const;
    int bitDepth() const;
    int channelCount() const;
    std::int64_t mainDubLength() const;
    std::int64_t dubLength (int dubNumber) const;
    // Channels of Dub n (1 when there is no such Dub).
    int dubChannelCount (int dubNumber) const;
    SourceDescription describeSource (bool dub) const;
    SourceDescription describeExtraDubSource (int dubNumber) const;
    juce::String describeAudioReads() const;

    // Archive
    bool storeSessionData (juce::MemoryBlock& out);
    bool restoreSessionData (const juce::MemoryBlock& data);

    // Bindings and the playback graph
    bool bindEditorInstance (juce::AudioPluginInstance* instance);
    bool bindDubInstance (juce::AudioPluginInstance* instance);
    void unbind();
    bool isEditorBound() const { return editorBinding != nullptr; }
    int dubBindingCount() const { return (int) dubBindings.size(); }
    bool buildPlaybackGraph();
    void destroyPlaybackGraph();
    bool hasPlaybackGraph() const { return graph != nullptr; }
    bool hasEditorView() const;
    bool selectGuideAndDubs();
    bool selectForCapture (bool dub);
    bool selectDubForCapture (int dubNumber);
    bool selectAllDubsForCapture();
    std::vector<RegionDescription> describeRegions() const;

    void setRegionStarts (double guideSeconds, double dubSeconds);
    double guideStart() const { return guideStartSeconds; }
    double dubStart() const { return dubStartSeconds; }

    juce::String statusMessage() const { return status; }
    const std::string& documentArchiveId() const { return archiveId; }

    // The plug-in's use of the controllers (see HostChecks); zero failures in a sound session.
    ara_session_detail::HostChecks& hostChecks() { return *checks; }
    // Readers the plug-in holds open now.
    int openReaders() const;
    // The controllers as the plug-in calls them, and a source's host reference (0 Guide, 1 the
    // main Dub, n >= 2 Dub n; null without it): for checks of what the plug-in may ask.
    ara::AudioAccessController* audioAccessController() const;
    ara::ArchivingController* archivingController() const;
    ara::AudioSourceHostRef sourceHostRef (int index) const;

    struct PlaybackGraph;

private:
    struct Sources;
    std::unique_ptr<AudioSource> createSource (const juce::File& file, const juce::String& persistentId);
    void dropSources();
    bool notifySelection (const std::vector<int>& regionIndices);

    ara::Backend& backend;
    std::shared_ptr<ara_session_detail::HostChecks> checks;
    std::unique_ptr<ara_session_detail::AudioAccessController> audioAccess;
    std::unique_ptr<ara_session_detail::ArchivingController> archiving;
    std::unique_ptr<ara_session_detail::ContentAccessController> contentAccess;
    std::unique_ptr<ara_session_detail::ModelUpdateController> modelUpdate;
    std::unique_ptr<ara_session_detail::PlaybackController> playback;
    ara::SharedFactory documentFactory;
    ara::DocumentController* controller = nullptr;
    int editDepth = 0;
    std::unique_ptr<Sources> sources;
    std::unique_ptr<PlaybackGraph> graph;
    ara::PlugInExtension* editorBinding = nullptr;
    std::vector<ara::PlugInExtension*> dubBindings;
    juce::String status;
    std::string archiveId;
    double guideStartSeconds = 0.0, dubStartSeconds = 0.0;
};
} // namespace vexmora::align
