#pragma once

#include "platform/bounded-file-read.h"
#include "platform/durable-file.h"

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

// The one JSON writer of the program. JUCE's own writer ignores the decimal-places argument
// for doubles, so every reply, push and state file goes through these functions instead.
// Free functions without shared state: any thread.
namespace vexmora::core::json
{
// A JSON number with at most 15 decimals: trailing zeros dropped, integral values without
// ".0", negative zero as "0", and "null" for NaN and infinities (as JUCE writes them); from
// 1e18 on, in the shortest exponent form that reads back the same ("1e+99").
juce::String formatNumber (double value);

// A JSON string literal with JUCE's escaping ("\uXXXX" for anything outside printable ASCII).
juce::String quote (const juce::String& text);

// JUCE's one-line layout ({"a": 1, "b": [1, 2]}), keys in insertion order, numbers by formatNumber.
juce::String toOneLine (const juce::var& value);

// Replaces the file whole with the text as UTF-8 (see platform/durable-file.h): on any failure
// the old file stays as it was and no temporary file is left.
using vexmora::platform::replaceFileAtomically;
bool replaceFileAtomically (const juce::File& target, const juce::String& text, juce::String* error = nullptr);

// Bounds of every JSON text read from outside the program. The reader keeps its own stack (no
// recursion), so the depth limit is about sane files, not about the thread's stack; the member
// limit keeps JUCE's linear key look-up of an object cheap; the name limit keeps JUCE's one
// sorted pool of member names (shared by the process, each new name inserted in place) from
// growing with the text: our files and commands use a few dozen names.
constexpr int maxParseDepth = 64;
constexpr int maxParseMembers = 1024;
constexpr int maxParseNames = 4096;

// Parses one JSON value of any kind (also a top-level scalar) into JUCE's types, as JUCE's own
// reader types them (int, int64 from 2^31 on, double for a fraction or exponent). Refused,
// giving void: text above maxBytes (UTF-8), nested deeper than maxParseDepth, an object of more
// than maxParseMembers members, more than maxParseNames different member names in the whole
// text, text that is not JSON, text after the value, integer parts of
// more than maxIntegerDigits digits (at most 19, and never above the int64 maximum), exponents
// of 10 or more digits, a "\u" escape of a lone or reversed surrogate or of U+0000, and the
// JSON text null. An escaped surrogate pair is the one character it encodes. Kept from JUCE's
// reader: single-quoted strings, a comma before a closing bracket, unknown escapes standing
// for their character.
juce::var parseBounded (const juce::String& text, size_t maxBytes, int maxIntegerDigits = 19);

// The same, with the reason of a refusal for a log line ("is nested deeper than 64 levels").
juce::var parseBounded (const juce::String& text, size_t maxBytes, juce::String& problem, int maxIntegerDigits = 19);

// One "\u" escape of a JSON string, with cursor just past the "u": four hexadecimal digits,
// and when they are a high surrogate followed by the escape of a low one, both (a character
// beyond U+FFFF, as JSON writers escape it). On notHex or loneSurrogate the cursor is past the
// four bytes that were read (or at the end of the text when fewer remain).
enum class UnicodeEscape
{
    character,
    notHex,       // fewer than four bytes left, or one of them not hexadecimal
    loneSurrogate // a low surrogate first, or a high one without its low half
};
UnicodeEscape readUnicodeEscape (std::string_view text, size_t& cursor, juce::uint32& character);

// The character as UTF-8 (surrogates and values above U+10FFFF are the caller's to refuse).
void appendUtf8 (std::string& out, juce::uint32 character);

// The storage's state-file convention: one-line JSON followed by CR LF, replaced whole.
bool writeStateFile (const juce::File& target, const juce::var& object, juce::String* error = nullptr);
} // namespace vexmora::core::json
