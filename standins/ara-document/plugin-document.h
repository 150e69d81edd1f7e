#pragma once

// The plug-in side of the ARA-shaped contract, shared by the stand-in plug-in modules and the
// in-process fake: the document model, bindings of instances with their roles, audio read
// through the host, stepwise analysis and archive transport. What a concrete plug-in adds
// (how regions are shifted, what the archive holds) comes in through DocumentBehaviour.
// Free of JUCE, so each module compiles it with whatever else it carries.

#include "platform/ara/ara-interface.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexmora::platform::ara::plugin
{
// Failures a test can switch on; each is one the host must survive.
struct FailureSwitches
{
    bool noFactory = false;              // the ARA class refuses to create its factory
    bool noDocumentController = false;   // the factory creates no document controller
    int failInstanceNumber = 0;          // the n-th live instance (1 = first) is not created
    bool refuseBind = false;             // binding to a document is refused
    bool noPlaybackRenderer = false;     // a binding offers no playback renderer
    bool noEditorView = false;           // a binding offers no editor view
    bool analysisNeverCompletes = false; // analysis starts but never finishes
    bool refuseArchive = false;          // store and restore of the archive fail

    // "noFactory,failInstance=3,refuseArchive"; unknown words are ignored.
    static FailureSwitches parse (const std::string& text);
};

// A source's audio read through one host reader on a thread of the plug-in's own, a window at
// a time with the next one read ahead, as a plug-in that never holds a whole source does. Made
// and ended on the document's thread (the reader with it); frames() is asked by one thread at a
// time (module lock held).
class SourceStream
{
public:
    static constexpr std::int64_t windowFrames = 65536;

    // Null when the host gives no reader.
    static std::unique_ptr<SourceStream> open (AudioAccessController& access, AudioSourceHostRef source, int channels,
                                               std::int64_t length);
    ~SourceStream();
    SourceStream (const SourceStream&) = delete;
    SourceStream& operator= (const SourceStream&) = delete;

    // The frames from start on (0 <= start < length) into channels, one pointer per channel,
    // valid until the next call: how many (at most count), 0 when the host refused the read.
    std::int64_t frames (std::int64_t start, std::int64_t count, std::vector<const float*>& channels);

private:
    enum class State
    {
        empty,
        loading,
        ready,
        failed
    };
    struct Window
    {
        std::vector<std::vector<float>> channels;
        std::vector<void*> targets;
        std::int64_t start = 0, count = 0;
        State state = State::empty;
        bool holds (std::int64_t frame) const { return frame >= start && frame < start + count; }
    };

    SourceStream (AudioAccessController& access, AudioReaderHostRef reader, int channels, std::int64_t length);
    void load (int index, std::int64_t start); // lock held
    void run();

    AudioAccessController& access;
    const AudioReaderHostRef reader;
    const std::int64_t length;
    Window windows[2];
    int current = 0;
    int pending = -1; // the window the thread is to read next
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    std::thread thread; // last: starts once the rest is set
};

struct AudioSourceObject
{
    std::uint64_t serial = 0; // unique within the module, never reused
    AudioSourceHostRef hostRef {};
    AudioSourceProperties properties;
    bool samplesAccessEnabled = false;
    // Audio read through the host once, one vector per channel; empty until read.
    std::vector<std::vector<float>> audio;
    bool audioRead = false;
    bool audioReadFailed = false;
    // For a behaviour that streams: the stream while samples access is granted, and the first
    // frames of the source as far as the behaviour asked for them.
    std::unique_ptr<SourceStream> stream;
    std::vector<std::vector<float>> head;
    // Analysis: requested, then advanced one step per notifyModelUpdates.
    bool analysisRequested = false;
    bool analysisComplete = false;
    int analysisStep = 0;
    float peak = 0.0f;
};

struct MusicalContextObject
{
    MusicalContextHostRef hostRef {};
    MusicalContextProperties properties;
};

struct RegionSequenceObject
{
    RegionSequenceHostRef hostRef {};
    RegionSequenceProperties properties;
};

struct AudioModificationObject
{
    AudioSourceObject* source = nullptr;
    AudioModificationHostRef hostRef {};
    AudioModificationProperties properties;
};

struct PlaybackRegionObject
{
    AudioModificationObject* modification = nullptr;
    PlaybackRegionHostRef hostRef {};
    PlaybackRegionProperties properties;
};

class Document;
class Binding;

// What a concrete plug-in adds to the shared document. Called with the document locked.
class DocumentBehaviour
{
public:
    virtual ~DocumentBehaviour() = default;
    virtual std::vector<std::uint8_t> storeState (Document& document) = 0;
    virtual bool restoreState (Document& document, const std::vector<std::uint8_t>& bytes) = 0;
    // Samples by which a region's content is moved earlier in playback time when rendered.
    virtual std::int64_t regionShift (Document& /*document*/, const PlaybackRegionObject& /*region*/) { return 0; }
    // The host granted reading a source (on the document's thread, module lock held).
    virtual void samplesAccessEnabled (Document&, AudioSourceObject&) {}
    // True: sources are streamed while they play, never held whole.
    virtual bool streamsAudio() const { return false; }
};

// Everything of one module that lives across documents and instances: the live documents,
// the switches and the one lock that guards the model and the bindings.
struct ModuleState
{
    std::recursive_mutex lock;
    std::set<Document*> documents;
    FailureSwitches switches;
    std::uint64_t nextSourceSerial = 1;
    int selectionNotices = 0; // editor views told a selection
};

class Document final : public DocumentController
{
public:
    Document (ModuleState& module, const HostControllers& controllers, const FactoryInfo& factoryInfo,
              std::unique_ptr<DocumentBehaviour> behaviour);

    // DocumentController
    void beginEditing() override;
    void endEditing() override;
    void notifyModelUpdates() override;
    bool storeObjectsToArchive (ArchiveWriterHostRef archive) override;
    bool restoreObjectsFromArchive (ArchiveReaderHostRef archive) override;
    void updateDocumentProperties (const DocumentProperties& properties) override;
    MusicalContextRef createMusicalContext (MusicalContextHostRef hostRef, const MusicalContextProperties& properties) override;
    void updateMusicalContextProperties (MusicalContextRef context, const MusicalContextProperties& properties) override;
    void updateMusicalContextContent (MusicalContextRef context, const ContentTimeRange* range, std::uint32_t flags) override;
    void destroyMusicalContext (MusicalContextRef context) override;
    RegionSequenceRef createRegionSequence (RegionSequenceHostRef hostRef, const RegionSequenceProperties& properties) override;
    void updateRegionSequenceProperties (RegionSequenceRef sequence, const RegionSequenceProperties& properties) override;
    void destroyRegionSequence (RegionSequenceRef sequence) override;
    AudioSourceRef createAudioSource (AudioSourceHostRef hostRef, const AudioSourceProperties& properties) override;
    void updateAudioSourceProperties (AudioSourceRef source, const AudioSourceProperties& properties) override;
    void enableAudioSourceSamplesAccess (AudioSourceRef source, bool enable) override;
    void destroyAudioSource (AudioSourceRef source) override;
    AudioModificationRef createAudioModification (AudioSourceRef source, AudioModificationHostRef hostRef,
                                                  const AudioModificationProperties& properties) override;
    void updateAudioModificationProperties (AudioModificationRef modification, const AudioModificationProperties& properties) override;
    void destroyAudioModification (AudioModificationRef modification) override;
    PlaybackRegionRef createPlaybackRegion (AudioModificationRef modification, PlaybackRegionHostRef hostRef,
                                            const PlaybackRegionProperties& properties) override;
    void updatePlaybackRegionProperties (PlaybackRegionRef region, const PlaybackRegionProperties& properties) override;
    void destroyPlaybackRegion (PlaybackRegionRef region) override;
    bool isAudioSourceContentAnalysisIncomplete (AudioSourceRef source, ContentType type) override;
    void requestAudioSourceContentAnalysis (AudioSourceRef source, const std::vector<ContentType>& types) override;
    void destroyDocumentController() override;

    // For behaviours and bindings (document locked).
    ModuleState& module() { return moduleState; }
    const FactoryInfo& factory() const { return factoryInfo; }
    const HostControllers& hostControllers() const { return host; }
    DocumentBehaviour& behaviour() { return *documentBehaviour; }
    bool isEditing() const { return editDepth > 0; }
    const std::vector<std::unique_ptr<AudioSourceObject>>& audioSources() const { return sources; }
    const std::vector<std::unique_ptr<AudioModificationObject>>& audioModifications() const { return modifications; }
    const std::vector<std::unique_ptr<PlaybackRegionObject>>& playbackRegions() const { return regions; }
    const std::vector<std::unique_ptr<RegionSequenceObject>>& regionSequences() const { return sequences; }
    AudioModificationObject* findModification (const std::string& persistentId) const;
    // Reads the source's audio through the host once; null when the host refuses.
    const std::vector<std::vector<float>>* sourceAudio (AudioSourceObject& source);
    // The source's frames from start on, at most count, one pointer per channel (valid until
    // the next call for the source): from its stream, or from its whole audio read once. How
    // many; 0 when the host refuses.
    std::int64_t sourceFrames (AudioSourceObject& source, std::int64_t start, std::int64_t count, std::vector<const float*>& channels);
    // Reads the first frames of a streamed source (at most frames) into its head; false when the host refuses.
    bool readHead (AudioSourceObject& source, std::int64_t frames);
    void attach (Binding& binding) { bindings.insert (&binding); }
    void detach (Binding& binding) { bindings.erase (&binding); }
    bool contains (const PlaybackRegionObject* region) const;
    bool contains (const RegionSequenceObject* sequence) const;

    static constexpr int analysisSteps = 4;

private:
    ~Document();
    void forgetRegion (PlaybackRegionObject* region);
    void openStream (AudioSourceObject& source);

    ModuleState& moduleState;
    HostControllers host;
    FactoryInfo factoryInfo;
    std::unique_ptr<DocumentBehaviour> documentBehaviour;
    int editDepth = 0;
    std::vector<std::unique_ptr<MusicalContextObject>> contexts;
    std::vector<std::unique_ptr<RegionSequenceObject>> sequences;
    std::vector<std::unique_ptr<AudioSourceObject>> sources;
    std::vector<std::unique_ptr<AudioModificationObject>> modifications;
    std::vector<std::unique_ptr<PlaybackRegionObject>> regions;
    std::set<Binding*> bindings;
    struct PendingProgress
    {
        AudioSourceHostRef source;
        AnalysisProgressState state;
        float value;
    };
    std::vector<PendingProgress> pendingProgress;
};

// One instance's binding to a document: the extension with its role interfaces. Owned by the
// instance; it detaches itself from its document when either ends.
class Binding final : public PlugInExtension, public PlaybackRenderer, public EditorView
{
public:
    explicit Binding (ModuleState& module);
    ~Binding();

    // Null when refused (switch, already bound, foreign document, roles outside known roles).
    PlugInExtension* bind (DocumentController* controller, std::uint32_t knownRoles, std::uint32_t assignedRoles);
    void documentEnded()
    {
        document = nullptr;
        playbackRegions.clear();
        editorRegions.clear();
    }

    // Renders the playback renderer's regions at playback time timeInSamples (sample rate of
    // the sources) into the channels, adding to what is there. False when not bound.
    bool render (float* const* channels, int numChannels, int numSamples, std::int64_t timeInSamples);

    // PlugInExtension
    PlaybackRenderer* playbackRenderer() override;
    EditorRenderer* editorRenderer() override;
    EditorView* editorView() override;

    // PlaybackRenderer (the editor renderer is a facet with its own region list)
    void addPlaybackRegion (PlaybackRegionRef region) override;
    void removePlaybackRegion (PlaybackRegionRef region) override;

    // EditorView
    void notifySelection (const ViewSelection& selection) override;
    void notifyHideRegionSequences (const std::vector<RegionSequenceRef>& sequences) override;

    // State for the plug-in (module lock held by the caller).
    Document* boundDocument() const { return document; }
    std::uint32_t assignedRoles() const { return roles; }
    const std::vector<PlaybackRegionObject*>& playbackRendererRegions() const { return playbackRegions; }
    const std::vector<PlaybackRegionObject*>& editorRendererRegions() const { return editorRegions; }
    const std::vector<PlaybackRegionObject*>& selectedRegions() const { return selection; }
    void forgetRegion (PlaybackRegionObject* region);

private:
    struct EditorRendererFacet final : public EditorRenderer
    {
        explicit EditorRendererFacet (Binding& b) : owner (b) {}
        void addPlaybackRegion (PlaybackRegionRef region) override;
        void removePlaybackRegion (PlaybackRegionRef region) override;
        Binding& owner;
    };

    ModuleState& module;
    Document* document = nullptr;
    std::uint32_t roles = 0;
    std::vector<PlaybackRegionObject*> playbackRegions;
    std::vector<PlaybackRegionObject*> editorRegions;
    std::vector<PlaybackRegionObject*> selection;
    EditorRendererFacet editorFacet { *this };
    std::vector<const float*> frames; // the render's view of a source
};
} // namespace vexmora::platform::ara::plugin
