/*
 * Loads JSON in stages, each of which can refuse it: the bounded read, a check of the raw bytes,
 * decoding to text and the bounded parse. The problem left behind is worded to follow the file's
 * name, and setAsideLine makes a full sentence of it for the log.
 */
#include "core/json-file.h"

#include "core/json-text.h"
#include "platform/bounded-file-read.h"

namespace vexmora::core::json
{
namespace
{
bool startsWithUtf16Mark (const juce::MemoryBlock& bytes)
{
    const auto* b = static_cast<const juce::uint8*> (bytes.getData());
    // FF FE marks little-endian, FE FF big-endian; the size test comes first so that a shorter
    // block is not indexed.
    return bytes.getSize() >= 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff));
}
} // namespace

JsonFile readJsonFile (const juce::File& file, size_t maxBytes, int maxIntegerDigits)
{
    JsonFile result;
    juce::MemoryBlock bytes;
    const auto read = platform::readRegularFile (file, maxBytes, bytes);
    if (read == platform::FileReadOutcome::missing)
        return result;
    // Counts as refused from here until the parse ends without a problem.
    result.outcome = JsonFile::Outcome::refused;
    result.problem = read != platform::FileReadOutcome::read ? platform::describeFileRead (read, maxBytes) : problemWithText (bytes);
    if (result.problem.isNotEmpty())
        return result;
    const auto text = platform::decodeText (bytes.getData(), bytes.getSize());
    // The limit now applies to the length as UTF-8, which may exceed that of a UTF-16 file: a
    // character of two bytes there can take three here.
    result.value = parseBounded (text, maxBytes, result.problem, maxIntegerDigits);
    if (result.problem.isEmpty())
        result.outcome = JsonFile::Outcome::read;
    return result;
}

juce::String problemWithText (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return "is empty";
    // JUCE would carry the bad bytes into its strings, and from there into the files we write.
    if (! startsWithUtf16Mark (bytes) && ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
        return "is not UTF-8 text";
    return {};
}

juce::String setAsideLine (const juce::File& file, const juce::String& problem, const juce::String& whatWasDone)
{
    return file.getFileName() + " " + problem + ", so " + whatWasDone + ".";
}

void logSetAside (const StateFileLog& log, const juce::File& file, const juce::String& problem, const juce::String& whatWasDone)
{
    if (log)
        log (setAsideLine (file, problem, whatWasDone));
}
} // namespace vexmora::core::json
