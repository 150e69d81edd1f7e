#pragma once

// The ARA-shaped contract between a host and a plug-in that edits or aligns audio in a host's
// document. Plain C++ interfaces: both sides are built by the same compiler, so virtual calls
// and std types cross the module boundary. Only plain data, std::string and std::vector cross
// it, never JUCE objects (each module carries its own copy of JUCE).
//
// Objects of the plug-in's model are named by opaque references that the plug-in hands out;
// objects of the host are named by references that the host passes in and gets back in
// callbacks. Both are integers that hold whatever pointer the owning side chose.

#include <cstdint>
#include <string>
#include <vector>

namespace vexmora::platform::ara
{
//---------------------------------------------------------------------------------------------
// References
enum class MusicalContextRef : std::uintptr_t
{
};
enum class RegionSequenceRef : std::uintptr_t
{
};
enum class AudioSourceRef : std::uintptr_t
{
};
enum class AudioModificationRef : std::uintptr_t
{
};
enum class PlaybackRegionRef : std::uintptr_t
{
};

enum class MusicalContextHostRef : std::uintptr_t
{
};
enum class RegionSequenceHostRef : std::uintptr_t
{
};
enum class AudioSourceHostRef : std::uintptr_t
{
};
enum class AudioModificationHostRef : std::uintptr_t
{
};
enum class PlaybackRegionHostRef : std::uintptr_t
{
};
enum class AudioReaderHostRef : std::uintptr_t
{
};
enum class ArchiveReaderHostRef : std::uintptr_t
{
};
enum class ArchiveWriterHostRef : std::uintptr_t
{
};
enum class ContentReaderHostRef : std::uintptr_t
{
};

template <typename Ref, typename T>
Ref toRef (T* object) noexcept
{
    return static_cast<Ref> (reinterpret_cast<std::uintptr_t> (object));
}

template <typename T, typename Ref>
T* fromRef (Ref ref) noexcept
{
    return reinterpret_cast<T*> (static_cast<std::uintptr_t> (ref));
}

template <typename Ref>
bool isNull (Ref ref) noexcept
{
    return static_cast<std::uintptr_t> (ref) == 0;
}

//---------------------------------------------------------------------------------------------
// Constants
enum class ContentType : std::int32_t
{
    notes = 10,
    tempoEntries = 20,
    barSignatures = 21,
};

enum class ContentGrade : std::int32_t
{
    initial = 0,
    detected = 1,
    adjusted = 2,
    approved = 3,
};

enum class AnalysisProgressState : std::int32_t
{
    started = 0,
    updated = 1,
    completed = 2,
};

// Roles of a plug-in instance bound to a document (bit flags).
namespace roles
{
constexpr std::uint32_t playbackRenderer = 1;
constexpr std::uint32_t editorRenderer = 2;
constexpr std::uint32_t editorView = 4;
constexpr std::uint32_t all = playbackRenderer | editorRenderer | editorView;
} // namespace roles

// Scopes of a content update that did NOT change (bit flags); 0 means everything changed.
namespace contentUpdate
{
constexpr std::uint32_t signalUnchanged = 1;
constexpr std::uint32_t notesUnchanged = 2;
constexpr std::uint32_t timingUnchanged = 4;
constexpr std::uint32_t tonalityUnchanged = 8;
constexpr std::uint32_t harmonicsUnchanged = 16;
constexpr std::uint32_t everythingButTiming = 27; // only the timing changed
} // namespace contentUpdate

//---------------------------------------------------------------------------------------------
// Content records read through the host's content access controller
struct TempoEntry
{
    double timePosition = 0.0;    // seconds
    double quarterPosition = 0.0; // quarter notes
};

struct BarSignature
{
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    double position = 0.0; // quarter notes
};

struct ContentTimeRange
{
    double start = 0.0;
    double duration = 0.0;
};

//---------------------------------------------------------------------------------------------
// Properties of the model objects
struct DocumentProperties
{
    std::string name;
};

struct MusicalContextProperties
{
    std::string name;
    std::int32_t orderIndex = 0;
};

struct RegionSequenceProperties
{
    std::string name;
    std::int32_t orderIndex = 0;
    MusicalContextRef musicalContext {};
};

struct AudioSourceProperties
{
    std::string name;
    std::string persistentId;
    std::int64_t sampleCount = 0;
    double sampleRate = 0.0;
    std::int32_t channelCount = 0;
    bool merits64BitSamples = false;
};

struct AudioModificationProperties
{
    std::string name;
    std::string persistentId;
};

struct PlaybackRegionProperties
{
    std::uint32_t transformationFlags = 0;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    MusicalContextRef musicalContext {};
    RegionSequenceRef regionSequence {};
    std::string name;
};

// What an editor view shows as selected.
struct ViewSelection
{
    std::vector<PlaybackRegionRef> playbackRegions;
    std::vector<RegionSequenceRef> regionSequences;
    bool hasTimeRange = false;
    ContentTimeRange timeRange;
};

//---------------------------------------------------------------------------------------------
// The five host controllers. The host implements them; the plug-in calls them from any of its
// threads, except the model update controller, which it calls only inside notifyModelUpdates.
class AudioAccessController
{
public:
    virtual ~AudioAccessController() = default;
    virtual AudioReaderHostRef createAudioReaderForSource (AudioSourceHostRef source, bool use64BitSamples) = 0;
    // buffers: one pointer per channel of the source, float (or double for 64-bit readers).
    virtual bool readAudioSamples (AudioReaderHostRef reader, std::int64_t samplePosition,
                                   std::int64_t samplesPerChannel, void* const* buffers) = 0;
    virtual void destroyAudioReader (AudioReaderHostRef reader) = 0;
};

class ArchivingController
{
public:
    virtual ~ArchivingController() = default;
    virtual std::int64_t getArchiveSize (ArchiveReaderHostRef archive) = 0;
    virtual bool readBytesFromArchive (ArchiveReaderHostRef archive, std::int64_t position,
                                       std::int64_t length, std::uint8_t* buffer) = 0;
    virtual bool writeBytesToArchive (ArchiveWriterHostRef archive, std::int64_t position,
                                      std::int64_t length, const std::uint8_t* buffer) = 0;
    virtual void notifyDocumentArchivingProgress (float value) = 0;
    virtual void notifyDocumentUnarchivingProgress (float value) = 0;
    virtual std::string getDocumentArchiveId (ArchiveReaderHostRef archive) = 0;
};

class ContentAccessController
{
public:
    virtual ~ContentAccessController() = default;
    virtual bool isMusicalContextContentAvailable (MusicalContextHostRef context, ContentType type) = 0;
    virtual ContentGrade getMusicalContextContentGrade (MusicalContextHostRef context, ContentType type) = 0;
    virtual ContentReaderHostRef createMusicalContextContentReader (MusicalContextHostRef context, ContentType type,
                                                                    const ContentTimeRange* range) = 0;
    virtual bool isAudioSourceContentAvailable (AudioSourceHostRef source, ContentType type) = 0;
    virtual ContentGrade getAudioSourceContentGrade (AudioSourceHostRef source, ContentType type) = 0;
    virtual ContentReaderHostRef createAudioSourceContentReader (AudioSourceHostRef source, ContentType type,
                                                                 const ContentTimeRange* range) = 0;
    virtual std::int32_t getContentReaderEventCount (ContentReaderHostRef reader) = 0;
    // A TempoEntry or BarSignature (by the reader's content type), or null.
    virtual const void* getContentReaderDataForEvent (ContentReaderHostRef reader, std::int32_t eventIndex) = 0;
    virtual void destroyContentReader (ContentReaderHostRef reader) = 0;
};

class ModelUpdateController
{
public:
    virtual ~ModelUpdateController() = default;
    virtual void notifyAudioSourceAnalysisProgress (AudioSourceHostRef source, AnalysisProgressState state, float value) = 0;
    virtual void notifyAudioSourceContentChanged (AudioSourceHostRef source, const ContentTimeRange* range, std::uint32_t flags) = 0;
    virtual void notifyAudioModificationContentChanged (AudioModificationHostRef modification, const ContentTimeRange* range,
                                                        std::uint32_t flags) = 0;
    virtual void notifyPlaybackRegionContentChanged (PlaybackRegionHostRef region, const ContentTimeRange* range,
                                                     std::uint32_t flags) = 0;
    virtual void notifyDocumentDataChanged() = 0;
};

class PlaybackController
{
public:
    virtual ~PlaybackController() = default;
    virtual void requestStartPlayback() = 0;
    virtual void requestStopPlayback() = 0;
    virtual void requestSetPlaybackPosition (double timePosition) = 0;
    virtual void requestSetCycleRange (double startTime, double duration) = 0;
    virtual void requestEnableCycle (bool enable) = 0;
};

// The host's controllers for one document. Audio access and archiving are required; the
// others may be null (the plug-in then treats content as unavailable and requests as refused).
struct HostControllers
{
    AudioAccessController* audioAccess = nullptr;
    ArchivingController* archiving = nullptr;
    ContentAccessController* contentAccess = nullptr;
    ModelUpdateController* modelUpdate = nullptr;
    PlaybackController* playback = nullptr;
};

//---------------------------------------------------------------------------------------------
// The plug-in side of one document. Model changes happen between beginEditing and endEditing;
// every call comes from the host's message thread.
class DocumentController
{
public:
    virtual void beginEditing() = 0;
    virtual void endEditing() = 0;
    // Lets the plug-in deliver its pending notifications to the model update controller.
    virtual void notifyModelUpdates() = 0;

    // The whole document's state; false when the plug-in refuses or the archive fails.
    virtual bool storeObjectsToArchive (ArchiveWriterHostRef archive) = 0;
    virtual bool restoreObjectsFromArchive (ArchiveReaderHostRef archive) = 0;

    virtual void updateDocumentProperties (const DocumentProperties& properties) = 0;

    virtual MusicalContextRef createMusicalContext (MusicalContextHostRef hostRef, const MusicalContextProperties& properties) = 0;
    virtual void updateMusicalContextProperties (MusicalContextRef context, const MusicalContextProperties& properties) = 0;
    virtual void updateMusicalContextContent (MusicalContextRef context, const ContentTimeRange* range, std::uint32_t flags) = 0;
    virtual void destroyMusicalContext (MusicalContextRef context) = 0;

    virtual RegionSequenceRef createRegionSequence (RegionSequenceHostRef hostRef, const RegionSequenceProperties& properties) = 0;
    virtual void updateRegionSequenceProperties (RegionSequenceRef sequence, const RegionSequenceProperties& properties) = 0;
    virtual void destroyRegionSequence (RegionSequenceRef sequence) = 0;

    virtual AudioSourceRef createAudioSource (AudioSourceHostRef hostRef, const AudioSourceProperties& properties) = 0;
    virtual void updateAudioSourceProperties (AudioSourceRef source, const AudioSourceProperties& properties) = 0;
    virtual void enableAudioSourceSamplesAccess (AudioSourceRef source, bool enable) = 0;
    virtual void destroyAudioSource (AudioSourceRef source) = 0;

    virtual AudioModificationRef createAudioModification (AudioSourceRef source, AudioModificationHostRef hostRef,
                                                          const AudioModificationProperties& properties) = 0;
    virtual void updateAudioModificationProperties (AudioModificationRef modification, const AudioModificationProperties& properties) = 0;
    virtual void destroyAudioModification (AudioModificationRef modification) = 0;

    virtual PlaybackRegionRef createPlaybackRegion (AudioModificationRef modification, PlaybackRegionHostRef hostRef,
                                                    const PlaybackRegionProperties& properties) = 0;
    virtual void updatePlaybackRegionProperties (PlaybackRegionRef region, const PlaybackRegionProperties& properties) = 0;
    virtual void destroyPlaybackRegion (PlaybackRegionRef region) = 0;

    // Analysis of the factory's analysable content types.
    virtual bool isAudioSourceContentAnalysisIncomplete (AudioSourceRef source, ContentType type) = 0;
    virtual void requestAudioSourceContentAnalysis (AudioSourceRef source, const std::vector<ContentType>& types) = 0;

    // Ends the document. Instances still bound to it lose their binding; their renderers then
    // render silence.
    virtual void destroyDocumentController() = 0;

protected:
    ~DocumentController() = default; // destroyed only through destroyDocumentController
};

//---------------------------------------------------------------------------------------------
// The roles of one bound instance. They live as long as the instance (or until its document
// ends); the host never deletes them.
class PlaybackRenderer
{
public:
    virtual void addPlaybackRegion (PlaybackRegionRef region) = 0;
    virtual void removePlaybackRegion (PlaybackRegionRef region) = 0;

protected:
    ~PlaybackRenderer() = default;
};

class EditorRenderer
{
public:
    virtual void addPlaybackRegion (PlaybackRegionRef region) = 0;
    virtual void removePlaybackRegion (PlaybackRegionRef region) = 0;

protected:
    ~EditorRenderer() = default;
};

class EditorView
{
public:
    virtual void notifySelection (const ViewSelection& selection) = 0;
    virtual void notifyHideRegionSequences (const std::vector<RegionSequenceRef>& sequences) = 0;

protected:
    ~EditorView() = default;
};

// What binding an instance to a document gives: the interface of each assigned role, or null.
class PlugInExtension
{
public:
    virtual PlaybackRenderer* playbackRenderer() = 0;
    virtual EditorRenderer* editorRenderer() = 0;
    virtual EditorView* editorView() = 0;

protected:
    ~PlugInExtension() = default;
};

//---------------------------------------------------------------------------------------------
// The factory of a plug-in module: its identity and the document controllers it creates.
struct FactoryInfo
{
    std::string plugInName;
    std::string manufacturerName;
    std::string version;
    std::string factoryId;
    std::string documentArchiveId;
    std::vector<std::string> compatibleDocumentArchiveIds;
    std::vector<ContentType> analyzeableContentTypes;
    std::uint32_t supportedPlaybackTransformationFlags = 0;
};

class Factory
{
public:
    virtual FactoryInfo info() const = 0;
    // Null when the plug-in refuses (the host controllers must outlive the controller).
    virtual DocumentController* createDocumentController (const HostControllers& controllers,
                                                          const DocumentProperties& properties) = 0;

protected:
    ~Factory() = default;
};

// The per-instance entry point: binds the instance to a document of the same module.
class InstanceEntry
{
public:
    // Null when the instance refuses (already bound, foreign document, or assigned roles not
    // within the known roles).
    virtual PlugInExtension* bindToDocumentControllerWithRoles (DocumentController* controller,
                                                                std::uint32_t knownRoles,
                                                                std::uint32_t assignedRoles) = 0;

protected:
    ~InstanceEntry() = default;
};
} // namespace vexmora::platform::ara
