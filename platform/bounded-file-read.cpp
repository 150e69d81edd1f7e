/*
 * Reads regular files into memory under a size limit and turns their bytes into text. The
 * whole-file path opens a stream, checks its length against the cap, reads into a local block and
 * hands that over on success; the text version runs the same path and decodes the result. The tail
 * path opens the file itself, seeks near the end and trims the front of what it read before
 * decoding. Both paths turn an open failure into an outcome through the same mapping. Outputs are
 * emptied first, so an early return leaves no old content behind.
 */
#include "platform/bounded-file-read.h"

#include "platform/regular-file.h"

namespace vexmora::platform
{
namespace
{
FileReadOutcome outcomeOf (FileFailure failure)
{
    // Causes without an outcome of their own collapse into failed, so a missing stream is reported
    // as a failure even when its cause is none.
    switch (failure)
    {
        case FileFailure::missing: return FileReadOutcome::missing;
        case FileFailure::notRegular: return FileReadOutcome::notRegularFile;
        case FileFailure::none:
        case FileFailure::noPermission:
        case FileFailure::diskFull:
        case FileFailure::nameTooLong:
        case FileFailure::other:
        default: return FileReadOutcome::failed;
    }
}
} // namespace

FileReadOutcome readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    auto opened = openRegularFileForReading (file);
    if (opened.stream == nullptr)
        return outcomeOf (opened.failure);
    auto& in = *opened.stream;
    if (in.getTotalLength() < 0 || (juce::uint64) in.getTotalLength() > maxBytes)
        return FileReadOutcome::tooLarge;

    // The stream ends at the size the file had when opened, which is within the cap.
    juce::MemoryBlock contents;
    // A file that shrank after it was opened yields fewer bytes than its length, and that counts
    // as a failure rather than as a short file.
    if ((juce::int64) in.readIntoMemoryBlock (contents) != in.getTotalLength())
        return FileReadOutcome::failed;
    bytes.swapWith (contents);
    return FileReadOutcome::read;
}

FileReadOutcome readRegularTextFile (const juce::File& file, size_t maxBytes, juce::String& text)
{
    text.clear();
    juce::MemoryBlock bytes;
    const auto outcome = readRegularFile (file, maxBytes, bytes);
    if (outcome == FileReadOutcome::read)
        text = decodeText (bytes.getData(), bytes.getSize());
    return outcome;
}

FileReadOutcome readRegularTextFileTail (const juce::File& file, size_t tailBytes, juce::String& text)
{
    text.clear();
    auto opened = openRegularFileForReading (file);
    if (opened.stream == nullptr)
        return outcomeOf (opened.failure);
    auto& in = *opened.stream;
    const auto length = in.getTotalLength();
    if (length < 0)
        return FileReadOutcome::failed;
    // With a length of 1000 and 300 tail bytes the start is 700; with a length of 200 it is 0, so
    // the whole file is read. The tail is limited to 1 << 30 bytes, which keeps the size within
    // the int that the read below takes.
    const auto start = juce::jmax ((juce::int64) 0, length - (juce::int64) juce::jmin (tailBytes, (size_t) 1 << 30));
    juce::MemoryBlock bytes ((size_t) (length - start));
    if (! in.setPosition (start) || in.read (bytes.getData(), (int) bytes.getSize()) != (int) bytes.getSize())
        return FileReadOutcome::failed;
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    size_t skip = 0;
    // Searches backwards, so the first NUL met is the last one in the block, and skip becomes the
    // index after it. For the bytes a, b, 0, c, d it stops at i = 3 and the text starts at c.
    for (size_t i = bytes.getSize(); i > 0; --i)
        if (data[i - 1] == 0)
        {
            skip = i;
            break;
        }
    // UTF-8 continuation bytes have the form 10xxxxxx. If the cut falls inside E2 82 AC and leaves
    // 82 AC in front, both are skipped. A block that starts at the file's beginning and holds no
    // NUL is left untouched.
    if (start > 0 || skip > 0)
        while (skip < bytes.getSize() && (data[skip] & 0xc0) == 0x80)
            ++skip;
    text = decodeText (static_cast<const char*> (bytes.getData()) + skip, bytes.getSize() - skip);
    return FileReadOutcome::read;
}

juce::String decodeText (const void* data, size_t size)
{
    const auto* b = static_cast<const juce::uint8*> (data);
    if (size == 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf)
        return {};
    return juce::String::createStringFromData (data, (int) size);
}

juce::String describeFileRead (FileReadOutcome outcome, size_t maxBytes)
{
    switch (outcome)
    {
        case FileReadOutcome::read: return "was read";
        case FileReadOutcome::missing: return "does not exist";
        case FileReadOutcome::notRegularFile: return "is not a regular file";
        case FileReadOutcome::tooLarge: return "is larger than " + juce::String ((juce::uint64) maxBytes) + " bytes";
        case FileReadOutcome::failed: break;
    }
    return "could not be read";
}
} // namespace vexmora::platform
