/*
 * Hosts one ARA document in which a VST3 plug-in aligns one or more Dub recordings with a Guide.
 * The steps build on each other: createDocument, then loadAudioSources and bindEditorInstance,
 * then bindDubInstance once per added Dub, and last buildPlaybackGraph, which joins sources and
 * bindings into regions on renderers. The select methods then tell the plug-in's editor view which
 * regions to work on. Teardown runs the other way: whatever replaces the sources, the bindings or
 * the document removes the graph first, because the graph refers to all three. Steps that can fail
 * return false, mostly with the reason in the shared status text.
 */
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
        // The manager takes ownership of the format object; true makes WAV its default format.
        WavOnly() { manager.registerFormat (new juce::WavAudioFormat(), true); }
        juce::AudioFormatManager manager;
    };
    // Built on the first call and shared by later ones; the language guards this first
    // construction against concurrent callers. createDocument also hands this function to the
    // document.
    static WavOnly formats;
    return storage::openAudioReader (formats.manager, file);
}
} // namespace

// The musical context VocAlign reads: 120 beats per minute in 4/4; the second bar signature
// sits at quarter 1.
const arahost::MusicalGrid alignGrid { { { { 0.0, 0.0 }, { 2.0, 4.0 } } }, { { { 4, 4, 0.0 }, { 4, 4, 1.0 } } } };

//---------------------------------------------------------------------------------------------
struct AlignAraSession::Sources
{
    // Either can be null while a load is failing, so dropSources tests them. Once loadAudioSources
    // has succeeded both are set, which is why the getters test only sources before they
    // dereference.
    std::unique_ptr<AudioSource> guide, dub;
    // Element i is Dub i + 2. The pointers keep each source at a fixed address while the vector
    // grows, which matters because the plug-in's host reference stands for that object.
    std::vector<std::unique_ptr<AudioSource>> extras;

    // Takes a Dub number, not an index: 1 or less gives the main Dub. With two added Dubs, n = 3
    // reads extras[1] and n = 4 gives null.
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
    // Both must be set before makeTrack runs, since it copies neither in from elsewhere but reads
    // them from here; describeRegions reads them back for the added Dubs.
    std::string name, modificationId;
    // Empty until makeTrack fills all three inside the edit cycle. The region is made from the
    // other two, so it is declared last and ends first.
    std::optional<arahost::RegionSequence> sequence;
    std::optional<arahost::AudioModification> modification;
    std::optional<arahost::PlaybackRegion> region;
};
} // namespace ara_session_detail

using ara_session_detail::Track;

struct AlignAraSession::PlaybackGraph
{
    // Borrowed from the bound extensions, so the graph has to go before a binding is dropped. In a
    // finished graph editorPlayback is set, while editorRenderer may be null.
    platform::ara::PlaybackRenderer* editorPlayback = nullptr;
    platform::ara::EditorRenderer* editorRenderer = nullptr;
    std::vector<platform::ara::PlaybackRenderer*> dubPlayback;
    // Declared before the tracks so that it is destroyed after them: their region sequences are
    // created in this context.
    std::optional<arahost::MusicalContext> context;
    Track guide, dub;
    std::vector<std::unique_ptr<Track>> extras; // ends first

    // An index beyond the last added Dub gives null; notifySelection skips it and
    // selectDubForCapture reports it.
    Track* track (int index) // 0 Guide, 1 Dub, 2.. added Dubs
    {
        if (index == 0)
            return &guide;
        if (index == 1)
            return &dub;
        return index - 2 < (int) extras.size() ? extras[(std::size_t) (index - 2)].get() : nullptr;
    }
};

// The backend is kept by reference and must outlive the session. The checks object is made once
// and shared with each document created, so hostChecks() works with no document too.
AlignAraSession::AlignAraSession (platform::ara::Backend& b) : backend (b), checks (std::make_shared<arahost::HostChecks>()) {}

// Runs the ordered teardown instead of leaving it to member destruction, which would drop the
// graph and the sources without opening an edit cycle. The session must therefore be destroyed on
// the message thread.
AlignAraSession::~AlignAraSession()
{
    destroyDocument();
}

bool AlignAraSession::createDocument (const platform::ara::SharedFactory& factory)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Runs before the factory is checked, so even a call with a null factory ends the old document
    // with its sources and bindings.
    destroyDocument();
    status = "ARA document creation failed.";
    if (factory == nullptr)
    {
        status = "No ARA factory available.";
        return false;
    }
    // Kept for storeSessionData and restoreSessionData, which label their archives with it.
    archiveId = factory->info().documentArchiveId;
    document = arahost::Document::create (factory, { checks, openWavReader, alignGrid, {} });
    if (document == nullptr)
    {
        status = "Plugin did not create an ARA document controller.";
        return false;
    }
    status = "ARA document created.";
    return true;
}

// The order matters: the graph refers to renderers and sources, and both the graph and the sources
// need a live document to open their edit cycle. A repeated call does nothing, as each step
// accepts an empty state.
void AlignAraSession::destroyDocument()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    editorBinding = nullptr;
    dubBindings.clear();
    dropSources();
    document.reset();
}

//---------------------------------------------------------------------------------------------
std::unique_ptr<AlignAraSession::AudioSource> AlignAraSession::createSource (const juce::File& file,
                                                                             const juce::String& persistentId)
{
    // A null result means that the file is missing, does not open as WAV, or got no ARA audio
    // source. The caller turns it into a status text.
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
    // The reader must be in place before the properties are built, since length(), sampleRate()
    // and channels() read through it.
    source->reader = std::move (reader);
    platform::ara::AudioSourceProperties properties { source->fileName.toStdString(), persistentId.toStdString(), source->length(),
                                                      source->sampleRate(), source->channels(), false };
    source->araSource.emplace (*document, source->hostRef(), properties);
    if (! source->araSource->exists())
        return nullptr;
    // From here on the plug-in may ask for samples, so this comes last, when the source is
    // complete.
    source->araSource->enableSamplesAccess (true);
    return source;
}

void AlignAraSession::dropSources()
{
    // Callers destroy the playback graph first, because its audio modifications were created on
    // these sources.
    if (sources == nullptr)
        return;
    if (document != nullptr)
    {
        // One edit cycle covers the end of all ARA sources, in reverse order of their creation. It
        // closes with this block, before the AudioSource objects and their readers are freed.
        arahost::EditGuard edit (*document);
        auto end = [] (std::unique_ptr<AudioSource>& source) {
            if (source != nullptr && source->araSource.has_value())
                source->araSource->end();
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
    // The old graph and sources go before anything is checked, so a failed load leaves no sources
    // rather than the previous ones. The plug-in bindings stay.
    destroyPlaybackGraph();
    dropSources();
    if (document == nullptr)
    {
        status = "No ARA document available.";
        return false;
    }

    auto loaded = std::make_unique<Sources>();
    // Moves the partly filled set into sources so that dropSources can end its ARA sources in an
    // edit cycle; letting the local pointer go would skip that.
    auto fail = [&] (const juce::String& text) {
        sources = std::move (loaded);
        dropSources();
        status = text;
        return false;
    };
    // The persistent ids follow the role, not the file. ARA archives name objects by these ids, so
    // stored session data finds the same sources after another load.
    loaded->guide = createSource (guide, "corvane-guide");
    loaded->dub = createSource (dub, "corvane-dub");
    if (loaded->guide == nullptr || loaded->dub == nullptr)
        return fail ("Could not load guide and dub audio files.");
    const auto differentRates = "Selected files have different sample rates. Please convert them before alignment.";
    if (! storage::sameSampleRate (loaded->guide->sampleRate(), loaded->dub->sampleRate()))
        return fail (differentRates);
    for (int i = 0; i < extraDubs.size(); ++i)
    {
        // The first added file, i = 0, becomes Dub 2; the number goes into both its id and its
        // messages.
        const int n = i + 2;
        auto extra = createSource (extraDubs[i], "corvane-dub-" + juce::String (n));
        if (extra == nullptr)
            return fail ("Could not load the audio file for Dub " + juce::String (n) + ".");
        // Compared before the move, because extra is null afterwards. The source joins the list
        // even when the rates differ, so that fail ends it together with the others.
        const bool sameRate = storage::sameSampleRate (loaded->guide->sampleRate(), extra->sampleRate());
        loaded->extras.push_back (std::move (extra));
        if (! sameRate)
            return fail (differentRates);
    }

    {
        // The sources were created under their file names. This edit cycle renames them to Guide,
        // Dub, Dub 2 and so on, and sends the other properties again unchanged.
        arahost::EditGuard edit (*document);
        auto update = [] (AudioSource& source, const juce::String& name) {
            source.araSource->update ({ name.toStdString(), source.persistentId.toStdString(), source.length(),
                                        source.sampleRate(), source.channels(), false });
        };
        update (*loaded->guide, "Guide");
        update (*loaded->dub, "Dub");
        for (std::size_t i = 0; i < loaded->extras.size(); ++i)
            update (*loaded->extras[i], "Dub " + juce::String ((int) i + 2));
    }

    sources = std::move (loaded);
    auto& d = *sources->dub;
    // The rate is written with six decimals and then shortened: 44100.000000 loses its zeros, then
    // the point, and reads 44100, while 44100.500000 reads 44100.5. The point stops the first trim
    // from eating zeros of the whole number.
    status = "Guide + dub audio sources loaded.\nSample rate: " + juce::String (d.sampleRate(), 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
             + " Hz\nBit depth: " + juce::String ((int) d.reader->bitsPerSample) + "\nChannels: " + juce::String (d.channels())
             + "\nGuide: " + sources->guide->path + "\nDub:   " + d.path + "\nGuide samples: " + juce::String (sources->guide->length())
             + "\nDub samples:   " + juce::String (d.length());
    for (std::size_t i = 0; i < sources->extras.size(); ++i)
        status << "\nDub " << (int) i + 2 << ": " << sources->extras[i]->path << " (" << sources->extras[i]->length() << " samples)";
    return true;
}

// Keeps the document and the bindings, so buildPlaybackGraph can follow the next load directly if
// the number of added Dubs is the same.
void AlignAraSession::releaseSources()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    dropSources();
    status = "Guide and Dub released. The VocAlign session is waiting for the next clips.";
}

// Unlike releaseSources this drops the bindings too, so the instances must be bound again before
// the next graph. The document stays.
void AlignAraSession::clearSources()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    unbind();
    dropSources();
    status = "Guide and Dub cleared. Waiting for the next clips from Live.";
}

int AlignAraSession::dubCount() const { return sources != nullptr ? 1 + (int) sources->extras.size() : 0; }
// Read from the main Dub, but true of every source, since loadAudioSources refuses files whose
// rates differ.
double AlignAraSession::sampleRate() const { return sources != nullptr ? sources->dub->sampleRate() : 0.0; }
int AlignAraSession::bitDepth() const { return sources != nullptr ? storage::normaliseBitDepth ((int) sources->dub->reader->bitsPerSample) : 0; }
// Without sources this gives 1, where the neighbouring getters give 0.
int AlignAraSession::channelCount() const { return sources != nullptr ? sources->dub->channels() : 1; }
std::int64_t AlignAraSession::mainDubLength() const { return sources != nullptr ? sources->dub->length() : 0; }

// A result of 0 can mean no sources, no such Dub or an empty file.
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
// A null source still yields a description with its role, empty names and a duration of 0, so
// callers need no check of their own.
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

// Length in seconds: 144000 samples at 48000 Hz give 3.0. A rate of 0 gives 0 instead of a
// division by zero.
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
    // Dub 1 is described with the role "Dub", without a number.
    if (n <= 1)
        return describeSource (true);
    return describe (sources != nullptr ? sources->dubSource (n) : nullptr, "Dub " + juce::String (n));
}

juce::String AlignAraSession::describeAudioReads() const
{
    if (sources == nullptr)
        return "ARA sources unavailable";
    auto line = [] (AudioSource& s) {
        // The plug-in can read from its own threads while this runs. The lock is taken for one
        // source at a time, so each line agrees with itself, but two lines may show different
        // moments.
        std::lock_guard<std::mutex> guard (s.statisticsLock);
        return s.fileName + ": frames=" + juce::String (s.length()) + " reads=" + juce::String (s.reads) + " doubleReads="
               + juce::String (s.doubleReads) + " failures=" + juce::String (s.failures) + " furthestReadEnd="
               + juce::String (s.furthestReadEnd);
    };
    auto text = line (*sources->guide) + "\n" + line (*sources->dub);
    for (auto& extra : sources->extras)
        text << "\n"
             << line (*extra);
    return text;
}

// The pointer belongs to the document and is valid only until that is destroyed or replaced.
platform::ara::AudioAccessController* AlignAraSession::audioAccessController() const
{
    return document != nullptr ? &document->audioAccess() : nullptr;
}

platform::ara::ArchivingController* AlignAraSession::archivingController() const
{
    return document != nullptr ? &document->archiving() : nullptr;
}

platform::ara::AudioSourceHostRef AlignAraSession::sourceHostRef (int index) const
{
    if (sources == nullptr)
        return {};
    // Index 0 is the Guide; other indices are passed on as Dub numbers.
    auto* source = index == 0 ? sources->guide.get() : sources->dubSource (index);
    return source != nullptr ? source->hostRef() : platform::ara::AudioSourceHostRef {};
}

int AlignAraSession::openReaders() const
{
    return document != nullptr ? document->audioAccess().openReaders() : 0;
}

//---------------------------------------------------------------------------------------------
bool AlignAraSession::storeSessionData (juce::MemoryBlock& out)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (document == nullptr)
        return false;
    // Starts empty; the plug-in fills it through the writer.
    arahost::Archive archive { {}, archiveId };
    bool stored = false;
    {
        // The archive is a local object, so its loan to the archiving controller is confined to
        // this block and ends before the bytes are used.
        arahost::ArchivingController::Loan loan (document->archiving(), archive);
        stored = document->controller().storeObjectsToArchive (loan.writer());
    }
    if (! stored)
    {
        status = "The plug-in did not store its session data.";
        return false;
    }
    // Reached only on success, so a failed store leaves the caller's block untouched.
    out.replaceAll (archive.bytes.data(), archive.bytes.size());
    return true;
}

bool AlignAraSession::restoreSessionData (const juce::MemoryBlock& data)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // This early return leaves the status text as it was, unlike a refusal by the plug-in.
    if (document == nullptr || data.isEmpty())
        return false;
    const auto* bytes = static_cast<const std::uint8_t*> (data.getData());
    arahost::Archive archive { { bytes, bytes + data.getSize() }, archiveId };
    bool ok = false;
    {
        // ARA restores objects within an edit cycle. The edit is declared after the loan and so
        // ends first, while the archive is still on loan.
        arahost::ArchivingController::Loan loan (document->archiving(), archive);
        arahost::EditGuard edit (*document);
        ok = document->controller().restoreObjectsFromArchive (loan.reader());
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
    // The Dub bindings go along with the editor's, so each Dub instance has to be bound again
    // after this call, even when it fails.
    dubBindings.clear();
    if (document == nullptr)
    {
        status = "No ARA document available.";
        return false;
    }
    if (instance == nullptr)
    {
        status = "Plugin is not a VST3 instance.";
        return false;
    }
    const auto result = backend.bind (*instance, document->controller(), platform::ara::roles::all, platform::ara::roles::all);
    switch (result.failure)
    {
        case platform::ara::BindFailure::notVst3Instance: status = "Plugin is not a VST3 instance."; return false;
        case platform::ara::BindFailure::noEntryPoint: status = "Plugin does not expose ARA IPlugInEntryPoint2."; return false;
        case platform::ara::BindFailure::refused: status = "Plugin did not bind to the ARA document."; return false;
        case platform::ara::BindFailure::none: break;
    }
    // A null extension counts as a refusal even when no failure was reported, so a true result
    // guarantees a usable editorBinding.
    if (result.extension == nullptr)
    {
        status = "Plugin did not bind to the ARA document.";
        return false;
    }
    editorBinding = result.extension;
    // A missing editor view does not fail the binding, but notifySelection will then refuse every
    // selection.
    status = juce::String ("Plugin bound to ARA document")
             + (editorBinding->editorView() != nullptr ? " (editor view available)." : " (no editor view interface).");
    return true;
}

bool AlignAraSession::bindDubInstance (juce::AudioPluginInstance* instance)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyPlaybackGraph();
    // The number this instance will get: with no Dub bindings yet it is 2, with one it is 3.
    // Instances must be bound in Dub order, as buildPlaybackGraph pairs them by position.
    const auto n = juce::String ((int) dubBindings.size() + 2);
    if (document == nullptr || editorBinding == nullptr)
    {
        status = "Bind the editor instance before the instance for Dub " + n + ".";
        return false;
    }
    if (instance == nullptr)
    {
        status = "The instance for Dub " + n + " is not a VST3 instance.";
        return false;
    }
    // Assigned the playback renderer role alone; the editor instance holds the editing roles. A
    // failure here leaves earlier Dub bindings in place.
    const auto result = backend.bind (*instance, document->controller(), platform::ara::roles::all, platform::ara::roles::playbackRenderer);
    switch (result.failure)
    {
        case platform::ara::BindFailure::notVst3Instance: status = "The instance for Dub " + n + " is not a VST3 instance."; return false;
        case platform::ara::BindFailure::noEntryPoint: status = "The instance for Dub " + n + " does not expose ARA IPlugInEntryPoint2."; return false;
        case platform::ara::BindFailure::refused: status = "The instance for Dub " + n + " did not bind to the ARA document."; return false;
        case platform::ara::BindFailure::none: break;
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

// Forgets the borrowed extension pointers, after the graph that uses their renderers. Document and
// sources stay loaded.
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
    if (document == nullptr || sources == nullptr || editorBinding == nullptr)
    {
        status = "Document, sources, and bound plugin are required.";
        return false;
    }
    // Built aside and moved into graph at the end, so a failed check leaves the session without a
    // graph, not with half of one.
    auto built = std::make_unique<PlaybackGraph>();
    built->editorPlayback = editorBinding->playbackRenderer();
    built->editorRenderer = editorBinding->editorRenderer();
    if (built->editorPlayback == nullptr)
    {
        status = "Plugin did not provide a playback renderer.";
        return false;
    }
    // The counts must match exactly: two added Dubs need two Dub bindings. This also makes the
    // lookup dubPlayback[i] further down valid.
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
        // One edit cycle for the whole model.
        auto& d = *document;
        arahost::EditGuard edit (d);
        built->context.emplace (d, platform::ara::MusicalContextProperties { "Vexmora", 0 });
        built->context->contentChanged (platform::ara::contentUpdate::everythingButTiming);

        // Creates the sequence and the modification first, because the region is made from both.
        // The track's name and modificationId must be set before the call.
        auto makeTrack = [&] (Track& track, int order, AudioSource& source, double start) {
            track.sequence.emplace (d, *built->context, platform::ara::RegionSequenceProperties { track.name, order, {} });
            track.modification.emplace (d, *source.araSource, platform::ara::AudioModificationProperties { {}, track.modificationId });
            platform::ara::PlaybackRegionProperties p;
            // Equal durations in modification and playback time mean no stretching. A Guide of 3.0
            // s with a start of 1.5 covers playback time 1.5 to 4.5.
            p.durationInModificationTime = durationOf (source);
            p.startInPlaybackTime = start;
            p.durationInPlaybackTime = p.durationInModificationTime;
            p.name = track.name;
            track.region.emplace (d, *track.modification, *track.sequence, p);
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
            // The Dub number doubles as the track order, following Guide 0 and Dub 1. Added Dubs
            // start at 0.0, whatever setRegionStarts was given.
            makeTrack (*track, n, *sources->extras[i], 0.0);
            built->extras.push_back (std::move (track));
        }
    }

    // The editor instance's playback renderer gets the main Dub alone; the Guide goes to the
    // editor renderer, if there is one.
    built->dub.region->addTo (*built->editorPlayback);
    if (built->editorRenderer != nullptr)
    {
        built->guide.region->addTo (*built->editorRenderer);
        built->dub.region->addTo (*built->editorRenderer);
    }
    for (std::size_t i = 0; i < built->extras.size(); ++i)
    {
        // Each added Dub goes to the renderer of its own instance, so that every instance renders
        // a single Dub.
        built->extras[i]->region->addTo (*built->dubPlayback[i]);
        if (built->editorRenderer != nullptr)
            built->extras[i]->region->addTo (*built->editorRenderer);
    }
    // Must come before the selection, since notifySelection refuses to work while graph is null.
    // The selection's result is not used: a graph is valid without an editor view.
    graph = std::move (built);
    selectForCapture (false);
    status = "Playback graph ready (dub on playback renderer; guide+dub on editor renderer).\nSelected Guide for VocAlign Capture.";
    return true;
}

void AlignAraSession::destroyPlaybackGraph()
{
    if (graph == nullptr)
        return;
    // A graph exists only while there is a document, so this needs no null check; destroyDocument
    // keeps that rule by removing the graph first. The edit stays open until the whole model is
    // gone.
    arahost::EditGuard edit (*document);
    graph.reset();
}

bool AlignAraSession::hasEditorView() const
{
    return editorBinding != nullptr && editorBinding->editorView() != nullptr;
}

// Takes indices as PlaybackGraph::track counts them. Indices without a track are skipped, and each
// remaining one adds its region and its sequence, so the two lists match.
bool AlignAraSession::notifySelection (const std::vector<int>& indices)
{
    if (graph == nullptr || ! hasEditorView())
    {
        status = "Cannot notify selection: editor view or playback graph missing.";
        return false;
    }
    platform::ara::ViewSelection selection;
    for (auto index : indices)
        if (auto* track = graph->track (index))
        {
            selection.playbackRegions.push_back (track->region->ref());
            selection.regionSequences.push_back (track->sequence->ref());
        }
    editorBinding->editorView()->notifySelection (selection);
    return true;
}

bool AlignAraSession::selectGuideAndDubs()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    std::vector<int> all { 0, 1 };
    // The graph is tested in the loop condition because notifySelection, which reports a missing
    // one, runs only afterwards.
    for (int i = 0; graph != nullptr && i < (int) graph->extras.size(); ++i)
        all.push_back (i + 2);
    if (! notifySelection (all))
        return false;
    // An empty list hides no sequence, so all tracks show again. The view exists here, as
    // notifySelection has just succeeded.
    editorBinding->editorView()->notifyHideRegionSequences ({});
    // The Guide is not counted: with two added Dubs the list is 0, 1, 2, 3 and the text says 3
    // Dubs.
    status = graph->extras.empty() ? juce::String ("Selected Guide and Dub for VocAlign.")
                                   : "Selected Guide and " + juce::String ((int) all.size() - 1) + " Dubs for VocAlign.";
    return true;
}

bool AlignAraSession::selectForCapture (bool dub)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // On failure the text set by notifySelection stays in status; the other select methods do the
    // same.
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
    // Needed because notifySelection would skip the unknown index, send an empty selection and
    // report success. Without a graph or view the check is passed over, so that notifySelection
    // gives its own reason.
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
    // Index 0, the Guide, is left out; with one added Dub the list is 1, 2.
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
    // The ids and names repeat those buildPlaybackGraph gives the Guide and Dub tracks and must be
    // changed together with them. The list keeps the order of the track indices.
    list.push_back ({ "guide-mod", "Guide", guideStartSeconds, durationOf (*sources->guide) });
    list.push_back ({ "dub-mod", "Dub", dubStartSeconds, durationOf (*sources->dub) });
    for (std::size_t i = 0; i < graph->extras.size() && i < sources->extras.size(); ++i)
        list.push_back ({ juce::String (graph->extras[i]->modificationId), juce::String (graph->extras[i]->name), 0.0,
                          durationOf (*sources->extras[i]) });
    return list;
}

void AlignAraSession::setRegionStarts (double guideSeconds, double dubSeconds)
{
    // Negative values become 0, and so does NaN, because its comparison is false; 1.25 stays 1.25.
    // The values are just stored, and region positions change at the next buildPlaybackGraph.
    guideStartSeconds = guideSeconds > 0.0 ? guideSeconds : 0.0;
    dubStartSeconds = dubSeconds > 0.0 ? dubSeconds : 0.0;
}
} // namespace vexmora::align
