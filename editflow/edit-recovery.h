#pragma once

#include "records/activity-entry.h"
#include "storage/recovery-record.h"

#include <juce_core/juce_core.h>

#include <vector>

// The EDIT recovery records on disk: "edit-recovery.json" (the current or latest change),
// "edit-recovery-held-<stamp>.json" (another clip's unfinished change moved aside), the
// warped preparation's lock, and the "discarded" folder that a release moves them into.
// Free functions with no state: any thread (records are written only on the message thread).

namespace vexmora::editflow
{
// One unfinished EDIT change as listed.
struct EditRecoveryEntry
{
    enum class Kind
    {
        record,    // an EDIT recovery record
        warpedLock // the warped preparation's lock
    };

    // Where the change stands. A record's state is its stored state ("pendingCommit", ...);
    // the others say what the entry is when no record state applies.
    enum class State
    {
        pendingCommit,
        pendingRevert,
        uncertain,
        finished,          // committed, reverted, prepared or recovered
        unreadable,        // the record could not be read
        warped,            // the warped preparation's lock
        unverifiedThisRun, // no record: a result of this run could not be recorded
    };

    Kind kind = Kind::record;
    juce::String file;
    bool hasRange = false;
    int trackIndex = -1;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    State state = State::finished;
    juce::String preparedPath;
    juce::String pendingPath;
    juce::String operationId;
    juce::String clipName;
    int timeSigNumerator = 0;
    int timeSigDenominator = 0;

    // The entry holds the clip (no range holds every clip).
    bool blocksClip (int trackIndex, double startBeats, double lengthBeats) const;
};

inline constexpr const char* editRecoveryFileName = "edit-recovery.json";
inline constexpr const char* warpedLockFileName = "warped-prep-uncertain.lock";

// A readable record's state as the entry's state.
EditRecoveryEntry::State editEntryStateOf (storage::RecoveryState recordState);
// Unreadable, uncertain, pendingCommit, pendingRevert.
bool isUnfinishedEditState (EditRecoveryEntry::State state);

EditRecoveryEntry readEditRecoveryEntry (const juce::File& file);
EditRecoveryEntry readWarpedPreparationLock (const juce::File& file);
std::vector<EditRecoveryEntry> collectEditRecoveryEntries (const juce::File& editFolder);

// Moves an unfinished record aside unless it is provably the new change's own clip (a
// complete identity on both sides, same track, overlapping ranges). False with the error when
// the move failed.
bool setAsideEditRecoveryRecord (const juce::File& editFolder, int trackIndex, double startBeats, double lengthBeats,
                                 juce::String& error);

// Moves every listed file into "discarded/<stamp>"; nothing is deleted. outFolder is empty when
// nothing was listed.
bool releaseEditRecords (const juce::File& editFolder, juce::Time now, juce::File& outFolder, juce::String& error);

juce::String describeEditRecoveryEntry (const EditRecoveryEntry& entry);
// The same description with the clip name marked, for the activity log.
records::ActivityEntry describeEditRecoveryEntryForLog (const EditRecoveryEntry& entry);
// The activity log's "EDIT hold" line for an entry that holds a clip.
records::ActivityEntry editHoldEntry (const EditRecoveryEntry& entry);

// "%Y%m%d-%H%M%S" of the local time, with "_2", "_3", ... until prefix + stamp + suffix is free.
juce::File firstFreeStampedFile (const juce::File& folder, const juce::String& prefix, juce::Time when,
                                 const juce::String& suffix);
} // namespace vexmora::editflow
