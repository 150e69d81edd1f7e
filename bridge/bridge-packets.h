#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// The byte-level forms of the loopback protocol: command texts found inside datagrams, the OSC
// wrapping of replies and pushes, and the lossy UTF-8 decoding used for everything received.
// Plain functions of their arguments: any thread.

namespace vexmora::bridge
{
// Decodes UTF-8 without trusting it: every malformed or truncated sequence, overlong form,
// surrogate and NUL byte becomes U+FFFD (NUL is dropped), so hostile bytes never reach JUCE's
// own decoder, which asserts on them and may read past the end.
juce::String decodeUtf8Lossy (const char* data, size_t size);

// True for a code point that may appear in a text built from integer OSC arguments:
// 1 to U+10FFFF without the surrogates. Everything else is dropped, the same rule for the
// bridge and the device lease.
bool isAcceptableCodePoint (juce::int64 value);

// The command text of a datagram: plain JSON (from the first "{" to the last "}"), the first
// string argument of an OSC message (",s..."), or the characters of an all-integer OSC
// message (",iii..."). Empty when nothing was found.
juce::String extractJsonFromPacket (const char* data, int size);

// Appends the text as an OSC string: UTF-8 bytes, one NUL, then NULs to a multiple of 4.
void appendOscString (std::vector<char>& bytes, const juce::String& text);

// An OSC message with one string argument (type tags ",s").
std::vector<char> buildOscMessage (const juce::String& address, const juce::String& argument);

// The reply and push datagram for a JSON text: "/r", ",s", "j:" + json.
std::vector<char> buildReplyDatagram (const juce::String& json);

// The largest payload of one UDP datagram over IPv4.
constexpr size_t maxDatagramBytes = 65507;

// A JSON number (or numeric text) read as a whole number without undefined behaviour: false for
// NaN, infinities, fractions and values outside the int64 range. A void value reads as 0.
bool readWholeNumber (const juce::var& value, juce::int64& out);
} // namespace vexmora::bridge
