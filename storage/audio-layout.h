#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// An audio file's header parsed once into where its audio lies and how it is laid out. The
// readers are then given exactly that audio (see audio-file-open.h), so a check and a reader can
// never disagree about a file. Free functions with no state: any thread.

namespace vexmora::storage
{
enum class AudioContainer
{
    other, // not known by its first bytes: left to the readers as it is
    wav,
    rf64,
    aiff,
    flac,
    ogg // Vorbis, one stream (chained links alike): only its channels and rate are known before decoding
};

// Bytes [start, end) of a file that the reader is given as other bytes: an Ogg link's comment
// and setup pages, made again without the comment.
struct AudioSplice
{
    juce::int64 start = 0, end = 0;
    std::vector<juce::uint8> bytes;
};

// Where a run of the bytes an Ogg walk checked ends (the next run begins there) and their digest.
struct AudioRun
{
    juce::int64 end = 0;
    juce::uint64 digest = 0;
};

// A digest of a run of bytes keyed by a number drawn for each walk: a polynomial over the bytes'
// 32-bit words modulo 2^61 - 1 at the key, so bytes changed in place cannot be made to match it
// without knowing the key. Any thread; one instance per thread.
class AudioRunDigest
{
public:
    explicit AudioRunDigest (juce::uint64 key) : point (key) {}
    void add (const juce::uint8* bytes, size_t count);
    juce::uint64 finish() const;
    juce::int64 size() const { return length; }

private:
    void addWord (juce::uint64 word);

    juce::uint64 point, value = 0, word = 0;
    int wordBytes = 0;
    juce::int64 length = 0;
};

struct AudioLayout
{
    AudioContainer container = AudioContainer::other;
    int channels = 0;
    int bits = 0;
    bool floating = false;
    juce::int64 sampleRate = 0;
    juce::int64 frames = 0;              // the frames its bytes hold (FLAC: as its stream info claims them)
    juce::int64 dataStart = 0;           // WAV and AIFF: the first byte of the first frame
    bool littleEndian = true;            // AIFF samples are big-endian unless compressed as "sowt"
    juce::uint8 aiffRate[10] {};         // AIFF: the rate's 80-bit number as stored
    std::vector<AudioSplice> oggSplices; // in file order
    juce::uint64 oggDigestKey = 0;       // Ogg: every walked byte in runs, to serve again only those
    std::vector<AudioRun> oggRuns;
    juce::String trailingDamage; // WAV: a broken chunk after whole audio, left out (for the log)

    int frameBytes() const { return channels * (bits / 8); }
};

// Most cue points, cue labels or notes, and sampler loops a file may carry: real files hold a
// handful, and each costs the readers strings and time.
constexpr juce::uint32 maxMarkers = 1024;

// The size of a RIFF chunk whose own 32-bit size field stands for the larger one in "ds64".
constexpr juce::uint32 rf64SizeInDs64 = 0xffffffffu;

// One chunk of a RIFF or RF64 WAVE file: its type, where its body starts and its size (an RF64
// data chunk's as "ds64" states it).
struct RiffChunk
{
    juce::uint32 type = 0;
    juce::uint32 ownSize = 0; // the chunk's own 32-bit size field
    juce::int64 start = 0;
    juce::uint64 size = 0;
};

// The one walk over a WAVE file's chunks every WAV reader of the program uses. Visits each chunk
// in order (visit returns a problem to stop with, empty to go on), with the stream placed at its
// body; a chunk may reach past the end of the file (the visitor decides). Returns why the file
// is no WAVE stream or its chunks cannot be walked, empty otherwise.
juce::String walkWavChunks (juce::InputStream& in, const std::function<juce::String (const RiffChunk&)>& visit);

// The layout of a WAV or RF64 file from its start; empty when it may be read, else why not.
juce::String readWavLayout (juce::InputStream& in, AudioLayout& layout);

// The layout of whatever the stream's first bytes name (WAV, RF64, AIFF, FLAC, perhaps behind an
// ID3 tag, or Ogg Vorbis). A stream of another kind gets container "other" and no problem.
// keepGoing, when given, is asked between runs of an Ogg walk: false stops it with stoppedReading.
juce::String readAudioLayout (juce::InputStream& in, AudioLayout& layout, const std::function<bool()>& keepGoing = {});

// The problem of a read stopped because nobody waits for it any more.
inline const char* const stoppedReading = "its reading was stopped: nobody waits for it";

// A chunk's four-letter type as it reads from little-endian bytes.
constexpr juce::uint32 chunkTag (const char (&name)[5])
{
    return (juce::uint32) (juce::uint8) name[0] | ((juce::uint32) (juce::uint8) name[1] << 8)
           | ((juce::uint32) (juce::uint8) name[2] << 16) | ((juce::uint32) (juce::uint8) name[3] << 24);
}
} // namespace vexmora::storage
