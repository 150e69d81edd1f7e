#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <functional>
#include "editflow/edit-recovery.h"
#include <mutex>

// The one warped-clip preparation of the program: a Consolidate in Live, a level-matched copy,
// then Undo. The tracker admits one transaction at a time, moves it on verified evidence only,
// remembers the last outcomes so a re-sent request is recognised, and falls into "uncertain"
// whenever the program cannot know what Live did. The lock file mirrors an unfinished
// transaction on disk so that a restart never forgets it.
namespace vexmora::editflow
{
enum class WarpedPreparationPhase : int
{
    idle = 0,
    consolidateDispatched = 1,
    copied = 2,
    undoAuthorized = 3,
    uncertain = 4,
};

const char* warpedPreparationPhaseName (WarpedPreparationPhase phase);

enum class WarpedPreflightDecision : int
{
    proceed = 0,
    proceedAfterRelease = 1,
    refuseIncomplete = 2,
    refuseUncertain = 3,
    refuseBusy = 4,
    proceedOtherClipWhileLocked = 5,
};

const char* warpedPreflightDecisionName (WarpedPreflightDecision decision);

// How a transaction ended, remembered so that a re-sent request is answered alike.
enum class WarpedOutcome
{
    none, // not ended yet
    refused,
    completed,
    humanRestored,
};

// Any thread: every operation and getter holds the tracker's own lock for its whole duration
// and calls nothing else meanwhile but the proof parser.
class WarpedEditPreparation
{
public:
    struct BeginResult
    {
        bool admitted = false;
        bool duplicate = false;
        bool hasOutcome = false;
        // The request names the transaction that is uncertain now: not admitted, and the
        // error says what the user must do.
        bool uncertain = false;
        WarpedOutcome outcome = WarpedOutcome::none;
        juce::String error;
    };

    // The owner is the lifecycle id of the device that asked: it is the transaction's from the
    // moment it is admitted, before any check that waits for the message thread.
    BeginResult begin (const juce::String& operationId, const juce::String& requestId, std::int64_t generation,
                       const juce::String& owner = {});
    bool refuse (const juce::String& op, std::int64_t gen);
    bool recordConsolidatedCopy (const juce::String& op, std::int64_t gen, const juce::String& file, juce::String& error);
    bool recordProof (const juce::String& op, std::int64_t gen, const juce::String& proof, juce::String& error);
    bool authorizeUndo (const juce::String& op, std::int64_t gen, const juce::String& proof, juce::String& error);
    bool authorizeRollback (const juce::String& op, std::int64_t gen, const juce::String& proof, juce::String& error);
    bool recordDeferredCopy (const juce::String& op, std::int64_t gen, const juce::String& destination, juce::String& error);
    bool complete (const juce::String& op, std::int64_t gen, bool restoreVerified, juce::String& error);
    bool markInconclusive (const juce::String& op, std::int64_t gen, const juce::String& reason);
    bool markUncertain (const juce::String& op, std::int64_t gen, const juce::String& reason);
    bool markHumanRestored();
    // The Consolidate of the admitted transaction is about to be posted to Live: false when the
    // transaction ended meanwhile (its device went away), and then nothing may be posted.
    bool startPosting (const juce::String& op, std::int64_t gen);
    // The device that owns the transaction under way (not idle, not uncertain yet) went away.
    enum class Abandoned
    {
        no,        // not its transaction, or none under way
        refused,   // its Consolidate was never posted: ended as refused, Live untouched
        uncertain, // Live may hold its Consolidate: uncertain for this reason
    };
    Abandoned abandonUnderWay (const juce::String& owner, const juce::String& reason);

    bool isActiveFor (const juce::String& op, std::int64_t gen) const;
    bool isBusy() const;
    bool isUncertain() const;
    WarpedPreparationPhase phase() const;

    juce::String operationId() const;
    std::int64_t generation() const;
    bool copyDeferred() const;
    juce::String copyDestination() const;
    juce::String copySource() const;
    juce::String retainedProof() const;
    juce::String uncertainReason() const;

    struct Outcome
    {
        juce::String operationId;
        std::int64_t generation = 0;
        WarpedOutcome outcome = WarpedOutcome::none;
    };
    std::vector<Outcome> history() const;

    static constexpr size_t historyLimit = 32;

private:
    bool staleLocked (const juce::String& op, std::int64_t gen, juce::String& error) const;
    bool authorizeLocked (const juce::String& op, std::int64_t gen, const juce::String& given, bool rollback, juce::String& error);
    void rememberOutcomeLocked (WarpedOutcome outcome);
    void clearLocked();

    mutable std::mutex lock;
    WarpedPreparationPhase currentPhase = WarpedPreparationPhase::idle;
    juce::String activeOperation;
    std::int64_t activeGeneration = 0;
    juce::String activeOwner;
    bool posted = false; // the Consolidate of the active transaction may have reached Live
    juce::String destination, source, proof, reason;
    bool deferred = false;
    std::deque<Outcome> outcomes;
};

// The proof parses, and it names this transaction.
bool verifyUndoProofFor (const juce::String& proof, const juce::String& op, std::int64_t gen, juce::String& error);

// The clip under preparation, as the lock file keeps it. No lock of its own: its owner's thread.
struct WarpedPreparationLock
{
    juce::String originalSourcePath, clipId, sessionId, projectPath;
    int trackIndex = -1;
    double startBeats = 0.0, lengthBeats = 0.0;
    bool hasRange = false;
    juce::String clipName;
    int timeSigNumerator = 0, timeSigDenominator = 0;

    bool isComplete() const;
    bool isSameClipFile (const juce::String& clipFile, const juce::File& editFolder, const juce::File& importFolder) const;
    bool blocksRange (int track, double start, double length) const;
};

// The request names the clip an unfinished Consolidate locked: the same clip id, Set, session and
// track, its start at the same place (workflow/same-clip.h).
bool isSameWarpedClip (const juce::String& lockedClipId, const juce::String& clipId, const juce::String& lockedProject,
                       const juce::String& project, const juce::String& lockedSession, const juce::String& session,
                       int lockedTrack, int track, bool lockedHasRange, double lockedStart, double start);

bool warpedRangesOverlap (double lockStart, double lockLength, double clipStart, double clipLength);

// The clip the device asks about in a recovery preflight.
struct WarpedPreflightClip
{
    juce::String clipId, filePath, sessionId, projectPath;
    int trackIndex = -1;
    double startBeats = 0.0, lengthBeats = 0.0;
};

WarpedPreflightDecision decideWarpedRecoveryPreflight (WarpedPreparationPhase phase, const WarpedPreparationLock& locked,
                                                       const WarpedPreflightClip& current, const juce::File& editFolder,
                                                       const juce::File& importFolder);

bool isRecoveryPreflightCommand (const juce::String& command);

// The lock file "warped-prep-uncertain.lock" in the EDIT folder: written before Live is touched,
// read back at start-up and while the tracker is idle. Message thread, or the one worker that
// runs warped commands (they are serialised).
class WarpedPreparationLockFile
{
public:
    using Activity = std::function<void (const juce::String&)>;

    WarpedPreparationLockFile (juce::File editFolder, Activity appendActivity);

    juce::File file() const { return editFolder.getChildFile (warpedLockFileName); }
    bool persist (const WarpedEditPreparation& tracker, const WarpedPreparationLock& fields, const juce::String& reason);
    // At start-up any lock is restored; afterwards only while the tracker is idle, so a healthy
    // transaction in memory is never turned uncertain by its own lock.
    void restore (WarpedEditPreparation& tracker, WarpedPreparationLock& fields, bool atStartup);
    void blockOnCorrupt (WarpedEditPreparation& tracker, WarpedPreparationLock& fields, const juce::String& reason);
    void clear (WarpedPreparationLock& fields);

private:
    juce::File editFolder;
    Activity appendActivity;
};
} // namespace vexmora::editflow
