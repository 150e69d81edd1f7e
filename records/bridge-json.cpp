/*
 * Turns the bridge's JSON requests into records and its reply records back into JSON. A request is
 * parsed under a size limit, checked for its versions and list sizes, and then read key by key
 * through Reader, whose conversions give a default for a missing or unsuitable value instead of
 * failing. So only the overall shape, the versions and oversized lists refuse a request. Replies
 * go the other way through Writer, which leaves out many empty values, and end as one line of
 * text; the command named in the reply decides whether the session, editor and dub option keys
 * appear. The functions share no state beyond their arguments.
 */
#include "records/bridge-json.h"

#include "core/plain-text.h"
#include "records/bridge-commands.h"
#include "core/json-text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vexmora::records
{
namespace
{
// JUCE's reader builds the exponent in a 32-bit int without checks.
constexpr int maxExponentDigits = 9;

//==================================================================================================
template <typename Int>
Int clampToInt (double value)
{
    // NaN compares false with both limits below and would reach the cast, where converting it is
    // undefined, so it is answered first.
    if (std::isnan (value))
        return 0;
    // (double) max rounds up to 2^63 (or is exact for int), so >= catches everything too large.
    if (value >= static_cast<double> (std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    if (value <= static_cast<double> (std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    return static_cast<Int> (value); // toward zero, as JUCE converts
}

// JUCE's integer reading of a text (white space, an optional "-", digits up to the first
// other character), saturating where JUCE wraps.
template <typename Int>
Int textToInt (const juce::String& text)
{
    // Text without leading digits reads 0, and so does "+5", because only a minus sign is skipped.
    // "12abc" reads 12 and "1.9" reads 1.
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    // The largest magnitude allowed. The negative side reaches one further: for int it is
    // 2147483648 with a minus sign and 2147483647 without.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t> (std::numeric_limits<Int>::max()) + 1u
                                         : static_cast<std::uint64_t> (std::numeric_limits<Int>::max());
    std::uint64_t value = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
    {
        const auto digit = static_cast<std::uint64_t> (c - '0');
        // Tests before multiplying, so value never passes limit. For a positive int with 214748364
        // gathered, a next digit 7 gives (2147483647 - 7) / 10 = 214748364 and is taken; an 8
        // gives 214748363, which is smaller than value, so the result stops at the limit.
        if (value > (limit - digit) / 10u)
        {
            value = limit;
            break;
        }
        value = value * 10u + digit;
    }

    if (! negative)
        return static_cast<Int> (value);
    // This magnitude is one more than Int can hold as a positive number, so it can't be cast and
    // then negated like the smaller ones. It stands both for the exact minimum and for anything
    // below it.
    if (value == limit)
        return std::numeric_limits<Int>::min();
    return static_cast<Int> (-static_cast<Int> (value));
}

// Picks the conversion by the type the value holds, and saturates where a plain cast would lose
// the high bits: 3000000000 read as int gives 2147483647. Void values and others with no numeric
// reading end as 0, which is also what an absent key gives.
template <typename Int>
Int varToInteger (const juce::var& value)
{
    if (value.isInt())
        return static_cast<Int> (static_cast<int> (value));
    if (value.isInt64())
    {
        // Compared as 64-bit numbers before narrowing. When Int is itself 64 bits wide, neither
        // limit can be passed and the value goes through unchanged.
        const auto v = static_cast<juce::int64> (value);
        if (v > static_cast<juce::int64> (std::numeric_limits<Int>::max()))
            return std::numeric_limits<Int>::max();
        if (v < static_cast<juce::int64> (std::numeric_limits<Int>::min()))
            return std::numeric_limits<Int>::min();
        return static_cast<Int> (v);
    }
    if (value.isDouble())
        return clampToInt<Int> (static_cast<double> (value));
    if (value.isBool())
        return static_cast<bool> (value) ? 1 : 0;
    if (value.isString())
        return textToInt<Int> (value.toString());
    return 0;
}

// JUCE's reading of a numeric text, except that an exponent of ten or more significant digits
// reads 0.0: JUCE gathers it in an int without checks (a wrapped "1e4294967301" reads 1e5), and
// any such value is zero or infinite anyway.
double textToDouble (const juce::String& text)
{
    // This walk only finds where the exponent starts and measures it; the number itself is still
    // read by JUCE at the end. It must therefore stop at the same characters as JUCE's reader, or
    // it would measure the wrong digits.
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;

    // Digits with at most one point, as JUCE's reader takes them.
    bool point = false;
    for (;; ++p)
    {
        if (*p >= '0' && *p <= '9')
            continue;
        if (*p == '.' && ! point)
        {
            point = true;
            continue;
        }
        break;
    }

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        // Leading zeros add nothing to the exponent, so they aren't counted: "1e0000000005" has
        // one significant digit and is read normally, while "1e1234567890" has ten and returns
        // 0.0.
        while (*p == '0')
            ++p;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (++digits > maxExponentDigits)
                return 0.0;
    }

    return text.getDoubleValue();
}

float toFloat (const juce::var& value)
{
    // varToDouble has already replaced NaN and infinity by 0, so only finite values too large for
    // a float remain. They are clamped because converting them directly is undefined.
    const double d = varToDouble (value);
    if (d > static_cast<double> (FLT_MAX))
        return FLT_MAX;
    if (d < -static_cast<double> (FLT_MAX))
        return -FLT_MAX;
    return static_cast<float> (d);
}

//==================================================================================================
// Reading an object with the protocol's absent-key rule.
struct Reader
{
    // Only a reference: the parsed value that owns the object must outlive the Reader.
    const juce::DynamicObject& object;

    juce::var get (const char* key) const { return object.getProperty (juce::Identifier (key)); }
    bool present (const char* key) const
    {
        // A key whose value is void counts as absent. Fields where absent and zero mean different
        // things ask this first, because the readers below give 0, false or empty text for both.
        const juce::Identifier id (key);
        return object.hasProperty (id) && ! object.getProperty (id).isVoid();
    }

    juce::String text (const char* key) const { return varToText (get (key)); }
    int integer (const char* key) const { return varToInt (get (key)); }
    juce::int64 integer64 (const char* key) const { return varToInt64 (get (key)); }
    double number (const char* key) const { return varToDouble (get (key)); }
    bool flag (const char* key) const { return varToBool (get (key)); }
};

// Numbers that count from 1, with 0 standing for none: -3 and 0 both give 0, and 4 stays 4.
int atLeastOne (int value) { return value < 1 ? 0 : value; }

//==================================================================================================
// Writing an object; keys keep the order they are set in.
struct Writer
{
    // Reference counted, so the var made by result shares this object and keeps it alive after the
    // Writer is gone. A set after result would still show in that var.
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };

    void set (const char* key, const juce::var& value) { object->setProperty (juce::Identifier (key), value); }
    void text (const char* key, const juce::String& value) { set (key, value); }
    void textIfAny (const char* key, const juce::String& value)
    {
        // Empty text leaves the key out altogether. Reader gives empty text for an absent key, so
        // nothing is lost to a reader with the same rule.
        if (value.isNotEmpty())
            set (key, value);
    }
    void flagIfSet (const char* key, bool value)
    {
        if (value)
            set (key, true);
    }
    void integer64 (const char* key, juce::int64 value) { set (key, juce::var (value)); }

    juce::var result() const { return juce::var (object.get()); }
};

juce::var peaksToJson (const juce::Array<float>& peaks)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated (peaks.size());
    for (auto peak : peaks)
    {
        // NaN needs its own test, since it passes through jlimit unchanged and JSON has no number
        // for it. Infinite peaks are caught by the limits and become 0 or 1.
        const float clamped = std::isnan (peak) ? 0.0f : juce::jlimit (0.0f, 1.0f, peak);
        values.add (static_cast<double> (clamped));
    }
    return juce::var (std::move (values));
}

// The session's rate as an int, rounded as juce::roundToInt rounds; never undefined for
// values outside the int range.
int sampleRateAsInt (double rate)
{
    // Written as a negated "less than" so that NaN takes this branch too. The one caller passes
    // only rates above zero, so the upper bound is the only one tested.
    if (! (rate < 2147483647.0))
        return std::numeric_limits<int>::max();
    return juce::roundToInt (rate);
}

// The keys a guide and a dub have in common. Both clip writers call this first, so a key added
// here appears in both and comes before their own keys.
void writeClipHead (Writer& w, const LiveClip& clip)
{
    w.text ("name", clip.name);
    w.text ("track", clip.track);
    w.set ("startBeats", clip.startBeats);
    w.set ("lengthBeats", clip.lengthBeats);
    w.set ("isArrangement", clip.isArrangement);
    w.text ("lifecycleId", clip.lifecycleId);
    w.set ("confirmed", clip.confirmed);
    w.set ("durationSeconds", clip.durationSeconds);
}

// The commands whose reply may carry the session. align and the EDIT commands aren't among them,
// so their replies have no session even when they succeed.
bool isSessionReplyCommand (Command command)
{
    return command == Command::getSession || isSessionEditCommand (command) || command == Command::commit
           || command == Command::commitResult || command == Command::revert || command == Command::revertResult;
}

juce::var replacementToJson (const ReplacementItem& item)
{
    // The dub number, track index and start are written even when zero or negative, so each row
    // has them; the texts appear only when filled.
    Writer w;
    w.set ("dubNumber", item.dubNumber);
    w.textIfAny ("commitPath", item.commitPath);
    w.textIfAny ("backupPath", item.backupPath);
    w.textIfAny ("expectedPath", item.expectedPath);
    w.textIfAny ("expectedLiveClipPath", item.expectedLiveClipPath);
    w.textIfAny ("targetPath", item.targetPath);
    w.set ("trackIndex", item.trackIndex);
    w.set ("startBeats", item.startBeats);
    w.textIfAny ("clipName", item.clipName);
    return w.result();
}
} // namespace

//==================================================================================================
juce::var parseJsonBounded (const juce::String& text)
{
    // Whole requests and a clip's stored warpMapping text both pass through this one limit.
    return core::json::parseBounded (text, static_cast<size_t> (maxJsonTextBytes));
}

juce::String varToText (const juce::var& value)
{
    // JUCE would describe an object by its address, and that text could then pass for a name or an
    // id. An object sent where text belongs reads as empty instead.
    if (value.isObject())
        return {};
    return value.toString();
}

int varToInt (const juce::var& value) { return varToInteger<int> (value); }

juce::int64 varToInt64 (const juce::var& value) { return varToInteger<juce::int64> (value); }

double varToDouble (const juce::var& value)
{
    // Text takes the checked path of textToDouble; other types use JUCE's own conversion. Either
    // can still give infinity, as "1e999" does, and the next line turns that into 0.0 so that
    // later arithmetic starts from a finite number.
    const double d = value.isString() ? textToDouble (value.toString()) : static_cast<double> (value);
    return std::isfinite (d) ? d : 0.0;
}

bool varToBool (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        const auto trimmed = core::text::trimmed (text);
        // Any non-zero whole number counts as true. Saturation matters here: "4294967296" would
        // wrap to 0 in 32 bits and read false, but stops at the maximum and reads true. "0.5"
        // reads 0 and is false, and so is "on".
        return textToInt<int> (text) != 0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
    }
    return static_cast<bool> (value);
}

//==================================================================================================
LiveClip parseLiveClip (const juce::var& value)
{
    // A value that isn't an object gives a clip with its default fields, not an error, so callers
    // must look at the fields to tell whether a clip was sent.
    LiveClip clip;
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return clip;

    const Reader r { *object };
    clip.name = r.text ("name");
    clip.track = r.text ("track");
    clip.filePath = r.text ("filePath");
    clip.liveFilePath = r.text ("liveFilePath");
    clip.liveClipPath = r.text ("liveClipPath");
    clip.startBeats = r.number ("startBeats");
    clip.lengthBeats = r.number ("lengthBeats");
    clip.sampleRate = r.number ("sampleRate");
    clip.bitDepth = r.integer ("bitDepth");
    clip.isArrangement = r.flag ("isArrangement");
    clip.confirmed = r.flag ("confirmed");
    clip.wasWarped = r.flag ("wasWarped");
    clip.durationSeconds = r.number ("durationSeconds");

    // Anything but an array leaves the peaks empty. The number of peaks isn't limited here;
    // readCommandRequest measures it before calling.
    if (auto* peaks = r.get ("waveformPeaks").getArray())
    {
        clip.waveformPeaks.ensureStorageAllocated (peaks->size());
        for (const auto& peak : *peaks)
            clip.waveformPeaks.add (toFloat (peak));
    }

    clip.lifecycleId = r.text ("lifecycleId");
    clip.clipId = r.text ("clipId");
    clip.trackIndex = r.integer ("trackIndex");
    clip.slotIndex = r.integer ("slotIndex");
    clip.stateCaptured = r.flag ("stateCaptured");
    clip.startMarker = r.number ("startMarker");
    clip.endMarker = r.number ("endMarker");
    clip.gain = r.number ("gain");
    clip.color = r.integer ("color");
    clip.warping = r.flag ("warping");
    clip.looping = r.flag ("looping");
    clip.muted = r.flag ("muted");
    clip.pitchCoarse = r.integer ("pitchCoarse");
    clip.pitchFine = r.integer ("pitchFine");
    clip.sampleStart = r.number ("sampleStart");
    clip.sampleEnd = r.number ("sampleEnd");
    clip.sampleRangeResolved = r.flag ("sampleRangeResolved");
    clip.arrangementPadded = r.flag ("arrangementPadded");
    clip.padLeadSamples = r.number ("padLeadSamples");
    clip.padSourceSamples = r.number ("padSourceSamples");
    clip.padWindowSamples = r.number ("padWindowSamples");
    clip.stretched = r.flag ("stretched");
    clip.spanSeconds = r.number ("spanSeconds");

    // The mapping is kept as text whichever way it was sent: a string as it stands, a structure as
    // one line of JSON. An absent one leaves the field alone. liveClipToJson parses the text again
    // when it writes the clip.
    const auto mapping = r.get ("warpMapping");
    if (mapping.isString())
        clip.warpMapping = mapping.toString();
    else if (! mapping.isVoid())
        clip.warpMapping = core::json::toOneLine (mapping);

    return clip;
}

vexmora::core::Outcome<CommandRequest> parseCommandRequest (const juce::String& text)
{
    return readCommandRequest (parseJsonBounded (text));
}

vexmora::core::Outcome<CommandRequest> readCommandRequest (const juce::var& parsed)
{
    using core::Refusal;
    // Tested before the object check so that unreadable text and readable JSON of another kind,
    // such as a list, get different messages.
    if (parsed.isVoid())
        return Refusal ("Invalid JSON.");
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return Refusal ("Expected JSON object.");

    const Reader r { *object };
    CommandRequest request;
    // A missing version reads 0 and is refused. The lenient conversion applies here as well, so
    // the text "1" is accepted.
    if (r.integer ("v") != 1)
        return Refusal ("Unsupported protocol version.");

    request.id = r.text ("id");
    request.cmd = r.text ("cmd");
    // A name that isn't in the table doesn't refuse the request. It becomes unknown, and cmd keeps
    // the text as sent.
    request.command = commandFromName (request.cmd);

    // Absent means version 1, but a version that was sent must be 1. Without the presence test, a
    // missing key would read 0 and be refused like a wrong one.
    if (r.present ("compatibilityVersion"))
    {
        request.compatibilityVersion = r.integer ("compatibilityVersion");
        if (request.compatibilityVersion != 1)
            return Refusal ("Unsupported compatibility version.");
    }
    else
        request.compatibilityVersion = 1;

    request.runtimeId = r.text ("runtimeId");
    request.launcherId = r.text ("launcherId");
    request.runtimeLifecycleId = r.text ("runtimeLifecycleId");
    // The flag keeps an expected revision of 0 apart from no expectation at all; the number alone
    // would be ambiguous.
    request.hasExpectedRuntimeRevision = r.present ("expectedRuntimeRevision");
    if (request.hasExpectedRuntimeRevision)
        request.expectedRuntimeRevision = r.integer64 ("expectedRuntimeRevision");
    request.sessionId = r.text ("sessionId");
    request.lifecycleId = r.text ("lifecycleId");
    request.projectId = r.text ("projectId");
    request.projectPath = r.text ("projectPath");
    request.integrationId = r.text ("integrationId");
    request.makeDefault = r.flag ("makeDefault");
    request.product = r.text ("product");
    request.sampleRate = r.number ("sampleRate");
    request.bitDepth = r.integer ("bitDepth");

    // The lists are measured before a clip is built from them: a command of a megabyte can list
    // half a million clips, each of which would cost far more as a record than as text.
    const auto clip = r.get ("clip");
    // JUCE's copies of an array value share one array, so this pointer stays good after the
    // temporary is gone, as long as parsed holds the array. It is null when "clips" is absent or
    // isn't an array, and the list is then ignored.
    const auto* clips = r.get ("clips").getArray();
    if (clips != nullptr && clips->size() > maxCommandClips)
        return Refusal ("Tick at most " + juce::String (maxCommandClips) + " clips, then try again.");
    // An element that isn't an object has no peaks to count and passes; parseLiveClip later makes
    // a default clip of it. A list of exactly maxClipPeaks is still accepted.
    const auto tooManyPeaks = [] (const juce::var& value) {
        const auto* peaks = value.getDynamicObject() != nullptr ? value["waveformPeaks"].getArray() : nullptr;
        return peaks != nullptr && peaks->size() > maxClipPeaks;
    };
    if (tooManyPeaks (clip) || (clips != nullptr && std::any_of (clips->begin(), clips->end(), tooManyPeaks)))
        return Refusal ("A clip came with more than " + juce::String (maxClipPeaks)
                        + " waveform peaks. Install the current Vexmora.amxd, then try again.");

    request.clip = parseLiveClip (clip);
    request.dubNumber = atLeastOne (r.integer ("dubNumber"));

    if (clips != nullptr)
    {
        // Each element gives one record, unusable ones included, so positions in request.clips
        // match positions in the sent list.
        request.clips.reserve (static_cast<size_t> (clips->size()));
        for (const auto& element : *clips)
            request.clips.push_back (parseLiveClip (element));
    }

    request.operationId = r.text ("operationId");
    request.warpedSourcePath = r.text ("warpedSourcePath");
    request.warpedCopyPath = r.text ("warpedCopyPath");
    request.warpedSelectionFingerprint = r.text ("warpedSelectionFingerprint");
    request.warpedHostFingerprint = r.text ("warpedHostFingerprint");
    request.warpedUndoProof = r.text ("warpedUndoProof");
    request.warpedRestoreProof = r.text ("warpedRestoreProof");
    request.warpedPhase = r.text ("warpedPhase");
    // As with the runtime revision, a generation of 0 that was sent differs from none, and the
    // flag records which it was.
    request.hasWarpedGeneration = r.present ("warpedGeneration");
    if (request.hasWarpedGeneration)
        request.warpedGeneration = r.integer64 ("warpedGeneration");
    request.warpedSigNum = r.integer ("warpedSigNum");
    request.warpedSigDen = r.integer ("warpedSigDen");
    request.resultProvided = r.flag ("resultProvided");
    request.operationOk = r.flag ("operationOk");
    request.recovered = r.flag ("recovered");
    request.recoveryDegraded = r.flag ("recoveryDegraded");
    request.unchanged = r.flag ("unchanged");
    request.oldClipDeleted = r.flag ("oldClipDeleted");
    request.stoppedBeforeChange = r.flag ("stoppedBeforeChange");
    request.changedDub = atLeastOne (r.integer ("changedDub"));
    // Only the exact word "length" is kept, as a flag; any other reason reads the same as none.
    request.stoppedByLength = r.text ("stoppedReason") == "length";
    request.failure = r.text ("failure");
    request.editorId = r.text ("editorId");
    request.gainDisplay = r.text ("gainDisplay");
    // An absent "on" and a false one both read false below, so this flag is what tells them apart.
    request.hasOn = r.present ("on");
    request.on = r.flag ("on") || r.integer ("on") != 0;
    request.tempo = r.number ("tempo");
    request.clipStartProjectSample = r.integer64 ("clipStartProjectSample");
    request.clipLengthSamples = r.integer64 ("clipLengthSamples");
    request.channelCount = r.integer ("channelCount");
    request.editBridgeCount = r.integer ("editBridgeCount");
    request.hasEditBridgeCount = r.present ("editBridgeCount");

    // A command that only sends "clips" still has a `clip`.
    if (! request.clips.empty() && request.clip.filePath.isEmpty())
        request.clip = request.clips.front();

    return request;
}

//==================================================================================================
juce::var liveClipToJson (const LiveClip& clip)
{
    // Not the mirror of parseLiveClip: the file paths, the clip's own sample rate and bit depth,
    // and the sample range and padding fields are left out. A clip sent through both functions
    // comes back without them.
    Writer w;
    writeClipHead (w, clip);
    w.text ("clipId", clip.clipId);
    w.set ("trackIndex", clip.trackIndex);
    w.set ("slotIndex", clip.slotIndex);
    w.set ("stateCaptured", clip.stateCaptured);
    w.set ("startMarker", clip.startMarker);
    w.set ("endMarker", clip.endMarker);
    w.set ("gain", clip.gain);
    w.set ("color", clip.color);
    w.set ("warping", clip.warping);
    w.set ("looping", clip.looping);
    w.set ("muted", clip.muted);
    w.set ("pitchCoarse", clip.pitchCoarse);
    w.set ("pitchFine", clip.pitchFine);
    // Written only for stretched clips. For the others, a reader that follows the absent-key rule
    // gets false, 0 and empty text.
    if (clip.stretched)
    {
        w.set ("stretched", true);
        w.set ("spanSeconds", clip.spanSeconds);
        // The stored text is parsed again so that the reply carries the mapping as a JSON
        // structure and not as a quoted string.
        w.set ("warpMapping", parseJsonBounded (clip.warpMapping));
    }
    w.set ("waveformPeaks", peaksToJson (clip.waveformPeaks));
    return w.result();
}

juce::var liveClipToGuideJson (const LiveClip& clip)
{
    // A guide gets only the shared keys and its peaks; track position, gain, pitch and the other
    // state written for a dub are left out.
    Writer w;
    writeClipHead (w, clip);
    w.set ("waveformPeaks", peaksToJson (clip.waveformPeaks));
    return w.result();
}

juce::var liveSessionToJson (const LiveSession& session)
{
    Writer w;
    w.text ("sessionId", session.sessionId);
    w.set ("hasGuide", session.hasGuide);
    w.set ("hasDub", session.hasDub);
    // A rate or bit depth of zero or less counts as not known, and its key is left out.
    if (session.sampleRate > 0.0)
        w.set ("sampleRate", sampleRateAsInt (session.sampleRate));
    if (session.bitDepth > 0)
        w.set ("bitDepth", session.bitDepth);
    if (session.hasGuide)
        w.set ("guide", liveClipToGuideJson (session.guide));
    // The extra dubs are written only next to a first one. A session with three dubs has one "dub"
    // object and two entries in "extraDubs"; with a single dub the list is missing, not empty.
    if (session.hasDub)
    {
        w.set ("dub", liveClipToJson (session.dub));
        if (! session.extraDubs.empty())
        {
            juce::Array<juce::var> extras;
            for (const auto& extra : session.extraDubs)
                extras.add (liveClipToJson (extra));
            w.set ("extraDubs", juce::var (std::move (extras)));
        }
    }
    return w.result();
}

juce::String commandResponseToJson (const CommandResponse& reply)
{
    Writer w;
    // The same two version numbers that readCommandRequest accepts.
    w.set ("v", 1);
    w.set ("compatibilityVersion", 1);
    w.text ("id", reply.id);
    w.set ("ok", reply.ok);
    w.text ("cmd", reply.cmd);
    // The reply echoes the request's text; which keys it carries depends on the command it names.
    const auto command = commandFromName (reply.cmd);
    w.textIfAny ("error", reply.error);
    w.textIfAny ("message", reply.message);
    w.textIfAny ("backupPath", reply.backupPath);
    w.textIfAny ("commitPath", reply.commitPath);
    w.textIfAny ("clipName", reply.clipName);
    w.textIfAny ("state", reply.state);
    w.textIfAny ("operationId", reply.operationId);
    w.textIfAny ("warpedPhase", reply.warpedPhase);
    w.textIfAny ("warpedCopyPath", reply.warpedCopyPath);
    w.textIfAny ("warpedHostFingerprint", reply.warpedHostFingerprint);
    w.textIfAny ("warpedUndoProof", reply.warpedUndoProof);
    // Zero stands for no generation here, as the reply has no separate flag for it.
    if (reply.warpedGeneration > 0)
        w.integer64 ("warpedGeneration", reply.warpedGeneration);
    // These flags are written only when true, so a missing key means false.
    w.flagIfSet ("warpedMutationDispatched", reply.warpedMutationDispatched);
    w.flagIfSet ("warpedNothingPosted", reply.warpedNothingPosted);
    w.flagIfSet ("warpedUndoAuthorized", reply.warpedUndoAuthorized);
    w.flagIfSet ("warpedCopyDeferred", reply.warpedCopyDeferred);
    w.flagIfSet ("warpedUncertain", reply.warpedUncertain);
    w.textIfAny ("expectedPath", reply.expectedPath);
    w.textIfAny ("expectedLiveClipPath", reply.expectedLiveClipPath);
    w.textIfAny ("targetPath", reply.targetPath);
    w.textIfAny ("failure", reply.failure);
    // Track indexes start at 0, so it takes a negative one to mean that no place is given. The
    // start position belongs to the track and goes with it.
    if (reply.trackIndex >= 0)
    {
        w.set ("trackIndex", reply.trackIndex);
        w.set ("startBeats", reply.startBeats);
    }
    // Dub numbers start at 1, so here 0 means none, unlike the track index above.
    if (reply.dubNumber > 0)
        w.set ("dubNumber", reply.dubNumber);
    // For this command all three keys are present, with an empty list when no tracks are
    // remembered.
    if (command == Command::dubOptions)
    {
        w.set ("multiDubAvailable", reply.multiDubAvailable);
        w.set ("maxDubs", reply.maxDubs);
        juce::Array<juce::var> tracks;
        for (const auto& track : reply.rememberedTracks)
            tracks.add (track);
        w.set ("rememberedTracks", juce::var (std::move (tracks)));
    }
    if (! reply.replacements.empty())
    {
        juce::Array<juce::var> rows;
        for (const auto& item : reply.replacements)
            rows.add (replacementToJson (item));
        w.set ("replacements", juce::var (std::move (rows)));
    }
    w.textIfAny ("sessionId", reply.sessionId);
    w.textIfAny ("lifecycleId", reply.lifecycleId);
    w.textIfAny ("helperVersion", reply.helperVersion);
    // The flag decides, not the text: an empty updateAvailable can be sent on purpose, which
    // textIfAny would drop.
    if (reply.hasUpdateAvailable)
        w.text ("updateAvailable", reply.updateAvailable);
    w.textIfAny ("helperLifecycleId", reply.helperLifecycleId);
    w.textIfAny ("runtimeId", reply.runtimeId);
    w.textIfAny ("runtimeLifecycleId", reply.runtimeLifecycleId);
    w.textIfAny ("launcherId", reply.launcherId);
    // Some of the keys from here on are written whatever their value, so a zero or false among
    // them is stated and not left to be inferred.
    w.set ("runtimeProtocolVersion", reply.runtimeProtocolVersion);
    w.set ("runtimeCompatibilityVersion", reply.runtimeCompatibilityVersion);
    w.integer64 ("runtimeRevision", reply.runtimeRevision);
    w.textIfAny ("runtimeConnection", reply.runtimeConnection);
    w.textIfAny ("alignModuleState", reply.alignModuleState);
    w.textIfAny ("editModuleState", reply.editModuleState);
    w.textIfAny ("recordModuleState", reply.recordModuleState);
    w.set ("editSessionActive", reply.editSessionActive);
    w.set ("editBridgeConnected", reply.editBridgeConnected);
    w.set ("editBridgeMissing", reply.editBridgeMissing);
    // Both editor commands get the list as an array even when none was filled in, so the receiver
    // can walk it without checking its type.
    if (command == Command::editEditors || command == Command::editSelectEditor)
    {
        w.set ("editors", reply.editors.isArray() ? static_cast<const juce::var&> (reply.editors) : juce::var (juce::Array<juce::var>()));
        w.text ("selectedEditor", reply.selectedEditor);
        w.set ("editorChangeAllowed", reply.editorChangeAllowed);
    }
    // Three conditions: the session has an id, the command is one that reports it, and the command
    // succeeded or is a session edit. A failed setDub therefore still returns the session as it
    // stands, while a failed commit returns only its error keys and the common ones.
    if (reply.session.sessionId.isNotEmpty() && isSessionReplyCommand (command) && (reply.ok || isSessionEditCommand (command)))
        w.set ("session", liveSessionToJson (reply.session));

    return core::json::toOneLine (w.result());
}
} // namespace vexmora::records
