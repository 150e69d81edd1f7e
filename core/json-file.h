#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

// Free functions without shared state: any thread.
namespace vexmora::core::json
{
// A JSON file from outside the program: read only when it is a regular file of at most
// maxBytes (platform/bounded-file-read.h), holding UTF-8 text (or UTF-16 with its byte-order
// mark), then parsed by parseBounded (json-text.h).
struct JsonFile
{
    enum class Outcome
    {
        read,
        missing,
        refused // not a regular file, too large, unreadable, empty, not UTF-8, or not JSON within the bounds
    };

    Outcome outcome = Outcome::missing;
    juce::var value;      // void unless read
    juce::String problem; // for refused: what is wrong, to follow the file's name in a sentence
};
JsonFile readJsonFile (const juce::File& file, size_t maxBytes, int maxIntegerDigits = 19);

// Why bytes read whole from a state file cannot be its JSON text ("is empty", "is not UTF-8
// text"); empty when they may be. UTF-16 with its byte-order mark passes.
juce::String problemWithText (const juce::MemoryBlock& bytes);

// Where a state file's reader says what it did with a file it could not use; an empty one says
// nothing. Called on the reader's thread.
using StateFileLog = std::function<void (const juce::String& line)>;

// That line: the file's name, what is wrong with it ("is not a regular file", as JsonFile's
// problem reads) and what was done instead: "dub-tracks.json is empty, so no Dub tracks are
// remembered from it."
juce::String setAsideLine (const juce::File& file, const juce::String& problem, const juce::String& whatWasDone);

// Says it, when there is someone to tell.
void logSetAside (const StateFileLog& log, const juce::File& file, const juce::String& problem, const juce::String& whatWasDone);
} // namespace vexmora::core::json
