#include "core/json-file.h"

#include "core/json-text.h"
#include "platform/bounded-file-read.h"

namespace vexmora::core::json
{
JsonFile readJsonFile (const juce::File& file, size_t maxBytes, int maxIntegerDigits)
{
    JsonFile result;
    juce::String text;
    const auto read = platform::readRegularTextFile (file, maxBytes, text);
    if (read == platform::FileReadOutcome::missing)
        return result;
    result.outcome = JsonFile::Outcome::refused;
    if (read != platform::FileReadOutcome::read)
    {
        result.problem = platform::describeFileRead (read, maxBytes);
        return result;
    }
    result.value = parseBounded (text, maxBytes, result.problem, maxIntegerDigits);
    if (result.problem.isEmpty())
        result.outcome = JsonFile::Outcome::read;
    return result;
}
} // namespace vexmora::core::json
