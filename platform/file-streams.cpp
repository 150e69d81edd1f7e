/*
 * Implements position keeping for reads and buffering for writes on top of a few virtual calls
 * that reach the file. The writer's position is the bytes written plus those still buffered, and
 * its first failure makes later writes and flushes report false.
 */
#include "platform/file-streams.h"

#include <cstring>

namespace vexmora::platform
{
bool PositionedFileStream::setPosition (juce::int64 newPosition)
{
    // The position is clamped even when the request is out of range; false then tells that it
    // landed elsewhere.
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return position == newPosition;
}

int PositionedFileStream::read (void* destination, int bytes)
{
    if (bytes <= 0 || position >= length)
        return 0;
    auto* target = static_cast<char*> (destination);
    int done = 0;
    while (done < bytes)
    {
        const int n = readAt (position + done, target + done, bytes - done);
        if (n <= 0)
            break;
        done += n;
    }
    position += done;
    return done;
}

// At least one byte, because with an empty buffer the loop in write would make no progress.
BufferedFileWriter::BufferedFileWriter (size_t bufferBytes) : buffer (juce::jmax ((size_t) 1, bufferBytes)) {}

bool BufferedFileWriter::setPosition (juce::int64 newPosition)
{
    if (newPosition == getPosition())
        return true;
    // Buffered bytes belong at the old position, so they must go out before the seek.
    if (! flushBuffer())
        return false;
    auto why = FileFailure::none;
    if (! seekTo (newPosition, why))
        return fail (why);
    written = newPosition;
    return true;
}

bool BufferedFileWriter::write (const void* data, size_t bytes)
{
    auto* from = static_cast<const char*> (data);
    while (bytes > 0)
    {
        if (used == buffer.size() && ! flushBuffer())
            return false;
        const auto n = juce::jmin (bytes, buffer.size() - used);
        std::memcpy (buffer.data() + used, from, n);
        used += n;
        from += n;
        bytes -= n;
    }
    return firstFailure == FileFailure::none;
}

bool BufferedFileWriter::flushBuffer()
{
    size_t done = 0;
    while (done < used)
    {
        auto why = FileFailure::none;
        const auto n = writeSome (buffer.data() + done, used - done, why);
        if (n == 0)
        {
            // Unwritten bytes are dropped, which leaves room in the buffer and takes them out of
            // getPosition.
            used = 0;
            return fail (why);
        }
        done += n;
        written += (juce::int64) n;
    }
    used = 0;
    return firstFailure == FileFailure::none;
}

bool BufferedFileWriter::fail (FileFailure why)
{
    if (firstFailure == FileFailure::none)
        firstFailure = why == FileFailure::none ? FileFailure::other : why;
    return false;
}
} // namespace vexmora::platform
