/*
 * Pins the JSON text of clips and command replies: which keys are written, in what order, and
 * under which conditions. Replies are built in memory, turned into one line of text and compared
 * whole or by fragments; clips are also read back to show what survives the round trip. The
 * expected strings carry the writer's exact spacing, a blank after each comma and colon between
 * members, so a change in layout fails here as surely as a change in content. Key order counts
 * too, both in the whole texts and in fragments that span several keys.
 */
#include "records/bridge-json.h"
#include "core/json-text.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using vexmora::records::CommandResponse;
using vexmora::records::LiveClip;

namespace
{
// The full form of a clip whose name is D and whose other members are defaults. The commit test
// and the session test both append it to their expected text, so a new clip key or default has to
// be entered here. The stretched keys are missing because a default clip is not stretched.
const juce::String defaultClipJson =
    R"({"name": "D", "track": "", "startBeats": 0, "lengthBeats": 0, "isArrangement": false, "lifecycleId": "", "confirmed": false, )"
    R"("durationSeconds": 0, "clipId": "", "trackIndex": -1, "slotIndex": -1, "stateCaptured": false, "startMarker": 0, "endMarker": 0, )"
    R"("gain": 0.4, "color": -1, "warping": false, "looping": false, "muted": false, "pitchCoarse": 0, "pitchFine": 0, "waveformPeaks": []})";

// Gives most written members a value other than the default, so that a dropped or swapped key
// shows. Gain, startMarker, warping and looping stay at their defaults.
LiveClip leadClip()
{
    LiveClip c;
    c.name = "Lead";
    c.track = "Vox";
    c.filePath = "/audio/lead.wav"; // never written
    c.sampleRate = 48000.0;         // never written
    c.startBeats = 16.0;
    c.lengthBeats = 8.5;
    c.isArrangement = true;
    c.lifecycleId = "dev-1";
    c.confirmed = true;
    c.durationSeconds = 4.25;
    c.clipId = "c9";
    c.trackIndex = 2;
    c.slotIndex = 0;
    c.stateCaptured = true;
    c.endMarker = 8.5;
    c.color = 5;
    c.muted = true;
    c.pitchCoarse = -2;
    c.pitchFine = 10;
    // One peak below the range 0 to 1, one inside and one above, so they are written as 0, 0.25
    // and 1.
    c.waveformPeaks = { -0.5f, 0.25f, 3.0f };
    return c;
}

TEST (BridgeReply, WritesFullAndGuideClipObjectsWithClampedPeaks)
{
    const auto clip = leadClip();
    EXPECT_EQ (vexmora::core::json::toOneLine (vexmora::records::liveClipToJson (clip)),
               R"({"name": "Lead", "track": "Vox", "startBeats": 16, "lengthBeats": 8.5, "isArrangement": true, "lifecycleId": "dev-1", )"
               R"("confirmed": true, "durationSeconds": 4.25, "clipId": "c9", "trackIndex": 2, "slotIndex": 0, "stateCaptured": true, )"
               R"("startMarker": 0, "endMarker": 8.5, "gain": 0.4, "color": 5, "warping": false, "looping": false, "muted": true, )"
               R"("pitchCoarse": -2, "pitchFine": 10, "waveformPeaks": [0, 0.25, 1]})");
    // The guide form stops after durationSeconds and goes straight to the peaks: no clip id,
    // indexes, markers, gain, colour or pitch.
    EXPECT_EQ (vexmora::core::json::toOneLine (vexmora::records::liveClipToGuideJson (clip)),
               R"({"name": "Lead", "track": "Vox", "startBeats": 16, "lengthBeats": 8.5, "isArrangement": true, "lifecycleId": "dev-1", )"
               R"("confirmed": true, "durationSeconds": 4.25, "waveformPeaks": [0, 0.25, 1]})");

    // Read back, every written member comes back (peaks as clamped).
    const auto back = vexmora::records::parseLiveClip (vexmora::records::liveClipToJson (clip));
    EXPECT_EQ (back.clipId, "c9");
    EXPECT_EQ (back.pitchCoarse, -2);
    // The inner parentheses keep the commas of the braced list from splitting the macro's
    // arguments. Comparing floats exactly works because 0, 0.25 and 1 have exact binary forms.
    EXPECT_EQ (back.waveformPeaks, (juce::Array<float> { 0.0f, 0.25f, 1.0f }));
    // The source clip had a path, but the writer leaves it out, so reading back cannot restore it.
    EXPECT_TRUE (back.filePath.isEmpty());
}

// One mapping on its way through the records: clipJson is parsed, stored is the text then held in
// warpMapping, and written is a fragment expected when that clip is turned into JSON again.
struct WarpCase
{
    const char* name;
    const char* clipJson;
    const char* stored;
    const char* written; // nullptr: none of the three stretched keys
};

// The parser stores the mapping as text whatever its JSON type, and the writer parses that text
// again. Text that cannot be parsed is kept as it came but written as null, so a bad mapping does
// not spoil the rest of the clip.
TEST (BridgeReply, KeepsWarpMappingAsTextAndParsesItBack)
{
    // 200 nested arrays, passed as a JSON string so that the clip itself stays shallow. Both
    // strings must be named locals: the table keeps raw pointers into them through toRawUTF8,
    // which would dangle if they were temporaries.
    const juce::String deep = juce::String::repeatedString ("[", 200) + juce::String::repeatedString ("]", 200);
    const juce::String deepClip = "{\"stretched\":true,\"warpMapping\":\"" + deep + "\"}";

    // The object row also fixes the place of the three stretched keys, directly before
    // waveformPeaks. In the number row, stretched is 1 and still reads as true. The row that is
    // not stretched shows that the mapping is stored all the same and only the writer drops it.
    const WarpCase cases[] = {
        { "object", R"({"stretched":true,"spanSeconds":2,"warpMapping":{"b":[1,2.5],"a":null}})", R"({"b": [1, 2.5], "a": null})",
          R"("stretched": true, "spanSeconds": 2, "warpMapping": {"b": [1, 2.5], "a": null}, "waveformPeaks": [])" },
        { "text that is not JSON", R"({"stretched":true,"warpMapping":"not json"})", "not json", R"("warpMapping": null)" },
        { "text holding JSON", R"({"stretched":true,"warpMapping":"[1,2]"})", "[1,2]", R"("warpMapping": [1, 2])" },
        { "number", R"({"stretched":1,"warpMapping":3.5})", "3.5", R"("warpMapping": 3.5)" },
        { "absent", R"({"stretched":true})", "", R"("warpMapping": null)" },
        { "not stretched", R"({"stretched":false,"spanSeconds":2,"warpMapping":{"a":1}})", R"({"a": 1})", nullptr },
        { "nesting beyond the bound", deepClip.toRawUTF8(), deep.toRawUTF8(), R"("warpMapping": null)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // parseLiveClip takes a parsed var, so these clips do not pass through parseCommandRequest
        // and its checks on the whole text.
        const auto clip = vexmora::records::parseLiveClip (juce::JSON::parse (juce::String (c.clipJson)));
        EXPECT_EQ (clip.warpMapping, juce::String (c.stored));
        const auto line = vexmora::core::json::toOneLine (vexmora::records::liveClipToJson (clip));
        if (c.written != nullptr)
            EXPECT_TRUE (line.contains (c.written)) << line;
        else
        {
            EXPECT_FALSE (line.contains ("stretched")) << line;
            EXPECT_FALSE (line.contains ("spanSeconds")) << line;
            EXPECT_FALSE (line.contains ("warpMapping")) << line;
        }
    }
}

// Compares the complete line, so a key that is added, dropped or moved fails. The session is part
// of it because a successful commit with a session id carries one.
TEST (BridgeReply, WritesACommitReplyInItsFixedOrder)
{
    CommandResponse reply;
    reply.ok = true;
    reply.id = "c1";
    reply.cmd = "commit";
    reply.state = "applying";
    reply.operationId = "op-1";
    reply.backupPath = "/b.wav";
    reply.commitPath = "/c.wav";
    reply.startBeats = 4.0; // not written: trackIndex is -1
    reply.sessionId = "s1";

    // A replacement with each optional text set, to be compared with the second, which leaves them
    // empty.
    vexmora::records::ReplacementItem first;
    first.dubNumber = 1;
    first.commitPath = "/c1.wav";
    first.backupPath = "/b1.wav";
    first.trackIndex = 3;
    first.startBeats = 8.25;
    first.clipName = "Dub A";
    // Without a backup path and clip name both keys are missing, but startBeats is written as 0
    // because the track index is set.
    vexmora::records::ReplacementItem second;
    second.dubNumber = 2;
    second.commitPath = "/c2.wav";
    second.trackIndex = 4;
    reply.replacements = { first, second };

    reply.session.sessionId = "s1";
    reply.session.hasGuide = true;
    reply.session.guide.name = "G";
    reply.session.guide.isArrangement = true;
    // The guide is written in its short form, and its peaks are clamped like those of a full clip:
    // -1 and 2 become 0 and 1.
    reply.session.guide.waveformPeaks = { -1.0f, 2.0f };
    reply.session.hasDub = true;
    reply.session.dub.name = "D";
    // Written as a whole number, rounded to the nearest: 44100.4 gives 44100, and a later case
    // shows 47999.6 giving 48000.
    reply.session.sampleRate = 44100.4;
    reply.session.bitDepth = 24;

    EXPECT_EQ (vexmora::records::commandResponseToJson (reply),
               R"({"v": 1, "compatibilityVersion": 1, "id": "c1", "ok": true, "cmd": "commit", "backupPath": "/b.wav", )"
               R"("commitPath": "/c.wav", "state": "applying", "operationId": "op-1", "replacements": [{"dubNumber": 1, )"
               R"("commitPath": "/c1.wav", "backupPath": "/b1.wav", "trackIndex": 3, "startBeats": 8.25, "clipName": "Dub A"}, )"
               R"({"dubNumber": 2, "commitPath": "/c2.wav", "trackIndex": 4, "startBeats": 0}], "sessionId": "s1", )"
               R"("runtimeProtocolVersion": 1, "runtimeCompatibilityVersion": 1, "runtimeRevision": 0, "editSessionActive": false, )"
               R"("editBridgeConnected": false, "editBridgeMissing": false, "session": {"sessionId": "s1", "hasGuide": true, )"
               R"("hasDub": true, "sampleRate": 44100, "bitDepth": 24, "guide": {"name": "G", "track": "", "startBeats": 0, )"
               R"("lengthBeats": 0, "isArrangement": true, "lifecycleId": "", "confirmed": false, "durationSeconds": 0, )"
               R"("waveformPeaks": [0, 1]}, "dub": )"
                   + defaultClipJson + "}}");
}

// build changes a new reply, whose other members keep their defaults; the fragments in present
// must then occur in the written line and those in absent must not.
struct PresenceCase
{
    const char* name;
    std::function<void (CommandResponse&)> build;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

TEST (BridgeReply, WritesKeysOnlyUnderTheirRules)
{
    // A key can depend on a value, a flag or the command. startBeats follows trackIndex and is
    // dropped with it at -1, even when it holds 3. An update notice goes by its flag, so an empty
    // text is still written, while an empty error or message is left out. Dub options and editors
    // go by the command name: maxDubs set to 4 on a ping does not appear.
    const PresenceCase cases[] = {
        { "track index -1", [] (CommandResponse& r) { r.startBeats = 3.0; }, {}, { "\"trackIndex\"", "\"startBeats\"" } },
        { "track index 0", [] (CommandResponse& r) { r.trackIndex = 0; r.startBeats = 2.5; }, { R"("trackIndex": 0, "startBeats": 2.5)" }, {} },
        { "warped generation 0", [] (CommandResponse& r) { r.warpedGeneration = 0; }, {}, { "warpedGeneration" } },
        { "warped generation and flags",
          [] (CommandResponse& r) {
              // Above the 32-bit range, so the value has to stay 64 bits wide from the record to
              // the text.
              r.warpedGeneration = 9000000000LL;
              r.warpedUncertain = true;
          },
          { R"("warpedGeneration": 9000000000, "warpedUncertain": true)" },
          { "warpedNothingPosted" } },
        { "dub options without tracks", [] (CommandResponse& r) { r.cmd = "dubOptions"; }, { R"("multiDubAvailable": false, "maxDubs": 1, "rememberedTracks": [])" }, {} },
        { "dub options with tracks",
          [] (CommandResponse& r) {
              r.cmd = "dubOptions";
              r.rememberedTracks = { "Dub 1", "Harm" };
          },
          { R"("rememberedTracks": ["Dub 1", "Harm"])" },
          {} },
        { "other command has no dub options", [] (CommandResponse& r) { r.cmd = "ping"; r.maxDubs = 4; }, {}, { "maxDubs", "rememberedTracks" } },
        { "editor list missing", [] (CommandResponse& r) { r.cmd = "editEditors"; }, { R"("editors": [], "selectedEditor": "", "editorChangeAllowed": false)" }, {} },
        { "editor list not an array",
          [] (CommandResponse& r) {
              // An object where the list should be is replaced by an empty array, so the key
              // always holds an array for this command.
              r.cmd = "editSelectEditor";
              r.editors = juce::var (new juce::DynamicObject());
          },
          { R"("editors": [])" },
          {} },
        { "editor list",
          [] (CommandResponse& r) {
              r.cmd = "editEditors";
              // Entries of an array are written as they are, text and number side by side.
              r.editors = juce::var (juce::Array<juce::var> { juce::var ("m"), juce::var (2) });
              r.selectedEditor = "m";
          },
          { R"("editors": ["m", 2], "selectedEditor": "m")" },
          {} },
        { "editors only for editor commands", [] (CommandResponse& r) { r.cmd = "editEngage"; r.editors = juce::var (juce::Array<juce::var> { 1 }); }, {}, { "editors", "selectedEditor" } },
        { "update notice empty", [] (CommandResponse& r) { r.hasUpdateAvailable = true; }, { R"("updateAvailable": "")" }, {} },
        { "empty texts", [] (CommandResponse& r) { r.error = ""; }, { R"("id": "", "ok": false, "cmd": "")" }, { "error", "message", "state", "sessionId", "runtimeConnection", "updateAvailable" } },
        { "dub number", [] (CommandResponse& r) { r.dubNumber = 2; }, { R"("dubNumber": 2)" }, {} },
        { "fractional rate rounds up", [] (CommandResponse& r) { r.cmd = "getSession"; r.ok = true; r.session.sessionId = "s"; r.session.sampleRate = 47999.6; }, { R"("hasDub": false, "sampleRate": 48000})" }, {} },
        { "rate 0 left out", [] (CommandResponse& r) { r.cmd = "getSession"; r.ok = true; r.session.sessionId = "s"; }, { R"("session": {"sessionId": "s", "hasGuide": false, "hasDub": false})" }, {} },
        { "extra dubs only beside a dub",
          [] (CommandResponse& r) {
              // The command, ok and the session id are set so that the session itself is written;
              // otherwise the two keys would be missing for another reason. With hasDub false the
              // two extras are dropped, in line with dubCount giving 0.
              r.cmd = "getSession";
              r.ok = true;
              r.session.sessionId = "s";
              r.session.extraDubs.resize (2);
          },
          {},
          { "extraDubs", "\"dub\"" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CommandResponse reply;
        c.build (reply);
        const auto line = vexmora::records::commandResponseToJson (reply);
        EXPECT_FALSE (line.containsAnyOf ("\r\n"));
        for (auto* fragment : c.present)
            EXPECT_TRUE (line.contains (fragment)) << fragment << "\n"
                                                   << line;
        for (auto* fragment : c.absent)
            EXPECT_FALSE (line.contains (fragment)) << fragment << "\n"
                                                    << line;
    }
}

// One combination of command, outcome and session id, and whether the reply then carries a session
// object.
struct SessionRuleCase
{
    const char* cmd;
    bool ok;
    const char* sessionId;
    bool written;
};

// An empty session id always keeps the session out. With an id, the session edits setDub, addDubs
// and clearDubs write it even when they failed, getSession, commit and revertResult only on
// success, and align and ping not even then. SetDub shows that the command name must match in
// case.
TEST (BridgeReply, WritesTheSessionOnlyUnderTheSessionRule)
{
    const SessionRuleCase cases[] = {
        { "setDub", false, "s1", true },
        { "setDub", true, "s1", true },
        { "clearDubs", false, "s1", true },
        { "addDubs", false, "s1", true },
        { "getSession", true, "s1", true },
        { "getSession", false, "s1", false },
        { "commit", true, "s1", true },
        { "commit", false, "s1", false },
        { "commitResult", false, "s1", false },
        { "revertResult", true, "s1", true },
        { "align", true, "s1", false },
        { "ping", true, "s1", false },
        { "setGuide", false, "", false },
        { "getSession", true, "", false },
        { "SetDub", false, "s1", false },
    };

    for (const auto& c : cases)
    {
        CommandResponse reply;
        reply.cmd = c.cmd;
        reply.ok = c.ok;
        reply.session.sessionId = c.sessionId;
        // The session content is the same in each row, so only the command, ok and the id can
        // decide.
        reply.session.hasDub = true;
        reply.session.dub.name = "D";
        reply.session.extraDubs.resize (1);
        const auto line = vexmora::records::commandResponseToJson (reply);
        // The brace in the fragment makes it match the session object and not the sessionId key.
        EXPECT_EQ (line.contains ("\"session\": {"), c.written) << c.cmd << " ok=" << c.ok << " id=" << c.sessionId;
        if (c.written)
        {
            // The session closes the reply, hence the two braces at the end. Its extra dub is a
            // default clip, so the expected text is the D clip with the name emptied. Sample rate
            // and bit depth are 0 and therefore missing before the dub.
            EXPECT_TRUE (line.endsWith (R"("hasDub": true, "dub": )" + defaultClipJson + ", \"extraDubs\": ["
                                        + defaultClipJson.replace (R"("name": "D")", R"("name": "")") + "]}}"))
                << line;
        }
    }
}
} // namespace
