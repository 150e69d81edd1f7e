/*
 * Holds the plug-in's side of an ARA document: the host builds a tree of sources, modifications
 * and playback regions, and a bound instance renders its regions from it. Document owns the
 * objects and hands their addresses out as refs; Binding links one instance to one document and
 * keeps plain pointers to regions; SourceStream reads source audio ahead on its own thread. The
 * module's recursive lock guards documents and bindings, while a stream has a separate lock.
 * Samples flow from the host's audio reader through a whole-source cache or a stream into
 * sourceFrames, and on to rendering and analysis.
 */
#include "standins/ara-document/plugin-document.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace vexmora::platform::ara::plugin
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Matches by address without looking inside the object, so a ref whose address is not in the list
// comes back as null and is not dereferenced. The update and destroy calls rest on this.
template <typename T>
T* findOwned (const std::vector<std::unique_ptr<T>>& list, const T* object)
{
    for (auto& item : list)
        if (item.get() == object)
            return item.get();
    return nullptr;
}

template <typename T>
void eraseOwned (std::vector<std::unique_ptr<T>>& list, const T* object)
{
    list.erase (std::remove_if (list.begin(), list.end(), [object] (auto& item) { return item.get() == object; }),
                list.end());
}

void eraseValue (std::vector<PlaybackRegionObject*>& list, const PlaybackRegionObject* region)
{
    list.erase (std::remove (list.begin(), list.end(), region), list.end());
}

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t");
    return text.substr (first, last - first + 1);
}

// Audio beyond this is never cached (over 90 minutes at 48 kHz): a source that claims more is
// refused, not allocated.
constexpr std::int64_t maximumCachedSamples = std::int64_t (1) << 28;
constexpr std::int64_t readChunk = 65536;
constexpr std::int64_t maximumArchiveBytes = std::int64_t (64) << 20;
} // namespace

// Splits at commas and trims each word; unknown and empty words are ignored. When no comma is
// left, end becomes the text's size and start moves one past it, which ends the loop, also for
// empty text.
FailureSwitches FailureSwitches::parse (const std::string& text)
{
    FailureSwitches switches;
    std::size_t start = 0;
    while (start <= text.size())
    {
        auto end = text.find (',', start);
        if (end == std::string::npos)
            end = text.size();
        const auto word = trimmed (text.substr (start, end - start));
        start = end + 1;

        // The last branch reads the number from character 13, just after "failInstance=", so
        // "failInstance=2" gives 2. With no digits atoi gives 0, which FakeBackend::createInstance
        // takes as no refusal.
        if (word == "noFactory")
            switches.noFactory = true;
        else if (word == "noDocumentController")
            switches.noDocumentController = true;
        else if (word == "refuseBind")
            switches.refuseBind = true;
        else if (word == "noPlaybackRenderer")
            switches.noPlaybackRenderer = true;
        else if (word == "noEditorView")
            switches.noEditorView = true;
        else if (word == "analysisNeverCompletes")
            switches.analysisNeverCompletes = true;
        else if (word == "refuseArchive")
            switches.refuseArchive = true;
        else if (word.rfind ("failInstance=", 0) == 0)
            switches.failInstanceNumber = std::atoi (word.c_str() + 13);
    }
    return switches;
}

//---------------------------------------------------------------------------------------------
Document::Document (ModuleState& module, const HostControllers& controllers, const FactoryInfo& info,
                    std::unique_ptr<DocumentBehaviour> behaviour)
    : moduleState (module), host (controllers), factoryInfo (info), documentBehaviour (std::move (behaviour))
{
    Lock lock (moduleState.lock);
    moduleState.documents.insert (this);
}

Document::~Document() = default;

// Ends the document and deletes this object, so the caller must not use the controller again. The
// bindings are told first, while the regions they point to still exist. The delete comes after the
// lock is released: it also closes open streams, which wait for their threads, and other users of
// the module are not held up by that.
void Document::destroyDocumentController()
{
    {
        Lock lock (moduleState.lock);
        for (auto* binding : bindings)
            binding->documentEnded();
        bindings.clear();
        moduleState.documents.erase (this);
    }
    delete this;
}

void Document::beginEditing()
{
    Lock lock (moduleState.lock);
    ++editDepth;
}

void Document::endEditing()
{
    Lock lock (moduleState.lock);
    if (editDepth > 0)
        --editDepth;
}

// Moves analysis on by one step per call for each source that has a request and is not complete.
// If analysisSteps were 4, the first call would report started and 0.25, the next two 0.5 and
// 0.75, and the fourth would measure the peak and report completed.
void Document::notifyModelUpdates()
{
    std::vector<PendingProgress> toDeliver;
    {
        Lock lock (moduleState.lock);
        for (auto& source : sources)
        {
            if (! source->analysisRequested || source->analysisComplete)
                continue;

            if (source->analysisStep == 0)
                pendingProgress.push_back ({ source->hostRef, AnalysisProgressState::started, 0.0f });

            // Reports started and 0.5 once and then holds the step at 1, so later calls add
            // nothing. If the switch is cleared, the analysis goes on from step 1.
            if (moduleState.switches.analysisNeverCompletes)
            {
                if (source->analysisStep == 0)
                    pendingProgress.push_back ({ source->hostRef, AnalysisProgressState::updated, 0.5f });
                source->analysisStep = 1;
                continue;
            }

            ++source->analysisStep;
            if (source->analysisStep < analysisSteps)
            {
                pendingProgress.push_back ({ source->hostRef, AnalysisProgressState::updated,
                                             float (source->analysisStep) / float (analysisSteps) });
                continue;
            }

            float peak = 0.0f;
            std::vector<const float*> channels;
            // Measures the absolute peak over all channels. A stream may hand out less than was
            // asked for, so start advances by what came back; zero ends the loop, which would
            // otherwise not move on. A source without readable audio still completes, with a peak
            // of 0.
            for (std::int64_t start = 0, got = 0; start < source->properties.sampleCount; start += got)
            {
                got = sourceFrames (*source, start, source->properties.sampleCount - start, channels);
                if (got <= 0)
                    break;
                for (auto* channel : channels)
                    for (std::int64_t i = 0; i < got; ++i)
                        peak = std::max (peak, std::abs (channel[i]));
            }
            source->peak = peak;
            source->analysisComplete = true;
            pendingProgress.push_back ({ source->hostRef, AnalysisProgressState::completed, 1.0f });
        }
        toDeliver.swap (pendingProgress);
    }

    // Delivered without the lock: the host may ask the document again from its callbacks.
    if (host.modelUpdate != nullptr)
        for (auto& progress : toDeliver)
            host.modelUpdate->notifyAudioSourceAnalysisProgress (progress.source, progress.state, progress.value);
}

bool Document::storeObjectsToArchive (ArchiveWriterHostRef archive)
{
    Lock lock (moduleState.lock);
    if (moduleState.switches.refuseArchive || host.archiving == nullptr)
        return false;

    // An empty state counts as written without a write call to the host. The closing progress is
    // sent whether or not the write succeeded.
    const auto bytes = documentBehaviour->storeState (*this);
    host.archiving->notifyDocumentArchivingProgress (0.0f);
    const bool written = bytes.empty()
                         || host.archiving->writeBytesToArchive (archive, 0, (std::int64_t) bytes.size(), bytes.data());
    host.archiving->notifyDocumentArchivingProgress (1.0f);
    return written;
}

bool Document::restoreObjectsFromArchive (ArchiveReaderHostRef archive)
{
    Lock lock (moduleState.lock);
    if (moduleState.switches.refuseArchive || host.archiving == nullptr)
        return false;

    const auto id = host.archiving->getDocumentArchiveId (archive);
    const auto& compatible = factoryInfo.compatibleDocumentArchiveIds;
    if (id != factoryInfo.documentArchiveId && std::find (compatible.begin(), compatible.end(), id) == compatible.end())
        return false;

    // The size comes from the host, so it is bounded before it sets the buffer's length. A size of
    // 0 passes: the read is skipped and the behaviour restores from an empty vector.
    const auto size = host.archiving->getArchiveSize (archive);
    if (size < 0 || size > maximumArchiveBytes)
        return false;

    std::vector<std::uint8_t> bytes ((std::size_t) size);
    host.archiving->notifyDocumentUnarchivingProgress (0.0f);
    if (size > 0 && ! host.archiving->readBytesFromArchive (archive, 0, size, bytes.data()))
        return false;
    host.archiving->notifyDocumentUnarchivingProgress (1.0f);
    return documentBehaviour->restoreState (*this, bytes);
}

void Document::updateDocumentProperties (const DocumentProperties&) {}

MusicalContextRef Document::createMusicalContext (MusicalContextHostRef hostRef, const MusicalContextProperties& properties)
{
    Lock lock (moduleState.lock);
    // Each object has its own allocation, so its address, and with it the ref, stays the same when
    // the vector grows. The other create calls depend on this too.
    contexts.push_back (std::make_unique<MusicalContextObject> (MusicalContextObject { hostRef, properties }));
    return toRef<MusicalContextRef> (contexts.back().get());
}

void Document::updateMusicalContextProperties (MusicalContextRef context, const MusicalContextProperties& properties)
{
    Lock lock (moduleState.lock);
    if (auto* object = findOwned (contexts, fromRef<MusicalContextObject> (context)))
        object->properties = properties;
}

void Document::updateMusicalContextContent (MusicalContextRef, const ContentTimeRange*, std::uint32_t) {}

void Document::destroyMusicalContext (MusicalContextRef context)
{
    Lock lock (moduleState.lock);
    eraseOwned (contexts, fromRef<MusicalContextObject> (context));
}

RegionSequenceRef Document::createRegionSequence (RegionSequenceHostRef hostRef, const RegionSequenceProperties& properties)
{
    Lock lock (moduleState.lock);
    sequences.push_back (std::make_unique<RegionSequenceObject> (RegionSequenceObject { hostRef, properties }));
    return toRef<RegionSequenceRef> (sequences.back().get());
}

void Document::updateRegionSequenceProperties (RegionSequenceRef sequence, const RegionSequenceProperties& properties)
{
    Lock lock (moduleState.lock);
    if (auto* object = findOwned (sequences, fromRef<RegionSequenceObject> (sequence)))
        object->properties = properties;
}

void Document::destroyRegionSequence (RegionSequenceRef sequence)
{
    Lock lock (moduleState.lock);
    eraseOwned (sequences, fromRef<RegionSequenceObject> (sequence));
}

AudioSourceRef Document::createAudioSource (AudioSourceHostRef hostRef, const AudioSourceProperties& properties)
{
    Lock lock (moduleState.lock);
    auto source = std::make_unique<AudioSourceObject>();
    source->serial = moduleState.nextSourceSerial++;
    source->hostRef = hostRef;
    source->properties = properties;
    sources.push_back (std::move (source));
    return toRef<AudioSourceRef> (sources.back().get());
}

void Document::updateAudioSourceProperties (AudioSourceRef source, const AudioSourceProperties& properties)
{
    Lock lock (moduleState.lock);
    if (auto* object = findOwned (sources, fromRef<AudioSourceObject> (source)))
    {
        const bool sameSignal = object->properties.sampleCount == properties.sampleCount
                                && object->properties.channelCount == properties.channelCount
                                && object->properties.sampleRate == properties.sampleRate;
        // Set before openStream, which takes the length and channel count from the properties.
        object->properties = properties;
        if (! sameSignal)
        {
            object->audio.clear();
            object->audioRead = object->audioReadFailed = false;
            object->serial = moduleState.nextSourceSerial++; // results derived from the old signal are stale
            if (documentBehaviour->streamsAudio())
            {
                openStream (*object); // the new signal from its start
                if (object->samplesAccessEnabled)
                    documentBehaviour->samplesAccessEnabled (*this, *object);
            }
        }
    }
}

void Document::enableAudioSourceSamplesAccess (AudioSourceRef source, bool enable)
{
    Lock lock (moduleState.lock);
    if (auto* object = findOwned (sources, fromRef<AudioSourceObject> (source)))
    {
        // The order matters: openStream reads the access flag and may set audioReadFailed again,
        // and the behaviour is told last, after the stream has been opened. Turning access off
        // closes the stream, which waits for a read in progress. Audio already cached whole stays
        // usable, since sourceAudio looks at audioRead first.
        object->samplesAccessEnabled = enable;
        object->audioReadFailed = false; // a new grant may succeed where the last failed
        if (documentBehaviour->streamsAudio())
            openStream (*object); // or closes it
        if (enable)
            documentBehaviour->samplesAccessEnabled (*this, *object);
    }
}

void Document::destroyAudioSource (AudioSourceRef source)
{
    Lock lock (moduleState.lock);
    auto* object = findOwned (sources, fromRef<AudioSourceObject> (source));
    if (object == nullptr)
        return;

    // A host that destroys a source before its modifications leaves nothing dangling here.
    std::vector<AudioModificationObject*> owned;
    // Gathered into a separate list first, because destroyAudioModification erases from the vector
    // walked here. It also takes the lock again, which the recursive mutex permits.
    for (auto& modification : modifications)
        if (modification->source == object)
            owned.push_back (modification.get());
    for (auto* modification : owned)
        destroyAudioModification (toRef<AudioModificationRef> (modification));
    eraseOwned (sources, object);
}

AudioModificationRef Document::createAudioModification (AudioSourceRef source, AudioModificationHostRef hostRef,
                                                        const AudioModificationProperties& properties)
{
    Lock lock (moduleState.lock);
    auto* sourceObject = findOwned (sources, fromRef<AudioSourceObject> (source));
    if (sourceObject == nullptr)
        return {};
    modifications.push_back (std::make_unique<AudioModificationObject> (AudioModificationObject { sourceObject, hostRef, properties }));
    return toRef<AudioModificationRef> (modifications.back().get());
}

void Document::updateAudioModificationProperties (AudioModificationRef modification, const AudioModificationProperties& properties)
{
    Lock lock (moduleState.lock);
    if (auto* object = findOwned (modifications, fromRef<AudioModificationObject> (modification)))
        object->properties = properties;
}

// Works from the leaves up: regions of this modification go first, so none is left pointing to a
// modification that is gone. An unknown ref changes nothing.
void Document::destroyAudioModification (AudioModificationRef modification)
{
    Lock lock (moduleState.lock);
    auto* object = findOwned (modifications, fromRef<AudioModificationObject> (modification));
    if (object == nullptr)
        return;

    std::vector<PlaybackRegionObject*> owned;
    for (auto& region : regions)
        if (region->modification == object)
            owned.push_back (region.get());
    for (auto* region : owned)
        destroyPlaybackRegion (toRef<PlaybackRegionRef> (region));
    eraseOwned (modifications, object);
}

PlaybackRegionRef Document::createPlaybackRegion (AudioModificationRef modification, PlaybackRegionHostRef hostRef,
                                                  const PlaybackRegionProperties& properties)
{
    Lock lock (moduleState.lock);
    auto* modificationObject = findOwned (modifications, fromRef<AudioModificationObject> (modification));
    if (modificationObject == nullptr)
        return {};
    regions.push_back (std::make_unique<PlaybackRegionObject> (PlaybackRegionObject { modificationObject, hostRef, properties }));
    return toRef<PlaybackRegionRef> (regions.back().get());
}

void Document::updatePlaybackRegionProperties (PlaybackRegionRef region, const PlaybackRegionProperties& properties)
{
    Lock lock (moduleState.lock);
    if (auto* object = findOwned (regions, fromRef<PlaybackRegionObject> (region)))
        object->properties = properties;
}

void Document::destroyPlaybackRegion (PlaybackRegionRef region)
{
    Lock lock (moduleState.lock);
    auto* object = findOwned (regions, fromRef<PlaybackRegionObject> (region));
    if (object == nullptr)
        return;
    // Bindings drop their pointers before the region is freed; the next render would otherwise
    // read a region that no longer exists.
    forgetRegion (object);
    eraseOwned (regions, object);
}

bool Document::isAudioSourceContentAnalysisIncomplete (AudioSourceRef source, ContentType type)
{
    Lock lock (moduleState.lock);
    const auto& types = factoryInfo.analyzeableContentTypes;
    // Types the factory does not list count as not incomplete, though nothing analysed them. For a
    // listed type the answer comes from one flag per source and is true until analysis completes,
    // requested or not.
    if (std::find (types.begin(), types.end(), type) == types.end())
        return false;
    auto* object = findOwned (sources, fromRef<AudioSourceObject> (source));
    return object != nullptr && ! object->analysisComplete;
}

// Marks the source if at least one requested type is listed; the work happens in
// notifyModelUpdates. A request after completion starts nothing, because that method skips
// complete sources.
void Document::requestAudioSourceContentAnalysis (AudioSourceRef source, const std::vector<ContentType>& requested)
{
    Lock lock (moduleState.lock);
    auto* object = findOwned (sources, fromRef<AudioSourceObject> (source));
    if (object == nullptr)
        return;
    const auto& types = factoryInfo.analyzeableContentTypes;
    for (auto type : requested)
        if (std::find (types.begin(), types.end(), type) != types.end())
            object->analysisRequested = true;
}

// Takes no lock, so the caller has to hold the module lock while it uses the result. With
// duplicate ids the first created is returned.
AudioModificationObject* Document::findModification (const std::string& persistentId) const
{
    for (auto& modification : modifications)
        if (modification->properties.persistentId == persistentId)
            return modification.get();
    return nullptr;
}

bool Document::contains (const PlaybackRegionObject* region) const { return findOwned (regions, region) != nullptr; }
bool Document::contains (const RegionSequenceObject* sequence) const { return findOwned (sequences, sequence) != nullptr; }

// Reads the whole source on first use and returns the cache from then on. Null means no audio now:
// missing access is tested again on the next call, while a failed read is remembered until access
// is set again or the signal changes. The caller holds the module lock.
const std::vector<std::vector<float>>* Document::sourceAudio (AudioSourceObject& source)
{
    if (source.audioRead)
        return &source.audio;
    if (source.audioReadFailed || ! source.samplesAccessEnabled || host.audioAccess == nullptr)
        return nullptr;

    const auto length = source.properties.sampleCount;
    const auto channels = source.properties.channelCount;
    if (length < 0 || length > maximumCachedSamples || channels < 1 || channels > 32)
    {
        source.audioReadFailed = true;
        return nullptr;
    }

    auto reader = host.audioAccess->createAudioReaderForSource (source.hostRef, false);
    if (isNull (reader))
    {
        source.audioReadFailed = true;
        return nullptr;
    }

    std::vector<std::vector<float>> audio;
    // A size within the limits can still be too much: 32 channels at the largest length need 32
    // GiB of floats. The reader is already open, so it has to be given back before leaving.
    try
    {
        audio.assign ((std::size_t) channels, std::vector<float> ((std::size_t) length));
    }
    catch (const std::bad_alloc&)
    {
        host.audioAccess->destroyAudioReader (reader);
        source.audioReadFailed = true;
        return nullptr;
    }
    std::vector<void*> pointers ((std::size_t) channels);
    bool ok = true;
    for (std::int64_t position = 0; ok && position < length; position += readChunk)
    {
        // Reads in chunks of up to 65,536 frames, with the target pointers moved along: 150,000
        // frames go as 65,536, 65,536 and 18,928.
        const auto count = std::min (readChunk, length - position);
        for (int c = 0; c < channels; ++c)
            pointers[(std::size_t) c] = audio[(std::size_t) c].data() + position;
        ok = host.audioAccess->readAudioSamples (reader, position, count, pointers.data());
    }
    host.audioAccess->destroyAudioReader (reader);

    if (! ok)
    {
        source.audioReadFailed = true;
        return nullptr;
    }
    // The cache is filled after the last chunk has arrived, so a partly read source is not handed
    // out.
    source.audio = std::move (audio);
    source.audioRead = true;
    return &source.audio;
}

// Points channels at the frame start and returns how many frames can be read from there, which may
// be fewer than count. A cached source of 1000 frames asked for 512 from 900 gives 100. On 0 the
// list may hold old pointers and must not be read. Pointers from a stream hold until the next call
// for that source.
std::int64_t Document::sourceFrames (AudioSourceObject& source, std::int64_t start, std::int64_t count, std::vector<const float*>& channels)
{
    if (start < 0 || count <= 0)
        return 0;
    if (source.stream != nullptr)
        return start < source.properties.sampleCount ? source.stream->frames (start, count, channels) : 0;
    const auto* audio = documentBehaviour->streamsAudio() ? nullptr : sourceAudio (source);
    if (audio == nullptr || audio->empty() || start >= (std::int64_t) audio->front().size())
        return 0;
    channels.clear();
    for (auto& channel : *audio)
        channels.push_back (channel.data() + start);
    return std::min (count, (std::int64_t) audio->front().size() - start);
}

// Copies the start of the source into head, because the stream reuses its windows. The new head
// replaces the old one once the last frame is in, so a failed read leaves head as it was.
bool Document::readHead (AudioSourceObject& source, std::int64_t frames)
{
    if (source.stream == nullptr)
        return false;
    const auto length = std::min (frames, source.properties.sampleCount);
    std::vector<std::vector<float>> head ((std::size_t) source.properties.channelCount, std::vector<float> ((std::size_t) length));
    std::vector<const float*> channels;
    for (std::int64_t start = 0, got = 0; start < length; start += got)
    {
        got = source.stream->frames (start, length - start, channels);
        if (got <= 0)
            return false;
        for (std::size_t c = 0; c < head.size(); ++c)
            std::copy (channels[c], channels[c] + got, head[c].begin() + start);
    }
    source.head = std::move (head);
    return true;
}

void Document::openStream (AudioSourceObject& source)
{
    // Closing the old stream first ends its thread and returns its reader before a new one is
    // requested. With access off the method stops after this, and the source is left closed.
    source.stream.reset();
    source.head.clear();
    if (! source.samplesAccessEnabled || host.audioAccess == nullptr)
        return;
    const auto length = source.properties.sampleCount;
    const auto channels = source.properties.channelCount;
    if (length < 0 || length > maximumCachedSamples || channels < 1 || channels > 32)
    {
        source.audioReadFailed = true;
        return;
    }
    source.stream = SourceStream::open (*host.audioAccess, source.hostRef, channels, length);
    source.audioReadFailed = source.stream == nullptr;
}

//---------------------------------------------------------------------------------------------
std::unique_ptr<SourceStream> SourceStream::open (AudioAccessController& access, AudioSourceHostRef source, int channels,
                                                  std::int64_t length)
{
    const auto reader = access.createAudioReaderForSource (source, false);
    if (isNull (reader))
        return nullptr;
    try
    {
        return std::unique_ptr<SourceStream> (new SourceStream (access, reader, channels, length));
    }
    catch (const std::exception&) // no memory for the window, or no thread
    {
        // The stream's destructor does not run when its constructor throws, so the reader is given
        // back here.
        access.destroyAudioReader (reader);
        return nullptr;
    }
}

SourceStream::SourceStream (AudioAccessController& a, AudioReaderHostRef r, int channels, std::int64_t l)
    : access (a), reader (r), length (l)
{
    // The targets are addresses inside the channel vectors, so those must keep their size for the
    // life of the stream. The thread starts last because run works on these windows.
    for (auto& window : windows)
    {
        window.channels.assign ((std::size_t) channels, std::vector<float> ((std::size_t) windowFrames));
        for (auto& channel : window.channels)
            window.targets.push_back (channel.data());
    }
    thread = std::thread ([this] { run(); });
}

SourceStream::~SourceStream()
{
    {
        // Set under the lock so that the thread cannot miss it between its test and its wait. A
        // read in progress finishes first, and the reader is destroyed once the thread has joined
        // and can no longer use it.
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
    access.destroyAudioReader (reader);
}

// Needs the lock held, start below length and no window loading, since pending has room for one
// request. The last window is cut short: with 1000 frames left and a larger window, count is 1000.
void SourceStream::load (int index, std::int64_t start)
{
    auto& window = windows[index];
    window.start = start;
    window.count = std::min (windowFrames, length - start);
    window.state = State::loading;
    pending = index;
    changed.notify_all();
}

void SourceStream::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        changed.wait (guard, [this] { return stopping || pending >= 0; });
        if (stopping)
            return;
        auto& window = windows[pending];
        pending = -1;
        // The lock is off during the host's read, so frames can go on serving the other window.
        // The loading state keeps frames away from this one until the result is set.
        guard.unlock();
        const bool ok = access.readAudioSamples (reader, window.start, window.count, window.targets.data());
        guard.lock();
        window.state = ok ? State::ready : State::failed;
        changed.notify_all();
    }
}

// Serves frames from two windows: current is in use while the other is filled ahead. If windows
// held 1000 frames, a request for 300 from 900 would return 100 and start loading 1000 to 1999;
// the next request, from 1000, waits for that load if needed, swaps the windows and goes on.
// Returns 0 when the window holding start failed to load.
std::int64_t SourceStream::frames (std::int64_t start, std::int64_t count, std::vector<const float*>& channels)
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        auto& here = windows[current];
        auto& other = windows[1 - current];
        if (here.holds (start) && here.state == State::failed)
            return 0;
        if (here.holds (start) && here.state == State::ready)
        {
            // Read the next window while this one is used.
            const auto next = here.start + here.count;
            // Starts no second load while one runs or when the next window is already there. A
            // read-ahead that failed is tried again here.
            if (next < length && other.state != State::loading && ! (other.holds (next) && other.state == State::ready))
                load (1 - current, next);
            channels.clear();
            for (auto& channel : here.channels)
                channels.push_back (channel.data() + (start - here.start));
            return std::min (count, here.start + here.count - start);
        }
        if (other.holds (start) && other.state != State::loading)
        {
            current = 1 - current; // ready or failed: the next turn says which
            continue;
        }
        // One load runs at a time, so even a request for a different place waits for it to end and
        // then looks again.
        if (other.state == State::loading || here.state == State::loading)
        {
            changed.wait (guard);
            continue;
        }
        load (1 - current, start); // a jump: wait for it
    }
}

void Document::forgetRegion (PlaybackRegionObject* region)
{
    for (auto* binding : bindings)
        binding->forgetRegion (region);
}

//---------------------------------------------------------------------------------------------
Binding::Binding (ModuleState& m) : module (m) {}

// Detaches so that the document does not call a binding that is gone. The module has to outlive
// the binding, as its lock is taken here.
Binding::~Binding()
{
    Lock lock (module.lock);
    if (document != nullptr)
        document->detach (*this);
}

PlugInExtension* Binding::bind (DocumentController* controller, std::uint32_t knownRoles, std::uint32_t assignedRoles)
{
    Lock lock (module.lock);
    if (module.switches.refuseBind || document != nullptr || controller == nullptr)
        return nullptr;
    // Assigned roles must be a non-empty part of the known ones, and known roles must lie within
    // roles::all. Known 3 with assigned 4 is refused, as 4 & ~3 leaves 4.
    if (assignedRoles == 0 || (assignedRoles & ~knownRoles) != 0 || (knownRoles & ~roles::all) != 0)
        return nullptr;

    // Only a document of this module: anything else is not ours to cast.
    Document* found = nullptr;
    for (auto* candidate : module.documents)
        if (static_cast<DocumentController*> (candidate) == controller)
            found = candidate;
    if (found == nullptr)
        return nullptr;

    document = found;
    roles = assignedRoles;
    document->attach (*this);
    return this;
}

PlaybackRenderer* Binding::playbackRenderer()
{
    Lock lock (module.lock);
    if (document == nullptr || (roles & roles::playbackRenderer) == 0 || module.switches.noPlaybackRenderer)
        return nullptr;
    return this;
}

EditorRenderer* Binding::editorRenderer()
{
    Lock lock (module.lock);
    if (document == nullptr || (roles & roles::editorRenderer) == 0)
        return nullptr;
    // A separate object, because the editor renderer and the playback renderer have region calls
    // of the same name; the facet fills editorRegions and the binding itself fills
    // playbackRegions, the list that render walks.
    return &editorFacet;
}

EditorView* Binding::editorView()
{
    Lock lock (module.lock);
    if (document == nullptr || (roles & roles::editorView) == 0 || module.switches.noEditorView)
        return nullptr;
    return this;
}

void Binding::addPlaybackRegion (PlaybackRegionRef ref)
{
    Lock lock (module.lock);
    auto* region = fromRef<PlaybackRegionObject> (ref);
    // The ref is looked up before it is kept, and a region already in the list is not added twice,
    // which would double its level in render.
    if (document != nullptr && document->contains (region)
        && std::find (playbackRegions.begin(), playbackRegions.end(), region) == playbackRegions.end())
        playbackRegions.push_back (region);
}

void Binding::removePlaybackRegion (PlaybackRegionRef ref)
{
    Lock lock (module.lock);
    eraseValue (playbackRegions, fromRef<PlaybackRegionObject> (ref));
}

void Binding::EditorRendererFacet::addPlaybackRegion (PlaybackRegionRef ref)
{
    Lock lock (owner.module.lock);
    auto* region = fromRef<PlaybackRegionObject> (ref);
    auto& list = owner.editorRegions;
    if (owner.document != nullptr && owner.document->contains (region)
        && std::find (list.begin(), list.end(), region) == list.end())
        list.push_back (region);
}

void Binding::EditorRendererFacet::removePlaybackRegion (PlaybackRegionRef ref)
{
    Lock lock (owner.module.lock);
    eraseValue (owner.editorRegions, fromRef<PlaybackRegionObject> (ref));
}

void Binding::notifySelection (const ViewSelection& newSelection)
{
    Lock lock (module.lock);
    // Counted even without a document. The selection is replaced, not extended, and regions the
    // document does not own are left out.
    ++module.selectionNotices;
    selection.clear();
    if (document == nullptr)
        return;
    for (auto ref : newSelection.playbackRegions)
    {
        auto* region = fromRef<PlaybackRegionObject> (ref);
        if (document->contains (region))
            selection.push_back (region);
    }
}

void Binding::notifyHideRegionSequences (const std::vector<RegionSequenceRef>&) {}

void Binding::forgetRegion (PlaybackRegionObject* region)
{
    eraseValue (playbackRegions, region);
    eraseValue (editorRegions, region);
    eraseValue (selection, region);
}

// Adds the regions into channels without clearing them, so overlapping regions mix and the caller
// supplies a cleared buffer. False means not bound or without the playback role; true can also
// mean that nothing sounded. The module lock is held throughout, so edits wait for the block to
// finish.
bool Binding::render (float* const* channels, int numChannels, int numSamples, std::int64_t timeInSamples)
{
    Lock lock (module.lock);
    if (document == nullptr || (roles & roles::playbackRenderer) == 0)
        return false;

    for (auto* region : playbackRegions)
    {
        auto& source = *region->modification->source;
        const auto rate = source.properties.sampleRate;
        const auto& p = region->properties;
        // Times in seconds become samples at the source's own rate, and timeInSamples is taken to
        // count at that rate too. At 48,000 Hz a region at 2 s, 1 s long and starting 0.5 s into
        // its modification gives 96,000, 48,000 and 24,000.
        const auto regionStart = (std::int64_t) std::llround (p.startInPlaybackTime * rate);
        const auto regionLength = (std::int64_t) std::llround (p.durationInPlaybackTime * rate);
        const auto modificationStart = (std::int64_t) std::llround (p.startInModificationTime * rate);
        // Added to the block's time, so a positive shift makes the region sound earlier.
        const auto shift = document->behaviour().regionShift (*document, *region);

        // The block's samples that fall inside the region and inside the source, one stretch.
        const auto firstTime = std::max (regionStart, regionStart - modificationStart);
        // With those numbers and a source of 60,000 samples, the source's first sample falls at
        // 72,000 and its end at 132,000. The region is therefore heard from 96,000 to 132,000, not
        // to its own end at 144,000. A negative modification start delays the beginning instead.
        const auto endTime = std::min (regionStart + regionLength, regionStart - modificationStart + source.properties.sampleCount);
        const auto offset = timeInSamples + shift;
        // Both i and end are offsets into the block. A block of 512 at 95,900 with no shift gets i
        // = 100 and end = 512, and its first source frame is 24,000. A region outside the block
        // gives end <= i and the loop is skipped.
        auto i = (std::int64_t) std::max<std::int64_t> (0, firstTime - offset);
        const auto end = std::min<std::int64_t> (numSamples, endTime - offset);
        while (i < end)
        {
            // Repeats because a stream stops at a window's edge; 0 leaves the rest of the stretch
            // as it was.
            const auto got = document->sourceFrames (source, offset + i - regionStart + modificationStart, end - i, frames);
            if (got <= 0)
                break;
            // Source channels repeat over the outputs: mono goes to each output, and stereo into
            // four outputs goes 0, 1, 0, 1. Source channels beyond numChannels are not heard.
            const auto sourceChannels = (int) frames.size();
            for (std::int64_t k = 0; k < got; ++k, ++i)
                for (int c = 0; c < numChannels; ++c)
                    channels[c][i] += frames[(std::size_t) (c % sourceChannels)][k];
        }
    }
    return true;
}
} // namespace vexmora::platform::ara::plugin
