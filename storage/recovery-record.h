#pragma once

#include "core/json-file.h"
#include "records/bridge-records.h"
#include "storage/file-signature.h"

#include <juce_core/juce_core.h>

#include <optional>

// Recovery records. Records are plain values that whoever reads one owns;
// the functions keep no state between calls, so any thread may call them (the workflows do on
// the message thread and on bridge workers).

namespace vexmora::storage
{
// The result of the record readers (recovery and group records), with the numbers the
// readers' callers have always been given.
enum class RecordRead
{
    valid = 0,
    absent = 1,
    invalid = 2
};

// The state of a recovery record; the files hold it as its text (recoveryStateText).
enum class RecoveryState
{
    prepared,
    pendingCommit,
    committed,
    pendingRevert,
    reverted,
    recovered,
    uncertain
};

// The stored text: "prepared", "pendingCommit", "committed", "pendingRevert", "reverted",
// "recovered" or "uncertain".
juce::String recoveryStateText (RecoveryState state);
// The state whose stored text this is exactly (letter case counts); none for any other text.
std::optional<RecoveryState> parseRecoveryState (const juce::String& text);

// The recovery record of one replacement in Live ("recovery.json", "edit-recovery.json").
struct RecoveryRecord
{
    int version = 1;
    juce::String sessionId;
    juce::String lifecycleId;
    juce::String projectId;
    juce::String requestId;
    juce::String operationId;
    RecoveryState state = RecoveryState::prepared;
    juce::String preparedPath;
    juce::String activePath;
    juce::String pendingPath;
    juce::String guidePath;
    juce::String trackName;
    int trackIndex = -1;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    juce::String clipName;
    int timeSigNumerator = 0; // 0: unknown
    int timeSigDenominator = 0;
    records::LiveClip clipSnapshot;
    FileSignature prepared, active, pending, source, guide;
};

// RecordRead::valid, absent or invalid; on absent and invalid the error holds the reason and
// the record is left at its defaults. Never throws, whatever the file holds.
RecordRead readRecoveryRecord (const juce::File& file, RecoveryRecord& record, juce::String& error);

// The states of a change that did not end verified (uncertain, pendingCommit, pendingRevert):
// a record in one of them blocks ALIGN.
bool isUnfinishedRecoveryState (RecoveryState state);

// Replaces the whole file (temporary file + rename); a failed write leaves the old content.
bool writeRecoveryRecord (const juce::File& file, const RecoveryRecord& record, juce::String& error);

// The record of this session and operation, looked up in "<sessions>/<session>-<operation>"
// first and then in every session folder of the session id. Folder names follow
// safeStorageName, so ids with characters that the folder rule drops are still found. A
// candidate that cannot be read is passed over and named in the log.
bool findRecoveryRecord (const juce::File& sessionsFolder, const juce::String& sessionId, const juce::String& operationId,
                         RecoveryRecord& record, juce::File& recordFile, juce::String& error, const core::json::StateFileLog& log = {});

// What is wrong with a record file (recovery or group record) its reader could not use, to
// follow the file's name in a log line: "is not a regular file", "is empty", "is not UTF-8
// text", or "cannot be used (" and the reader's sentence ")". Empty for a readable record
// and for no file at all. A folder in the file's place reads as no record, and is named here.
juce::String recordFileProblem (const juce::File& file, RecordRead read, const juce::String& readerError);
// That problem as the one log line of a damaged state file, with what was done instead; nothing
// for a readable record or no file.
void logRecordProblem (const core::json::StateFileLog& log, const juce::File& file, RecordRead read, const juce::String& readerError,
                       const juce::String& whatWasDone);

// A JSON integer, or a finite number without fraction; booleans, texts and the rest refused.
bool readIntegralJsonNumber (const juce::var& value, double& result);

// Copies the property only when it exists and is a string.
bool readStringProperty (const juce::var& object, const juce::Identifier& name, juce::String& result);

// The clip as a record stores it (the members a later check or restore needs).
juce::var writeClipSnapshot (const records::LiveClip& clip);

// The state-file form of a record (one line, CR LF, replaced whole); false without touching
// the file when the text would not read back as a JSON object.
bool writeRecordJson (const juce::File& file, const juce::var& object);

// The text of a state file, parsed with the bounds of the device's commands (size, nesting,
// number forms JUCE's reader overflows on); void for anything that is not a JSON object,
// including unreadable, oversized, non-UTF-8 or NUL-holding files. trimmedEmpty tells a file
// that holds nothing but white space.
juce::var readJsonObjectFile (const juce::File& file, bool& trimmedEmpty);
} // namespace vexmora::storage
