/*
 * Pins what the recovery record's reader, writer and lookup and the audio file signatures promise,
 * by running the storage functions on real files in temporary folders. Many tests are tables: a
 * loop prepares one input, calls the function and compares the result, the exact sentence and the
 * fields left behind. The reader tests edit one JSON text written by hand, so they do not lean on
 * the writer; the writer tests start from completeRecord and read the file back. The signature
 * tests sign a file and change it afterwards, so there the order of writing, setting the time and
 * capturing is part of the case.
 */
#include "records/bridge-json.h"
#include "storage/recovery-record.h"
#include "storage/storage-layout.h"
#include "audio-fixtures.h"
#include "record-test-support.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using vexmora::test::TempFolder;
using vexmora::test::writeText;
using namespace vexmora::test::records;

namespace
{
// The reader results travel as these numbers.
static_assert (static_cast<int> (vexmora::storage::RecordRead::valid) == 0 && static_cast<int> (vexmora::storage::RecordRead::absent) == 1
               && static_cast<int> (vexmora::storage::RecordRead::invalid) == 2);

// The reader results travel as these numbers.
static_assert (static_cast<int> (vexmora::storage::RecordRead::valid) == 0 && static_cast<int> (vexmora::storage::RecordRead::absent) == 1
               && static_cast<int> (vexmora::storage::RecordRead::invalid) == 2);

// The reader's texts are repeated here word for word and compared whole, so a reworded sentence
// fails the table below. They stand in the order in which that table reaches them. Two answers
// have no constant because their text carries the value that was read: the unsupported version
// number and the unknown state.
const juce::String absentSentence ("No recovery record is present.");
const juce::String emptySentence ("The recovery record is empty.");
const juce::String jsonSentence ("The recovery record is not valid JSON.");
const juce::String versionSentence ("The recovery record version is missing, fractional, non-finite, or out of range.");
const juce::String requiredSentence ("The recovery record is missing required properties or has invalid types.");
const juce::String trackSentence ("The recovery record has a fractional, non-finite, or out-of-range track index or beat value.");
const juce::String snapshotSentence ("The recovery record's clip snapshot has a non-finite value.");
const juce::String signatureSentence ("The recovery record has a fractional, non-finite, or out-of-range value in a stored file signature.");
const juce::String boundsSentence ("The recovery record has invalid track or beat boundaries.");
const juce::String incompleteSentence ("The recovery record is incomplete or has invalid file signatures.");
const juce::String pendingSentence ("The recovery record for pending operation is missing required operation fields.");

// A complete signature object without a digest. The path is pasted in unescaped, so it must hold
// no quote or backslash. The edits in the read table search for the exact spelling of these pairs,
// such as "size": 1000 and "frames": 100}, so a change of number or spacing here breaks them.
juce::String signatureJson (const juce::String& path)
{
    return R"({"path": ")" + path + R"(", "size": 1000, "modifiedMilliseconds": 1700000000000, "sampleRate": 48000, "bitDepth": 24, "channels": 2, "frames": 100})";
}

// A valid committed record, written by hand.
const juce::String handWrittenRecord =
    R"({"version": 1, "sessionId": "s1", "lifecycleId": "life-1", "projectId": "p1", "requestId": "r1", "operationId": "op-1",)"
    R"( "state": "committed", "preparedPath": "/w/prepared-dub.wav", "activePath": "/w/aligned.wav", "pendingPath": "",)"
    R"( "guidePath": "/w/guide.wav", "trackName": "Vox", "trackIndex": 2, "startBeats": 4, "lengthBeats": 8,)"
    R"( "clipSnapshot": {"name": "Dub", "filePath": "/w/dub.wav", "gain": 0.5, "startMarker": 0},)"
    R"( "prepared": )"
    + signatureJson ("/w/prepared-dub.wav") + R"(, "active": )" + signatureJson ("/w/aligned.wav")
    + R"(, "source": )" + signatureJson ("/w/source.wav") + "}";

// Starts with a comma so that it can be spliced in after the last member of the record. The
// hand-written record has no pending object of its own.
const juce::String pendingObject = R"(, "pending": )" + signatureJson ("/w/pending.wav");

// How a case puts its input on disk. It also decides which of the case's inputs count: the edits
// belong to edited and the bytes to whole, while the other two forms use neither.
enum class Form
{
    edited, // the hand-written record with the edits applied
    whole,  // exactly the bytes given
    noFile, // nothing at the path
    folder  // a folder at the path
};

// One input of the reader and the answer expected for it. The sentence is compared only when the
// expected code is not valid.
struct ReadCase
{
    const char* label;
    Form form;
    std::vector<std::pair<juce::String, juce::String>> edits; // first occurrence of each is replaced
    // A std::string and not a juce::String, because these cases hold a NUL and invalid UTF-8 that
    // must reach the file unchanged.
    std::string bytes;
    vexmora::storage::RecordRead code;
    juce::String sentence;
};

// Applies the edits in list order, each to the text the earlier ones left. As only the first
// occurrence is replaced, an edit of "size": 1000 or "frames": 100} lands in the prepared
// signature, which comes first; the case that needs the source signature includes its path in the
// search text.
juce::String applyEdits (const ReadCase& c)
{
    auto text = handWrittenRecord;
    for (const auto& [from, to] : c.edits)
    {
        const int at = text.indexOf (from);
        // A search text that is not found fails the test. Otherwise the untouched record would be
        // read, and a case that expects valid would pass without having tested its edit.
        EXPECT_GE (at, 0) << c.label << ": " << from;
        if (at >= 0)
            text = text.replaceSection (at, from.length(), to);
    }
    return text;
}

juce::String repeated (const char* piece, int times) { return juce::String::repeatedString (piece, times); }
} // namespace

// Walks the reader's checks from the file itself to the pending fields and pins which answer wins.
// Two cases carry two faults for that: version -3 with no state reports the version, and the
// unknown state done with track index -1 reports the state. A new check has to keep this order, or
// the sentence for such a record changes.
TEST (RecoveryRecordRead, EveryOrderedCheckGivesItsCodeAndSentence)
{
    // Replaces the whole key and value, not just the value, so the same helper can also remove the
    // state: putting "x": 0 in its place leaves valid JSON without a state key.
    const auto state = [] (const char* to) { return std::make_pair (juce::String (R"("state": "committed")"), juce::String (to)); };
    // Several numbers sit just past a limit. 4294967297 is 2^32 + 1 and would turn into the
    // supported version 1 if cut to 32 bits; 2147483648 is one above the largest int; 1e19 is
    // above the int64 top of about 9.22e18. The NUL case passes its length, 15, since a
    // std::string built from the bare literal would end before the NUL. The }} edits rely on that
    // pair occurring once, where the source signature and the record close, so the pending object
    // goes between the two braces.
    const std::vector<ReadCase> cases {
        { "valid", Form::edited, {}, {}, vexmora::storage::RecordRead::valid, {} },
        { "no file", Form::noFile, {}, {}, vexmora::storage::RecordRead::absent, absentSentence },
        { "a folder", Form::folder, {}, {}, vexmora::storage::RecordRead::absent, absentSentence },
        { "zero bytes", Form::whole, {}, "", vexmora::storage::RecordRead::invalid, emptySentence },
        { "white space", Form::whole, {}, " \r\n\t  \n", vexmora::storage::RecordRead::invalid, emptySentence },
        { "array", Form::whole, {}, "[1, 2]", vexmora::storage::RecordRead::invalid, jsonSentence },
        { "string", Form::whole, {}, "\"text\"", vexmora::storage::RecordRead::invalid, jsonSentence },
        { "torn write", Form::whole, {}, handWrittenRecord.substring (0, 200).toStdString(), vexmora::storage::RecordRead::invalid, jsonSentence },
        { "text after the object", Form::whole, {}, (handWrittenRecord + " {}").toStdString(), vexmora::storage::RecordRead::invalid, jsonSentence },
        { "NUL inside", Form::whole, {}, std::string ("{\"version\": 1\0}", 15), vexmora::storage::RecordRead::invalid, jsonSentence },
        { "not UTF-8", Form::whole, {}, "{\"version\": 1, \"state\": \"\xff\xfe\"}", vexmora::storage::RecordRead::invalid, jsonSentence },
        { "nested too deep", Form::edited, { { "\"clipSnapshot\": {", "\"deep\": " + repeated ("[", 100) + repeated ("]", 100) + ", \"clipSnapshot\": {" } }, {}, vexmora::storage::RecordRead::invalid, jsonSentence },
        { "larger than a record can be", Form::edited, { { "\"trackName\": \"Vox\"", "\"trackName\": \"" + repeated ("x", 1100000) + "\"" } }, {}, vexmora::storage::RecordRead::invalid, jsonSentence },
        { "version missing", Form::edited, { { "\"version\": 1, ", "" } }, {}, vexmora::storage::RecordRead::invalid, versionSentence },
        { "version as text", Form::edited, { { "\"version\": 1", "\"version\": \"1\"" } }, {}, vexmora::storage::RecordRead::invalid, versionSentence },
        { "version fractional", Form::edited, { { "\"version\": 1", "\"version\": 1.5" } }, {}, vexmora::storage::RecordRead::invalid, versionSentence },
        { "version infinite", Form::edited, { { "\"version\": 1", "\"version\": 1e400" } }, {}, vexmora::storage::RecordRead::invalid, versionSentence },
        { "version beyond 32 bits", Form::edited, { { "\"version\": 1", "\"version\": 4294967297" } }, {}, vexmora::storage::RecordRead::invalid, versionSentence },
        { "version boolean", Form::edited, { { "\"version\": 1", "\"version\": true" } }, {}, vexmora::storage::RecordRead::invalid, versionSentence },
        { "version 1.0", Form::edited, { { "\"version\": 1", "\"version\": 1.0" } }, {}, vexmora::storage::RecordRead::valid, {} },
        { "version 2", Form::edited, { { "\"version\": 1", "\"version\": 2" } }, {}, vexmora::storage::RecordRead::invalid, "The recovery record version (2) is not supported." },
        { "version -3 before a missing state", Form::edited, { { "\"version\": 1", "\"version\": -3" }, state ("\"x\": 0") }, {}, vexmora::storage::RecordRead::invalid, "The recovery record version (-3) is not supported." },
        { "state missing", Form::edited, { state ("\"x\": 0") }, {}, vexmora::storage::RecordRead::invalid, requiredSentence },
        { "sessionId a number", Form::edited, { { "\"sessionId\": \"s1\"", "\"sessionId\": 5" } }, {}, vexmora::storage::RecordRead::invalid, requiredSentence },
        { "activePath null", Form::edited, { { "\"activePath\": \"/w/aligned.wav\"", "\"activePath\": null" } }, {}, vexmora::storage::RecordRead::invalid, requiredSentence },
        { "trackIndex fractional", Form::edited, { { "\"trackIndex\": 2", "\"trackIndex\": 1.5" } }, {}, vexmora::storage::RecordRead::invalid, trackSentence },
        { "trackIndex beyond 32 bits", Form::edited, { { "\"trackIndex\": 2", "\"trackIndex\": 3000000000" } }, {}, vexmora::storage::RecordRead::invalid, trackSentence },
        { "trackIndex missing", Form::edited, { { "\"trackIndex\": 2, ", "" } }, {}, vexmora::storage::RecordRead::invalid, trackSentence },
        { "startBeats as text", Form::edited, { { "\"startBeats\": 4", "\"startBeats\": \"4\"" } }, {}, vexmora::storage::RecordRead::invalid, trackSentence },
        { "lengthBeats infinite", Form::edited, { { "\"lengthBeats\": 8", "\"lengthBeats\": 1e400" } }, {}, vexmora::storage::RecordRead::invalid, trackSentence },
        { "snapshot gain infinite", Form::edited, { { "\"gain\": 0.5", "\"gain\": 1e400" } }, {}, vexmora::storage::RecordRead::invalid, snapshotSentence },
        { "snapshot marker infinite as text", Form::edited, { { "\"startMarker\": 0", "\"startMarker\": \"-1e999\"" } }, {}, vexmora::storage::RecordRead::invalid, snapshotSentence },
        { "snapshot duration infinite", Form::edited, { { "\"gain\": 0.5", "\"durationSeconds\": -1e400" } }, {}, vexmora::storage::RecordRead::invalid, snapshotSentence },
        { "signature size fractional", Form::edited, { { "\"size\": 1000", "\"size\": 10.5" } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "signature size beyond 64 bits", Form::edited, { { "\"size\": 1000", "\"size\": 1e19" } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "signature rate as text", Form::edited, { { "\"sampleRate\": 48000", "\"sampleRate\": \"48000\"" } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "signature channels beyond 32 bits", Form::edited, { { "\"channels\": 2", "\"channels\": 2147483648" } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "signature frames missing", Form::edited, { { ", \"frames\": 100", "" } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "a signature with its digest", Form::edited, { { "\"frames\": 100}", "\"frames\": 100, \"digest\": \"0123456789abcdef\"}" } }, {}, vexmora::storage::RecordRead::valid, {} },
        { "a digest that is not 16 hex digits", Form::edited, { { "\"frames\": 100}", "\"frames\": 100, \"digest\": \"0123456789ABCDEF\"}" } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "a digest as a number", Form::edited, { { "\"frames\": 100}", "\"frames\": 100, \"digest\": 12}" } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "a broken guide signature", Form::edited, { { "\"source\": ", "\"guide\": {\"path\": \"/w/g.wav\", \"size\": true}, \"source\": " } }, {}, vexmora::storage::RecordRead::invalid, signatureSentence },
        { "state in other letter case", Form::edited, { state ("\"state\": \"Committed\"") }, {}, vexmora::storage::RecordRead::invalid, "The recovery record has an unknown state: Committed" },
        { "unknown state before bad bounds", Form::edited, { state ("\"state\": \"done\""), { "\"trackIndex\": 2", "\"trackIndex\": -1" } }, {}, vexmora::storage::RecordRead::invalid, "The recovery record has an unknown state: done" },
        { "trackIndex -1", Form::edited, { { "\"trackIndex\": 2", "\"trackIndex\": -1" } }, {}, vexmora::storage::RecordRead::invalid, boundsSentence },
        { "length 0", Form::edited, { { "\"lengthBeats\": 8", "\"lengthBeats\": 0" } }, {}, vexmora::storage::RecordRead::invalid, boundsSentence },
        { "start before 0", Form::edited, { { "\"startBeats\": 4", "\"startBeats\": -0.5" } }, {}, vexmora::storage::RecordRead::invalid, boundsSentence },
        { "empty sessionId", Form::edited, { { "\"sessionId\": \"s1\"", "\"sessionId\": \"\"" } }, {}, vexmora::storage::RecordRead::invalid, incompleteSentence },
        { "empty preparedPath", Form::edited, { { "\"preparedPath\": \"/w/prepared-dub.wav\"", "\"preparedPath\": \"\"" } }, {}, vexmora::storage::RecordRead::invalid, incompleteSentence },
        { "source signature of an empty file", Form::edited, { { "\"path\": \"/w/source.wav\", \"size\": 1000", "\"path\": \"/w/source.wav\", \"size\": 0" } }, {}, vexmora::storage::RecordRead::invalid, incompleteSentence },
        { "active signature missing", Form::edited, { { "\"active\": ", "\"activeOld\": " } }, {}, vexmora::storage::RecordRead::invalid, incompleteSentence },
        { "pendingCommit without a pending file", Form::edited, { state (R"("state": "pendingCommit")") }, {}, vexmora::storage::RecordRead::invalid, pendingSentence },
        { "pendingRevert without an operation", Form::edited, { state (R"("state": "pendingRevert")"), { "\"pendingPath\": \"\"", "\"pendingPath\": \"/w/pending.wav\"" }, { "\"operationId\": \"op-1\"", "\"operationId\": \"\"" }, { "}}", "}" + pendingObject + "}" } }, {}, vexmora::storage::RecordRead::invalid, pendingSentence },
        { "pendingRevert complete", Form::edited, { state (R"("state": "pendingRevert")"), { "\"pendingPath\": \"\"", "\"pendingPath\": \"/w/pending.wav\"" }, { "}}", "}" + pendingObject + "}" } }, {}, vexmora::storage::RecordRead::valid, {} },
    };

    TempFolder temp;
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each case gets a folder of its own, case-0, case-1 and so on, so a file or folder left
        // by one case cannot answer for the next. The noFile form depends on this: it has no
        // branch below and simply leaves the path empty.
        const auto file = (temp / ("case-" + juce::String (index++))).getChildFile ("recovery.json");
        if (c.form == Form::edited)
        {
            writeText (file, applyEdits (c));
        }
        else if (c.form == Form::whole)
        {
            // Creates the file for zero bytes as well, which keeps "zero bytes" (invalid, empty
            // sentence) apart from "no file" (absent).
            writeBytes (file, c.bytes.data(), c.bytes.size());
        }
        else if (c.form == Form::folder)
        {
            // Something exists at the path here, yet the expected answer is absent: a folder does
            // not count as an unreadable record.
            ASSERT_TRUE (file.createDirectory());
        }

        vexmora::storage::RecoveryRecord record;
        // Both outputs start with leftovers, so a reader that returns early without clearing the
        // record or setting the sentence is noticed.
        record.sessionId = "left over";
        juce::String error = "left over";
        EXPECT_EQ (vexmora::storage::readRecoveryRecord (file, record, error), c.code);
        if (c.code == vexmora::storage::RecordRead::valid)
        {
            EXPECT_EQ (record.sessionId, "s1");
            EXPECT_EQ (record.version, 1);
        }
        else
        {
            // Covers absent as well as invalid. After a valid read the test makes no claim about
            // the error text.
            EXPECT_EQ (error, c.sentence);
            EXPECT_TRUE (record.sessionId.isEmpty()); // a refused record is never half filled
        }
    }
}

// An unusable time signature does not refuse the record. It reads as valid and both numbers come
// back as 0, also when just one of them is wrong or missing, so callers get either a full pair or
// none.
TEST (RecoveryRecordRead, TimeSignatureNeedsTwoIntegersFromOneTo64)
{
    struct Case
    {
        const char* fields;
        int numerator, denominator;
    };
    // The limits are inclusive: 64 over 1 is kept, while 65 over 4 and 3 over 0 are dropped. The
    // rule is stricter than for the version, where 1.0 is accepted: a numerator written as 4.0
    // drops the pair. The fields end with a comma and a space because they are inserted in front
    // of another key.
    const Case cases[] = {
        { R"("timeSigNumerator": 3, "timeSigDenominator": 4, )", 3, 4 },
        { R"("timeSigNumerator": 64, "timeSigDenominator": 1, )", 64, 1 },
        { R"("timeSigNumerator": 4.0, "timeSigDenominator": 4, )", 0, 0 },
        { R"("timeSigNumerator": 65, "timeSigDenominator": 4, )", 0, 0 },
        { R"("timeSigNumerator": 3, "timeSigDenominator": 0, )", 0, 0 },
        { R"("timeSigNumerator": "3", "timeSigDenominator": 4, )", 0, 0 },
        { R"("timeSigNumerator": 3, )", 0, 0 },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fields);
        const auto file = temp / "recovery.json";
        // Puts the fields directly before the clip snapshot. The key occurs once in the record, so
        // replace, which changes every occurrence, inserts them once. The same file is written
        // again for each case.
        writeText (file, handWrittenRecord.replace ("\"clipSnapshot\"", juce::String (c.fields) + "\"clipSnapshot\""));
        vexmora::storage::RecoveryRecord record;
        juce::String error;
        ASSERT_EQ (vexmora::storage::readRecoveryRecord (file, record, error), vexmora::storage::RecordRead::valid) << error;
        EXPECT_EQ (record.timeSigNumerator, c.numerator);
        EXPECT_EQ (record.timeSigDenominator, c.denominator);
    }
}

// Fills the record with values that a careless writer would damage, checks parts of the raw text
// and then compares what the reader returns, field by field. The text checks are needed because a
// writer and a reader that share a mistake would still agree with each other.
TEST (RecoveryRecordWrite, RoundTripKeepsEveryStoredFieldAndLargeIntegersExactly)
{
    TempFolder temp;
    // 2^53 is 9007199254740992, the point up to which a double holds every whole number exactly.
    // Sizes just below it have 16 digits, so a writer that prints fewer significant digits would
    // change them.
    constexpr juce::int64 twoTo53 = juce::int64 (1) << 53;

    vexmora::storage::RecoveryRecord record = completeRecord (temp.path());
    // Holds quotes and a non-ASCII letter, so the escaping is tested in both directions.
    record.projectId = juce::String::fromUTF8 ("project \"\xc3\x9c\"");
    record.requestId = "req-9";
    record.state = vexmora::storage::RecoveryState::pendingCommit;
    record.pendingPath = (temp / "aligned-2.wav").getFullPathName();
    record.trackIndex = 7;
    record.startBeats = 12.125;
    // Needs eight significant digits; with six it would be written as 3.
    record.lengthBeats = 3.0000001;
    record.clipName = "Take 3";
    record.timeSigNumerator = 7;
    record.timeSigDenominator = 8;
    // Size, time and frames get three different values, 2^53 - 1, - 2 and - 3, so two swapped
    // fields are found as well as a rounded one.
    record.prepared = { record.preparedPath, twoTo53 - 1, twoTo53 - 2, 44100.0, 16, 1, twoTo53 - 3, {} };
    // The frame count is 2^32, which no 32-bit field could hold, and the size is 2^53 itself.
    record.pending = { record.pendingPath, twoTo53, 1765500000123, 96000.0, 32, 8, 4294967296, {} };
    record.guide = completeSignature (record.guidePath, 77);
    // Digests are 16 lower-case hex digits, as the read table shows. The leading zeros would be
    // lost if the digest were handled as a number. The other signatures of this record leave it
    // empty.
    record.guide.digest = "00ff0123456789ab";

    // A reference into the record, so what is set here is what gets written, and the same object
    // serves as the expected value after the read.
    auto& clip = record.clipSnapshot;
    clip = {};
    clip.name = "Dub";
    clip.track = "Vox";
    clip.filePath = "/a/dub.wav";
    clip.liveClipPath = "live_set tracks 1 arrangement_clips 0";
    clip.startBeats = 12.125;
    clip.lengthBeats = 3.5;
    clip.sampleRate = 44100.0;
    clip.bitDepth = 24;
    clip.isArrangement = true;
    clip.lifecycleId = "life-1";
    clip.clipId = "c-9";
    clip.trackIndex = 7;
    clip.slotIndex = 2;
    clip.stateCaptured = true;
    clip.startMarker = 0.25;
    clip.endMarker = 3.75;
    clip.gain = 0.7;
    clip.color = 16711680;
    clip.warping = true;
    clip.looping = true;
    clip.muted = true;
    clip.pitchCoarse = -12;
    clip.pitchFine = 33;
    clip.stretched = true;
    clip.spanSeconds = 1.5;
    // JSON that is kept as text. It has to come back as this very string and not as a parsed
    // object, so the writer must escape its quotes.
    clip.warpMapping = R"({"markers": [[0, 0], [1.5, 4]]})";
    // Not stored: these come back as the clip reader's defaults.
    clip.liveFilePath = "/live/dub.wav";
    clip.confirmed = true;
    clip.durationSeconds = 9.0;
    clip.sampleRangeResolved = true;
    clip.padLeadSamples = 100.0;

    // The test creates neither of the two folders, so a successful write shows that the writer
    // makes the missing parents itself.
    const auto file = (temp / "sessions").getChildFile ("s1-life-1").getChildFile ("recovery.json");
    juce::String error;
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, record, error)) << error;

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.endsWith ("}\r\n"));
    EXPECT_EQ (text.indexOfAnyOf ("\r\n"), text.length() - 2); // one line
    EXPECT_TRUE (text.startsWith (R"({"version": 1, "sessionId": "s1", "lifecycleId": "life-1", "projectId": "project \"\u00dc\"")"));
    // Whole numbers are stored without a fraction or an exponent, the sample rate included:
    // 44100.0 becomes 44100.
    EXPECT_TRUE (text.contains (R"("size": 9007199254740991, "modifiedMilliseconds": 9007199254740990, "sampleRate": 44100, "bitDepth": 16)"));
    // The optional clip name and time signature go between the beats and the snapshot when they
    // are set.
    EXPECT_TRUE (text.contains (R"("trackName": "Vox", "trackIndex": 7, "startBeats": 12.125, "lengthBeats": 3.0000001, "clipName": "Take 3", )"
                                R"("timeSigNumerator": 7, "timeSigDenominator": 8, "clipSnapshot": {"name": "Dub")"));
    EXPECT_TRUE (text.contains (R"("stretched": true, "spanSeconds": 1.5, "warpMapping": "{\"markers\": [[0, 0], [1.5, 4]]}"}, "prepared": )"));
    // Comparing the field after the read would not be enough here: a key that was written and then
    // ignored by the reader would give the same default.
    EXPECT_FALSE (text.contains ("liveFilePath"));

    vexmora::storage::RecoveryRecord back;
    ASSERT_EQ (vexmora::storage::readRecoveryRecord (file, back, error), vexmora::storage::RecordRead::valid) << error;
    EXPECT_EQ (back.projectId, record.projectId);
    EXPECT_EQ (back.requestId, record.requestId);
    EXPECT_EQ (back.operationId, record.operationId);
    EXPECT_EQ (back.state, "pendingCommit");
    EXPECT_EQ (back.preparedPath, record.preparedPath);
    EXPECT_EQ (back.activePath, record.activePath);
    EXPECT_EQ (back.pendingPath, record.pendingPath);
    EXPECT_EQ (back.guidePath, record.guidePath);
    EXPECT_EQ (back.trackName, "Vox");
    EXPECT_EQ (back.trackIndex, 7);
    EXPECT_EQ (back.startBeats, 12.125);
    EXPECT_EQ (back.lengthBeats, 3.0000001);
    EXPECT_EQ (back.clipName, "Take 3");
    EXPECT_EQ (back.timeSigNumerator, 7);
    EXPECT_EQ (back.timeSigDenominator, 8);

    // Pointers to members let one loop compare all five signatures of the record. A signature
    // added to the record has to be added here too, or its round trip goes untested.
    const vexmora::storage::FileSignature vexmora::storage::RecoveryRecord::*signatures[] = { &vexmora::storage::RecoveryRecord::prepared, &vexmora::storage::RecoveryRecord::active, &vexmora::storage::RecoveryRecord::pending,
                                                                                              &vexmora::storage::RecoveryRecord::source, &vexmora::storage::RecoveryRecord::guide };
    for (auto member : signatures)
    {
        const auto& want = record.*member;
        const auto& got = back.*member;
        EXPECT_EQ (got.path, want.path);
        EXPECT_EQ (got.size, want.size);
        EXPECT_EQ (got.modifiedMilliseconds, want.modifiedMilliseconds);
        EXPECT_EQ (got.sampleRate, want.sampleRate);
        EXPECT_EQ (got.bitDepth, want.bitDepth);
        EXPECT_EQ (got.channels, want.channels);
        EXPECT_EQ (got.frames, want.frames);
        EXPECT_EQ (got.digest, want.digest);
    }
    // The loop above compares with the record that was written. These lines compare with the
    // constant as well, so a value already rounded while it was stored in the record would not
    // pass.
    EXPECT_EQ (back.prepared.size, twoTo53 - 1);
    EXPECT_EQ (back.prepared.frames, twoTo53 - 3);
    EXPECT_EQ (back.pending.size, twoTo53);

    const auto& c = back.clipSnapshot;
    EXPECT_EQ (c.name, clip.name);
    EXPECT_EQ (c.track, clip.track);
    EXPECT_EQ (c.filePath, clip.filePath);
    EXPECT_EQ (c.liveClipPath, clip.liveClipPath);
    EXPECT_EQ (c.startBeats, clip.startBeats);
    EXPECT_EQ (c.lengthBeats, clip.lengthBeats);
    EXPECT_EQ (c.sampleRate, clip.sampleRate);
    EXPECT_EQ (c.bitDepth, clip.bitDepth);
    EXPECT_EQ (c.isArrangement, clip.isArrangement);
    EXPECT_EQ (c.lifecycleId, clip.lifecycleId);
    EXPECT_EQ (c.clipId, clip.clipId);
    EXPECT_EQ (c.trackIndex, clip.trackIndex);
    EXPECT_EQ (c.slotIndex, clip.slotIndex);
    EXPECT_EQ (c.stateCaptured, clip.stateCaptured);
    EXPECT_EQ (c.startMarker, clip.startMarker);
    EXPECT_EQ (c.endMarker, clip.endMarker);
    EXPECT_EQ (c.gain, clip.gain);
    EXPECT_EQ (c.color, clip.color);
    EXPECT_EQ (c.warping, clip.warping);
    EXPECT_EQ (c.looping, clip.looping);
    EXPECT_EQ (c.muted, clip.muted);
    EXPECT_EQ (c.pitchCoarse, clip.pitchCoarse);
    EXPECT_EQ (c.pitchFine, clip.pitchFine);
    EXPECT_EQ (c.stretched, clip.stretched);
    EXPECT_EQ (c.spanSeconds, clip.spanSeconds);
    EXPECT_EQ (c.warpMapping, clip.warpMapping);
    // A default-constructed clip supplies the expected values for the fields that are not stored,
    // so this part follows a change of those defaults. The duration is the exception and is
    // expected to be 0.0 outright.
    const vexmora::records::LiveClip defaults;
    EXPECT_EQ (c.liveFilePath, defaults.liveFilePath);
    EXPECT_EQ (c.confirmed, defaults.confirmed);
    EXPECT_EQ (c.durationSeconds, 0.0);
    EXPECT_EQ (c.sampleRangeResolved, defaults.sampleRangeResolved);
    EXPECT_EQ (c.padLeadSamples, defaults.padLeadSamples);
}

// An unset optional value leaves its key out altogether, while paths and signatures are written
// even when they are empty. A reader of the text can therefore count on the signature objects
// being there.
TEST (RecoveryRecordWrite, OptionalKeysOnlyWhenSetAndSignaturesAlways)
{
    TempFolder temp;
    auto record = completeRecord (temp.path());
    // Neither of the two time signature keys may reach the file then, hence the search for the
    // beginning they share.
    record.timeSigNumerator = 4; // without a denominator the signature is unknown
    const auto file = temp / "recovery.json";
    juce::String error;
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, record, error)) << error;
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.contains ("clipName"));
    EXPECT_FALSE (text.contains ("timeSig"));
    EXPECT_FALSE (text.contains ("stretched"));
    EXPECT_TRUE (text.contains (R"("pendingPath": "", )"));
    // The guide signature was never set and is still written in full with zeros. It has no digest
    // key, since an empty digest is left out, and the two closing braces show that it is the last
    // member of the record.
    EXPECT_TRUE (text.contains (R"("guide": {"path": "", "size": 0, "modifiedMilliseconds": 0, "sampleRate": 0, "bitDepth": 0, "channels": 0, "frames": 0}})"));
}

TEST (RecoveryRecordWrite, FailuresNameTheCauseAndKeepTheOldRecord)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    TempFolder temp;
    const auto record = completeRecord (temp.path());
    juce::String error;

    // A file where the record's folder should be.
    writeText (temp / "blocked", "not a folder");
    // A folder cannot be made below a plain file, so the writer fails before it has anywhere to
    // put the record and reports the storage rather than the write.
    EXPECT_FALSE (vexmora::storage::writeRecoveryRecord ((temp / "blocked").getChildFile ("recovery.json"), record, error));
    EXPECT_EQ (error, "Recovery storage is not writable.");

    // A write that cannot finish leaves the earlier record whole and no temporary file.
    const auto file = (temp / "session").getChildFile ("recovery.json");
    // This first write runs without a limit and provides the earlier record that the failing write
    // must leave alone.
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, record, error));
    const auto before = file.loadFileAsString();
    auto longer = record;
    // 8000 characters of name alone go past the limit of 4096 bytes below, so the write runs out
    // part way through.
    longer.clipName = juce::String::repeatedString ("x", 8000);
    {
        // The braces end the life of the limit before the checks that follow. Its state is
        // asserted first, because without a working limit the write would succeed and the case
        // would test nothing.
        FileSizeLimit limit (4096);
        ASSERT_TRUE (limit.isActive());
        EXPECT_FALSE (vexmora::storage::writeRecoveryRecord (file, longer, error));
    }
    EXPECT_EQ (error, "Could not write the recovery record.");
    EXPECT_EQ (file.loadFileAsString(), before);

    // The record must be the one entry in its folder. This count skips hidden entries, so the
    // search by name after it, which does not skip them, also finds a temporary file that is
    // hidden.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp*").size(), 0);
}

// A number beyond the int64 range is written in exponent form, which the record's reader reads
// back: the record stays readable.
TEST (RecoveryRecordWrite, AHugeNumberReadsBack)
{
    TempFolder temp;
    auto huge = completeRecord (temp.path());
    // The int64 range ends at about 9.22e18. The exact comparison at the end shows that the
    // exponent form loses nothing of the value.
    huge.lengthBeats = 1.0e20;
    const auto file = (temp / "session").getChildFile ("recovery.json");
    juce::String error;
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, huge, error)) << error;
    vexmora::storage::RecoveryRecord read;
    EXPECT_EQ (vexmora::storage::readRecoveryRecord (file, read, error), vexmora::storage::RecordRead::valid) << error;
    EXPECT_EQ (read.lengthBeats, 1.0e20);
}

// Stores one or more records below a sessions folder and looks one up by session and operation.
// The folder name only leads to candidates; the ids inside the record decide, and they must be
// equal to the letter.
TEST (RecoveryRecordFind, LooksUpBySafeFolderNamesAndExactIds)
{
    // One record to put on disk. The last member defaults to true, so a case names it only for a
    // record that the reader shall refuse.
    struct Stored
    {
        juce::String folder, sessionId, operationId;
        bool valid = true;
    };
    struct Case
    {
        const char* label;
        std::vector<Stored> stored;
        juce::String sessionId, operationId;
        juce::String expectedFolder; // empty: not found
    };
    // The folder name made from "My Set 1.2" drops spaces and dots and becomes MySet12, followed
    // by a hyphen and the key. The folder s10-a is found for session s1 because the record inside
    // says s1, while s1x-a is not, because its record says s1x. A refused record or one of another
    // operation does not end the search: s1-c is found beside both. An empty id finds nothing,
    // even when a record with that same empty id is stored.
    const std::vector<Case> cases {
        { "direct folder of session and operation", { { "s1-op-1", "s1", "op-1" } }, "s1", "op-1", "s1-op-1" },
        { "another recovery key of the session", { { "s1-life-2", "s1", "op-1" } }, "s1", "op-1", "s1-life-2" },
        { "session id with dots and spaces", { { vexmora::storage::StorageLayout::sessionFolderName ("My Set 1.2", "life-2"), "My Set 1.2", "op-1" } }, "My Set 1.2", "op-1", "MySet12-life-2" },
        { "operation id with dots", { { vexmora::storage::StorageLayout::sessionFolderName ("s1", "k"), "s1", "op.7" } }, "s1", "op.7", "s1-k" },
        { "first unreadable, second matches",
          { { "s1-a", "s1", "op-1", false }, { "s1-b", "s1", "op-2" }, { "s1-c", "s1", "op-1" } },
          "s1",
          "op-1",
          "s1-c" },
        { "other operation only", { { "s1-a", "s1", "op-2" } }, "s1", "op-1", "" },
        { "prefix of another session", { { "s1x-a", "s1x", "op-1" } }, "s1", "op-1", "" },
        { "folder of another session prefix", { { "s10-a", "s1", "op-1" } }, "s1", "op-1", "s10-a" },
        { "ids compared exactly", { { "s1-a", "S1", "op-1" } }, "s1", "op-1", "" },
        { "empty session id", { { "session-a", "", "op-1" } }, "", "op-1", "" },
        { "empty operation id", { { "s1-a", "s1", "" } }, "s1", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new folder for each case, so the records of one case are not among the candidates of
        // the next.
        TempFolder temp;
        const auto sessions = temp / "sessions";
        ASSERT_TRUE (sessions.createDirectory());
        for (const auto& s : c.stored)
        {
            const auto file = sessions.getChildFile (s.folder).getChildFile ("recovery.json");
            auto record = completeRecord (file.getParentDirectory(), s.sessionId, s.operationId);
            // The writer stores a track index of -1 without complaint and the reader then refuses
            // it for its bounds. That gives an unreadable record that is still well-formed JSON
            // with matching ids.
            if (! s.valid)
                record.trackIndex = -1;
            juce::String error;
            ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, record, error));
        }

        vexmora::storage::RecoveryRecord found;
        juce::File foundFile;
        juce::String error;
        const bool ok = vexmora::storage::findRecoveryRecord (sessions, c.sessionId, c.operationId, found, foundFile, error);
        if (c.expectedFolder.isEmpty())
        {
            EXPECT_FALSE (ok);
            // One sentence covers every way of not finding a record, so a caller cannot tell an
            // unreadable record from one of another operation.
            EXPECT_EQ (error, "The recovery record does not match this operation. Files were kept.");
        }
        else
        {
            ASSERT_TRUE (ok) << error;
            // The file comes back along with the record, since its folder cannot be worked out
            // from the ids alone: s1 and op-1 may lie in s1-op-1 or in s1-life-2.
            EXPECT_EQ (foundFile, sessions.getChildFile (c.expectedFolder).getChildFile ("recovery.json"));
            EXPECT_EQ (found.sessionId, c.sessionId);
            EXPECT_EQ (found.operationId, c.operationId);
        }
    }

    vexmora::storage::RecoveryRecord found;
    juce::File foundFile;
    juce::String error;
    TempFolder temp;
    // A sessions folder that does not exist is treated as an empty one and gives the same
    // sentence.
    EXPECT_FALSE (vexmora::storage::findRecoveryRecord (temp / "no-sessions", "s1", "op-1", found, foundFile, error));
    EXPECT_EQ (error, "The recovery record does not match this operation. Files were kept.");
}

// Compares two questions about a file. fileMatchesSignature asks whether size and audio format
// agree, wherever the file lies and whatever its time. fileMatchesSignatureAndPath also asks for
// the same path and for proof that it is still the same content: an unchanged time or, as the
// reimported file shows, an equal digest.
TEST (FileSignatures, CaptureAndCompareRealAudioFiles)
{
    namespace audio = vexmora::test::audio;
    TempFolder temp;
    const auto original = temp / "dub.wav";
    audio::writeWav (original, audio::makeBuffer (2, 4800, audio::rampSample), 48000.0, 24);
    // The time ends in 250 milliseconds, so a capture that cuts it to whole seconds is noticed.
    vexmora::test::setModificationTimeMs (original, 1700000000250);

    const auto signature = vexmora::storage::captureFileSignature (original);
    EXPECT_EQ (signature.path, original.getFullPathName());
    EXPECT_EQ (signature.size, original.getSize());
    EXPECT_EQ (signature.modifiedMilliseconds, 1700000000250);
    EXPECT_EQ (signature.sampleRate, 48000.0);
    EXPECT_EQ (signature.bitDepth, 24);
    EXPECT_EQ (signature.channels, 2);
    EXPECT_EQ (signature.frames, 4800);
    EXPECT_TRUE (signature.isComplete());

    const auto missing = vexmora::storage::captureFileSignature (temp / "missing.wav");
    // A missing file still yields a signature. It carries the path that was asked for with zeros
    // in the number fields, and counts as incomplete.
    EXPECT_EQ (missing.path, (temp / "missing.wav").getFullPathName());
    EXPECT_EQ (missing.size + missing.modifiedMilliseconds + missing.frames + missing.bitDepth + missing.channels, 0);
    EXPECT_FALSE (missing.isComplete());

    // A byte-identical copy at another path and time.
    const auto copy = (temp / "copy").getChildFile ("dub.wav");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (original.copyFileTo (copy));
    vexmora::test::setModificationTimeMs (copy, 1700000999000);

    // Touched: the same bytes at the same path, rewritten later within the same second.
    const auto touched = temp / "touched.wav";
    ASSERT_TRUE (original.copyFileTo (touched));
    // The order matters: the time is set, the signature is taken, and then the time moves on by
    // 800 milliseconds. A comparison in whole seconds would see no change. The bytes are the same,
    // yet without a digest in play the stricter check is expected to refuse the file.
    vexmora::test::setModificationTimeMs (touched, 1700000000100);
    auto touchedSignature = vexmora::storage::captureFileSignature (touched);
    vexmora::test::setModificationTimeMs (touched, 1700000000900);

    // The same bytes written again later (a working copy imported once more): the digest
    // recognises it; other samples of the same size and format, written later, are not it.
    const auto reimported = temp / "guide.wav";
    ASSERT_TRUE (original.copyFileTo (reimported));
    vexmora::test::setModificationTimeMs (reimported, 1700000000100);
    // The identity is taken before the file is written again. Its digest equals that of the
    // original, which lies at another path with another time, so the digest depends on the content
    // alone.
    const auto reimportedIdentity = vexmora::storage::captureFileIdentity (reimported);
    EXPECT_EQ (reimportedIdentity.digest, vexmora::storage::fileContentDigest (original));
    EXPECT_EQ (reimportedIdentity.digest.length(), 16);
    ASSERT_TRUE (original.copyFileTo (reimported));
    vexmora::test::setModificationTimeMs (reimported, 1700000500000);
    const auto replaced = temp / "replaced.wav";
    audio::writeWav (replaced, audio::makeBuffer (2, 4800, audio::rampSample), 48000.0, 24);
    // Signs the first samples, then overwrites them with the same samples negated. Channels,
    // frames, rate and depth stay the same, so only the digest can tell the two apart.
    const auto replacedIdentity = vexmora::storage::captureFileIdentity (replaced);
    audio::writeWav (replaced, audio::makeBuffer (2, 4800, [] (int c, int f) { return -audio::rampSample (c, f); }), 48000.0, 24);
    vexmora::test::setModificationTimeMs (replaced, 1700000500000);
    // If the sizes differed, the case would be refused for its size and would say nothing about
    // the digest.
    ASSERT_EQ (replaced.getSize(), original.getSize());
    // Differs from the true identity in the digest alone. With the later time on the file, nothing
    // is left to prove the content, so the stricter check must refuse it.
    auto otherDigest = reimportedIdentity;
    otherDigest.digest = "0000000000000000";

    // Another length at the same path.
    const auto shorter = temp / "shorter.wav";
    audio::writeWav (shorter, audio::makeBuffer (2, 4799, audio::rampSample), 48000.0, 24);
    // Signed at 4799 frames and then rewritten with 4700. That is 99 frames of two channels at
    // three bytes, or 594 bytes less, at the same path.
    auto shorterSignature = vexmora::storage::captureFileSignature (shorter);
    audio::writeWav (shorter, audio::makeBuffer (2, 4700, audio::rampSample), 48000.0, 24);

    // Not audio, but exactly as large as the WAV.
    const auto text = temp / "notes.wav";
    // One ASCII letter is one byte, so repeating it as often as the WAV has bytes gives the same
    // size. An answer based on size alone would accept this file; it is refused because its audio
    // format does not agree.
    ASSERT_TRUE (text.replaceWithData (juce::String::repeatedString ("a", (int) original.getSize()).toRawUTF8(), (size_t) original.getSize()));
    ASSERT_EQ (text.getSize(), original.getSize());

    auto otherRate = signature;
    // The two rates lie on either side of the tolerance: this one is off by 0.00001, ten times too
    // much, and the next by 0.0000005, which is half of the 0.000001 allowed.
    otherRate.sampleRate = 48000.00001;
    auto closeRate = signature;
    closeRate.sampleRate = 48000.0000005;

    struct Case
    {
        const char* label;
        juce::File file;
        vexmora::storage::FileSignature signature;
        bool matches, matchesWithPath;
    };
    // The last case signs the right file with a bit depth of 0. An incomplete signature matches
    // nothing, even where the path, size and time all agree.
    const Case cases[] = {
        { "the signed file", original, signature, true, true },
        { "a copy elsewhere", copy, signature, true, false },
        { "the same file touched", touched, touchedSignature, true, false },
        { "the same bytes written again, signed with its digest", reimported, reimportedIdentity, true, true },
        { "written again, another digest signed", reimported, otherDigest, true, false },
        { "other samples of the same size, signed with a digest", replaced, replacedIdentity, true, false },
        { "rewritten shorter", shorter, shorterSignature, false, false },
        { "not audio of the same size", text, signature, false, false },
        { "missing file", temp / "missing.wav", signature, false, false },
        { "rate beyond 1e-6", original, otherRate, false, false },
        { "rate within 1e-6", original, closeRate, true, true },
        { "incomplete signature", original, vexmora::storage::FileSignature { signature.path, signature.size, signature.modifiedMilliseconds, 48000.0, 0, 2, 4800, {} }, false,
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (vexmora::storage::fileMatchesSignature (c.file, c.signature), c.matches);
        EXPECT_EQ (vexmora::storage::fileMatchesSignatureAndPath (c.file, c.signature), c.matchesWithPath);
    }
}

// Whether a file is still the one a signature was taken of, by its size and time alone (its
// audio is not read again).
TEST (FileSignatures, UnchangedSinceTheSignatureBySizeAndTime)
{
    namespace audio = vexmora::test::audio;
    TempFolder temp;
    const auto dub = temp / "dub.wav";
    audio::writeWav (dub, audio::makeBuffer (1, 4800, audio::rampSample), 48000.0, 24);
    vexmora::test::setModificationTimeMs (dub, 1700000000250);
    const auto signature = vexmora::storage::captureFileSignature (dub);

    const auto touched = temp / "touched.wav";
    ASSERT_TRUE (dub.copyFileTo (touched));
    // The time is set by hand instead of relying on what copyFileTo gives the copy. Signature and
    // file then differ only by the step made afterwards.
    vexmora::test::setModificationTimeMs (touched, 1700000000250);
    const auto touchedSignature = vexmora::storage::captureFileSignature (touched);
    vexmora::test::setModificationTimeMs (touched, 1700000000900);

    const auto longer = temp / "longer.wav";
    ASSERT_TRUE (dub.copyFileTo (longer));
    vexmora::test::setModificationTimeMs (longer, 1700000000250);
    const auto longerSignature = vexmora::storage::captureFileSignature (longer);
    // One more mono frame at 24 bits adds three bytes of samples. Setting the old time again
    // afterwards leaves the size as the only sign of the change.
    audio::writeWav (longer, audio::makeBuffer (1, 4801, audio::rampSample), 48000.0, 24);
    vexmora::test::setModificationTimeMs (longer, 1700000000250);

    const auto copy = temp / "copy.wav";
    ASSERT_TRUE (dub.copyFileTo (copy));
    // Has the size and the time of the signed file, so the path alone tells them apart.
    vexmora::test::setModificationTimeMs (copy, 1700000000250);

    struct Case
    {
        const char* label;
        juce::File file;
        vexmora::storage::FileSignature signature;
        bool unchanged;
    };
    // The missing file is compared with a signature captured while it was already missing. Both
    // sides are equally empty, and the answer must still be false: something that was never there
    // does not count as unchanged. A signature with nothing set is refused for a file that exists.
    const Case cases[] = {
        { "the signed file", dub, signature, true },
        { "touched later", touched, touchedSignature, false },
        { "rewritten longer at the same time", longer, longerSignature, false },
        { "a copy elsewhere at the same time", copy, signature, false },
        { "missing", temp / "missing.wav", vexmora::storage::captureFileSignature (temp / "missing.wav"), false },
        { "no signature", dub, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (vexmora::storage::fileUnchangedSinceSignature (c.file, c.signature), c.unchanged);
    }
}

TEST (RecordJsonHelpers, IntegralNumbersAndStringProperties)
{
    // One member for each kind of JSON value. Reading a key that is not there, as the table does
    // with "missing", gives an empty value rather than an error.
    const auto object = vexmora::records::parseJsonBounded (
        R"({"i": 7, "big": 9007199254740993, "whole": 3.0, "half": 2.5, "huge": 1e400, "t": "4", "b": true, "n": null, "o": {}, "s": "x", "e": ""})");
    struct Case
    {
        const char* key;
        bool integral;
        double value;
    };
    // A number counts as integral by its value and not by its spelling, so 3.0 passes.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; it passes but comes back as
    // 9007199254740992. The text "4" and the boolean true are not turned into numbers, and 1e400
    // is refused because it is not finite.
    const Case cases[] = { { "i", true, 7.0 }, { "big", true, 9007199254740992.0 }, { "whole", true, 3.0 }, { "half", false, 0 }, { "huge", false, 0 }, { "t", false, 0 }, { "b", false, 0 }, { "n", false, 0 }, { "o", false, 0 }, { "missing", false, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        // What a refused read leaves in the value is not checked; only an accepted one is
        // compared.
        double value = -1.0;
        EXPECT_EQ (vexmora::storage::readIntegralJsonNumber (object[c.key], value), c.integral);
        if (c.integral)
        {
            EXPECT_EQ (value, c.value);
        }
    }

    // A failed read leaves the caller's text alone, whether the key is absent, a number or an
    // object. An empty string is a proper value: it succeeds and replaces the text.
    juce::String text = "kept";
    EXPECT_FALSE (vexmora::storage::readStringProperty (object, "t2", text));
    EXPECT_FALSE (vexmora::storage::readStringProperty (object, "i", text));
    EXPECT_FALSE (vexmora::storage::readStringProperty (object, "o", text));
    EXPECT_EQ (text, "kept");
    EXPECT_TRUE (vexmora::storage::readStringProperty (object, "e", text));
    EXPECT_EQ (text, "");
    EXPECT_TRUE (vexmora::storage::readStringProperty (object, "s", text));
    EXPECT_EQ (text, "x");
}

// The reader gets random and mutated records straight from disk: it never crashes (the
// sanitizer build runs this too) and always answers with one of its codes and sentences.
TEST (RecoveryRecordFuzz, ReaderAlwaysAnswersWithACodeAndSentence)
{
    TempFolder temp;
    const auto file = temp / "recovery.json";
    // The seed carries the pending fields and the optional clip fields, so the mutations reach
    // those branches too. It must itself read as valid, and for pendingCommit that takes both the
    // pending path and a pending signature; otherwise nearly every mutation would stop at the same
    // refusal.
    auto seedRecord = completeRecord (temp.path());
    seedRecord.state = vexmora::storage::RecoveryState::pendingCommit;
    seedRecord.pendingPath = "/w/p.wav";
    seedRecord.pending = completeSignature ("/w/p.wav");
    seedRecord.clipSnapshot.stretched = true;
    seedRecord.clipSnapshot.warpMapping = "[1, 2]";
    juce::String error;
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, seedRecord, error));
    // Kept in memory because the loop overwrites this very file with each input.
    const auto seed = file.loadFileAsString();

    // The sentence for an absent record is left out on purpose: a file is there for every input,
    // so that answer would be wrong. The two sentences that carry a value cannot be listed and are
    // matched by their beginning further down.
    const juce::StringArray sentences { emptySentence, jsonSentence, versionSentence, requiredSentence,
                                        trackSentence, snapshotSentence, signatureSentence, boundsSentence,
                                        incompleteSentence, pendingSentence };
    int valid = 0, invalid = 0;
    // Runs once for each input. A failing ASSERT returns from this lambda alone, so the loop goes
    // on with the next input, and the description tells which one failed.
    auto check = [&] (const juce::String& what) {
        vexmora::storage::RecoveryRecord record;
        juce::String readError;
        const auto code = vexmora::storage::readRecoveryRecord (file, record, readError);
        if (code == vexmora::storage::RecordRead::valid)
        {
            ++valid;
            // Whatever reads as valid is written back and read again the same way.
            const auto again = (temp / "again").getChildFile ("recovery.json");
            // Removes the copy written for an earlier valid input. It would otherwise make a
            // refused write look as if it had left a file behind.
            again.deleteFile();
            if (! vexmora::storage::writeRecoveryRecord (again, record, readError))
            {
                // Only numbers too long to read back are refused, and then nothing is written.
                ASSERT_EQ (readError, "Could not write the recovery record.") << what;
                ASSERT_FALSE (again.exists());
                return;
            }
            vexmora::storage::RecoveryRecord back;
            ASSERT_EQ (vexmora::storage::readRecoveryRecord (again, back, readError), vexmora::storage::RecordRead::valid) << readError << "\n"
                                                                                                                           << what;
            // The state stands for the record here; the round trip of the single fields has its
            // own test.
            EXPECT_EQ (back.state, record.state);
            return;
        }
        ++invalid;
        ASSERT_EQ (code, vexmora::storage::RecordRead::invalid) << what;
        ASSERT_TRUE (sentences.contains (readError) || readError.startsWith ("The recovery record version (")
                     || readError.startsWith ("The recovery record has an unknown state: "))
            << readError << "\n"
            << what;
    };

    // 3300 inputs in all: 2500 mutations, 500 texts of pieces and 300 blocks of bytes. The random
    // seed is fixed, so each run gets the same inputs and the two counts below do not vary by
    // chance.
    feedReader (file, seed, 611, check);
    // Mutations leave a share valid, so the write-back path runs too.
    EXPECT_GT (valid, 50);
    // The floors show that both ways through the check were really taken. If the mutations became
    // too mild or too harsh, one of the counts would drop and the test would fail instead of
    // passing idly.
    EXPECT_GT (invalid, 2000);
}

// Each state goes to the file as its own text and comes back as itself; a text that differs in
// anything, letter case included, names no state.
TEST (RecoveryRecordState, EveryStateIsStoredAsItsText)
{
    TempFolder temp;
    // The stored texts are written out here and not taken from recoveryStateText, so a renamed
    // state fails. Records already on disk carry these words.
    const std::pair<vexmora::storage::RecoveryState, const char*> states[] = {
        { vexmora::storage::RecoveryState::prepared, "prepared" },
        { vexmora::storage::RecoveryState::pendingCommit, "pendingCommit" },
        { vexmora::storage::RecoveryState::committed, "committed" },
        { vexmora::storage::RecoveryState::pendingRevert, "pendingRevert" },
        { vexmora::storage::RecoveryState::reverted, "reverted" },
        { vexmora::storage::RecoveryState::recovered, "recovered" },
        { vexmora::storage::RecoveryState::uncertain, "uncertain" },
    };
    for (const auto& [state, text] : states)
    {
        SCOPED_TRACE (text);
        auto record = completeRecord (temp.path());
        record.state = state;
        // Set for all states because the two pending ones are refused without them. The other
        // states are expected to read as valid with these fields filled in.
        record.pendingPath = "/w/p.wav";
        record.pending = completeSignature ("/w/p.wav");
        const auto file = temp / (juce::String (text) + ".json");
        juce::String error;
        ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, record, error)) << error;
        // Reads the state with JUCE's parser and not with the record reader, so writer and reader
        // cannot agree on a wrong word unnoticed.
        EXPECT_EQ (juce::JSON::parse (file.loadFileAsString())["state"].toString(), text);
        vexmora::storage::RecoveryRecord back;
        ASSERT_EQ (vexmora::storage::readRecoveryRecord (file, back, error), vexmora::storage::RecordRead::valid) << error;
        EXPECT_TRUE (back.state == state);
        EXPECT_EQ (vexmora::storage::recoveryStateText (state), text);
        EXPECT_EQ (vexmora::storage::parseRecoveryState (text), state);
    }
    // The empty text, the trailing space and the capital letter show that nothing is trimmed,
    // folded or replaced by a default: the result is an empty optional.
    for (const char* other : { "", "Committed", "committed ", "done", "unreadable" })
        EXPECT_FALSE (vexmora::storage::parseRecoveryState (other).has_value()) << other;
}
