#pragma once

#include "storage/group-record.h"
#include "storage/recovery-record.h"

#include <juce_core/juce_core.h>

#include <vector>

// The ALIGN records on disk that keep ALIGN blocked: a Dub's "recovery.json" that is pending,
// uncertain or unreadable, and an open or unreadable "group.json", in every session folder.
// Free functions with no state: any thread (the records are written on the message thread and
// by the operation that holds the gate).

namespace vexmora::alignflow
{
// One unfinished ALIGN record as listed.
struct AlignRecoveryEntry
{
    juce::File file; // the recovery.json or group.json
    bool group = false;
    int dubNumber = 1;                                                      // of a recovery.json: 1 in the session folder, n in "dub-n"
    bool unreadable = false;                                                // the file is there but holds no valid record
    storage::RecoveryState recordState = storage::RecoveryState::uncertain; // of a readable recovery.json
    storage::GroupState groupState = storage::GroupState::pending;          // of a readable group.json
    juce::String operationId;
    juce::String kind; // a group's "commit" or "revert"
    std::vector<int> members;
    int trackIndex = -1;
    juce::String clipName;
    double startBeats = 0.0;

    // A change still being carried out (not uncertain, not unreadable).
    bool isPending() const
    {
        if (unreadable)
            return false;
        return group ? groupState == storage::GroupState::pending
                     : recordState == storage::RecoveryState::pendingCommit || recordState == storage::RecoveryState::pendingRevert;
    }
};

// Every unfinished record of the ALIGN session folders below sessionsFolder (the EDIT folder
// is not one), folder by folder in name order: Dub 1, the group, then Dubs 2, 3, ...
std::vector<AlignRecoveryEntry> collectAlignRecoveryEntries (const juce::File& sessionsFolder, const juce::File& editFolder);

juce::String describeAlignRecoveryEntry (const AlignRecoveryEntry& entry);

// The clips the entries hold: each Dub record, and a group only where none of its Dubs is listed.
int countAlignRecoveryClips (const std::vector<AlignRecoveryEntry>& entries);

// Where a cleared record is kept: beside it, "recovery-cleared-<stamp>.json" or
// "group-cleared-<stamp>.json" (first free name, claimed). Empty when the folder takes no file.
juce::File claimClearedRecordName (const AlignRecoveryEntry& entry, juce::Time when);
} // namespace vexmora::alignflow
