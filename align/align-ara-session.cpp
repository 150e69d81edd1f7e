#include "align/align-ara-session.h"

#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/audio-file-open.h"
#include "storage/wav-writer.h"

#include <algorithm>
#include <limits>

namespace vexmora::align
{
namespace
{
// The working files through the one checked open, WAV only: they are the program's own, but
// anything can take their place in the storage folder.
std::unique_ptr<juce::AudioFormatReader> openWavReader (const juce::File& file)
{
    struct WavOnly
    {
        WavOnly() { manager.registerFormat (new juce::WavAudioFormat(), true); }
        juce::AudioFormatManager manager;
    };
    static WavOnly formats;
    return openAudioReader (formats.manager, file);
}
} // namespace

namespace ara_session_detail
{
EditScope::EditScope (ara::DocumentController* c, int& d) : controller (c), depth (d)
{
    if (controller != nullptr && depth++ == 0)
        controller->beginEditing();
}

EditScope::~EditScope()
{
    if (controller != nullptr && --depth == 0)
        controller->endEditing();
}

//---------------------------------------------------------------------------------------------
namespace
{
thread_local int renderThreadDepth = 0;
}

void HostChecks::fail (const juce::String& text)
{
    std::lock_guard<std::mutex> guard (lock);
    if (count++ == 0)
        first = text;
}

int HostChecks::failures() const
{
    std::lock_guard<std::mutex> guard (lock);
    return count;
}

juce::String HostChecks::firstFailure() const
{
    std::lock_guard<std::mutex> guard (lock);
    return first;
}

HostChecks::RenderThreadScope::RenderThreadScope() { ++renderThreadDepth; }
HostChecks::RenderThreadScope::~RenderThreadScope() { --renderThreadDepth; }
bool HostChecks::onRenderThread() { return renderThreadDepth > 0; }

//---------------------------------------------------------------------------------------------
// Readers: the set is guarded by its lock; each record is used by one plug-in thread at a time
// (checked), with a WAV reader of its own.
class AudioAccessController final : public ara::AudioAccessController
{
public:
    AudioAccessController (std::shared_ptr<HostChecks> c, std::thread::id thread)
        : checks (std::move (c)), documentThread (thread) {}

    ara::AudioReaderHostRef createAudioReaderForSource (ara::AudioSourceHostRef sourceRef, bool use64BitSamples) override
    {
        if (std::this_thread::get_id() != documentThread)
            checks->fail ("An audio reader was created off the document's thread.");
        auto* source = ara::fromRef<AlignAraSession::AudioSource> (sourceRef);
        if (source == nullptr)
            return {};
        auto record = std::make_unique<Reader>();
        record->source = source;
        record->use64 = use64BitSamples;
        if (source->file.existsAsFile())
            record->reader = openWavReader (source->file);
        auto* raw = record.get();
        std::lock_guard<std::mutex> guard (lock);
        readers[raw] = std::move (record);
        return ara::toRef<ara::AudioReaderHostRef> (raw);
    }

    bool readAudioSamples (ara::AudioReaderHostRef readerRef, std::int64_t position, std::int64_t count,
                           void* const* buffers) override
    {
        if (HostChecks::onRenderThread())
            checks->fail ("The plug-in read audio on a render thread.");
        Reader* record = nullptr;
        {
            std::lock_guard<std::mutex> guard (lock);
            auto found = readers.find (ara::fromRef<Reader> (readerRef));
            if (found == readers.end())
                return false;
            record = found->second.get();
        }
        if (record->busy.exchange (true))
            checks->fail ("One audio reader was used by two threads at once.");
        const bool ok = read (*record, position, count, buffers);
        record->busy = false;

        auto& source = *record->source;
        std::lock_guard<std::mutex> guard (source.statisticsLock);
        ++source.reads;
        if (record->use64)
            ++source.doubleReads;
        if (! ok)
            ++source.failures;
        if (count > 0 && position <= std::numeric_limits<std::int64_t>::max() - count)
            source.furthestReadEnd = std::max (source.furthestReadEnd, position + count);
        return ok;
    }

    void destroyAudioReader (ara::AudioReaderHostRef reader) override
    {
        if (std::this_thread::get_id() != documentThread)
            checks->fail ("An audio reader was destroyed off the document's thread.");
        std::lock_guard<std::mutex> guard (lock);
        readers.erase (ara::fromRef<Reader> (reader));
    }

    int openReaders()
    {
        std::lock_guard<std::mutex> guard (lock);
        return (int) readers.size();
    }

private:
    struct Reader
    {
        AlignAraSession::AudioSource* source = nullptr;
        bool use64 = false;
        std::unique_ptr<juce::AudioFormatReader> reader;
        std::atomic<bool> busy { false };
        std::vector<float> scratch;
    };

    // Past either end of the source the plug-in gets silence: it may read a region's head or
    // tail that lies outside the file.
    static bool read (Reader& record, std::int64_t position, std::int64_t count, void* const* buffers)
    {
        if (count < 0 || count > std::numeric_limits<int>::max() || buffers == nullptr)
            return false;
        auto* reader = record.reader.get();
        if (reader == nullptr)
            return false;
        const int channels = (int) reader->numChannels;
        const auto length = reader->lengthInSamples;
        const auto n = (std::size_t) count;
        const auto first = std::clamp<std::int64_t> (position, 0, length);
        const auto last = position > std::numeric_limits<std::int64_t>::max() - count
                              ? length
                              : std::clamp<std::int64_t> (position + count, 0, length);
        const auto offset = (std::size_t) (first - position < 0 ? 0 : std::min<std::int64_t> (first - position, count));
        const auto inside = (int) std::max<std::int64_t> (0, last - first);

        if (! record.use64)
        {
            auto* const* out = reinterpret_cast<float* const*> (buffers);
            for (int c = 0; c < channels; ++c)
                std::fill (out[c], out[c] + n, 0.0f);
            if (inside == 0)
                return true;
            std::vector<float*> at ((std::size_t) channels);
            for (int c = 0; c < channels; ++c)
                at[(std::size_t) c] = out[c] + offset;
            return reader->read (at.data(), channels, first, inside);
        }

        auto* const* out = reinterpret_cast<double* const*> (buffers);
        for (int c = 0; c < channels; ++c)
            std::fill (out[c], out[c] + n, 0.0);
        if (inside == 0)
            return true;
        record.scratch.resize ((std::size_t) inside * (std::size_t) channels);
        std::vector<float*> at ((std::size_t) channels);
        for (int c = 0; c < channels; ++c)
            at[(std::size_t) c] = record.scratch.data() + (std::size_t) c * (std::size_t) inside;
        if (! reader->read (at.data(), channels, first, inside))
            return false;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < inside; ++i)
                out[c][offset + (std::size_t) i] = at[(std::size_t) c][i];
        return true;
    }

    std::shared_ptr<HostChecks> checks;
    std::thread::id documentThread;
    std::mutex lock;
    std::map<Reader*, std::unique_ptr<Reader>> readers;
};

class ArchivingController final : public ara::ArchivingController
{
public:
    std::int64_t getArchiveSize (ara::ArchiveReaderHostRef archive) override
    {
        auto* a = ara::fromRef<Archive> (archive);
        return a != nullptr ? (std::int64_t) a->bytes.size() : 0;
    }

    bool readBytesFromArchive (ara::ArchiveReaderHostRef archive, std::int64_t position, std::int64_t length,
                               std::uint8_t* buffer) override
    {
        auto* a = ara::fromRef<Archive> (archive);
        if (a == nullptr || buffer == nullptr || position < 0 || length < 0)
            return false;
        const auto size = (std::int64_t) a->bytes.size();
        if (position > size || length > size - position) // never position + length: it may overflow
            return false;
        std::copy_n (a->bytes.begin() + position, (std::size_t) length, buffer);
        return true;
    }

    bool writeBytesToArchive (ara::ArchiveWriterHostRef archive, std::int64_t position, std::int64_t length,
                              const std::uint8_t* buffer) override
    {
        auto* a = ara::fromRef<Archive> (archive);
        if (a == nullptr || buffer == nullptr || position < 0 || length < 0)
            return false;
        if (position > maximumArchiveBytes || length > maximumArchiveBytes - position)
            return false;
        if (position + length > (std::int64_t) a->bytes.size())
            a->bytes.resize ((std::size_t) (position + length), 0);
        std::copy_n (buffer, (std::size_t) length, a->bytes.begin() + position);
        return true;
    }

    void notifyDocumentArchivingProgress (float) override {}
    void notifyDocumentUnarchivingProgress (float) override {}

    std::string getDocumentArchiveId (ara::ArchiveReaderHostRef archive) override
    {
        auto* a = ara::fromRef<Archive> (archive);
        return a != nullptr ? a->documentArchiveId : std::string();
    }
};

// 120 beats per minute in 4/4; the second bar signature sits at quarter 1.
class ContentAccessController final : public ara::ContentAccessController
{
public:
    bool isMusicalContextContentAvailable (ara::MusicalContextHostRef, ara::ContentType type) override
    {
        return type == ara::ContentType::tempoEntries || type == ara::ContentType::barSignatures;
    }
    ara::ContentGrade getMusicalContextContentGrade (ara::MusicalContextHostRef, ara::ContentType) override
    {
        return ara::ContentGrade::initial;
    }
    ara::ContentReaderHostRef createMusicalContextContentReader (ara::MusicalContextHostRef, ara::ContentType type,
                                                                 const ara::ContentTimeRange*) override
    {
        return static_cast<ara::ContentReaderHostRef> ((std::uintptr_t) type);
    }
    bool isAudioSourceContentAvailable (ara::AudioSourceHostRef, ara::ContentType) override { return false; }
    ara::ContentGrade getAudioSourceContentGrade (ara::AudioSourceHostRef, ara::ContentType) override
    {
        return ara::ContentGrade::initial;
    }
    ara::ContentReaderHostRef createAudioSourceContentReader (ara::AudioSourceHostRef, ara::ContentType,
                                                              const ara::ContentTimeRange*) override
    {
        return {};
    }
    std::int32_t getContentReaderEventCount (ara::ContentReaderHostRef reader) override
    {
        const auto type = typeOf (reader);
        return type == ara::ContentType::tempoEntries || type == ara::ContentType::barSignatures ? 2 : 0;
    }
    const void* getContentReaderDataForEvent (ara::ContentReaderHostRef reader, std::int32_t index) override
    {
        if (index < 0 || index > 1)
            return nullptr;
        if (typeOf (reader) == ara::ContentType::tempoEntries)
            return &tempo[index];
        if (typeOf (reader) == ara::ContentType::barSignatures)
            return &bars[index];
        return nullptr;
    }
    void destroyContentReader (ara::ContentReaderHostRef) override {}

private:
    static ara::ContentType typeOf (ara::ContentReaderHostRef reader)
    {
        return (ara::ContentType) (std::int32_t) (std::uintptr_t) reader;
    }
    const ara::TempoEntry tempo[2] { { 0.0, 0.0 }, { 2.0, 4.0 } };
    const ara::BarSignature bars[2] { { 4, 4, 0.0 }, { 4, 4, 1.0 } };
};

class ModelUpdateController final : public ara::ModelUpdateController
{
public:
    void notifyAudioSourceAnalysisProgress (ara::AudioSourceHostRef, ara::AnalysisProgressState, float) override {}
    void notifyAudioSourceContentChanged (ara::AudioSourceHostRef, const ara::ContentTimeRange*, std::uint32_t) override {}
    void notifyAudioModificationContentChanged (ara::AudioModificationHostRef, const ara::ContentTimeRange*, std::uint32_t) override {}
    void notifyPlaybackRegionContentChanged (ara::PlaybackRegionHostRef, const ara::ContentTimeRange*, std::uint32_t) override {}
    void notifyDocumentDataChanged() override {}
};

class PlaybackController final : public ara::PlaybackController
{
public:
    void requestStartPlayback() override {}
    void requestStopPlayback() override {}
    void requestSetPlaybackPosition (double) override {}
    void requestSetCycleRange (double, double) override {}
    void requestEnableCycle (bool) override {}
};

//---------------------------------------------------------------------------------------------
// A model object that ends itself: its destroyer runs inside an edit (the outermost scope of
// whoever destroys the graph, or one of its own).
class ModelObject
{
public:
    ModelObject() = default;
    ModelObject (const ModelObject&) = delete;
    ModelObject& operator= (const ModelObject&) = delete;
    ~ModelObject()
    {
        if (destroy)
            destroy();
    }
    void set (std::function<void()> destroyer) { destroy = std::move (destroyer); }

private:
    std::function<void()> destroy;
};
} // namespace ara_session_detail

using namespace ara_session_detail;

//---------------------------------------------------------------------------------------------
struct AlignAraSession::Sources
{
    std::unique_ptr<AudioSource> guide, dub;
    std::vector<std::unique_ptr<AudioSource>> extras;

    AudioSource* dubSource (int n) const
    {
        if (n <= 1)
            return dub.get();
        return n - 2 < (int) extras.size() ? extras[(std::size_t) (n - 2)].get() : nullptr;
    }
};

namespace ara_session_detail
{
// One clip on its own track. Members end in reverse order: region, modification, sequence.
struct Track
{
    std::string name, modificationId;
    ara::RegionSequenceRef sequenceRef {};
    ara::PlaybackRegionRef regionRef {};
    std::vector<ara::PlaybackRenderer*> playbackRenderers;
    std::vector<ara::EditorRenderer*> editorRenderers;
    ModelObject sequence, modification, region;

    void addTo (ara::PlaybackRenderer* renderer)
    {
        renderer->addPlaybackRegion (regionRef);
        playbackRenderers.push_back (renderer);
    }
    void addTo (ara::EditorRenderer* renderer)
    {
        renderer->addPlaybackRegion (regionRef);
        editorRenderers.push_back (renderer);
    }
};
} // namespace ara_session_detail

struct AlignAraSession::PlaybackGraph
{
    ara::PlaybackRenderer* editorPlayback = nullptr;
    ara::EditorRenderer* editorRenderer = nullptr;
    std::vector<ara::PlaybackRenderer*> dubPlayback;
    ModelObject context;
    Track guide, dub;
    std::vector<std::unique_ptr<Track>> extras; // ends first

    Track* track (int index) // 0 Guide, 1 Dub, 2.. added Dubs
    {
        if (index == 0)
            return &guide;
        if (index == 1)
            return &dub;
        return index - 2 < (int) extras.size() ? extras[(std::size_t) (index - 2)].get() : nullptr;
    }
};

AlignAraSession::AlignAraSession (ara::Backend& b) : backend (b), checks (std::make_shared<HostChecks>()) {}

AlignAraSession::~AlignAraSession()
{
    destroyDocument();
}

bool AlignAraSession::createDocument (const ara::SharedFactory& factory)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyDocument();
    status = "ARA document creation failed.";
    if (factory == nullptr)
    {
        status = "No ARA factory available.";
        return false;
    }
    archiveId = factory->info().documentArchiveId;
    playback = std::make_unique<PlaybackController>();
    modelUpdate = std::make_unique<ModelUpdateController>();
    contentAccess = std::make_unique<ContentAccessController>();
    archiving = std::make_unique<ArchivingController>();
    audioAccess = std::make_unique<AudioAccessController> (checks, std::this_thread::get_id());
    ara::HostControllers controllers { audioAccess.get(), archiving.get(), contentAccess.get(), modelUpdate.get(), playback.get() };
    controller = factory->createDocumentController (controllers, { "Vexmora" });
    if (controller == nullptr)
    {
        status = "Plugin did not create an ARA document controller.";
        return false;
    }
    documentFactory = factory;
    status = "ARA document created.";
    return true;
}

void AlignAraSession::destroyDocument()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    editorBinding = nullptr;
    dubBindings.clear();
    dropSources();
    if (controller != nullptr)
    {
        controller->destroyDocumentController();
        controller = nullptr;
    }
    documentFactory.reset();
    // The controllers outlive the document controller that calls them.
    audioAccess.reset();
    archiving.reset();
    contentAccess.reset();
    modelUpdate.reset();
    playback.reset();
}

//---------------------------------------------------------------------------------------------
std::unique_ptr<AlignAraSession::AudioSource> AlignAraSession::createSource (const juce::File& file,
                                                                            const juce::String& persistentId)
{
    if (! file.existsAsFile())
        return nullptr;
    auto reader = openWavReader (file);
    if (reader == nullptr)
        return nullptr;
    auto source = std::make_unique<AudioSource>();
    source->file = file;
    source->path = file.getFullPathName();
    source->fileName = file.getFileName();
    source->persistentId = persistentId;
    source->reader = std::move (reader);
    ara::AudioSourceProperties properties { source->fileName.toStdString(), persistentId.toStdString(), source->length(),
                                            source->sampleRate(), source->channels(), false };
    {
        EditScope edit (controller, editDepth);
        source->araSource = controller->createAudioSource (ara::toRef<ara::AudioSourceHostRef> (source.get()), properties);
    }
    if (ara::isNull (source->araSource))
        return nullptr;
    controller->enableAudioSourceSamplesAccess (source->araSource, true);
    return source;
}

void AlignAraSession::dropSources()
{
    if (sources == nullptr)
        return;
    {
        EditScope edit (controller, editDepth);
        auto end = [this] (std::unique_ptr<AudioSource>& source) {
            if (source != nullptr && controller != nullptr && ! ara::isNull (source->araSource))
                controller->destroyAudioSource (source->araSource);
        };
        for (auto& extra : sources->extras)
            end (extra);
        end (sources->dub);
        end (sources->guide);
    }
    sources.reset();
}

bool AlignAraSession::loadAudioSources (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    dropSources();
    if (controller == nullptr)
    {
        status = "No ARA document available.";
        return false;
    }

    auto loaded = std::make_unique<Sources>();
    auto fail = [&] (const juce::String& text) {
        sources = std::move (loaded);
        dropSources();
        status = text;
        return false;
    };
    loaded->guide = createSource (guide, "corvane-guide");
    loaded->dub = createSource (dub, "corvane-dub");
    if (loaded->guide == nullptr || loaded->dub == nullptr)
        return fail ("Could not load guide and dub audio files.");
    const auto differentRates = "Selected files have different sample rates. Please convert them before alignment.";
    if (! sameSampleRate (loaded->guide->sampleRate(), loaded->dub->sampleRate()))
        return fail (differentRates);
    for (int i = 0; i < extraDubs.size(); ++i)
    {
        const int n = i + 2;
        auto extra = createSource (extraDubs[i], "corvane-dub-" + juce::String (n));
        if (extra == nullptr)
            return fail ("Could not load the audio file for Dub " + juce::String (n) + ".");
        const bool sameRate = sameSampleRate (loaded->guide->sampleRate(), extra->sampleRate());
        loaded->extras.push_back (std::move (extra));
        if (! sameRate)
            return fail (differentRates);
    }

    {
        EditScope edit (controller, editDepth);
        auto update = [this] (AudioSource& source, const juce::String& name) {
            controller->updateAudioSourceProperties (source.araSource,
                                                     { name.toStdString(), source.persistentId.toStdString(), source.length(),
                                                       source.sampleRate(), source.channels(), false });
        };
        update (*loaded->guide, "Guide");
        update (*loaded->dub, "Dub");
        for (std::size_t i = 0; i < loaded->extras.size(); ++i)
            update (*loaded->extras[i], "Dub " + juce::String ((int) i + 2));
    }

    sources = std::move (loaded);
    auto& d = *sources->dub;
    status = "Guide + dub audio sources loaded.\nSample rate: " + juce::String (d.sampleRate(), 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
             + " Hz\nBit depth: " + juce::String ((int) d.reader->bitsPerSample) + "\nChannels: " + juce::String (d.channels())
             + "\nGuide: " + sources->guide->path + "\nDub:   " + d.path + "\nGuide samples: " + juce::String (sources->guide->length())
             + "\nDub samples:   " + juce::String (d.length());
    for (std::size_t i = 0; i < sources->extras.size(); ++i)
        status << "\nDub " << (int) i + 2 << ": " << sources->extras[i]->path << " (" << sources->extras[i]->length() << " samples)";
    return true;
}

void AlignAraSession::releaseSources()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    dropSources();
    status = "Guide and Dub released. The VocAlign session is waiting for the next clips.";
}

void AlignAraSession::clearSources()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    unbind();
    dropSources();
    status = "Guide and Dub cleared. Waiting for the next clips from Live.";
}

int AlignAraSession::dubCount() const { return sources != nullptr ? 1 + (int) sources->extras.size() : 0; }
double AlignAraSession::sampleRate() const { return sources != nullptr ? sources->dub->sampleRate() : 0.0; }
int AlignAraSession::bitDepth() const { return sources != nullptr ? normaliseBitDepth ((int) sources->dub->reader->bitsPerSample) : 0; }
int AlignAraSession::channelCount() const { return sources != nullptr ? sources->dub->channels() : 1; }
std::int64_t AlignAraSession::mainDubLength() const { return sources != nullptr ? sources->dub->length() : 0; }

std::int64_t AlignAraSession::dubLength (int n) const
{
    auto* source = sources != nullptr ? sources->dubSource (n) : nullptr;
    return source != nullptr ? source->length() : 0;
}

int AlignAraSession::dubChannelCount (int n) const
{
    auto* source = sources != nullptr ? sources->dubSource (n) : nullptr;
    return source != nullptr ? source->channels() : 1;
}

namespace
{
AlignAraSession::SourceDescription describe (const AlignAraSession::AudioSource* source, const juce::String& role)
{
    AlignAraSession::SourceDescription d;
    d.role = role;
    if (source != nullptr)
    {
        d.fileName = source->fileName;
        d.path = source->path;
        d.durationSeconds = source->sampleRate() > 0.0 ? (double) source->length() / source->sampleRate() : 0.0;
    }
    return d;
}

double durationOf (const AlignAraSession::AudioSource& source)
{
    return source.sampleRate() > 0.0 ? (double) source.length() / source.sampleRate() : 0.0;
}
} // namespace

AlignAraSession::SourceDescription AlignAraSession::describeSource (bool dub) const
{
    return describe (sources == nullptr ? nullptr : (dub ? sources->dub.get() : sources->guide.get()), dub ? "Dub" : "Guide");
}

AlignAraSession::SourceDescription AlignAraSession::describeExtraDubSource (int n) const
{
    if (n <= 1)
        return describeSource (true);
    return describe (sources != nullptr ? sources->dubSource (n) : nullptr, "Dub " + juce::String (n));
}

juce::String AlignAraSession::describeAudioReads() const
{
    if (sources == nullptr)
        return "ARA sources unavailable";
    auto line = [] (AudioSource& s) {
        std::lock_guard<std::mutex> guard (s.statisticsLock);
        return s.fileName + ": frames=" + juce::String (s.length()) + " reads=" + juce::String (s.reads) + " doubleReads="
               + juce::String (s.doubleReads) + " failures=" + juce::String (s.failures) + " furthestReadEnd="
               + juce::String (s.furthestReadEnd);
    };
    auto text = line (*sources->guide) + "\n" + line (*sources->dub);
    for (auto& extra : sources->extras)
        text << "\n" << line (*extra);
    return text;
}

ara::AudioAccessController* AlignAraSession::audioAccessController() const { return audioAccess.get(); }
ara::ArchivingController* AlignAraSession::archivingController() const { return archiving.get(); }

ara::AudioSourceHostRef AlignAraSession::sourceHostRef (int index) const
{
    if (sources == nullptr)
        return {};
    return ara::toRef<ara::AudioSourceHostRef> (index == 0 ? sources->guide.get() : sources->dubSource (index));
}

int AlignAraSession::openReaders() const
{
    return audioAccess != nullptr ? audioAccess->openReaders() : 0;
}

//---------------------------------------------------------------------------------------------
bool AlignAraSession::storeSessionData (juce::MemoryBlock& out)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (controller == nullptr)
        return false;
    Archive archive { {}, archiveId };
    if (! controller->storeObjectsToArchive (ara::toRef<ara::ArchiveWriterHostRef> (&archive)))
    {
        status = "The plug-in did not store its session data.";
        return false;
    }
    out.replaceAll (archive.bytes.data(), archive.bytes.size());
    return true;
}

bool AlignAraSession::restoreSessionData (const juce::MemoryBlock& data)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (controller == nullptr || data.isEmpty())
        return false;
    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());
    Archive archive { { bytes, bytes + data.getSize() }, archiveId };
    bool ok = false;
    {
        EditScope edit (controller, editDepth);
        ok = controller->restoreObjectsFromArchive (ara::toRef<ara::ArchiveReaderHostRef> (&archive));
    }
    if (! ok)
        status = "The plug-in did not take the session data.";
    return ok;
}

//---------------------------------------------------------------------------------------------
bool AlignAraSession::bindEditorInstance (juce::AudioPluginInstance* instance)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    editorBinding = nullptr;
    dubBindings.clear();
    if (controller == nullptr)
    {
        status = "No ARA document available.";
        return false;
    }
    if (instance == nullptr)
    {
        status = "Plugin is not a VST3 instance.";
        return false;
    }
    const auto result = backend.bind (*instance, *controller, ara::roles::all, ara::roles::all);
    switch (result.failure)
    {
        case ara::BindFailure::notVst3Instance: status = "Plugin is not a VST3 instance."; return false;
        case ara::BindFailure::noEntryPoint:    status = "Plugin does not expose ARA IPlugInEntryPoint2."; return false;
        case ara::BindFailure::refused:         status = "Plugin did not bind to the ARA document."; return false;
        case ara::BindFailure::none:            break;
    }
    if (result.extension == nullptr)
    {
        status = "Plugin did not bind to the ARA document.";
        return false;
    }
    editorBinding = result.extension;
    status = juce::String ("Plugin bound to ARA document")
             + (editorBinding->editorView() != nullptr ? " (editor view available)." : " (no editor view interface).");
    return true;
}

bool AlignAraSession::bindDubInstance (juce::AudioPluginInstance* instance)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    const auto n = juce::String ((int) dubBindings.size() + 2);
    if (controller == nullptr || editorBinding == nullptr)
    {
        status = "Bind the editor instance before the instance for Dub " + n + ".";
        return false;
    }
    if (instance == nullptr)
    {
        status = "The instance for Dub " + n + " is not a VST3 instance.";
        return false;
    }
    const auto result = backend.bind (*instance, *controller, ara::roles::all, ara::roles::playbackRenderer);
    switch (result.failure)
    {
        case ara::BindFailure::notVst3Instance: status = "The instance for Dub " + n + " is not a VST3 instance."; return false;
        case ara::BindFailure::noEntryPoint:    status = "The instance for Dub " + n + " does not expose ARA IPlugInEntryPoint2."; return false;
        case ara::BindFailure::refused:         status = "The instance for Dub " + n + " did not bind to the ARA document."; return false;
        case ara::BindFailure::none:            break;
    }
    if (result.extension == nullptr)
    {
        status = "The instance for Dub " + n + " did not bind to the ARA document.";
        return false;
    }
    dubBindings.push_back (result.extension);
    status = "Instance for Dub " + n + " bound to the ARA document.";
    return true;
}

void AlignAraSession::unbind()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    editorBinding = nullptr;
    dubBindings.clear();
}

bool AlignAraSession::buildPlaybackGraph()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    if (controller == nullptr || sources == nullptr || editorBinding == nullptr)
    {
        status = "Document, sources, and bound plugin are required.";
        return false;
    }
    auto built = std::make_unique<PlaybackGraph>();
    built->editorPlayback = editorBinding->playbackRenderer();
    built->editorRenderer = editorBinding->editorRenderer();
    if (built->editorPlayback == nullptr)
    {
        status = "Plugin did not provide a playback renderer.";
        return false;
    }
    if (sources->extras.size() != dubBindings.size())
    {
        status = "Each added Dub needs its own bound plug-in instance.";
        return false;
    }
    for (std::size_t i = 0; i < dubBindings.size(); ++i)
    {
        auto* renderer = dubBindings[i]->playbackRenderer();
        if (renderer == nullptr)
        {
            status = "The instance for Dub " + juce::String ((int) i + 2) + " did not provide a playback renderer.";
            return false;
        }
        built->dubPlayback.push_back (renderer);
    }

    {
        // One edit cycle for the whole model; a failure part way ends what was made in the same cycle.
        EditScope edit (controller, editDepth);
        auto* c = controller;
        const auto contextRef = c->createMusicalContext ({}, { "Vexmora", 0 });
        built->context.set ([c, contextRef, this] { EditScope e (c, editDepth); c->destroyMusicalContext (contextRef); });
        c->updateMusicalContextContent (contextRef, nullptr, ara::contentUpdate::everythingButTiming);

        auto makeTrack = [&] (Track& track, int order, AudioSource& source, double start) {
            track.sequenceRef = c->createRegionSequence ({}, { track.name, order, contextRef });
            const auto sequenceRef = track.sequenceRef;
            track.sequence.set ([c, sequenceRef, this] { EditScope e (c, editDepth); c->destroyRegionSequence (sequenceRef); });
            const auto modificationRef = c->createAudioModification (source.araSource, {}, { {}, track.modificationId });
            track.modification.set ([c, modificationRef, this] { EditScope e (c, editDepth); c->destroyAudioModification (modificationRef); });
            ara::PlaybackRegionProperties p;
            p.durationInModificationTime = durationOf (source);
            p.startInPlaybackTime = start;
            p.durationInPlaybackTime = p.durationInModificationTime;
            p.musicalContext = contextRef;
            p.regionSequence = sequenceRef;
            p.name = track.name;
            track.regionRef = c->createPlaybackRegion (modificationRef, {}, p);
            const auto regionRef = track.regionRef;
            track.region.set ([c, regionRef, &track, this] {
                // Off every renderer first: a renderer must not hold a region that is gone.
                for (auto* r : track.playbackRenderers)
                    r->removePlaybackRegion (regionRef);
                for (auto* r : track.editorRenderers)
                    r->removePlaybackRegion (regionRef);
                EditScope e (c, editDepth);
                c->destroyPlaybackRegion (regionRef);
            });
        };
        built->guide.name = "Guide";
        built->guide.modificationId = "guide-mod";
        built->dub.name = "Dub";
        built->dub.modificationId = "dub-mod";
        makeTrack (built->guide, 0, *sources->guide, guideStartSeconds);
        makeTrack (built->dub, 1, *sources->dub, dubStartSeconds);
        for (std::size_t i = 0; i < sources->extras.size(); ++i)
        {
            const int n = (int) i + 2;
            auto track = std::make_unique<Track>();
            track->name = "Dub " + std::to_string (n);
            track->modificationId = "dub-mod-" + std::to_string (n);
            makeTrack (*track, n, *sources->extras[i], 0.0);
            built->extras.push_back (std::move (track));
        }
    }

    built->dub.addTo (built->editorPlayback);
    if (built->editorRenderer != nullptr)
    {
        built->guide.addTo (built->editorRenderer);
        built->dub.addTo (built->editorRenderer);
    }
    for (std::size_t i = 0; i < built->extras.size(); ++i)
    {
        built->extras[i]->addTo (built->dubPlayback[i]);
        if (built->editorRenderer != nullptr)
            built->extras[i]->addTo (built->editorRenderer);
    }
    graph = std::move (built);
    selectForCapture (false);
    status = "Playback graph ready (dub on playback renderer; guide+dub on editor renderer).\nSelected Guide for VocAlign Capture.";
    return true;
}

void AlignAraSession::destroyPlaybackGraph()
{
    if (graph == nullptr)
        return;
    EditScope edit (controller, editDepth);
    graph.reset();
}

bool AlignAraSession::hasEditorView() const
{
    return editorBinding != nullptr && editorBinding->editorView() != nullptr;
}

bool AlignAraSession::notifySelection (const std::vector<int>& indices)
{
    if (graph == nullptr || ! hasEditorView())
    {
        status = "Cannot notify selection: editor view or playback graph missing.";
        return false;
    }
    ara::ViewSelection selection;
    for (auto index : indices)
        if (auto* track = graph->track (index))
        {
            selection.playbackRegions.push_back (track->regionRef);
            selection.regionSequences.push_back (track->sequenceRef);
        }
    editorBinding->editorView()->notifySelection (selection);
    return true;
}

bool AlignAraSession::selectGuideAndDubs()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    std::vector<int> all { 0, 1 };
    for (int i = 0; graph != nullptr && i < (int) graph->extras.size(); ++i)
        all.push_back (i + 2);
    if (! notifySelection (all))
        return false;
    editorBinding->editorView()->notifyHideRegionSequences ({});
    status = graph->extras.empty() ? juce::String ("Selected Guide and Dub for VocAlign.")
                                   : "Selected Guide and " + juce::String ((int) all.size() - 1) + " Dubs for VocAlign.";
    return true;
}

bool AlignAraSession::selectForCapture (bool dub)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! notifySelection ({ dub ? 1 : 0 }))
        return false;
    status = juce::String ("Selected ") + (dub ? "Dub" : "Guide") + " for VocAlign Capture.";
    return true;
}

bool AlignAraSession::selectDubForCapture (int n)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (n <= 1)
        return selectForCapture (true);
    if (graph != nullptr && hasEditorView() && graph->track (n) == nullptr)
    {
        status = "There is no Dub " + juce::String (n) + " in this session.";
        return false;
    }
    if (! notifySelection ({ n }))
        return false;
    status = "Selected Dub " + juce::String (n) + " for VocAlign Capture.";
    return true;
}

bool AlignAraSession::selectAllDubsForCapture()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    std::vector<int> dubs { 1 };
    for (int i = 0; graph != nullptr && i < (int) graph->extras.size(); ++i)
        dubs.push_back (i + 2);
    if (! notifySelection (dubs))
        return false;
    status = "Selected " + juce::String ((int) dubs.size()) + " Dubs for VocAlign Capture.";
    return true;
}

std::vector<AlignAraSession::RegionDescription> AlignAraSession::describeRegions() const
{
    std::vector<RegionDescription> list;
    if (graph == nullptr || sources == nullptr || sources->guide == nullptr || sources->dub == nullptr)
        return list;
    list.push_back ({ "guide-mod", "Guide", guideStartSeconds, durationOf (*sources->guide) });
    list.push_back ({ "dub-mod", "Dub", dubStartSeconds, durationOf (*sources->dub) });
    for (std::size_t i = 0; i < graph->extras.size() && i < sources->extras.size(); ++i)
        list.push_back ({ juce::String (graph->extras[i]->modificationId), juce::String (graph->extras[i]->name), 0.0,
                          durationOf (*sources->extras[i]) });
    return list;
}

void AlignAraSession::setRegionStarts (double guideSeconds, double dubSeconds)
{
    guideStartSeconds = guideSeconds > 0.0 ? guideSeconds : 0.0;
    dubStartSeconds = dubSeconds > 0.0 ? dubSeconds : 0.0;
}
} // namespace vexmora::align
