#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Reading a file that someone else may have put there: a state file, a preference file, a
// plug-in's metadata. Only a regular file is read, opened without blocking (a FIFO or a device
// never holds the caller), checked on the descriptor actually opened, and never beyond a size
// cap. Free functions with no shared state: any thread.
namespace vexmora::platform
{
enum class FileReadOutcome
{
    read,
    missing,        // nothing of that name
    notRegularFile, // a folder, FIFO, socket or device
    tooLarge,       // above the cap when opened
    failed          // no permission, an I/O error, ...
};

// The whole file into bytes when it is a regular file of at most maxBytes; bytes is empty
// for any other outcome.
FileReadOutcome readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes);

// The same, as text, decoded as File::loadFileAsString decodes (UTF-8, or UTF-16 with a
// byte-order mark).
FileReadOutcome readRegularTextFile (const juce::File& file, size_t maxBytes, juce::String& text);

// The last tailBytes of a regular file of any size (all of a smaller one) as text, decoded as
// readRegularTextFile decodes; a UTF-8 character cut by the start of the tail is left out, and
// so is all up to the last NUL byte (text ends at a NUL, and a crash can leave a run of them in
// a log). For keeping the end of a log that may have grown without bound.
FileReadOutcome readRegularTextFileTail (const juce::File& file, size_t tailBytes, juce::String& text);

// Bytes decoded as File::loadFileAsString decodes them, never read beyond size: JUCE's decoder
// reads one byte past a UTF-8 byte-order mark that nothing follows.
juce::String decodeText (const void* data, size_t size);

// Words for a log line: "is not a regular file", "is larger than 1048576 bytes", ...
juce::String describeFileRead (FileReadOutcome outcome, size_t maxBytes);
} // namespace vexmora::platform
