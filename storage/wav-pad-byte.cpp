/*
 * Finds WAV files whose odd-sized last chunk runs right up to the end of the file, and supplies a
 * padded copy to read instead. repairPadByte runs the check, and only a match goes on to the
 * copying step, whose result replaces the source in fileToRead.
 */
#include "storage/wav-pad-byte.h"

#include "storage/audio-layout.h"
#include "storage/checked-file.h"
#include "platform/regular-file.h"

#include <cstring>

namespace vexmora::storage
{
bool isWavMissingPadByte (const juce::File& file)
{
    auto opened = vexmora::platform::openRegularFileForReading (file);
    if (opened.stream == nullptr)
        return false;
    auto& in = *opened.stream;
    const juce::int64 length = in.getTotalLength();
    if (length < 44)
        return false;

    char riff[4];
    if (in.read (riff, 4) != 4 || std::memcmp (riff, "RIFF", 4) != 0)
        return false;
    vexmora::storage::RiffChunk last;
    const auto walked = vexmora::storage::walkWavChunks (in, [&last] (const vexmora::storage::RiffChunk& chunk) {
        last = chunk;
        return juce::String();
    });
    // A data chunk starting at byte 44 with 101 bytes matches in a file of 145 bytes; at 146 bytes
    // the pad is there and the sum no longer equals the length.
    return walked.isEmpty() && last.start > 0 && (last.size % 2) == 1 && last.start + (juce::int64) last.size == length;
}

bool writePaddedWavCopy (const juce::File& source, const juce::File& target)
{
    // The source is still being read while the target is written, so the two must differ.
    if (source == target)
        return false;
    auto opened = vexmora::platform::openRegularFileForReading (source);
    if (opened.stream == nullptr || opened.stream->getTotalLength() <= 43)
        return false;
    auto& in = *opened.stream;

    unsigned char header[8];
    if (in.read (header, 8) != 8)
        return false;
    const juce::uint32 riffSize = juce::ByteOrder::littleEndianInt (header + 4);
    if (riffSize == 0xffffffffu)
        return false; // one more byte would wrap the 32-bit size
    // In the 145-byte example the size field goes from 137 to 138, stored low byte first whatever
    // the machine's byte order.
    const juce::uint32 paddedSize = riffSize + 1;
    for (int i = 0; i < 4; ++i)
        header[4 + i] = (unsigned char) ((paddedSize >> (8 * i)) & 0xffu);

    vexmora::storage::CheckedFile out (target);
    if (! out.isOpen())
        return false;
    const auto rest = in.getTotalLength() - 8;
    const char zero = 0;
    const bool written = out.output().write (header, 8) && out.output().writeFromInputStream (in, -1) == rest
                         && out.output().write (&zero, 1);
    // finish() stands first so that it runs even after a failed write; swapped, the && would skip
    // it.
    const bool ok = out.finish() && written;
    if (! ok)
        target.deleteFile();
    return ok;
}
} // namespace vexmora::storage

namespace vexmora::storage
{
void repairPadByte (const juce::File& source, PadRepair& repair)
{
    // Set before the check, so a failed repair still leaves the source here, with failed telling
    // the caller.
    repair.fileToRead = source;
    if (! isWavMissingPadByte (source))
        return;
    repair.temporary = std::make_unique<juce::TemporaryFile> (".wav");
    if (writePaddedWavCopy (source, repair.temporary->getFile()))
        repair.fileToRead = repair.temporary->getFile();
    else
        repair.failed = true;
}
} // namespace vexmora::storage
