#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

// Audio files made byte by byte where a writer would not make them: Ogg pages put together,
// grouped or changed after encoding (their CRCs made again), and the bytes of other formats as
// JUCE's writers give them. Free functions: any thread.
namespace vexmora::test::crafted
{
using Bytes = std::vector<std::uint8_t>;

// A file of the format as JUCE's own writer makes it.
Bytes encoded (juce::AudioFormat&& format, const juce::AudioBuffer<float>& audio, int quality = 0, double rate = 44100.0,
               const juce::StringPairArray& metadata = {}, int bits = 16);

// An Ogg Vorbis stream of noise with a serial number of its own (JUCE's writer picks one at random).
Bytes vorbis (int channels, double rate, int frames, const juce::String& title = {});

Bytes joined (std::initializer_list<Bytes> parts);

// The page's CRC made again over its bytes, its own CRC field taken as zero.
void stampOggCrc (Bytes& bytes, size_t page, size_t length);

// The pages of an Ogg stream, each whole.
std::vector<Bytes> oggPages (const Bytes& bytes);

// Streams at once, as a muxer groups them: every first page, then the others in turn.
Bytes multiplexed (const std::vector<Bytes>& streams);

// Two links, the first with a comment of so many megabytes. libvorbis packs a comment a few
// hundred bytes at a time, each step a copy under the address sanitizer (minutes for
// megabytes), so the comment packet is made here and the link's header pages are paged again
// around it, as an encoder pages them.
Bytes oggWithHugeComment (int megabytes);

// The stream with each page's granule position (the samples up to its last packet) set by
// the function from the page's index and its position as written.
Bytes oggWithGranules (Bytes bytes, const std::function<std::uint64_t (size_t page, std::uint64_t written)>& granule);
} // namespace vexmora::test::crafted
