// The bounded JSON reader every state file, setting and command goes through. What it accepts it
// must read back the same after writing it out.

#include "fuzz-target.h"
#include "core/json-text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Texts reach the reader as JUCE strings from UTF-8; invalid bytes are not its input.
    if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    juce::String problem;
    const auto value = vexmora::core::json::parseBounded (text, 1 << 20, problem);
    if (value.isVoid())
    {
        if (problem.isEmpty())
            std::abort(); // a refusal always says why
        return 0;
    }
    const auto written = vexmora::core::json::toOneLine (value);
    // A number beyond a double is read as an infinity and written as null, which is no value as
    // a whole text.
    if (written == "null")
        return 0;
    juce::String again;
    const auto reread = vexmora::core::json::parseBounded (written, 1 << 21, again);
    if (reread.isVoid() || vexmora::core::json::toOneLine (reread) != written)
        std::abort();
    return 0;
}
