#pragma once

#include "platform/durable-file.h"

#include <juce_core/juce_core.h>

// The one JSON writer of the program. JUCE's own writer ignores the decimal-places argument
// for doubles, so every reply, push and state file goes through these functions instead.
// Free functions without shared state: any thread.
namespace vexmora::json
{
// A JSON number with at most 15 decimals: trailing zeros dropped, integral values without
// ".0", negative zero as "0", and "null" for NaN and infinities (as JUCE writes them).
juce::String formatNumber (double value);

// A JSON string literal with JUCE's escaping ("\uXXXX" for anything outside printable ASCII).
juce::String quote (const juce::String& text);

// JUCE's one-line layout ({"a": 1, "b": [1, 2]}), keys in insertion order, numbers by formatNumber.
juce::String toOneLine (const juce::var& value);

// Replaces the file whole with the text as UTF-8 (see platform/durable-file.h): on any failure
// the old file stays as it was and no temporary file is left.
using vexmora::platform::replaceFileAtomically;
bool replaceFileAtomically (const juce::File& target, const juce::String& text, juce::String* error = nullptr);

// Bounds of every JSON text read from outside the program. JUCE's reader is recursive, looks
// every new key up among an object's earlier ones (a hundred thousand keys cost seconds) and
// overflows on long integer and exponent runs.
constexpr int maxParseDepth = 64;
constexpr int maxParseMembers = 1024;

// Parses one JSON value of any kind (also a top-level scalar). Refused, giving void: text above
// maxBytes (UTF-8), nested deeper than maxParseDepth, an object of more than maxParseMembers
// members, text that is not JSON, text after the value, numbers JUCE's reader cannot hold
// (integer parts of more than maxIntegerDigits digits, at most 19 and never above the int64
// maximum, which JUCE's reader holds exactly; exponents of 10 or more digits), and the JSON
// text null.
juce::var parseBounded (const juce::String& text, size_t maxBytes, int maxIntegerDigits = 19);

// The storage's state-file convention: one-line JSON followed by CR LF, replaced whole.
bool writeStateFile (const juce::File& target, const juce::var& object, juce::String* error = nullptr);
} // namespace vexmora::json
