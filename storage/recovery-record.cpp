/*
 * Stores the recovery record of one Dub as JSON, reads it back under strict checks and finds the
 * record that belongs to an operation. Writing goes from recordToJson through writeRecordJson,
 * which refuses a text that the bounded parser would not take back. Reading goes from
 * readJsonObjectFile through parseRecord, and readRecoveryRecord passes on either a fully checked
 * record or an empty one. findRecoveryRecord uses that reader on one expected path and then on the
 * session's other folders, and logRecordProblem reports files that could not be used. A key
 * written on one side has to match the key read on the other.
 */
#include "storage/recovery-record.h"

#include "core/plain-text.h"
#include "records/bridge-json.h"
#include "core/json-text.h"
#include "storage/storage-layout.h"
#include "storage/stored-names.h"
#include "platform/durable-file.h"
#include "platform/bounded-file-read.h"
#include "platform/regular-file.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vexmora::storage
{
namespace
{
const juce::String notMatchingSentence ("The recovery record does not match this operation. Files were kept.");

// -2^63 and 2^63 are exact doubles; anything in [min, max) converts to int64 without overflow.
constexpr double int64Low = -9223372036854775808.0;
constexpr double int64High = 9223372036854775808.0;

// A double holds each 32-bit integer exactly, so the range test is exact: 7 and 7.0 are accepted,
// 2147483648 and 7.5 are refused. On failure result keeps its old value.
bool readInteger32 (const juce::var& value, int& result)
{
    double d = 0.0;
    if (! readIntegralJsonNumber (value, d) || d < static_cast<double> (std::numeric_limits<int>::min())
        || d > static_cast<double> (std::numeric_limits<int>::max()))
        return false;
    result = static_cast<int> (d);
    return true;
}

bool readInteger64 (const juce::var& value, juce::int64& result)
{
    double d = 0.0;
    // The upper bound is exclusive because 2^63 itself does not fit. The largest int64,
    // 9223372036854775807, becomes 2^63 as a double and is refused as well.
    if (! readIntegralJsonNumber (value, d) || d < int64Low || d >= int64High)
        return false;
    result = static_cast<juce::int64> (d);
    return true;
}

// Booleans and texts such as "5" do not count as numbers.
bool isJsonNumber (const juce::var& value) { return value.isInt() || value.isInt64() || value.isDouble(); }

// result is already overwritten when a non-finite value is refused, so callers must not use it
// after false.
bool readFiniteNumber (const juce::var& value, double& result)
{
    if (! isJsonNumber (value))
        return false;
    result = static_cast<double> (value);
    return std::isfinite (result);
}

// The time signature counts only as two JSON integers (not 4.0) between 1 and 64.
bool readTimeSignaturePart (const juce::var& value, int& result)
{
    if (! (value.isInt() || value.isInt64()))
        return false;
    const auto v = static_cast<juce::int64> (value);
    if (v < 1 || v > 64)
        return false;
    result = static_cast<int> (v);
    return true;
}

// The clip parser turns non-finite numbers into 0, so the snapshot's numbers are checked in
// the stored object itself, converted the way the parser converts them.
bool snapshotNumbersFinite (const juce::var& snapshot)
{
    // A snapshot that is absent or not an object has no numbers to check and passes.
    auto* object = snapshot.getDynamicObject();
    if (object == nullptr)
        return true;
    for (const char* key : { "startBeats", "lengthBeats", "sampleRate", "durationSeconds", "startMarker", "endMarker", "gain" })
    {
        const auto value = object->getProperty (juce::Identifier (key));
        // A key that is missing or holds another type stays at 0 and passes; only texts and
        // numbers are tested.
        double d = 0.0;
        if (value.isString())
            d = value.toString().getDoubleValue();
        else if (isJsonNumber (value))
            d = static_cast<double> (value);
        if (! std::isfinite (d))
            return false;
    }
    return true;
}

// Absent in older records; otherwise exactly what fileContentDigest writes.
bool readDigest (const juce::var& value, juce::String& digest)
{
    if (value.isVoid())
        return true;
    if (! value.isString())
        return false;
    digest = value.toString();
    // An empty text is refused too, which is why writeFileSignature leaves the key out when there
    // is no digest.
    return digest.length() == 16 && digest.containsOnly ("0123456789abcdef");
}

// Returns true for a signature that is absent or not an object and leaves it blank; parseRecord
// decides later which signatures must be complete. Once an object is there, each of its numbers
// must be present and in range, even if the signature is not needed.
bool readFileSignature (const juce::var& value, FileSignature& signature)
{
    signature = {};
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return true;

    signature.path = records::varToText (object->getProperty ("path"));
    return readInteger64 (object->getProperty ("size"), signature.size)
           && readInteger64 (object->getProperty ("modifiedMilliseconds"), signature.modifiedMilliseconds)
           && readFiniteNumber (object->getProperty ("sampleRate"), signature.sampleRate)
           && readInteger32 (object->getProperty ("bitDepth"), signature.bitDepth)
           && readInteger32 (object->getProperty ("channels"), signature.channels)
           && readInteger64 (object->getProperty ("frames"), signature.frames) && readDigest (object->getProperty ("digest"), signature.digest);
}

juce::var writeFileSignature (const FileSignature& signature)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("path", signature.path);
    // The 64-bit values are stored as doubles, exact up to 2^53. readInteger64 accepts a whole
    // number whether the parser returns it as an integer or as a double.
    object->setProperty ("size", static_cast<double> (signature.size));
    object->setProperty ("modifiedMilliseconds", static_cast<double> (signature.modifiedMilliseconds));
    object->setProperty ("sampleRate", signature.sampleRate);
    object->setProperty ("bitDepth", signature.bitDepth);
    object->setProperty ("channels", signature.channels);
    object->setProperty ("frames", static_cast<double> (signature.frames));
    if (signature.digest.isNotEmpty())
        object->setProperty ("digest", signature.digest);
    return juce::var (object.get());
}

// The keys here are the ones parseRecord looks up. Renaming one makes the records already on disk
// unreadable or silently drops the value.
juce::var recordToJson (const RecoveryRecord& record)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    auto set = [&object] (const char* key, const juce::var& value) { object->setProperty (juce::Identifier (key), value); };

    set ("version", record.version);
    set ("sessionId", record.sessionId);
    set ("lifecycleId", record.lifecycleId);
    set ("projectId", record.projectId);
    set ("requestId", record.requestId);
    set ("operationId", record.operationId);
    set ("state", recoveryStateText (record.state));
    set ("preparedPath", record.preparedPath);
    set ("activePath", record.activePath);
    set ("pendingPath", record.pendingPath);
    set ("guidePath", record.guidePath);
    set ("trackName", record.trackName);
    set ("trackIndex", record.trackIndex);
    set ("startBeats", record.startBeats);
    set ("lengthBeats", record.lengthBeats);
    if (record.clipName.isNotEmpty())
        set ("clipName", record.clipName);
    // Written as a pair or not at all, just as parseRecord takes the two only together.
    if (record.timeSigNumerator > 0 && record.timeSigDenominator > 0)
    {
        set ("timeSigNumerator", record.timeSigNumerator);
        set ("timeSigDenominator", record.timeSigDenominator);
    }
    set ("clipSnapshot", writeClipSnapshot (record.clipSnapshot));
    set ("prepared", writeFileSignature (record.prepared));
    set ("active", writeFileSignature (record.active));
    set ("pending", writeFileSignature (record.pending));
    set ("source", writeFileSignature (record.source));
    set ("guide", writeFileSignature (record.guide));
    return juce::var (object.get());
}

// The checks in their fixed order; the first failure decides code and sentence.
RecordRead parseRecord (const juce::File& file, RecoveryRecord& record, juce::String& error)
{
    auto fail = [&error] (RecordRead code, const juce::String& sentence) {
        error = sentence;
        return code;
    };

    // existsAsFile is also false for a folder of this name, so that case is reported as absent
    // here; recordFileProblem tells the two apart.
    if (! file.existsAsFile())
        return fail (RecordRead::absent, "No recovery record is present.");

    // The flag separates a blank file from the other refusals, which all come back as a void var.
    bool trimmedEmpty = false;
    const auto root = readJsonObjectFile (file, trimmedEmpty);
    if (trimmedEmpty)
        return fail (RecordRead::invalid, "The recovery record is empty.");
    auto* object = root.getDynamicObject();
    if (object == nullptr)
        return fail (RecordRead::invalid, "The recovery record is not valid JSON.");

    auto get = [object] (const char* key) { return object->getProperty (juce::Identifier (key)); };

    // The version is judged before the other fields, so a record of version 2 is reported as
    // unsupported and not as lacking properties. A version of 1.5 already fails in the integer
    // test.
    int version = 0;
    if (! readInteger32 (get ("version"), version))
        return fail (RecordRead::invalid, "The recovery record version is missing, fractional, non-finite, or out of range.");
    if (version != 1)
        return fail (RecordRead::invalid, "The recovery record version (" + juce::String (version) + ") is not supported.");

    // Only these five must be texts at this point. The other text fields may be absent, and a
    // pending state asks for two of them further down.
    for (const char* key : { "state", "sessionId", "lifecycleId", "preparedPath", "activePath" })
        if (! get (key).isString())
            return fail (RecordRead::invalid, "The recovery record is missing required properties or has invalid types.");

    // From here on the record (fresh, version 1) is filled as the checks pass.
    if (! readInteger32 (get ("trackIndex"), record.trackIndex) || ! readFiniteNumber (get ("startBeats"), record.startBeats)
        || ! readFiniteNumber (get ("lengthBeats"), record.lengthBeats))
        return fail (RecordRead::invalid, "The recovery record has a fractional, non-finite, or out-of-range track index or beat value.");

    auto text = [&get] (const char* key) { return records::varToText (get (key)); };
    record.sessionId = text ("sessionId");
    record.lifecycleId = text ("lifecycleId");
    record.projectId = text ("projectId");
    record.requestId = text ("requestId");
    record.operationId = text ("operationId");
    const auto stateText = text ("state");
    const auto state = parseRecoveryState (stateText);
    // An unknown state is held as prepared only until the state check below refuses the record.
    // Faults in the snapshot or in a signature are thus reported before an unknown state.
    record.state = state.value_or (RecoveryState::prepared);
    record.preparedPath = text ("preparedPath");
    record.activePath = text ("activePath");
    record.pendingPath = text ("pendingPath");
    record.guidePath = text ("guidePath");
    record.trackName = text ("trackName");
    record.clipName = text ("clipName");

    int numerator = 0, denominator = 0;
    // A bad time signature does not spoil the record: 7 and 4 are taken, while 7 and 0 leave both
    // fields at their defaults.
    if (readTimeSignaturePart (get ("timeSigNumerator"), numerator) && readTimeSignaturePart (get ("timeSigDenominator"), denominator))
    {
        record.timeSigNumerator = numerator;
        record.timeSigDenominator = denominator;
    }

    const auto snapshot = get ("clipSnapshot");
    record.clipSnapshot = records::parseLiveClip (snapshot);
    if (! snapshotNumbersFinite (snapshot))
        return fail (RecordRead::invalid, "The recovery record's clip snapshot has a non-finite value.");

    // Passing here means well formed, not complete: a missing signature gets through and is caught
    // below where it is required.
    if (! readFileSignature (get ("prepared"), record.prepared) || ! readFileSignature (get ("active"), record.active)
        || ! readFileSignature (get ("pending"), record.pending) || ! readFileSignature (get ("source"), record.source)
        || ! readFileSignature (get ("guide"), record.guide))
        return fail (RecordRead::invalid, "The recovery record has a fractional, non-finite, or out-of-range value in a stored file signature.");

    if (! state)
        return fail (RecordRead::invalid, "The recovery record has an unknown state: " + stateText);

    // Beat 0 and track 0 are allowed, a length of 0 is not. NaN would slip through these
    // comparisons, so the finite checks above have to run first.
    if (record.trackIndex < 0 || record.lengthBeats <= 0.0 || record.startBeats < 0.0)
        return fail (RecordRead::invalid, "The recovery record has invalid track or beat boundaries.");

    // The guide and pending signatures are not asked for here, so a record without them can still
    // be valid.
    if (record.sessionId.isEmpty() || record.lifecycleId.isEmpty() || record.preparedPath.isEmpty() || record.activePath.isEmpty()
        || ! record.prepared.isComplete() || ! record.active.isComplete() || ! record.source.isComplete())
        return fail (RecordRead::invalid, "The recovery record is incomplete or has invalid file signatures.");

    // Only the two pending states need an operation id and a pending file; a record in the
    // uncertain state is valid without them.
    if ((record.state == RecoveryState::pendingCommit || record.state == RecoveryState::pendingRevert)
        && (record.operationId.isEmpty() || record.pendingPath.isEmpty() || ! record.pending.isComplete()))
        return fail (RecordRead::invalid, "The recovery record for pending operation is missing required operation fields.");

    return RecordRead::valid;
}

// Both ids must match exactly, whatever the folder is called. The file is read into a candidate,
// so record stays untouched when the search moves on. A valid record of another operation is
// passed over without a log line.
bool readsAsOperation (const juce::File& file, const juce::String& sessionId, const juce::String& operationId, RecoveryRecord& record,
                       const core::json::StateFileLog& log)
{
    juce::String error;
    RecoveryRecord candidate;
    const auto read = readRecoveryRecord (file, candidate, error);
    logRecordProblem (log, file, read, error, "the search for this change's record passed over the one in " + file.getParentDirectory().getFileName());
    if (read != RecordRead::valid || candidate.sessionId != sessionId || candidate.operationId != operationId)
        return false;
    record = std::move (candidate);
    return true;
}
} // namespace

// Accepts 4 and 4.0, refuses 4.5, booleans and texts. 64-bit integers pass through a double, so
// beyond 2^53 they may be rounded.
bool readIntegralJsonNumber (const juce::var& value, double& result)
{
    if (value.isInt() || value.isInt64())
    {
        result = static_cast<double> (static_cast<juce::int64> (value));
        return true;
    }
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);
        if (! std::isfinite (d) || std::floor (d) != d)
            return false;
        result = d;
        return true;
    }
    return false;
}

// An empty text that is present counts as found. On false, result keeps what it held.
bool readStringProperty (const juce::var& object, const juce::Identifier& name, juce::String& result)
{
    auto* dynamicObject = object.getDynamicObject();
    if (dynamicObject == nullptr || ! dynamicObject->hasProperty (name))
        return false;
    const auto value = dynamicObject->getProperty (name);
    if (! value.isString())
        return false;
    result = value.toString();
    return true;
}

// A record is a few kilobytes; anything far beyond this is not one.
constexpr size_t maxRecordBytes = 1024 * 1024;

// Returns a void var unless the file holds one JSON object; an array at the top level is refused
// as well. trimmedEmpty is set only for a file that was read and holds nothing but white space.
juce::var readJsonObjectFile (const juce::File& file, bool& trimmedEmpty)
{
    trimmedEmpty = false;
    juce::MemoryBlock data;
    if (vexmora::platform::readRegularFile (file, maxRecordBytes, data) != vexmora::platform::FileReadOutcome::read)
        return {};
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = data.getSize();
    // A zero byte would end the text early and hide whatever follows it, and malformed UTF-8 must
    // not be altered on the way in, so both are refused before the conversion. The cast to int is
    // within range because of maxRecordBytes.
    if (size > 0 && (std::memchr (bytes, 0, size) != nullptr || ! juce::CharPointer_UTF8::isValidString (bytes, static_cast<int> (size))))
        return {};

    const auto text = juce::String::fromUTF8 (bytes, static_cast<int> (size));
    if (core::text::trimmed (text).isEmpty())
    {
        trimmedEmpty = true;
        return {};
    }
    auto parsed = core::json::parseBounded (text, maxRecordBytes);
    if (parsed.getDynamicObject() == nullptr)
        return {};
    return parsed;
}

bool writeRecordJson (const juce::File& file, const juce::var& object)
{
    // A text the bounded reader would refuse would read as invalid: such a write is refused.
    const auto text = core::json::toOneLine (object);
    // Checked before the file is touched, so a refused write leaves the earlier record in place.
    if (core::json::parseBounded (text, maxRecordBytes).getDynamicObject() == nullptr)
        return false;
    return core::json::replaceFileAtomically (file, text + "\r\n");
}

// Stores the clip under the keys that snapshotNumbersFinite checks and that parseRecord hands to
// records::parseLiveClip. A numeric field added here needs an entry in that check if a non-finite
// value is to be noticed.
juce::var writeClipSnapshot (const records::LiveClip& clip)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    auto set = [&object] (const char* key, const juce::var& value) { object->setProperty (juce::Identifier (key), value); };

    set ("name", clip.name);
    set ("track", clip.track);
    set ("filePath", clip.filePath);
    set ("liveClipPath", clip.liveClipPath);
    set ("startBeats", clip.startBeats);
    set ("lengthBeats", clip.lengthBeats);
    set ("sampleRate", clip.sampleRate);
    set ("bitDepth", clip.bitDepth);
    set ("isArrangement", clip.isArrangement);
    set ("lifecycleId", clip.lifecycleId);
    set ("clipId", clip.clipId);
    set ("trackIndex", clip.trackIndex);
    set ("slotIndex", clip.slotIndex);
    set ("stateCaptured", clip.stateCaptured);
    set ("startMarker", clip.startMarker);
    set ("endMarker", clip.endMarker);
    set ("gain", clip.gain);
    set ("color", clip.color);
    set ("warping", clip.warping);
    set ("looping", clip.looping);
    set ("muted", clip.muted);
    set ("pitchCoarse", clip.pitchCoarse);
    set ("pitchFine", clip.pitchFine);
    // The span and the warp mapping are stored only together with the flag; for a clip that is not
    // stretched their values are dropped.
    if (clip.stretched)
    {
        set ("stretched", true);
        set ("spanSeconds", clip.spanSeconds);
        set ("warpMapping", clip.warpMapping);
    }
    return juce::var (object.get());
}

RecordRead readRecoveryRecord (const juce::File& file, RecoveryRecord& record, juce::String& error)
{
    // parseRecord fills its record step by step, so it works on a local one. After a failure the
    // caller's record is reset and holds neither half-read nor earlier values.
    RecoveryRecord read;
    const auto code = parseRecord (file, read, error);
    record = code == RecordRead::valid ? std::move (read) : RecoveryRecord {};
    return code;
}

namespace
{
// The table serves both directions. The texts are what lies on disk: changing one makes existing
// records fail with an unknown state, and a new state needs a row here to be stored and read back.
const StoredName<RecoveryState> recoveryStateNames[] = {
    { RecoveryState::prepared, "prepared" },
    { RecoveryState::pendingCommit, "pendingCommit" },
    { RecoveryState::committed, "committed" },
    { RecoveryState::pendingRevert, "pendingRevert" },
    { RecoveryState::reverted, "reverted" },
    { RecoveryState::recovered, "recovered" },
    { RecoveryState::uncertain, "uncertain" },
};
} // namespace

juce::String recoveryStateText (RecoveryState state) { return storedNameOf (recoveryStateNames, state); }

std::optional<RecoveryState> parseRecoveryState (const juce::String& text) { return valueNamed (recoveryStateNames, text); }

// These are the states in which an operation was begun and no outcome is recorded. A prepared
// record does not count, since nothing is under way.
bool isUnfinishedRecoveryState (RecoveryState state)
{
    return state == RecoveryState::uncertain || state == RecoveryState::pendingCommit || state == RecoveryState::pendingRevert;
}

bool writeRecoveryRecord (const juce::File& file, const RecoveryRecord& record, juce::String& error)
{
    // The folder is made first, as the record may be the first file in it. error is set only on
    // failure and otherwise left alone.
    if (vexmora::platform::createFolder (file.getParentDirectory()) != vexmora::platform::FileFailure::none)
    {
        error = "Recovery storage is not writable.";
        return false;
    }
    if (! writeRecordJson (file, recordToJson (record)))
    {
        error = "Could not write the recovery record.";
        return false;
    }
    return true;
}

bool findRecoveryRecord (const juce::File& sessionsFolder, const juce::String& sessionId, const juce::String& operationId,
                         RecoveryRecord& record, juce::File& recordFile, juce::String& error, const core::json::StateFileLog& log)
{
    // Set in advance so that each failing return below carries this sentence; only a match clears
    // it.
    error = notMatchingSentence;
    // A valid record may have no operation id, so an empty one here could match a record that
    // belongs to no operation.
    if (sessionId.isEmpty() || operationId.isEmpty() || ! sessionsFolder.isDirectory())
        return false;

    // Session folders are named by safeStorageName, so the prefix must be made the same way.
    const auto prefix = safeStorageName (sessionId);
    // The expected folder is tried first and spares the search in the usual case. Its name alone
    // proves nothing: the ids inside the record are still compared.
    const auto direct = sessionsFolder.getChildFile (prefix + "-" + safeStorageName (operationId)).getChildFile ("recovery.json");
    if (readsAsOperation (direct, sessionId, operationId, record, log))
    {
        recordFile = direct;
        error.clear();
        return true;
    }

    auto folders = sessionsFolder.findChildFiles (juce::File::findDirectories, false);
    folders.sort(); // a fixed order, whatever order the file system lists in
    for (const auto& folder : folders)
    {
        // The prefix only narrows the search: "s1" also lets "s10-x" through, and the session id
        // in the record then rules it out.
        if (! folder.getFileName().startsWith (prefix))
            continue;
        const auto candidate = folder.getChildFile ("recovery.json");
        if (readsAsOperation (candidate, sessionId, operationId, record, log))
        {
            recordFile = candidate;
            error.clear();
            return true;
        }
    }
    // Nothing matched: record and recordFile are as the caller passed them.
    return false;
}
// Gives an empty text when there is nothing to report, which covers a valid record and one that is
// simply not there.
juce::String recordFileProblem (const juce::File& file, RecordRead read, const juce::String& readerError)
{
    if (read == RecordRead::valid)
        return {};
    // Has to come before the test for absent, because the reader also reports a folder of this
    // name as absent.
    if (file.isDirectory())
        return platform::describeFileRead (platform::FileReadOutcome::notRegularFile, maxRecordBytes);
    if (read == RecordRead::absent)
        return {};
    // The reader's sentence says what it found in the text; the file itself may be the fault.
    if (const auto text = core::json::readJsonFile (file, maxRecordBytes); text.outcome == core::json::JsonFile::Outcome::refused)
        return text.problem;
    // The full stop is cut so that the sentence fits in brackets: "cannot be used (The recovery
    // record is empty)".
    return "cannot be used (" + readerError.trimCharactersAtEnd (".") + ")";
}

void logRecordProblem (const core::json::StateFileLog& log, const juce::File& file, RecordRead read, const juce::String& readerError,
                       const juce::String& whatWasDone)
{
    // Silent for valid and absent records, so callers can pass on each read result without testing
    // it first.
    if (const auto problem = recordFileProblem (file, read, readerError); problem.isNotEmpty())
        core::json::logSetAside (log, file, problem, whatWasDone);
}
} // namespace vexmora::storage
