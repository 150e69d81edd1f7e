#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Free functions without shared state: any thread.
namespace vexmora::core::json
{
// A JSON file from outside the program: read only when it is a regular file of at most
// maxBytes (platform/bounded-file-read.h), then parsed by parseBounded (json-text.h).
struct JsonFile
{
    enum class Outcome
    {
        read,
        missing,
        refused // not a regular file, too large, unreadable, or not JSON within the bounds
    };

    Outcome outcome = Outcome::missing;
    juce::var value;      // void unless read
    juce::String problem; // for refused: what is wrong, to follow the file's name in a sentence
};
JsonFile readJsonFile (const juce::File& file, size_t maxBytes, int maxIntegerDigits = 19);
} // namespace vexmora::core::json
