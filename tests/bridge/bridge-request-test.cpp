/*
 * Feeds request texts to parseCommandRequest and checks either the refusal sentence or the members
 * of the request that comes back. One large table covers envelope checks, defaults, type
 * conversions, number limits and nesting; two more tests cover the size of the text and the length
 * of clip and peak lists. Wrong types and out-of-range values inside a request are mostly turned
 * into a default or a limit, while broken JSON, a wrong version and exceeded bounds refuse the
 * request as a whole. Texts at a bound are built from the parser's own constants, so most cases
 * move along when a bound changes.
 */
#include "records/bridge-json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using vexmora::records::CommandRequest;

namespace
{
// text is a juce::String and not a raw pointer because some rows build it at run time, and the row
// then owns it.
struct RequestCase
{
    const char* name;
    juce::String text;
    const char* error; // nullptr: accepted
    // May be empty when being accepted is all that matters; it is not called for a refused text.
    std::function<void (const CommandRequest&)> check;
};

// {"v":1,"x":{"k1":1,...}}: an inner object of `count` members (the outer object has two).
juce::String wideObject (int count)
{
    // wideObject (2) gives {"v":1,"x":{"k1":1,"k2":2}}. The bound holds for each object on its
    // own: with the inner object exactly at it, the text is accepted although the outer object
    // adds two more members.
    juce::StringArray members;
    for (int i = 1; i <= count; ++i)
        members.add ("\"k" + juce::String (i) + "\":" + juce::String (i));
    return "{\"v\":1,\"x\":{" + members.joinIntoString (",") + "}}";
}

// The outer object is the first level, so nested (3) gives {"v":1,"x":[[]]}. depth must be at
// least 2, since with 1 nothing would follow the colon and the text would not be JSON.
juce::String nested (int depth)
{
    // {"v":1,"x": followed by depth - 1 arrays: depth levels in all
    return "{\"v\":1,\"x\":" + juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth - 1) + "}";
}

TEST (BridgeRequest, ReadsEveryCaseWithItsOutcome)
{
    // The clamping case compares with these limits inside its lambda. EXPECT_EQ takes its
    // arguments by reference, so that lambda has to capture them.
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();

    // A text that is valid JSON but no object, such as 5, gets another sentence than a broken one;
    // null counts as broken. A missing version is refused like a wrong one, whereas a
    // compatibility version that is null reads as 1. Versions are converted before they are
    // compared, so "1" and 1.9 both pass as 1. An id sent as an object becomes an empty text.
    const RequestCase cases[] = {
        { "ping", R"({"v":1,"cmd":"ping"})", nullptr,
          [] (const CommandRequest& r) {
              EXPECT_EQ (r.cmd, "ping");
              EXPECT_EQ (r.compatibilityVersion, 1);
              // Parsing sets 0 for the absent member although a new record has -1. The clip below
              // keeps its record defaults because the request has no clip object.
              EXPECT_EQ (r.editBridgeCount, 0);
              EXPECT_EQ (r.dubNumber, 0);
              EXPECT_EQ (r.clip.trackIndex, -1);
              EXPECT_EQ (r.clip.slotIndex, -1);
              EXPECT_EQ (r.clip.color, -1);
              EXPECT_DOUBLE_EQ (r.clip.gain, 0.4);
              EXPECT_FALSE (r.hasExpectedRuntimeRevision);
              EXPECT_FALSE (r.hasWarpedGeneration);
          } },
        { "version 2", R"({"v":2})", "Unsupported protocol version.", {} },
        { "no version", R"({"cmd":"ping"})", "Unsupported protocol version.", {} },
        { "array", "[1,2]", "Expected JSON object.", {} },
        { "top-level number", "5", "Expected JSON object.", {} },
        { "top-level text", "\"ping\"", "Expected JSON object.", {} },
        { "top-level true", "true", "Expected JSON object.", {} },
        { "null", "null", "Invalid JSON.", {} },
        { "hello", "hello", "Invalid JSON.", {} },
        { "empty", "", "Invalid JSON.", {} },
        { "unterminated", R"({"v":1,"cmd":"ping")", "Invalid JSON.", {} },
        { "text after the object", R"({"v":1,"cmd":"ping"} tail)", "Invalid JSON.", {} },
        { "white space after the object", "  {\"v\":1}\r\n ", nullptr, {} },
        { "compatibility 2", R"({"v":1,"id":"r7","cmd":"align","compatibilityVersion":2})", "Unsupported compatibility version.", {} },
        { "compatibility null", R"({"v":1,"compatibilityVersion":null})", nullptr,
          [] (const CommandRequest& r) { EXPECT_EQ (r.compatibilityVersion, 1); } },
        { "empty clip object", R"({"v":1,"clip":{}})", nullptr,
          [] (const CommandRequest& r) {
              // Once a clip object is there, its missing members read as 0 and not as the record
              // defaults. An empty object therefore points to track 0 with gain 0, while no object
              // at all leaves -1 and 0.4.
              EXPECT_EQ (r.clip.trackIndex, 0);
              EXPECT_EQ (r.clip.slotIndex, 0);
              EXPECT_EQ (r.clip.color, 0);
              EXPECT_DOUBLE_EQ (r.clip.gain, 0.0);
          } },
        { "clip not an object", R"({"v":1,"clip":5})", nullptr,
          [] (const CommandRequest& r) {
              // A clip of another type is treated as absent, so the record defaults stay.
              EXPECT_EQ (r.clip.trackIndex, -1);
              EXPECT_EQ (r.clip.color, -1);
              EXPECT_DOUBLE_EQ (r.clip.gain, 0.4);
          } },
        { "clips with a number", R"({"v":1,"cmd":"addDubs","clips":[{"name":"Lead","filePath":"/a.wav","trackIndex":4},7]})", nullptr,
          [] (const CommandRequest& r) {
              // The entry 7 is not dropped but becomes a default clip, which keeps the positions
              // of the others. A failed ASSERT here leaves only the lambda, and that is enough to
              // protect the indexing below.
              ASSERT_EQ (r.clips.size(), 2u);
              EXPECT_EQ (r.clips[0].name, "Lead");
              EXPECT_EQ (r.clips[1].trackIndex, -1);
              EXPECT_TRUE (r.clips[1].name.isEmpty());
              // Without a clip of its own the request takes over the first listed one. The next
              // row shows the limit: a clip that has a file path is not replaced.
              EXPECT_EQ (r.clip.name, "Lead");
              EXPECT_EQ (r.clip.trackIndex, 4);
          } },
        { "clip with a file keeps its own", R"({"v":1,"clip":{"name":"Own","filePath":"/o.wav"},"clips":[{"name":"First","filePath":"/f.wav"}]})", nullptr,
          [] (const CommandRequest& r) { EXPECT_EQ (r.clip.name, "Own"); } },
        { "numbers below one", R"({"v":1,"dubNumber":-3,"changedDub":0})", nullptr,
          [] (const CommandRequest& r) {
              // Values below 1 become 0, the same value an absent dubNumber gives.
              EXPECT_EQ (r.dubNumber, 0);
              EXPECT_EQ (r.changedDub, 0);
          } },
        { "dub number as text", R"({"v":1,"dubNumber":"2","changedDub":"3"})", nullptr,
          [] (const CommandRequest& r) {
              EXPECT_EQ (r.dubNumber, 2);
              EXPECT_EQ (r.changedDub, 3);
          } },
        { "stopped reason case", R"({"v":1,"stoppedReason":"Length"})", nullptr,
          [] (const CommandRequest& r) { EXPECT_FALSE (r.stoppedByLength); } },
        { "stopped reason length", R"({"v":1,"stoppedReason":"length"})", nullptr,
          [] (const CommandRequest& r) { EXPECT_TRUE (r.stoppedByLength); } },
        { "on 0", R"({"v":1,"on":0})", nullptr,
          [] (const CommandRequest& r) {
              // hasOn records that the member was sent, on its value; without the flag, 0 and an
              // absent member would look alike.
              EXPECT_TRUE (r.hasOn);
              EXPECT_FALSE (r.on);
          } },
        { "on 2", R"({"v":1,"on":2})", nullptr,
          [] (const CommandRequest& r) {
              // Any number but 0 would be expected to read as true; 2 stands for those other than
              // 1.
              EXPECT_TRUE (r.hasOn);
              EXPECT_TRUE (r.on);
          } },
        { "on absent", R"({"v":1})", nullptr,
          [] (const CommandRequest& r) {
              EXPECT_FALSE (r.hasOn);
              EXPECT_FALSE (r.on);
          } },
        { "expected revision null", R"({"v":1,"expectedRuntimeRevision":null,"warpedGeneration":null})", nullptr,
          [] (const CommandRequest& r) {
              // null counts as not sent, in contrast to the 0 in the next row, which sets its
              // flag.
              EXPECT_FALSE (r.hasExpectedRuntimeRevision);
              EXPECT_FALSE (r.hasWarpedGeneration);
          } },
        { "expected revision present", R"({"v":1,"expectedRuntimeRevision":12345678901,"warpedGeneration":0})", nullptr,
          [] (const CommandRequest& r) {
              EXPECT_TRUE (r.hasExpectedRuntimeRevision);
              // Too large for 32 bits, so the revision must be read as a 64-bit integer.
              EXPECT_EQ (r.expectedRuntimeRevision, 12345678901LL);
              EXPECT_TRUE (r.hasWarpedGeneration);
              EXPECT_EQ (r.warpedGeneration, 0);
          } },
        { "members of every kind", R"({"v":1,"id":"a1","cmd":"editEngage","runtimeId":"vexmora.runtime","launcherId":"vexmora.m4l.launcher",
             "runtimeLifecycleId":"helper-1","sessionId":"s1","lifecycleId":"dev-1","projectId":"p","projectPath":"/set.als",
             "integrationId":"i","makeDefault":true,"product":"edit","sampleRate":48000.5,"bitDepth":24,"operationId":"op",
             "warpedPhase":"copy","warpedSigNum":3,"warpedSigDen":4,"resultProvided":1,"operationOk":"true","failure":7,
             "tempo":121.5,"clipStartProjectSample":123456789012345678,"clipLengthSamples":96000,"channelCount":2,"editBridgeCount":1})",
          nullptr,
          [] (const CommandRequest& r) {
              // The two lifecycle ids have similar keys but must land in separate members.
              EXPECT_EQ (r.runtimeLifecycleId, "helper-1");
              EXPECT_EQ (r.lifecycleId, "dev-1");
              EXPECT_TRUE (r.makeDefault);
              EXPECT_DOUBLE_EQ (r.sampleRate, 48000.5);
              EXPECT_EQ (r.bitDepth, 24);
              EXPECT_EQ (r.warpedSigDen, 4);
              // Conversions between types: 1 and the text "true" both read as true, and the number
              // 7 becomes the text "7".
              EXPECT_TRUE (r.resultProvided);
              EXPECT_TRUE (r.operationOk);
              EXPECT_EQ (r.failure, "7");
              // Above 2^53, where a double no longer holds each integer: read through a double,
              // this value would end in 680 instead of 678.
              EXPECT_EQ (r.clipStartProjectSample, 123456789012345678LL);
              EXPECT_EQ (r.channelCount, 2);
              EXPECT_EQ (r.editBridgeCount, 1);
          } },
        // Numbers that would make an int conversion undefined are clamped; non-finite doubles read 0.
        { "out-of-range numbers clamp", R"({"v":1,"bitDepth":1e400,"dubNumber":3e9,"warpedSigNum":-3e9,"channelCount":"99999999999",
             "warpedSigDen":"-2147483648","clipLengthSamples":1e19,"sampleRate":1e400,"tempo":-1e999,"clip":{"trackIndex":2147483648}})",
          nullptr,
          [=] (const CommandRequest& r) {
              // An int member takes the nearest limit, so 1e400 gives the maximum, while the
              // double member sampleRate with the same number reads 0.
              EXPECT_EQ (r.bitDepth, intMax);
              EXPECT_EQ (r.dubNumber, intMax);
              EXPECT_EQ (r.warpedSigNum, intMin);
              EXPECT_EQ (r.channelCount, intMax);
              // Exactly the minimum, so this value fits and is read without being changed; 3e9 and
              // 2147483648 lie above the int range and are pulled back to 2147483647.
              EXPECT_EQ (r.warpedSigDen, intMin);
              // 1e19 is written with an exponent and is clamped. Written out in digits, an integer
              // above the int64 maximum is refused as invalid JSON instead, as the later rows
              // show.
              EXPECT_EQ (r.clipLengthSamples, int64Max);
              EXPECT_EQ (r.sampleRate, 0.0);
              EXPECT_EQ (r.tempo, 0.0);
              EXPECT_EQ (r.clip.trackIndex, intMax);
          } },
        { "version from a double and from text", R"({"v":"1","compatibilityVersion":1.9})", nullptr, {} },
        { "version NaN-like text", R"({"v":"nan"})", "Unsupported protocol version.", {} },
        { "object as text gives no address", R"({"v":1,"id":{"a":1},"cmd":[1]})", nullptr,
          [] (const CommandRequest& r) { EXPECT_TRUE (r.id.isEmpty()); } },
        { "integer of 19 digits", R"({"v":1,"clipLengthSamples":1234567890123456789})", nullptr,
          [] (const CommandRequest& r) { EXPECT_EQ (r.clipLengthSamples, (juce::int64) 1234567890123456789LL); } },
        { "negative integer of 19 digits", R"({"v":1,"clipLengthSamples":-9223372036854775807})", nullptr,
          [] (const CommandRequest& r) { EXPECT_EQ (r.clipLengthSamples, -(juce::int64) 9223372036854775807LL); } },
        { "integer of 19 digits above the int64 maximum", R"({"v":1,"clipLengthSamples":9223372036854775808})", "Invalid JSON.", {} },
        { "integer of 20 digits", R"({"v":1,"clipLengthSamples":12345678901234567890})", "Invalid JSON.", {} },
        { "exponent of 10 digits", R"({"v":1,"tempo":1.5e1234567890})", "Invalid JSON.", {} },
        { "exponent of 9 digits", R"({"v":1,"tempo":1.5e-123456789,"sampleRate":2E+3})", nullptr,
          [] (const CommandRequest& r) {
              // 1.5e-123456789 is too small for a double and becomes 0. Nine exponent digits are
              // still accepted in a JSON number; ten refuse the text.
              EXPECT_EQ (r.tempo, 0.0);
              EXPECT_EQ (r.sampleRate, 2000.0);
          } },
        // Numeric texts are read like numbers; an exponent too long for any double never wraps
        // into a plausible value.
        { "numeric texts with long exponents", R"({"v":1,"tempo":"1e4294967301","sampleRate":"2e+0000000003",
             "clip":{"gain":"-5e-4294967301","startBeats":"1.5.e99999999999","waveformPeaks":["1e4294967301","5e-1"]}})",
          nullptr,
          [] (const CommandRequest& r) {
              // 4294967301 is 2^32 + 5, so an exponent kept in 32 bits would wrap to 5 and give
              // 100000. Inside a text such an exponent is not refused but makes the value 0.
              EXPECT_EQ (r.tempo, 0.0);
              // Leading zeros do not make an exponent large: these ten digits still mean 3, so the
              // result is 2000.
              EXPECT_EQ (r.sampleRate, 2000.0);
              EXPECT_EQ (r.clip.gain, 0.0);
              // Reading stops at the second point, so the huge exponent after it has no effect.
              EXPECT_EQ (r.clip.startBeats, 1.5);
              EXPECT_EQ (r.clip.waveformPeaks, (juce::Array<float> { 0.0f, 0.5f }));
          } },
        { "long fraction", R"({"v":1,"tempo":120.12345678901234567890123})", nullptr,
          [] (const CommandRequest& r) { EXPECT_DOUBLE_EQ (r.tempo, 120.12345678901234567890123); } },
        { "minus without a digit", R"({"v":1,"tempo":-x})", "Invalid JSON.", {} },
        { "depth at the bound", nested (vexmora::records::maxJsonDepth), nullptr, {} },
        { "depth above the bound", nested (vexmora::records::maxJsonDepth + 1), "Invalid JSON.", {} },
        { "members at the bound", wideObject (vexmora::records::maxJsonMembers), nullptr, {} },
        { "members above the bound", wideObject (vexmora::records::maxJsonMembers + 1), "Invalid JSON.", {} },
        { "colons inside texts and arrays do not count", "{\"v\":1,\"id\":\"" + juce::String::repeatedString (":", 2000) + "\",\"x\":[" + juce::String::repeatedString ("1,", 2000) + "1]}", nullptr, {} },
        { "brackets inside texts do not count", "{\"v\":1,\"id\":\"" + juce::String::repeatedString ("[{", 500) + "\"}", nullptr,
          [] (const CommandRequest& r) { EXPECT_EQ (r.id.length(), 1000); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = vexmora::records::parseCommandRequest (c.text);
        if (c.error == nullptr)
        {
            // A failed ASSERT ends the whole test, so the rows after it do not run; the trace set
            // above names the row that stopped it.
            ASSERT_TRUE (read.ok()) << read.refusal().sentence();
            if (c.check)
                c.check (read.value());
        }
        else
        {
            // Asking for the refusal makes sense only when there is one, so this has to stop
            // before the sentence is read.
            ASSERT_FALSE (read.ok());
            EXPECT_EQ (read.refusal().sentence(), juce::String (c.error));
        }
    }
}

TEST (BridgeRequest, RefusesTextAboveTheSizeBound)
{
    // The filler alone is as long as the bound, and the 15 characters around it push the text
    // over. Each a is one byte in UTF-8, so characters and bytes agree.
    const auto filler = juce::String::repeatedString ("a", vexmora::records::maxJsonTextBytes);
    const auto above = vexmora::records::parseCommandRequest ("{\"v\":1,\"id\":\"" + filler + "\"}");
    ASSERT_FALSE (above.ok());
    EXPECT_EQ (above.refusal().sentence(), "Invalid JSON.");

    // Just below the bound it is read.
    const auto fits = juce::String::repeatedString ("a", vexmora::records::maxJsonTextBytes - 64);
    // 64 fewer filler characters and 15 around them leave the text 49 bytes below the bound.
    const auto below = vexmora::records::parseCommandRequest ("{\"v\":1,\"id\":\"" + fits + "\"}");
    ASSERT_TRUE (below.ok()) << below.refusal().sentence();
    EXPECT_EQ (below->id.length(), fits.length());
}
} // namespace

namespace
{
// A list of clips or of waveform peaks past its bound is refused before a clip is built; at the
// bound it is read whole.
TEST (BridgeRequest, ListsPastTheirBoundsAreRefusedBeforeAnyClipIsBuilt)
{
    // Joins count copies of one element, so list (2, "0") gives [0,0].
    const auto list = [] (int count, const juce::String& element) {
        juce::StringArray items;
        for (int i = 0; i < count; ++i)
            items.add (element);
        return "[" + items.joinIntoString (",") + "]";
    };
    const auto peaks = [&] (int count) { return "{\"name\":\"Dub\",\"waveformPeaks\":" + list (count, "0.5") + "}"; };
    // The sentences and the table below spell out 64 and 480, while the lists are sized by the
    // parser's constants. Changing a constant therefore fails here until the numbers are brought
    // into line.
    const juce::String clipsRefused = "Tick at most 64 clips, then try again.";
    const juce::String peaksRefused = "A clip came with more than 480 waveform peaks. Install the current Vexmora.amxd, then try again.";
    const struct
    {
        const char* name;
        juce::String members;
        juce::String error; // empty: accepted
        size_t clips;
        // Peaks of the request's single clip, not of the listed ones.
        int peaksOfClip;
    } cases[] = {
        { "64 clips", "\"clips\":" + list (vexmora::records::maxCommandClips, "{\"name\":\"D\"}"), {}, 64, 0 },
        { "65 clips", "\"clips\":" + list (vexmora::records::maxCommandClips + 1, "{\"name\":\"D\"}"), clipsRefused, 0, 0 },
        { "half a million entries", "\"clips\":" + list (500000, "0"), clipsRefused, 0, 0 },
        { "480 peaks in the clip", "\"clip\":" + peaks (vexmora::records::maxClipPeaks), {}, 0, 480 },
        { "481 peaks in the clip", "\"clip\":" + peaks (vexmora::records::maxClipPeaks + 1), peaksRefused, 0, 0 },
        { "481 peaks in a listed clip", "\"clips\":[{}," + peaks (vexmora::records::maxClipPeaks + 1) + "]", peaksRefused, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The members around the list are valid, so a refusal can come only from the list. In the
        // last row the first listed clip is empty and the second has 481 peaks: one clip over the
        // bound refuses the whole request.
        const auto read = vexmora::records::parseCommandRequest ("{\"v\":1,\"id\":\"r7\",\"cmd\":\"addDubs\",\"sampleRate\":48000," + c.members + "}");
        ASSERT_EQ (read.ok(), c.error.isEmpty());
        if (! read)
        {
            EXPECT_EQ (read.refusal().sentence(), c.error);
            // A refused request has no value, so the checks below must not be reached.
            continue;
        }
        // An accepted list leaves the members sent before it intact.
        EXPECT_EQ (read->id, "r7");
        EXPECT_EQ (read->sampleRate, 48000.0);
        EXPECT_EQ (read->clips.size(), c.clips);
        EXPECT_EQ (read->clip.waveformPeaks.size(), c.peaksOfClip);
    }
}
} // namespace
