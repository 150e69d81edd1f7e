/*
 * Feeds damaged and random texts to the command reader and checks that each is either refused with
 * a known sentence or can be carried through to a reply. One helper does the checking: an accepted
 * request is applied to a session, written out as a response and parsed again. The tests differ
 * only in where the texts come from: a full valid command that gets mutated, or pieces strung
 * together at random. The random seeds are fixed, so a failing run can be repeated.
 */
#include "records/bridge-json.h"
#include "support/fuzz-text.h"

#include <gtest/gtest.h>

namespace
{
// A valid command with many fields filled in, so that mutations have numbers, strings, arrays and
// nested objects to hit.
juce::String fullCommand()
{
    juce::String peaks;
    for (int i = 0; i < 16; ++i)
        peaks << (i > 0 ? "," : "") << juce::String (i / 16.0);
    const auto clip = [&] (const juce::String& name, int track) {
        return R"({"name":")" + name + R"(","track":"T","filePath":"/a/)" + name + R"(.wav","startBeats":4.5,"lengthBeats":8,)"
                                                                                   R"("sampleRate":48000,"bitDepth":24,"isArrangement":true,"lifecycleId":"dev-1","clipId":"c)"
               + name + R"(",)"
                        R"("trackIndex":)"
               + juce::String (track) + R"(,"stretched":true,"spanSeconds":1.5,"warpMapping":{"m":[0,1.25]},)"
                                        R"("gain":0.5,"color":-7,"waveformPeaks":[)"
               + peaks + "]}";
    };
    return R"({"v":1,"id":"f1","cmd":"setDubs","compatibilityVersion":1,"runtimeId":"vexmora.runtime","sessionId":"s1",)"
           R"("sampleRate":44100.5,"expectedRuntimeRevision":3,"on":1,"clip":)"
           + clip ("G", 0) + R"(,"clips":[)" + clip ("D1", 1) + ","
           + clip ("D2", 2) + "," + clip ("D3", 3) + R"(],"dubNumber":"2","warpedGeneration":7,"stoppedReason":"length"})";
}

// Fragments chosen to break a parser: half escapes, a lone surrogate, numbers too large for their
// type, and 70 levels of nesting.
const juce::StringArray pieces { "{", "}", "[", "]", ",", ":", "\"", "'", "\\", "\\u00e9", "\\u", "\\ud800", "\\u0000", "-", "- ", "0", "7", "1.5e3", "1e999",
                                 "-1e999", "1e12345678901", "1.", "e", "12345678901234567890", "999999999999999999", "null", "true", "false", "nan", "inf", " ",
                                 "\n", "\"v\":1", "\"v\":", "\"clip\":", "\"clips\":[", "\"warpMapping\":\"[[[[\"",
                                 juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xa4")),
                                 juce::String::repeatedString ("[", 70), juce::String::repeatedString ("{\"a\":", 70) };

// Every input is answered with one of the reader's sentences, and whatever was accepted is
// written back as one line of valid JSON.
void checkOne (const juce::String& text, int& accepted)
{
    // A refusal with any other text fails the test, so a new sentence in the reader has to be
    // added here too.
    static const juce::StringArray sentences { "Invalid JSON.", "Expected JSON object.", "Unsupported protocol version.",
                                               "Unsupported compatibility version." };
    const auto read = vexmora::records::parseCommandRequest (text);
    if (! read)
    {
        // A failed assertion leaves only this helper, not the calling loop; it also needs a void
        // function, hence the count passed by reference.
        ASSERT_TRUE (sentences.contains (read.refusal().sentence())) << read.refusal().sentence() << "\n"
                                                                     << text;
        return;
    }
    const auto& request = read.value();
    ++accepted;

    vexmora::records::LiveSession session;
    session.sessionId = request.sessionId;
    session.applyCommand (request);
    vexmora::records::CommandResponse reply;
    reply.ok = true;
    reply.cmd = "getSession";
    reply.id = request.id;
    reply.session = session;
    // Replaces the mutated session id after it has been through applyCommand(); the request's own
    // id still reaches the writer as it came.
    reply.session.sessionId = "s";
    const auto line = vexmora::records::commandResponseToJson (reply);
    ASSERT_FALSE (line.containsAnyOf ("\r\n"));
    ASSERT_TRUE (vexmora::records::parseJsonBounded (line).isObject()) << line;
}

TEST (BridgeFuzz, MutatedCommandsAlwaysGetOneOfTheSentences)
{
    juce::Random random (20261212);
    const auto seed = fullCommand();
    int accepted = 0;
    checkOne (seed, accepted);
    // If the unchanged text were refused, the mutations would test little but refusals.
    ASSERT_EQ (accepted, 1);

    for (int i = 0; i < 3000; ++i)
        checkOne (vexmora::test::mutate (seed, random, pieces), accepted);
    // The mutations leave a share of the texts valid, so the writer is exercised too.
    EXPECT_GT (accepted, 100);
}

TEST (BridgeFuzz, RandomTextsAlwaysGetOneOfTheSentences)
{
    juce::Random random (77);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i)
        checkOne (vexmora::test::randomPieces (random, pieces), accepted);
    // Starts with a valid version, so the random part lands in the clip and not in the version
    // check.
    for (int i = 0; i < 300; ++i)
        checkOne ("{\"v\":1,\"clip\":" + vexmora::test::randomPieces (random, pieces) + "}", accepted);
}
} // namespace
