#include "storage/wav-pad-byte.h"

#include "storage/checked-file.h"
#include "platform/regular-file.h"

#include <cstring>

bool isWavMissingPadByte (const juce::File& file)
{
    auto opened = vexmora::platform::openRegularFileForReading (file);
    if (opened.stream == nullptr)
        return false;
    auto& in = *opened.stream;
    const juce::int64 length = in.getTotalLength();
    if (length < 44)
        return false;

    char riff[12];
    if (in.read (riff, 12) != 12 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
        return false;

    // 64-bit positions throughout: a chunk size near 4 GiB must not wrap the walk back.
    juce::int64 position = 12;
    juce::int64 lastDataStart = -1;
    juce::int64 lastSize = 0;
    while (position + 8 <= length)
    {
        unsigned char header[8];
        if (! in.setPosition (position) || in.read (header, 8) != 8)
            return false;
        const juce::int64 size = (juce::int64) juce::ByteOrder::littleEndianInt (header + 4);
        lastDataStart = position + 8;
        lastSize = size;
        const juce::int64 next = lastDataStart + size + (size % 2);
        if (next >= length)
            break;
        position = next;
    }
    return lastDataStart >= 0 && (lastSize % 2) == 1 && lastDataStart + lastSize == length;
}

bool writePaddedWavCopy (const juce::File& source, const juce::File& target)
{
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
    const bool ok = out.finish() && written;
    if (! ok)
        target.deleteFile();
    return ok;
}

namespace vexmora::storage
{
void repairPadByte (const juce::File& source, PadRepair& repair)
{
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
