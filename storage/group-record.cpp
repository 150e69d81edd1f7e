/*
 * Stores the JSON record of a group of Dubs and keeps it in step with the recovery records of its
 * members. Reading checks every field before the record counts as valid. Writing a group puts the
 * pending group record on disk first and the member records after it, undoing the earlier members
 * when one fails. A separate restore takes members back from a chosen index on. Nothing is shared
 * between calls except the files themselves.
 */
#include "storage/group-record.h"

#include "storage/stored-names.h"

#include "platform/regular-file.h"

#include <algorithm>

namespace vexmora::storage
{
namespace
{
// Serves both directions, writing and parsing. These texts stand in stored files, so changing one
// makes existing records with that state read as invalid.
const StoredName<GroupState> groupStateNames[] = {
    { GroupState::pending, "pending" },
    { GroupState::complete, "complete" },
    { GroupState::partial, "partial" },
    { GroupState::uncertain, "uncertain" },
};

// Appends to record.members and fills fields as it goes, so the record must come in blank, and
// after a failure it may be partly filled: go by the returned code.
RecordRead parseGroup (const juce::File& file, GroupRecord& record, juce::String& error)
{
    auto fail = [&error] (RecordRead code, const juce::String& sentence) {
        error = sentence;
        return code;
    };

    if (! file.existsAsFile())
        return fail (RecordRead::absent, "No group record is present.");

    bool trimmedEmpty = false;
    const auto root = readJsonObjectFile (file, trimmedEmpty);
    auto* object = root.getDynamicObject();
    if (object == nullptr)
        return fail (RecordRead::invalid, "The group record is not valid JSON.");

    double version = 0.0;
    if (! readIntegralJsonNumber (object->getProperty ("version"), version) || version != 1.0)
        return fail (RecordRead::invalid, "The group record version is missing or not supported.");

    juce::String stateText;
    // The chain stops at the first text that cannot be read, which is why texts is tested before
    // any field is relied on. Of the ids, only operationId is also refused when empty.
    const bool texts = readStringProperty (root, "sessionId", record.sessionId) && readStringProperty (root, "lifecycleId", record.lifecycleId)
                       && readStringProperty (root, "operationId", record.operationId) && readStringProperty (root, "kind", record.kind)
                       && readStringProperty (root, "state", stateText);
    const auto state = parseGroupState (stateText);
    if (! texts || record.operationId.isEmpty() || ! (record.kind == "commit" || record.kind == "revert") || ! state)
        return fail (RecordRead::invalid, "The group record is incomplete.");
    record.state = *state;

    auto* members = object->getProperty ("members").getArray();
    if (members == nullptr || members->isEmpty())
        return fail (RecordRead::invalid, "The group record names no Dubs.");

    for (const auto& element : *members)
    {
        double dub = 0.0;
        // The range test comes before the casts, so only 1 to 99 is ever converted. For [4, 7, 4]
        // the third element is found among the stored 4 and 7, and the whole record is refused.
        if (! readIntegralJsonNumber (element, dub) || dub < 1.0 || dub > 99.0
            || std::find (record.members.begin(), record.members.end(), static_cast<int> (dub)) != record.members.end())
        {
            // No half-read member list is left for a caller to act on.
            record.members.clear();
            return fail (RecordRead::invalid, "The group record names an invalid Dub.");
        }
        record.members.push_back (static_cast<int> (dub));
    }
    return RecordRead::valid;
}

// The property names must stay the ones parseGroup reads.
juce::var groupToJson (const GroupRecord& record)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("version", record.version);
    object->setProperty ("sessionId", record.sessionId);
    object->setProperty ("lifecycleId", record.lifecycleId);
    object->setProperty ("operationId", record.operationId);
    object->setProperty ("kind", record.kind);
    object->setProperty ("state", groupStateText (record.state));
    juce::Array<juce::var> members;
    for (int dub : record.members)
        members.add (dub);
    object->setProperty ("members", juce::var (std::move (members)));
    return juce::var (object.get());
}

// Only an absolute path is ever removed: a relative one would be taken from the working folder.
bool removeFileAt (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    // A file that is already gone counts as removed.
    return ! file.existsAsFile() || file.deleteFile();
}

// Letter case is ignored, so a path that differs only in case counts as the record's own file and
// is kept. Empty paths are skipped, as they name no file.
bool namesOneOfTheRecordsFiles (const RecoveryRecord& record, const juce::String& path)
{
    for (const auto& own : { record.preparedPath, record.activePath, record.source.path, record.guidePath })
        if (own.isNotEmpty() && own.equalsIgnoreCase (path))
            return true;
    return false;
}
} // namespace

//==================================================================================================
juce::String groupStateText (GroupState state) { return storedNameOf (groupStateNames, state); }

std::optional<GroupState> parseGroupState (const juce::String& text) { return valueNamed (groupStateNames, text); }

RecordRead readGroupRecord (const juce::File& file, GroupRecord& record, juce::String& error)
{
    // Clears what an earlier read left, above all members, which parseGroup would otherwise take
    // for duplicates.
    record = {};
    const auto code = parseGroup (file, record, error);
    // Set whatever the outcome, so a record filled in after a failed read is written with the
    // version parseGroup accepts.
    record.version = 1;
    return code;
}

bool writeGroupRecord (const juce::File& file, const GroupRecord& record, juce::String& error)
{
    if (vexmora::platform::createFolder (file.getParentDirectory()) != vexmora::platform::FileFailure::none)
    {
        error = "Recovery storage is not writable.";
        return false;
    }
    if (! writeRecordJson (file, groupToJson (record)))
    {
        error = "Could not write the group record.";
        return false;
    }
    return true;
}

// The group record goes first, so a run that stops between member writes leaves a pending group
// naming the Dubs concerned. On false, rollbackSucceeded tells whether the earlier state is back
// on disk.
bool writeGroupAndMemberRecords (const juce::File& groupFile, const GroupRecord& group, const std::vector<PendingReplacementItem>& items,
                                 juce::String& error, bool& rollbackSucceeded)
{
    // Stays true when the group write itself fails, since no member has been touched by then.
    rollbackSucceeded = true;
    auto pending = group;
    // Pending is written whatever state the caller passed; after success the record on disk still
    // says so, and moving it on is left to the caller.
    pending.state = GroupState::pending;
    if (! writeGroupRecord (groupFile, pending, error))
        return false;

    for (size_t failed = 0; failed < items.size(); ++failed)
    {
        if (writeRecoveryRecord (items[failed].recoveryFile, items[failed].record, error))
            continue;

        // The failed write left its file as it was; every member before it is put back.
        for (size_t i = 0; i < failed; ++i)
        {
            const auto& item = items[i];
            // Kept apart so that error still names the write that started the roll-back.
            juce::String ignored;
            // If items 0 and 1 were written and 2 failed, 0 and 1 each get their previous record
            // back, or lose the file if they had none.
            const bool restored = item.hadPreviousRecord ? writeRecoveryRecord (item.recoveryFile, item.previousRecord, ignored)
                                                         : (! item.recoveryFile.existsAsFile() || item.recoveryFile.deleteFile());
            rollbackSucceeded = rollbackSucceeded && restored;
        }
        // A group file that cannot be removed still says "pending" over restored members: the
        // caller must then keep every file, as after a failed member roll-back.
        if (rollbackSucceeded)
            rollbackSucceeded = groupFile.deleteFile();
        return false;
    }
    return true;
}

// Members before firstIndex are left alone. One failed write does not stop the loop: the rest are
// still restored, and the result is false.
bool restoreMemberRecords (const std::vector<PendingReplacementItem>& items, size_t firstIndex, juce::String& error)
{
    bool allWritten = true;
    for (size_t i = firstIndex; i < items.size(); ++i)
    {
        const auto& item = items[i];
        const auto& record = item.record;
        // The pending file goes only when it is not also the prepared, active, source or guide
        // file. Its removal is not checked, so a leftover does not make the restore fail.
        if (record.pendingPath.isNotEmpty() && ! namesOneOfTheRecordsFiles (record, record.pendingPath))
            removeFileAt (record.pendingPath);

        RecoveryRecord restored;
        if (item.hadPreviousRecord)
            restored = item.previousRecord;
        else
        {
            // Without a previous record the member is not deleted, as the roll-back above does,
            // but kept as prepared with its pending part emptied.
            restored = record;
            restored.state = RecoveryState::prepared;
            restored.pendingPath.clear();
            restored.pending = {};
        }

        juce::String writeError;
        if (! writeRecoveryRecord (item.recoveryFile, restored, writeError))
        {
            // Only the first failure is reported; later ones do not replace it.
            if (allWritten)
                error = writeError;
            allWritten = false;
        }
    }
    return allWritten;
}
} // namespace vexmora::storage
