#pragma once

#include "storage/recovery-record.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vexmora::storage
{
// The state of a group record; the file holds it as its text (groupStateText).
enum class GroupState
{
    pending,
    complete,
    partial,
    uncertain
};

// The stored text: "pending", "complete", "partial" or "uncertain".
juce::String groupStateText (GroupState state);
// The state whose stored text this is exactly; none for any other text.
std::optional<GroupState> parseGroupState (const juce::String& text);

// The record of a Commit or Revert of several Dubs ("group.json" beside Dub 1's recovery.json).
// A plain value; the functions below keep no state between calls: any thread.
struct GroupRecord
{
    int version = 1;
    juce::String sessionId;
    juce::String lifecycleId;
    juce::String operationId;
    juce::String kind; // "commit" or "revert"
    GroupState state = GroupState::pending;
    std::vector<int> members; // Dub numbers 1-99 in Live's order, no repeats

    // A running group or one without a verified end keeps ALIGN blocked.
    bool isOpen() const { return state == GroupState::pending || state == GroupState::uncertain; }
};

// One Dub of a replacement of several Dubs that Live carries out.
struct PendingReplacementItem
{
    int dubNumber = 0;
    juce::File recoveryFile;
    RecoveryRecord record;          // written for this operation
    RecoveryRecord previousRecord;  // what the file held before
    bool hadPreviousRecord = false; // a valid record was there before
};

// RecordRead::valid, absent or invalid, with the reason in error. Callers treat invalid as an
// open group. Never throws, whatever the file holds.
RecordRead readGroupRecord (const juce::File& file, GroupRecord& record, juce::String& error);

// Replaces the whole file (temporary file + rename).
bool writeGroupRecord (const juce::File& file, const GroupRecord& record, juce::String& error);

// Writes the group as "pending", then every item's record in order. On a failed member write
// the members written before it are put back (earlier record, or file removed) and, only when
// all of that worked, the group file is removed; rollbackSucceeded tells the caller whether
// the disk is back as it was. Returns true only when everything was written.
bool writeGroupAndMemberRecords (const juce::File& groupFile, const GroupRecord& group, const std::vector<PendingReplacementItem>& items,
                                 juce::String& error, bool& rollbackSucceeded);

// Puts the items from firstIndex on back: the pending file is removed unless it is one of the
// record's own files, then the earlier record is written back, or the record as "prepared"
// without its pending file. Goes through every item; false (first error kept) when any write
// failed.
bool restoreMemberRecords (const std::vector<PendingReplacementItem>& items, size_t firstIndex, juce::String& error);
} // namespace vexmora::storage
