/*
 * Answers a plug-in's calls for audio, archives and musical context, and counts its analysis
 * reports. The references it hands out for audio readers and archives are addresses of host
 * objects, and each one that comes back is looked up among the known addresses before it is used.
 * A content reader has no object behind it: its reference is the content type itself. An audio
 * read finds its record under the lock, runs outside it, then adds to the source's counters under
 * a lock of their own. Archive calls succeed only between the start and end of a Loan.
 */
#include "arahost/host-controllers.h"

#include <algorithm>
#include <limits>

namespace vexmora::arahost
{
AudioAccessController::AudioAccessController (std::shared_ptr<HostChecks> c, ReaderOpener opener, std::thread::id thread)
    : checks (std::move (c)), open (std::move (opener)), documentThread (thread)
{
}

// The record is kept even if no file could be opened; its reads then go through the source's
// shared reader. A call from the wrong thread is noted and still served. The file is opened before
// the lock is taken, so a slow open does not hold up reads on other threads.
platform::ara::AudioReaderHostRef AudioAccessController::createAudioReaderForSource (platform::ara::AudioSourceHostRef sourceRef, bool use64BitSamples)
{
    if (std::this_thread::get_id() != documentThread)
        checks->fail ("An audio reader was created off the document's thread.");
    auto* source = platform::ara::fromRef<SourceAudio> (sourceRef);
    if (source == nullptr)
        return {};
    auto record = std::make_unique<Reader>();
    record->source = source;
    record->use64 = use64BitSamples;
    if (open && source->file.existsAsFile())
        record->reader = open (source->file);
    auto* raw = record.get();
    std::lock_guard<std::mutex> guard (lock);
    // The record's address is both the key and the plug-in's reference. The map owns the record
    // through a pointer, so the address holds while other readers come and go.
    readers[raw] = std::move (record);
    return platform::ara::toRef<platform::ara::AudioReaderHostRef> (raw);
}

bool AudioAccessController::readAudioSamples (platform::ara::AudioReaderHostRef readerRef, std::int64_t position, std::int64_t count,
                                              void* const* buffers)
{
    if (HostChecks::onRenderThread())
        checks->fail ("The plug-in read audio on a render thread.");
    Reader* record = nullptr;
    {
        // Held for the lookup only, so different readers can read in parallel. The reference is
        // just compared with the keys, so an unknown one fails without being followed. The record
        // must stay alive until the read below is over.
        std::lock_guard<std::mutex> guard (lock);
        auto found = readers.find (platform::ara::fromRef<Reader> (readerRef));
        if (found == readers.end())
            return false;
        record = found->second.get();
    }
    // The exchange returns the earlier value, so the second of two overlapping calls sees true.
    if (record->busy.exchange (true))
        checks->fail ("One audio reader was used by two threads at once.");
    const bool ok = read (*record, position, count, buffers);
    record->busy = false;

    auto& source = *record->source;
    // Several readers may share one source, so its counters need a lock that belongs to the
    // source, not to the reader.
    std::lock_guard<std::mutex> guard (source.statisticsLock);
    ++source.reads;
    if (record->use64)
        ++source.doubleReads;
    if (! ok)
        ++source.failures;
    // Counts the end that was asked for, even past the file or after a failed read. The test keeps
    // the sum from overflowing.
    if (count > 0 && position <= std::numeric_limits<std::int64_t>::max() - count)
        source.furthestReadEnd = std::max (source.furthestReadEnd, position + count);
    return ok;
}

void AudioAccessController::destroyAudioReader (platform::ara::AudioReaderHostRef reader)
{
    if (std::this_thread::get_id() != documentThread)
        checks->fail ("An audio reader was destroyed off the document's thread.");
    std::unique_ptr<Reader> gone; // its file reader closes after the lock is left
    // Declared after the pointer above and so destroyed before it; swapping the two would close
    // the file under the lock.
    std::lock_guard<std::mutex> guard (lock);
    if (auto found = readers.find (platform::ara::fromRef<Reader> (reader)); found != readers.end())
    {
        gone = std::move (found->second);
        readers.erase (found);
    }
}

int AudioAccessController::openReaders()
{
    std::lock_guard<std::mutex> guard (lock);
    return (int) readers.size();
}

// Past either end of the source the plug-in gets silence: it may read a region's head or tail
// that lies outside the file. A reader without a file of its own reads through the source's.
bool AudioAccessController::read (Reader& record, std::int64_t position, std::int64_t count, void* const* buffers)
{
    // The count must fit an int because the file reader takes one. A count of 0 passes.
    if (count < 0 || count > std::numeric_limits<int>::max() || buffers == nullptr)
        return false;
    // Declared outside the branch so that a lock on the shared reader lasts until the read has
    // returned.
    std::unique_lock<std::mutex> shared;
    auto* reader = record.reader.get();
    if (reader == nullptr)
    {
        shared = std::unique_lock<std::mutex> (record.source->readerLock);
        reader = record.source->reader.get();
    }
    if (reader == nullptr)
        return false;
    // The file decides the channel count; the plug-in must pass at least that many buffers.
    const int channels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    const auto n = (std::size_t) count;
    // Clips the request to the file. With length 1000, position -100 and count 256: first 0, last
    // 156, offset 100, inside 156, so 100 silent samples come before the audio. At position 900:
    // first 900, last 1000, offset 0, inside 100, and the other 156 stay silent.
    const auto first = std::clamp<std::int64_t> (position, 0, length);
    // Where position + count would overflow, the end lies past the file anyway, so the length
    // stands in for it.
    const auto last = position > std::numeric_limits<std::int64_t>::max() - count
                          ? length
                          : std::clamp<std::int64_t> (position + count, 0, length);
    const auto offset = (std::size_t) (first - position < 0 ? 0 : std::min<std::int64_t> (first - position, count));
    const auto inside = (int) std::max<std::int64_t> (0, last - first);

    if (! record.use64)
    {
        // The plug-in passes untyped buffers; the flag given at creation tells which sample type
        // they hold. Silence goes in over the whole range first, then the file's part over it.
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
    // The file reader delivers floats, so doubles take a detour: channel c occupies the scratch
    // from c * inside on. The scratch stays with the record so that later reads can reuse its
    // memory.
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

//---------------------------------------------------------------------------------------------
ArchivingController::Loan::Loan (ArchivingController& c, Archive& a) : controller (c), archive (a)
{
    std::lock_guard<std::mutex> guard (controller.lock);
    // The set holds an address once, so an archive should have one Loan at a time: the first to
    // end withdraws it.
    controller.lent.insert (&archive);
}

ArchivingController::Loan::~Loan()
{
    std::lock_guard<std::mutex> guard (controller.lock);
    controller.lent.erase (&archive);
}

// The reference is only compared with the lent addresses, never followed, so a stale one gives
// null.
Archive* ArchivingController::lentArchive (std::uintptr_t ref)
{
    std::lock_guard<std::mutex> guard (lock);
    auto found = lent.find (reinterpret_cast<Archive*> (ref));
    return found != lent.end() ? *found : nullptr;
}

std::int64_t ArchivingController::getArchiveSize (platform::ara::ArchiveReaderHostRef archive)
{
    auto* a = lentArchive ((std::uintptr_t) archive);
    return a != nullptr ? (std::int64_t) a->bytes.size() : 0;
}

bool ArchivingController::readBytesFromArchive (platform::ara::ArchiveReaderHostRef archive, std::int64_t position, std::int64_t length,
                                                std::uint8_t* buffer)
{
    auto* a = lentArchive ((std::uintptr_t) archive);
    if (a == nullptr || buffer == nullptr || position < 0 || length < 0)
        return false;
    const auto size = (std::int64_t) a->bytes.size();
    // Reading 0 bytes exactly at the end succeeds.
    if (position > size || length > size - position) // never position + length: it may overflow
        return false;
    std::copy_n (a->bytes.begin() + position, (std::size_t) length, buffer);
    return true;
}

bool ArchivingController::writeBytesToArchive (platform::ara::ArchiveWriterHostRef archive, std::int64_t position, std::int64_t length,
                                               const std::uint8_t* buffer)
{
    auto* a = lentArchive ((std::uintptr_t) archive);
    if (a == nullptr || buffer == nullptr || position < 0 || length < 0)
        return false;
    // Subtracting from the limit avoids overflow and makes the sum below safe to form.
    if (position > maximumArchiveBytes || length > maximumArchiveBytes - position)
        return false;
    // Grows the archive when needed and never shrinks it; a gap is filled with zeros. Writing 2
    // bytes at position 10 of a 4-byte archive gives 12 bytes, with 4 to 9 zero.
    if (position + length > (std::int64_t) a->bytes.size())
        a->bytes.resize ((std::size_t) (position + length), 0);
    std::copy_n (buffer, (std::size_t) length, a->bytes.begin() + position);
    return true;
}

std::string ArchivingController::getDocumentArchiveId (platform::ara::ArchiveReaderHostRef archive)
{
    auto* a = lentArchive ((std::uintptr_t) archive);
    return a != nullptr ? a->documentArchiveId : std::string();
}

//---------------------------------------------------------------------------------------------
MusicalGrid MusicalGrid::oneBar (double tempo, int numerator, int denominator)
{
    const auto t = tempo > 0.0 ? tempo : 120.0;
    const auto n = numerator > 0 ? numerator : 4;
    const auto d = denominator > 0 ? denominator : 4;
    // Tempo entries pair seconds with quarters: four quarters last 240 / t seconds, 2.0 at tempo
    // 120. Bar positions are in quarters: the second bar of 6/8 starts at 6 * 4.0 / 8 = 3.0.
    return { { { { 0.0, 0.0 }, { 240.0 / t, 4.0 } } }, { { { n, d, 0.0 }, { n, d, n * 4.0 / d } } } };
}

namespace
{
platform::ara::ContentType typeOf (platform::ara::ContentReaderHostRef reader)
{
    return (platform::ara::ContentType) (std::int32_t) (std::uintptr_t) reader;
}

bool isGridType (platform::ara::ContentType type)
{
    return type == platform::ara::ContentType::tempoEntries || type == platform::ara::ContentType::barSignatures;
}
} // namespace

bool ContentAccessController::isMusicalContextContentAvailable (platform::ara::MusicalContextHostRef, platform::ara::ContentType type)
{
    return isGridType (type);
}

platform::ara::ContentReaderHostRef ContentAccessController::createMusicalContextContentReader (platform::ara::MusicalContextHostRef, platform::ara::ContentType type,
                                                                                                const platform::ara::ContentTimeRange*)
{
    // Nothing is allocated, so destroying a content reader has nothing to do. The time range is
    // ignored: the whole grid is always offered.
    return static_cast<platform::ara::ContentReaderHostRef> ((std::uintptr_t) type);
}

std::int32_t ContentAccessController::getContentReaderEventCount (platform::ara::ContentReaderHostRef reader)
{
    return isGridType (typeOf (reader)) ? 2 : 0;
}

// The pointer leads into the controller's own grid, so it is valid as long as the controller
// lives. The accepted indices, 0 and 1, match the event count of 2.
const void* ContentAccessController::getContentReaderDataForEvent (platform::ara::ContentReaderHostRef reader, std::int32_t index)
{
    if (index < 0 || index > 1)
        return nullptr;
    if (typeOf (reader) == platform::ara::ContentType::tempoEntries)
        return &grid.tempo[(std::size_t) index];
    if (typeOf (reader) == platform::ara::ContentType::barSignatures)
        return &grid.bars[(std::size_t) index];
    return nullptr;
}

// Progress in between is not counted, so started minus completed gives the analyses not yet
// reported as finished.
void ModelUpdateController::notifyAudioSourceAnalysisProgress (platform::ara::AudioSourceHostRef, platform::ara::AnalysisProgressState state, float)
{
    if (state == platform::ara::AnalysisProgressState::started)
        ++analysisStarted;
    else if (state == platform::ara::AnalysisProgressState::completed)
        ++analysisCompleted;
}
} // namespace vexmora::arahost
