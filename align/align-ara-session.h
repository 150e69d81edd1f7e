#pragma once

// The ARA document of one alignment session: the document controller, the Guide and Dub audio
// sources, the host controllers through which the plug-in reads them, the instance bindings and
// the playback graph (musical context, one track, modification and region per clip).
//
// Threads: every member function runs on the message thread. The plug-in calls the
// controllers (arahost) from any of its threads.

#include "arahost/document.h"
#include "platform/ara/ara-backend.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexmora::align
{

class AlignAraSession
{
public:
    // One loaded WAV file (its SourceAudio is the ARA audio source's host reference).
    struct AudioSource : arahost::SourceAudio
    {
        juce::String path;
        juce::String fileName;
        juce::String persistentId;
        std::optional<arahost::AudioSource> araSource;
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

    explicit AlignAraSession (platform::ara::Backend& backend);
    ~AlignAraSession();

    // Document (the factory stays shared for as long as the document lives).
    bool createDocument (const platform::ara::SharedFactory& factory);
    void destroyDocument();
    bool hasDocument() const { return document != nullptr; }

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
    arahost::HostChecks& hostChecks() { return *checks; }
    // Readers the plug-in holds open now.
    int openReaders() const;
    // The controllers as the plug-in calls them, and a source's host reference (0 Guide, 1 the
    // main Dub, n >= 2 Dub n; null without it): for checks of what the plug-in may ask.
    platform::ara::AudioAccessController* audioAccessController() const;
    platform::ara::ArchivingController* archivingController() const;
    platform::ara::AudioSourceHostRef sourceHostRef (int index) const;

    struct PlaybackGraph;

private:
    struct Sources;
    std::unique_ptr<AudioSource> createSource (const juce::File& file, const juce::String& persistentId);
    void dropSources();
    bool notifySelection (const std::vector<int>& regionIndices);

    platform::ara::Backend& backend;
    std::shared_ptr<arahost::HostChecks> checks;
    std::unique_ptr<arahost::Document> document;
    std::unique_ptr<Sources> sources;
    std::unique_ptr<PlaybackGraph> graph;
    platform::ara::PlugInExtension* editorBinding = nullptr;
    std::vector<platform::ara::PlugInExtension*> dubBindings;
    juce::String status;
    std::string archiveId;
    double guideStartSeconds = 0.0, dubStartSeconds = 0.0;
};
} // namespace vexmora::align
