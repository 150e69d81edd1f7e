/*
 * Plays the host side of the ARA-shaped interfaces from WAV files and memory, so that a document
 * controller and a plug-in instance can be driven by tests. Source, Reader and Archive refs are
 * addresses of host objects, which the callbacks turn back with fromRef, so each object must
 * outlive its refs. buildModel opens the files and creates the document graph, and destroyModel
 * takes it down again. OfflineRender pulls audio through an instance in blocks while acting as its
 * play head, and the archive functions pass a byte vector through the same host callbacks.
 */
#include "ara/ara-test-host.h"
#include "support/audio-file-fixtures.h"
#include "support/test-support.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The leak checker of this toolchain misreads the thread-local slots of modules loaded with
// dlopen (the plug-in modules) and aborts at exit; heap and globals are still checked.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace vexmora::test::ara
{
// The first channel fixes the length for the whole file, so there must be at least one channel and
// no other may be shorter.
void writeWav (const juce::File& file, const Channels& channels, double sampleRate)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, channels[(size_t) c].data(), buffer.getNumSamples());
    vexmora::test::writeWav (file, buffer, sampleRate, 32);
}

Channels readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    // The reader takes over the released stream, and the true flag has JUCE delete it if no reader
    // can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    Channels result;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        result.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return result;
}

// The same key and sizes give the same samples. One generator runs through the channels in turn,
// so they differ from each other. nextFloat lies in 0 up to but not including 1, so 0.25 becomes
// -0.3 and values stay within -0.6 to 0.6.
Channels noise (int length, int randomKey, int channels)
{
    juce::Random random (randomKey);
    Channels result ((std::size_t) channels, std::vector<float> ((std::size_t) length));
    for (auto& channel : result)
        for (auto& sample : channel)
            sample = random.nextFloat() * 1.2f - 0.6f;
    return result;
}

// Samples pushed past the end are dropped: 1 2 3 4 with delay 1 becomes 0 1 2 3. The delay must
// not be negative, since the index would then run past the end.
Channels delayed (const Channels& audio, int delay)
{
    Channels result = audio;
    for (std::size_t c = 0; c < audio.size(); ++c)
        for (std::size_t i = 0; i < audio[c].size(); ++i)
            result[c][i] = (int) i >= delay ? audio[c][i - (std::size_t) delay] : 0.0f;
    return result;
}

juce::File standinBundle (const juce::String& name)
{
    return buildFolder().getChildFile ("vst3").getChildFile (name + ".vst3");
}

// Returns -1 both when the module cannot be opened and when it lacks the export, so 0 means the
// count was really read.
int liveObjects (const juce::File& bundle)
{
    juce::DynamicLibrary library;
    if (! library.open (resolveModuleFile (bundle.getFullPathName()).getFullPathName()))
        return -1;
    auto function = (int (*)()) library.getFunction ("VexmoraStandinLiveObjects");
    // The call must come before close, as the function pointer may be dead once the library handle
    // is gone.
    const int count = function != nullptr ? function() : -1;
    library.close();
    return count;
}

ScopedFailures::ScopedFailures (const char* text) { vexmora::test::setEnvironment ("VEXMORA_STANDIN_FAILURES", text); }
// Passes null instead of the earlier value, so scopes do not nest: once an inner one ends, the
// text of the outer one is not put back.
ScopedFailures::~ScopedFailures() { vexmora::test::setEnvironment ("VEXMORA_STANDIN_FAILURES", nullptr); }

//---------------------------------------------------------------------------------------------
HostControllers TestHost::controllers()
{
    // One object fills all five roles, so the host must outlive whatever uses these controllers.
    return { this, this, this, this, this };
}

TestHost::Source* TestHost::openSource (const juce::File& wav)
{
    juce::WavAudioFormat format;
    auto source = std::make_unique<Source>();
    source->file = wav;
    source->reader.reset (format.createReaderFor (wav.createInputStream().release(), true));
    if (source->reader == nullptr)
        return nullptr;
    source->sampleRate = source->reader->sampleRate;
    source->channels = (int) source->reader->numChannels;
    source->length = source->reader->lengthInSamples;
    // Each Source lives in its own heap block, so its address, which becomes the host ref, stays
    // the same when the vector grows.
    sources.push_back (std::move (source));
    return sources.back().get();
}

// Each call makes a separate Reader, even for the same source. The map is keyed by address, so a
// ref can be looked up before it is dereferenced.
AudioReaderHostRef TestHost::createAudioReaderForSource (AudioSourceHostRef source, bool use64BitSamples)
{
    auto reader = std::make_unique<Reader> (Reader { fromRef<Source> (source), use64BitSamples });
    auto* raw = reader.get();
    std::lock_guard<std::mutex> lock (readersLock);
    readers[raw] = std::move (reader);
    return toRef<AudioReaderHostRef> (raw);
}

// An unknown or already destroyed ref gives false. The map lock covers only the lookup, so reads
// of different sources can run side by side; a reader must therefore not be destroyed while its
// read is running.
bool TestHost::readAudioSamples (AudioReaderHostRef readerRef, std::int64_t position, std::int64_t count, void* const* buffers)
{
    Reader* reader = nullptr;
    {
        std::lock_guard<std::mutex> lock (readersLock);
        auto found = readers.find (fromRef<Reader> (readerRef));
        if (found == readers.end())
            return false;
        reader = found->second.get();
    }
    // Samples are delivered as 32-bit floats only, and JUCE takes the count as an int, so other
    // requests are refused before the cast.
    if (reader->use64 || count > std::numeric_limits<int>::max())
        return false;
    // Readers of one source share a single JUCE reader and its stream position, so their reads
    // must take turns.
    std::lock_guard<std::mutex> lock (reader->source->lock);
    return reader->source->reader->read (reinterpret_cast<float* const*> (buffers), reader->source->channels, position, (int) count);
}

void TestHost::destroyAudioReader (AudioReaderHostRef reader)
{
    std::lock_guard<std::mutex> lock (readersLock);
    readers.erase (fromRef<Reader> (reader));
}

std::int64_t TestHost::getArchiveSize (ArchiveReaderHostRef archive)
{
    return (std::int64_t) fromRef<Archive> (archive)->bytes.size();
}

// All or nothing: with 10 bytes stored, 2 bytes at position 8 succeed, while 3 bytes there return
// false and leave the buffer untouched.
bool TestHost::readBytesFromArchive (ArchiveReaderHostRef archiveRef, std::int64_t position, std::int64_t length, std::uint8_t* buffer)
{
    auto& bytes = fromRef<Archive> (archiveRef)->bytes;
    if (position < 0 || length < 0 || position + length > (std::int64_t) bytes.size())
        return false;
    std::copy (bytes.begin() + position, bytes.begin() + position + length, buffer);
    return true;
}

bool TestHost::writeBytesToArchive (ArchiveWriterHostRef archiveRef, std::int64_t position, std::int64_t length, const std::uint8_t* buffer)
{
    auto& bytes = fromRef<Archive> (archiveRef)->bytes;
    if (position < 0 || length < 0)
        return false;
    // Writes may come in any order. A write past the end grows the archive and fills the gap with
    // zeros: 2 bytes at position 6 of a 4-byte archive give 8 bytes, with 4 and 5 zero.
    if (position + length > (std::int64_t) bytes.size())
        bytes.resize ((std::size_t) (position + length), 0);
    std::copy (buffer, buffer + length, bytes.begin() + position);
    return true;
}

std::string TestHost::getDocumentArchiveId (ArchiveReaderHostRef archive)
{
    return fromRef<Archive> (archive)->documentArchiveId;
}

bool TestHost::isMusicalContextContentAvailable (MusicalContextHostRef, ContentType type)
{
    return type == ContentType::tempoEntries || type == ContentType::barSignatures;
}

ContentReaderHostRef TestHost::createMusicalContextContentReader (MusicalContextHostRef, ContentType type, const ContentTimeRange*)
{
    // The ref is the content type itself, not an address. Nothing is allocated, so destroying a
    // content reader has nothing to free.
    return static_cast<ContentReaderHostRef> ((std::uintptr_t) type);
}

std::int32_t TestHost::getContentReaderEventCount (ContentReaderHostRef reader)
{
    const auto type = (ContentType) (std::int32_t) (std::uintptr_t) reader;
    return type == ContentType::tempoEntries || type == ContentType::barSignatures ? 2 : 0;
}

// The pointer leads into the host's own tables, so it stays valid as long as the host, and the
// caller must read it as the entry type that matches the content type.
const void* TestHost::getContentReaderDataForEvent (ContentReaderHostRef reader, std::int32_t index)
{
    const auto type = (ContentType) (std::int32_t) (std::uintptr_t) reader;
    if (index < 0 || index > 1)
        return nullptr;
    if (type == ContentType::tempoEntries)
        return &tempo[index];
    if (type == ContentType::barSignatures)
        return &bars[index];
    return nullptr;
}

void TestHost::notifyAudioSourceAnalysisProgress (AudioSourceHostRef, AnalysisProgressState state, float value)
{
    progress.emplace_back (state, value);
}

//---------------------------------------------------------------------------------------------
bool buildModel (DocumentController& document, TestHost& host, const std::vector<juce::File>& files,
                 const std::vector<double>& startsInPlayback, TestModel& model)
{
    // All files are opened before the document is touched, so an unreadable one returns false with
    // document and model unchanged. Sources opened until then stay with the host.
    std::vector<TestHost::Source*> opened;
    for (auto& file : files)
    {
        auto* source = host.openSource (file);
        if (source == nullptr)
            return false;
        opened.push_back (source);
    }

    document.beginEditing();
    for (std::size_t i = 0; i < opened.size(); ++i)
    {
        auto* source = opened[i];
        AudioSourceProperties properties { files[i].getFileName().toStdString(), "source-" + std::to_string (i),
                                           source->length, source->sampleRate, source->channels, false };
        model.sources.push_back (document.createAudioSource (toRef<AudioSourceHostRef> (source), properties));
    }
    document.endEditing();
    // Sample access is switched on between the two edit cycles, once the sources are complete and
    // before modifications are built on them.
    for (auto source : model.sources)
        document.enableAudioSourceSamplesAccess (source, true);

    document.beginEditing();
    model.context = document.createMusicalContext ({}, { "Vexmora", 0 });
    for (std::size_t i = 0; i < opened.size(); ++i)
    {
        const auto name = "track-" + std::to_string (i);
        model.sequences.push_back (document.createRegionSequence ({}, { name, (int) i, model.context }));
        model.modifications.push_back (document.createAudioModification (model.sources[i], {}, { {}, "mod-" + std::to_string (i) }));
        // 96000 samples at 48000 Hz last 2.0 seconds. The same duration is used in modification
        // and playback time, so the region plays the whole source unstretched.
        const double duration = (double) opened[i]->length / opened[i]->sampleRate;
        PlaybackRegionProperties region;
        region.durationInModificationTime = duration;
        // A file without a given start begins at 0.0, so the list may be shorter than the files.
        region.startInPlaybackTime = i < startsInPlayback.size() ? startsInPlayback[i] : 0.0;
        region.durationInPlaybackTime = duration;
        region.musicalContext = model.context;
        region.regionSequence = model.sequences.back();
        region.name = name;
        model.regions.push_back (document.createPlaybackRegion (model.modifications.back(), {}, region));
    }
    document.endEditing();
    return true;
}

// Goes from dependents to what they refer to: regions before their modifications, sequences and
// context, and modifications before their sources.
void destroyModel (DocumentController& document, TestModel& model)
{
    document.beginEditing();
    for (auto region : model.regions)
        document.destroyPlaybackRegion (region);
    for (auto modification : model.modifications)
        document.destroyAudioModification (modification);
    for (auto sequence : model.sequences)
        document.destroyRegionSequence (sequence);
    // The context is still null if buildModel returned early.
    if (! isNull (model.context))
        document.destroyMusicalContext (model.context);
    for (auto source : model.sources)
        document.destroyAudioSource (source);
    document.endEditing();
    // Emptying the model drops the dead refs, so a second call destroys nothing twice.
    model = {};
}

juce::Optional<juce::AudioPlayHead::PositionInfo> OfflineRender::getPosition() const
{
    PositionInfo info;
    info.setTimeInSamples (position.load());
    info.setTimeInSeconds ((double) position.load() / sampleRate);
    info.setIsPlaying (true);
    return info;
}

OfflineRender::OfflineRender (juce::AudioPluginInstance& i, double rate, int size)
    : instance (i), sampleRate (rate), blockSize (size)
{
    // Play head, offline mode and sizes are set first, so the instance already has them when
    // prepareToPlay runs.
    instance.setPlayHead (this);
    instance.setNonRealtime (true);
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
}

OfflineRender::~OfflineRender()
{
    instance.releaseResources();
    // The instance outlives this object and would otherwise keep a dangling play head.
    instance.setPlayHead (nullptr);
}

Channels OfflineRender::run (std::int64_t start, std::int64_t length)
{
    // processBlock reads its input from and writes its output to one buffer, so that buffer needs
    // the larger channel count: 2 in and 1 out need 2.
    const int channels = juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    Channels output ((std::size_t) instance.getTotalNumOutputChannels(), std::vector<float> ((std::size_t) length));
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (std::int64_t done = 0; done < length; done += blockSize)
    {
        // The last block may be short: 1200 samples in blocks of 512 run as 512, 512 and 176.
        const auto n = (int) std::min<std::int64_t> (blockSize, length - done);
        // The buffer still holds the previous output, which would otherwise be fed back as input.
        block.clear();
        // Set before processBlock, because the instance asks getPosition for the time of the block
        // it is rendering.
        position = start + done;
        // The view shares the block's memory and only shortens it, so the instance sees exactly n
        // samples.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
        instance.processBlock (view, midi);
        for (std::size_t c = 0; c < output.size(); ++c)
            std::copy (view.getReadPointer ((int) c), view.getReadPointer ((int) c) + n, output[c].begin() + done);
    }
    return output;
}

// Prepares and releases the instance on each call; use OfflineRender directly for several runs
// under one preparation.
Channels render (juce::AudioPluginInstance& instance, std::int64_t start, std::int64_t length, double sampleRate, int blockSize)
{
    OfflineRender offline (instance, sampleRate, blockSize);
    return offline.run (start, length);
}

bool storeArchive (DocumentController& document, const std::string& archiveId, std::vector<std::uint8_t>& out)
{
    // The archive lives on the stack, so its ref is valid only during the call. On failure out
    // keeps its old content.
    TestHost::Archive archive { {}, archiveId };
    if (! document.storeObjectsToArchive (toRef<ArchiveWriterHostRef> (&archive)))
        return false;
    out = archive.bytes;
    return true;
}

bool restoreArchive (DocumentController& document, const std::string& archiveId, const std::vector<std::uint8_t>& bytes)
{
    TestHost::Archive archive { bytes, archiveId };
    document.beginEditing();
    const bool ok = document.restoreObjectsFromArchive (toRef<ArchiveReaderHostRef> (&archive));
    // Runs after a failed restore too, so the edit cycle is closed either way.
    document.endEditing();
    return ok;
}
} // namespace vexmora::test::ara
