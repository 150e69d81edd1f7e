#include "storage/audio-file-open.h"

#include "platform/regular-file.h"
#include "storage/audio-layout.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace vexmora::storage
{
namespace
{

// One open file read by both the header check and the reader. Every byte the check read is
// kept and served again from memory to whoever reads that range later, so what the reader
// decodes is what was checked, even when the file changes in place meanwhile. Only so much is
// kept: an Ogg stream is walked whole, and beyond the bound the rest is read as it stands. Reads
// past the end the file had when opened give silence rather than less data.
constexpr juce::int64 maxPinnedBytes = 16 << 20;

class PinnedStream final : public juce::InputStream
{
public:
    explicit PinnedStream (std::unique_ptr<juce::InputStream> source) : inner (std::move (source)), length (inner->getTotalLength()) {}

    void stopPinning() { pinning = false; }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, length, newPosition);
        return position == newPosition;
    }

    int read (void* destination, int bytes) override
    {
        const auto wanted = (int) juce::jlimit ((juce::int64) 0, (juce::int64) juce::jmax (0, bytes), length - position);
        if (wanted == 0)
            return 0;
        auto* target = static_cast<char*> (destination);
        int got = inner->setPosition (position) ? inner->read (target, wanted) : 0;
        std::memset (target + juce::jmax (0, got), 0, (size_t) (wanted - juce::jmax (0, got)));
        overlayPinned (position, target, wanted);
        if (pinning)
            pin (position, target, wanted);
        position += wanted;
        return wanted;
    }

private:
    // Pinned ranges never overlap: a new one swallows those it touches.
    void overlayPinned (juce::int64 start, char* target, int count) const
    {
        const auto end = start + count;
        auto it = pinned.upper_bound (start);
        if (it != pinned.begin())
            --it;
        for (; it != pinned.end() && it->first < end; ++it)
        {
            const auto rangeEnd = it->first + (juce::int64) it->second.size();
            const auto from = juce::jmax (start, it->first), to = juce::jmin (end, rangeEnd);
            if (from < to)
                std::memcpy (target + (from - start), it->second.data() + (from - it->first), (size_t) (to - from));
        }
    }

    void pin (juce::int64 start, const char* bytes, int count)
    {
        if (pinnedBytes + count > maxPinnedBytes)
        {
            pinning = false;
            return;
        }
        pinnedBytes += count;
        // Read on from where the last range ends (a walk through the file): grown in place.
        if (auto last = pinned.upper_bound (start); last != pinned.begin() && last == pinned.end())
            if (--last; last->first + (juce::int64) last->second.size() == start)
            {
                last->second.insert (last->second.end(), bytes, bytes + count);
                return;
            }
        auto first = start, last = start + count;
        auto it = pinned.upper_bound (start);
        if (it != pinned.begin())
            --it;
        std::vector<std::pair<juce::int64, std::vector<char>>> touched;
        while (it != pinned.end() && it->first <= last)
        {
            if (it->first + (juce::int64) it->second.size() >= first)
            {
                first = juce::jmin (first, it->first);
                last = juce::jmax (last, it->first + (juce::int64) it->second.size());
                touched.emplace_back (it->first, std::move (it->second));
                it = pinned.erase (it);
            }
            else
                ++it;
        }
        std::vector<char> merged ((size_t) (last - first));
        for (const auto& [at, data] : touched)
            std::memcpy (merged.data() + (at - first), data.data(), data.size());
        std::memcpy (merged.data() + (start - first), bytes, (size_t) count);
        pinned.emplace (first, std::move (merged));
    }

    std::unique_ptr<juce::InputStream> inner;
    juce::int64 length;
    juce::int64 position = 0;
    bool pinning = true;
    juce::int64 pinnedBytes = 0;
    std::map<juce::int64, std::vector<char>> pinned;
};

// JUCE's Ogg reader takes its length from the position the last page states and gives silence
// for whatever the packets do not hold. A Vorbis packet takes at least two bytes with its
// lacing and decodes at most 4096 samples: a stream claiming more than that per byte lies.
constexpr juce::int64 maxVorbisFramesPerByte = 2048;

juce::String oggLengthProblem (juce::AudioFormatReader& reader)
{
    if (reader.getFormatName() != "Ogg-Vorbis file" || reader.input == nullptr)
        return {};
    const auto bytes = reader.input->getTotalLength();
    const auto most = bytes * maxVorbisFramesPerByte;
    if (reader.lengthInSamples <= most)
        return {};
    return "it claims " + juce::String (reader.lengthInSamples) + " samples but its " + juce::String (bytes) + " bytes hold at most "
           + juce::String (most);
}

juce::String problemOf (vexmora::platform::FileFailure failure)
{
    using vexmora::platform::FileFailure;
    switch (failure)
    {
        case FileFailure::missing: return "it does not exist";
        case FileFailure::notRegular: return "it is not a regular file";
        case FileFailure::noPermission: return "it may not be read";
        case FileFailure::nameTooLong: return "its path is too long";
        case FileFailure::none:
        case FileFailure::diskFull:
        case FileFailure::other: break;
    }
    return "it cannot be opened";
}

// The checked stream, positioned at its start and no longer pinning, with the layout its header
// gives; nullptr with the reason when the file cannot be opened or its header is refused.
std::unique_ptr<PinnedStream> openChecked (const juce::File& file, AudioLayout& layout, juce::String& problem,
                                           vexmora::platform::FileFailure* failure, const std::function<bool()>& keepGoing = {})
{
    auto opened = vexmora::platform::openRegularFileForReading (file);
    if (failure != nullptr)
        *failure = opened.failure;
    if (opened.stream == nullptr)
    {
        problem = problemOf (opened.failure);
        return nullptr;
    }
    auto stream = std::make_unique<PinnedStream> (std::move (opened.stream));
    problem = vexmora::storage::readAudioLayout (*stream, layout, keepGoing);
    if (problem.isNotEmpty())
        return nullptr;
    stream->stopPinning();
    stream->setPosition (0);
    return stream;
}

void putLe (std::vector<juce::uint8>& out, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((juce::uint8) (value >> (8 * i)));
}

void putBe (std::vector<juce::uint8>& out, juce::uint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back ((juce::uint8) (value >> (8 * i)));
}

void putTag (std::vector<juce::uint8>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

// A plain header for exactly the audio of the layout: the reader sees no other chunk, no other
// size and no metadata than what was checked.
std::vector<juce::uint8> wavHeaderFor (const AudioLayout& layout, juce::uint64 dataBytes)
{
    std::vector<juce::uint8> h;
    const bool big = dataBytes > 0xffffffffull - 80;
    putTag (h, big ? "RF64" : "RIFF");
    putLe (h, big ? 0xffffffffull : 36 + dataBytes, 4);
    putTag (h, "WAVE");
    if (big)
    {
        putTag (h, "ds64");
        putLe (h, 28, 4);
        putLe (h, 80 - 8 + dataBytes, 8); // the RIFF size: this header and the data
        putLe (h, dataBytes, 8);
        putLe (h, (juce::uint64) layout.frames, 8);
        putLe (h, 0, 4);
    }
    const auto blockAlign = (juce::uint64) layout.frameBytes();
    putTag (h, "fmt ");
    putLe (h, 16, 4);
    putLe (h, layout.floating ? 3 : 1, 2);
    putLe (h, (juce::uint64) layout.channels, 2);
    putLe (h, (juce::uint64) layout.sampleRate, 4);
    putLe (h, (juce::uint64) layout.sampleRate * blockAlign, 4);
    putLe (h, blockAlign, 2);
    putLe (h, (juce::uint64) layout.bits, 2);
    putTag (h, "data");
    putLe (h, big ? 0xffffffffull : dataBytes, 4);
    return h;
}

std::vector<juce::uint8> aiffHeaderFor (const AudioLayout& layout, juce::uint64 dataBytes)
{
    std::vector<juce::uint8> h;
    putTag (h, "FORM");
    putBe (h, 4 + 8 + 24 + 16 + dataBytes, 4);
    putTag (h, "AIFC");
    putTag (h, "COMM");
    putBe (h, 24, 4);
    putBe (h, (juce::uint64) layout.channels, 2);
    putBe (h, (juce::uint64) layout.frames, 4);
    putBe (h, (juce::uint64) layout.bits, 2);
    h.insert (h.end(), layout.aiffRate, layout.aiffRate + sizeof (layout.aiffRate));
    putTag (h, layout.floating ? "fl32" : (layout.littleEndian ? "sowt" : "NONE"));
    putBe (h, 0, 2); // an empty compression name, padded
    putTag (h, "SSND");
    putBe (h, 8 + dataBytes, 4);
    putBe (h, 0, 8); // no offset, no block size
    return h;
}

// What a reader is given of the checked stream: pieces of the file and bytes made from the
// layout in its place (a plain header in front of a WAV's or AIFF's audio, an Ogg stream's
// header pages without their comment). Holds the layout it was made from.
class CheckedStream final : public juce::InputStream
{
public:
    CheckedStream (std::unique_ptr<juce::InputStream> source, const AudioLayout& checked) : inner (std::move (source)), layout (checked)
    {
        const auto fileLength = inner->getTotalLength();
        if (layout.container == AudioContainer::wav || layout.container == AudioContainer::rf64
            || layout.container == AudioContainer::aiff)
        {
            const auto dataBytes = layout.frames * layout.frameBytes();
            add (layout.container == AudioContainer::aiff ? aiffHeaderFor (layout, (juce::uint64) dataBytes)
                                                          : wavHeaderFor (layout, (juce::uint64) dataBytes));
            add (layout.dataStart, dataBytes);
            return;
        }
        juce::int64 at = 0;
        for (const auto& splice : layout.oggSplices)
        {
            add (at, splice.start - at);
            add (splice.bytes);
            at = splice.end;
        }
        add (at, fileLength - at);
    }

    juce::InputStream& file() { return *inner; }
    const AudioLayout& checkedLayout() const { return layout; }
    const juce::String& readProblem() const { return changed; }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, total, newPosition);
        return position == newPosition;
    }

    int read (void* destination, int bytes) override
    {
        auto* target = static_cast<char*> (destination);
        int done = 0;
        while (done < bytes && position < total)
        {
            // The last piece that starts at or before the position.
            auto piece = std::upper_bound (pieces.begin(), pieces.end(), position,
                                           [] (juce::int64 at, const Piece& p) { return at < p.at; });
            --piece;
            const auto within = position - piece->at;
            const auto n = (int) juce::jmin ((juce::int64) (bytes - done), piece->length - within);
            int got = n;
            if (piece->bytes.empty())
                got = readFile (piece->fileStart + within, target + done, n);
            else
                std::memcpy (target + done, piece->bytes.data() + within, (size_t) n);
            position += got;
            done += got;
            if (got < n)
                break;
        }
        return done;
    }

private:
    struct Piece
    {
        juce::int64 at = 0, length = 0, fileStart = 0;
        std::vector<juce::uint8> bytes; // made bytes, else the file's from fileStart
    };

    int readFile (juce::int64 at, char* target, int count)
    {
        if (layout.oggRuns.empty())
            return inner->setPosition (at) ? juce::jmax (0, inner->read (target, count)) : 0;
        int done = 0;
        while (done < count && holdRunAt (at + done))
        {
            const auto within = at + done - heldStart;
            const auto n = (int) juce::jmin ((juce::int64) (count - done), (juce::int64) held.size() - within);
            std::memcpy (target + done, held.data() + within, (size_t) n);
            done += n;
        }
        return done;
    }

    // An Ogg stream is served only as the walk checked it: the bytes are read a run at a time and
    // compared with the run's digest. Read in place after the walk, a file rewritten meanwhile
    // could hand the decoder a link of other channels than it was opened with; the read ends
    // there instead, and the reader's user learns why from readProblem().
    bool holdRunAt (juce::int64 at)
    {
        if (changed.isNotEmpty())
            return false;
        if (! held.empty() && at >= heldStart && at < heldStart + (juce::int64) held.size())
            return true;
        const auto& runs = layout.oggRuns;
        const auto run = std::upper_bound (runs.begin(), runs.end(), at, [] (juce::int64 pos, const AudioRun& r) { return pos < r.end; });
        if (run == runs.end())
            return false;
        heldStart = run == runs.begin() ? 0 : std::prev (run)->end;
        held.resize ((size_t) (run->end - heldStart));
        const auto size = (int) held.size();
        AudioRunDigest digest (layout.oggDigestKey);
        const bool whole = inner->setPosition (heldStart) && inner->read (held.data(), size) == size;
        digest.add (held.data(), held.size());
        if (whole && digest.finish() == run->digest)
            return true;
        held.clear();
        changed = "it changed while it was read, at byte " + juce::String (heldStart);
        return false;
    }

    void add (juce::int64 fileStart, juce::int64 length)
    {
        if (length > 0)
            pieces.push_back ({ total, length, fileStart, {} });
        total += juce::jmax ((juce::int64) 0, length);
    }

    void add (std::vector<juce::uint8> bytes)
    {
        const auto length = (juce::int64) bytes.size();
        if (length > 0)
            pieces.push_back ({ total, length, 0, std::move (bytes) });
        total += length;
    }

    std::unique_ptr<juce::InputStream> inner;
    AudioLayout layout;
    std::vector<Piece> pieces;
    juce::int64 total = 0, position = 0;
    std::vector<juce::uint8> held; // the run of the Ogg stream last read and found as checked
    juce::int64 heldStart = 0;
    juce::String changed;
};

const char* readerNameFor (AudioContainer container)
{
    switch (container)
    {
        case AudioContainer::wav:
        case AudioContainer::rf64: return "WAV file";
        case AudioContainer::aiff: return "AIFF file";
        case AudioContainer::flac: return "FLAC file";
        case AudioContainer::ogg: return "Ogg-Vorbis file";
        case AudioContainer::other: break;
    }
    return nullptr;
}

// The readers that may be offered the file, by its first bytes. Offering any file to every
// reader lets the FLAC reader, which hunts through the whole stream for its sync code, read a
// huge file of something else to its end on the calling thread: a format known by its leading
// bytes goes to its own reader only, and other files only to readers not known that way.
std::vector<juce::AudioFormat*> formatsToTry (juce::AudioFormatManager& formats, juce::InputStream& stream, const AudioLayout& layout)
{
    const char* name = readerNameFor (layout.container);
    char head[4] = {};
    if (name == nullptr && stream.setPosition (0) && stream.read (head, 4) == 4 && std::memcmp (head, "OggS", 4) == 0)
        name = "Ogg-Vorbis file";

    static const juce::StringArray knownByTheirBytes { "WAV file", "AIFF file", "FLAC file", "Ogg-Vorbis file" };
    std::vector<juce::AudioFormat*> chosen;
    for (auto* format : formats)
        if (name != nullptr ? format->getFormatName() == name : ! knownByTheirBytes.contains (format->getFormatName()))
            chosen.push_back (format);
    return chosen;
}

juce::String describe (juce::int64 channels, double rate, juce::int64 bits, bool floating, juce::int64 frames)
{
    return juce::String (channels) + " channels at " + juce::String (rate) + " Hz of " + juce::String (bits) + "-bit "
           + (floating ? "float " : "") + "samples, " + juce::String (frames) + " frames";
}

// After opening, the reader must report what the header check found; a reader that sees other
// audio than what was checked reads a file nobody checked.
juce::String readerDisagrees (const juce::AudioFormatReader& reader, const AudioLayout& layout)
{
    if (layout.container == AudioContainer::other)
        return {};
    const bool sameFormat = (int) reader.numChannels == layout.channels && reader.sampleRate == (double) layout.sampleRate;
    // An Ogg stream's sample format and length are known only to its decoder.
    const bool same = sameFormat
                      && (layout.container == AudioContainer::ogg
                          || ((int) reader.bitsPerSample == layout.bits && reader.usesFloatingPointData == layout.floating
                              && reader.lengthInSamples == layout.frames));
    if (same)
        return {};
    return "its reader sees "
           + describe (reader.numChannels, reader.sampleRate, reader.bitsPerSample, reader.usesFloatingPointData, reader.lengthInSamples)
           + " where its header states " + describe (layout.channels, (double) layout.sampleRate, layout.bits, layout.floating, layout.frames);
}
} // namespace

juce::String wavHeaderProblem (const juce::File& file)
{
    juce::String problem;
    AudioLayout layout;
    openChecked (file, layout, problem, nullptr);
    return problem;
}

std::unique_ptr<juce::AudioFormatReader> openAudioReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                          juce::String* problem, vexmora::platform::FileFailure* failure,
                                                          const std::function<bool()>& keepGoing)
{
    const auto refuse = [problem] (const juce::String& why) {
        if (problem != nullptr)
            *problem = why;
        return std::unique_ptr<juce::AudioFormatReader>();
    };
    juce::String refused;
    AudioLayout layout;
    std::unique_ptr<juce::InputStream> stream = openChecked (file, layout, refused, failure, keepGoing);
    if (stream == nullptr)
        return refuse (refused);
    const auto offered = formatsToTry (formats, *stream, layout);
    // WAV and AIFF readers get only the checked audio behind a header made from the layout.
    stream = std::make_unique<CheckedStream> (std::move (stream), layout);

    std::unique_ptr<juce::AudioFormatReader> reader;
    for (auto* format : offered)
    {
        stream->setPosition (0);
        reader.reset (format->createReaderFor (stream.get(), false));
        if (reader != nullptr)
        {
            stream.release(); // the reader owns it now
            break;
        }
    }
    if (reader == nullptr)
        return refuse ("no reader knows its format");
    if (const auto claim = oggLengthProblem (*reader); claim.isNotEmpty())
        return refuse (claim);
    if (const auto differs = readerDisagrees (*reader, layout); differs.isNotEmpty())
        return refuse (differs);
    return reader;
}

juce::String audioFileRefusal (const juce::File& file, const juce::String& problem)
{
    return file.getFileName() + " cannot be read: " + (problem.isNotEmpty() ? problem : juce::String ("no reader knows its format"));
}

juce::InputStream* checkedFileStream (juce::AudioFormatReader& reader)
{
    if (auto* checked = dynamic_cast<CheckedStream*> (reader.input))
        return &checked->file();
    return nullptr;
}

juce::String checkedReadProblem (const juce::AudioFormatReader& reader)
{
    if (auto* checked = dynamic_cast<const CheckedStream*> (reader.input))
        return checked->readProblem();
    return {};
}

const AudioLayout* checkedLayout (const juce::AudioFormatReader& reader)
{
    if (auto* checked = dynamic_cast<const CheckedStream*> (reader.input))
        return &checked->checkedLayout();
    return nullptr;
}
} // namespace vexmora::storage
