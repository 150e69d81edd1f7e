#pragma once

#include "records/bridge-records.h"
#include "core/json-text.h"
#include "core/refusal.h"

#include <juce_core/juce_core.h>

// Reading the device's commands and writing the replies. Plain functions of their arguments,
// without state: any thread (the bridge's workers for commands, any caller for recovery records).
namespace vexmora::records
{
// Largest command text and deepest nesting the reader accepts; the text comes from any local
// process. A full session command (Guide and 8 Dubs with 480
// peaks each) is below 100 KB; a text at the bound can still cost about 100 MB while it is read
// (a "clips" list of a third of a million empty objects).
constexpr int maxJsonTextBytes = 1024 * 1024;
constexpr int maxJsonDepth = core::json::maxParseDepth;
// A command object has about sixty members.
constexpr int maxJsonMembers = core::json::maxParseMembers;

// Parses one JSON value of any kind (also a top-level scalar). Refused, giving void: text above
// the size, depth or member bound, text that is not JSON, text after the value, numbers that JUCE's
// reader cannot hold (integer parts of 19 or more digits, exponents of 10 or more digits), and
// the JSON text null.
juce::var parseJsonBounded (const juce::String& text);

// The var conversions of the protocol, made total: NaN reads 0, infinities and out-of-range
// values clamp to the type's range, numeric texts saturate instead of wrapping, and an object
// never reads as a text (JUCE would give its address).
juce::String varToText (const juce::var& value);
int varToInt (const juce::var& value);
juce::int64 varToInt64 (const juce::var& value);
double varToDouble (const juce::var& value); // non-finite values and texts with runaway exponents read 0.0
bool varToBool (const juce::var& value);

// The most clips one command lists ("clips"): ALIGN takes 8 Dubs at once and refuses more with
// a sentence of its own, so a list this long never comes from the device. And the most waveform
// peaks one clip carries: an overview has 480 columns. A command beyond either is refused before
// any clip is built from it.
constexpr int maxCommandClips = 64;
constexpr int maxClipPeaks = 480;

// The request the text holds, or one of the refusals "Invalid JSON.", "Expected JSON object.",
// "Unsupported protocol version.", "Unsupported compatibility version." or a sentence for a
// command past the bounds above.
vexmora::core::Outcome<CommandRequest> parseCommandRequest (const juce::String& text);
// The same from the text already parsed (parseJsonBounded), so that a caller who needs the raw
// value too parses the text once.
vexmora::core::Outcome<CommandRequest> readCommandRequest (const juce::var& parsed);

// A missing value or one that is not an object gives the default clip.
LiveClip parseLiveClip (const juce::var& value);

// The full clip object ("dub", "extraDubs") and the smaller "guide" object.
juce::var liveClipToJson (const LiveClip& clip);
juce::var liveClipToGuideJson (const LiveClip& clip);

juce::var liveSessionToJson (const LiveSession& session);

// The reply as one line without a line break at its end, numbers through vexmora::json.
juce::String commandResponseToJson (const CommandResponse& reply);
} // namespace vexmora::records
