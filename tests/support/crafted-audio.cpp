/*
 * Builds encoded audio in memory and reshapes Ogg streams page by page into forms an ordinary
 * encoder would hardly write. The encoder functions supply valid bytes, which are then split into
 * pages, interleaved, given a huge comment or given other granule positions. Whatever changes a
 * page must stamp its checksum again afterwards, since the checksum covers the header as well as
 * the body.
 */
#include "support/crafted-audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace vexmora::test::crafted
{
Bytes encoded (juce::AudioFormat&& format, const juce::AudioBuffer<float>& audio, int quality, double rate, const juce::StringPairArray& metadata,
               int bits)
{
    // The inner scope matters: destroying the writer finishes the file and flushes its stream into
    // the block, which is read after that.
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(), bits, metadata, quality));
        EXPECT_NE (writer, nullptr);
        if (writer == nullptr)
        {
            // The writer would have owned the stream; as none was made, it is still ours to
            // delete.
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

Bytes vorbis (int channels, double rate, int frames, const juce::String& title)
{
    juce::StringPairArray metadata;
    if (title.isNotEmpty())
        metadata.set (juce::OggVorbisAudioFormat::id3title, title);
    // The seed comes from the arguments, so equal arguments give equal noise: 2 channels of 20000
    // frames use seed 20014. Samples lie between -0.25 and 0.25.
    juce::Random random (channels * 7 + frames);
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    return encoded (juce::OggVorbisAudioFormat(), audio, 4, rate, metadata);
}

Bytes joined (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

// The length must cover the whole page: header, segment table and body.
void stampOggCrc (Bytes& bytes, size_t page, size_t length)
{
    // A byte at a time from a table: the tests stamp pages of a hundred megabytes.
    static const auto table = [] {
        // Entry n is what eight single-bit steps make of byte n at the top of the register. For n
        // = 1, seven shifts bring the bit to the top and the eighth drops it and leaves
        // 0x04c11db7.
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            auto c = n << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04c11db7u : c << 1;
            t[n] = c;
        }
        return t;
    }();
    // The checksum is defined over the page with its own four bytes set to zero, so an old value
    // must go first.
    std::fill (bytes.begin() + (long) page + 22, bytes.begin() + (long) page + 26, 0);
    std::uint32_t crc = 0;
    for (size_t i = page; i < page + length; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ bytes[i]];
    for (int i = 0; i < 4; ++i)
        bytes[page + 22 + (size_t) i] = (std::uint8_t) (crc >> (8 * i));
}

// Expects whole pages from byte 0 on and does not look for the "OggS" mark. A page is 27 header
// bytes, a table whose length is in byte 26, and a body as long as the table's sum: entries 255,
// 255 and 90 make 27 + 3 + 600 = 630 bytes.
std::vector<Bytes> oggPages (const Bytes& bytes)
{
    std::vector<Bytes> pages;
    for (size_t at = 0; at + 27 <= bytes.size();)
    {
        size_t size = 27 + bytes[at + 26];
        for (size_t i = 0; i < bytes[at + 26]; ++i)
            size += bytes[at + 27 + i];
        pages.emplace_back (bytes.begin() + (long) at, bytes.begin() + (long) (at + size));
        at += size;
    }
    return pages;
}

Bytes multiplexed (const std::vector<Bytes>& streams)
{
    std::vector<std::vector<Bytes>> pages;
    size_t most = 0;
    for (const auto& s : streams)
    {
        pages.push_back (oggPages (s));
        most = std::max (most, pages.back().size());
    }
    Bytes all;
    // Takes page i of each stream in turn, so all the first pages come before any other, as Ogg
    // requires of streams that run side by side. Once a shorter stream runs out, the rest of the
    // longer ones follow.
    for (size_t i = 0; i < most; ++i)
        for (const auto& p : pages)
            if (i < p.size())
                all.insert (all.end(), p[i].begin(), p[i].end());
    return all;
}

namespace
{
void appendLittleEndian32 (Bytes& bytes, size_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((std::uint8_t) (value >> (8 * i)));
}
} // namespace

Bytes oggWithHugeComment (int megabytes)
{
    const auto pages = oggPages (vorbis (2, 44100.0, 20000));
    // The packets after the first page up to the end of the setup header: the comment, the setup.
    std::vector<Bytes> packets (1);
    size_t headerPages = 1;
    // A table entry below 255 ends a packet and opens the next, so a size of 3 means that the
    // comment and the setup are both complete. Vorbis starts its audio on a new page, so
    // headerPages then points at the first audio page.
    while (packets.size() < 3 && headerPages < pages.size())
    {
        const auto& page = pages[headerPages++];
        size_t at = 27 + page[26];
        for (size_t i = 0; i < page[26]; ++i)
        {
            packets.back().insert (packets.back().end(), page.begin() + (long) at, page.begin() + (long) (at + page[27 + i]));
            at += page[27 + i];
            if (page[27 + i] < 255)
                packets.emplace_back();
        }
    }
    const Bytes setup = packets[1];

    Bytes comment { 3, 'v', 'o', 'r', 'b', 'i', 's' };
    // For 1 megabyte the title is 1048582 bytes, and the whole comment packet 1048614.
    const std::string vendor = "test encoder", title = "TITLE=" + std::string ((size_t) megabytes << 20, 't');
    appendLittleEndian32 (comment, vendor.size());
    comment.insert (comment.end(), vendor.begin(), vendor.end());
    appendLittleEndian32 (comment, 1);
    appendLittleEndian32 (comment, title.size());
    comment.insert (comment.end(), title.begin(), title.end());
    comment.push_back (1); // the framing bit

    // The first page, with the identification header, is kept as it is. It has sequence number 0,
    // so the rebuilt pages count from 1.
    Bytes out (pages[0]);
    std::uint32_t sequence = 1;
    bool continued = false;
    Bytes lacing, body;
    // Writes the collected segments as one page. The header is copied from the first page for its
    // mark and serial number; the flags, granule position, sequence number and table length are
    // then replaced, and the checksum comes last because it covers them all.
    const auto flush = [&] (bool packetEnded) {
        const auto page = out.size();
        out.insert (out.end(), pages[0].begin(), pages[0].begin() + 27);
        out[page + 5] = continued ? 1 : 0;
        for (int i = 0; i < 8; ++i)
            out[page + 6 + (size_t) i] = packetEnded ? 0 : 0xff; // no packet ends on it: -1
        for (int i = 0; i < 4; ++i)
            out[page + 18 + (size_t) i] = (std::uint8_t) (sequence >> (8 * i));
        out[page + 26] = (std::uint8_t) lacing.size();
        out.insert (out.end(), lacing.begin(), lacing.end());
        out.insert (out.end(), body.begin(), body.end());
        stampOggCrc (out, page, out.size() - page);
        ++sequence;
        lacing.clear();
        body.clear();
    };
    for (const Bytes* packet : { (const Bytes*) &comment, &setup })
    {
        for (size_t at = 0;;)
        {
            // A packet ends with a segment shorter than 255, even an empty one: 600 bytes give
            // 255, 255, 90 and 510 bytes give 255, 255, 0.
            const auto segment = std::min<size_t> (255, packet->size() - at);
            lacing.push_back ((std::uint8_t) segment);
            body.insert (body.end(), packet->begin() + (long) at, packet->begin() + (long) (at + segment));
            at += segment;
            const bool ended = segment < 255;
            // A table holds at most 255 entries, so a body is at most 65025 bytes. The comment's
            // end does not close the page: at 1 megabyte its 4113 segments fill 16 pages and put
            // 33 on the next, where the setup begins. The setup's end does close it, so that audio
            // starts on a new page.
            if (lacing.size() == 255 || (ended && packet == &setup))
            {
                flush (ended);
                continued = ! ended;
            }
            if (ended)
                break;
        }
    }
    // The audio pages follow with their sequence numbers moved on.
    for (size_t i = headerPages; i < pages.size(); ++i)
    {
        const auto page = out.size();
        out.insert (out.end(), pages[i].begin(), pages[i].end());
        for (int b = 0; b < 4; ++b)
            out[page + 18 + (size_t) b] = (std::uint8_t) (sequence >> (8 * b));
        stampOggCrc (out, page, pages[i].size());
        ++sequence;
    }
    // A second, ordinary stream is chained on after the first one's end.
    return joined ({ out, vorbis (2, 44100.0, 9000) });
}

// Works on its own copy of the bytes. The callback gets the page's index from 0 and the position
// it had, and its answer replaces that position; page sizes stay the same.
Bytes oggWithGranules (Bytes bytes, const std::function<std::uint64_t (size_t page, std::uint64_t written)>& granule)
{
    size_t index = 0;
    for (size_t at = 0; at + 27 <= bytes.size(); ++index)
    {
        size_t size = 27 + bytes[at + 26];
        for (size_t i = 0; i < bytes[at + 26]; ++i)
            size += bytes[at + 27 + i];
        // The position is eight bytes from offset 6, lowest byte first.
        std::uint64_t written = 0;
        for (int i = 0; i < 8; ++i)
            written |= (std::uint64_t) bytes[at + 6 + (size_t) i] << (8 * i);
        const auto value = granule (index, written);
        for (int i = 0; i < 8; ++i)
            bytes[at + 6 + (size_t) i] = (std::uint8_t) (value >> (8 * i));
        stampOggCrc (bytes, at, size);
        at += size;
    }
    return bytes;
}
} // namespace vexmora::test::crafted
