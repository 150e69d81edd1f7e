/*
 * Drives the warped preparation tracker, its lock file and the recovery preflight directly, with
 * no Live or device involved. A transaction runs from begin through the consolidated copy, the
 * Undo proof, the Undo authorization and the deferred copy to complete, and each step names the
 * operation and generation it belongs to. A step that cannot be verified leaves the tracker
 * uncertain, and the lock file carries that state into a new tracker after a restart. The
 * preflight then weighs the tracker's phase and the locked clip's range against the clip the user
 * wants to edit.
 */
#include "editflow/undo-proof.h"
#include "editflow/warped-edit-preparation.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using namespace vexmora::editflow;
using Phase = WarpedPreparationPhase;
using vexmora::test::TempFolder;

namespace
{
// Only the operation and generation vary, so two proofs made with the same generation differ in
// nothing but their operation.
juce::String proofFor (const juce::String& op, std::int64_t gen)
{
    vexmora::editflow::UndoProof proof;
    proof.generation = gen;
    proof.operationId = op.toStdString();
    proof.clipId = "clip-7";
    proof.track = "2";
    proof.selectionFingerprint = "clip-7@8-16";
    proof.hostFingerprint = "Ableton Live 12 Suite.exe#4242@1";
    proof.sourcePath = "/set/Vocal.wav";
    proof.undoTitle = "Undo Consolidate";
    proof.enabled = true;
    proof.menuState = vexmora::editflow::UndoMenuState::itemPresent;
    std::string text, error;
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE (proof.serialize (text, error)) << error;
    return text;
}

// The range runs from beat 8 to 8 + 8 = 16 on track 2; the preflight cases below choose their
// beats around those two edges.
WarpedPreparationLock lockedClip (const juce::File& set)
{
    WarpedPreparationLock lock;
    lock.originalSourcePath = set.getChildFile ("Vocal.wav").getFullPathName();
    lock.clipId = "clip-7";
    lock.sessionId = "session-1";
    lock.projectPath = set.getChildFile ("Song.als").getFullPathName();
    lock.trackIndex = 2;
    lock.startBeats = 8.0;
    lock.lengthBeats = 8.0;
    lock.hasRange = true;
    lock.clipName = "Vocal";
    lock.timeSigNumerator = 4;
    lock.timeSigDenominator = 4;
    return lock;
}
} // namespace

TEST (WarpedEditPreparation, ConsolidateCopyUndoCompletesAndIsRemembered)
{
    WarpedEditPreparation tracker;
    const auto proof = proofFor ("op-1", 3);
    juce::String error;
    ASSERT_TRUE (tracker.begin ("op-1", "req-1", 3).admitted);
    EXPECT_EQ (tracker.phase(), Phase::consolidateDispatched);
    // The proof itself is well formed; it is refused because no copy or proof has been recorded
    // yet, so the order of the steps is what counts.
    EXPECT_FALSE (tracker.authorizeUndo ("op-1", 3, proof, error));
    EXPECT_EQ (error, "Warped EDIT preparation cannot authorize Undo before a verified copy and host proof.");
    ASSERT_TRUE (tracker.recordConsolidatedCopy ("op-1", 3, "/set/Vocal [consolidated].wav", error)) << error;
    // Repeating a step with the same path succeeds, so a resent message does no harm.
    EXPECT_TRUE (tracker.recordConsolidatedCopy ("op-1", 3, "/set/Vocal [consolidated].wav", error));
    ASSERT_TRUE (tracker.recordProof ("op-1", 3, proof, error)) << error;
    // The generation matches and only the operation differs, which is enough for a refusal. The
    // proof recorded before it stays bound, as the authorization that follows shows.
    EXPECT_FALSE (tracker.recordProof ("op-1", 3, proofFor ("op-2", 3), error));
    EXPECT_EQ (error, "Undo proof does not match this warped EDIT transaction.");
    ASSERT_TRUE (tracker.authorizeUndo ("op-1", 3, proof, error)) << error;
    EXPECT_TRUE (tracker.authorizeUndo ("op-1", 3, proof, error)); // repeated: no change
    EXPECT_EQ (tracker.phase(), Phase::undoAuthorized);
    // Generation 4 does not belong to this transaction. The stale call changes nothing, since
    // generation 3 still completes below.
    EXPECT_FALSE (tracker.complete ("op-1", 4, true, error));
    EXPECT_EQ (error, "Warped EDIT preparation response is stale.");
    ASSERT_TRUE (tracker.recordDeferredCopy ("op-1", 3, "/edit/Edited-Vocal.wav", error)) << error;
    ASSERT_TRUE (tracker.complete ("op-1", 3, true, error)) << error;
    EXPECT_EQ (tracker.phase(), Phase::idle);

    // A finished operation that is sent again is answered with its remembered outcome instead of
    // starting a second Consolidate.
    auto again = tracker.begin ("op-1", "req-1", 3);
    EXPECT_TRUE (again.duplicate && again.hasOutcome);
    EXPECT_EQ (again.outcome, WarpedOutcome::completed);
}

TEST (WarpedEditPreparation, CompleteWithoutTheCopyOrRestoreBecomesUncertain)
{
    // No deferred copy is recorded in either pass. With verified true the missing copy is the
    // error; with verified false both conditions fail, and the unverified restore is the one
    // reported.
    for (bool verified : { true, false })
    {
        WarpedEditPreparation tracker;
        const auto proof = proofFor ("op-1", 3);
        juce::String error;
        // The results of these steps go unchecked because the authorization below cannot succeed
        // unless the copy and the proof were accepted.
        tracker.begin ("op-1", "req", 3);
        tracker.recordConsolidatedCopy ("op-1", 3, "/set/c.wav", error);
        tracker.recordProof ("op-1", 3, proof, error);
        ASSERT_TRUE (tracker.authorizeUndo ("op-1", 3, proof, error));
        EXPECT_FALSE (tracker.complete ("op-1", 3, verified, error));
        EXPECT_EQ (tracker.phase(), Phase::uncertain);
        EXPECT_EQ (error, verified ? "The consolidated audio was never copied, so this preparation cannot complete."
                                   : "Live did not verify the original warped clip after Undo.");
        EXPECT_EQ (tracker.uncertainReason(), error);
    }
}

TEST (WarpedEditPreparation, AdmissionWhileBusyOrUncertain)
{
    WarpedEditPreparation tracker;
    EXPECT_EQ (tracker.begin ("", "req", 1).error, "Warped EDIT preparation requires an operation, request, and generation.");
    ASSERT_TRUE (tracker.begin ("op-1", "req", 1).admitted);
    // While the operation is still running, a resend is admitted as a duplicate without an
    // outcome, which tells it apart from the replay of a finished one.
    auto same = tracker.begin ("op-1", "req", 1);
    EXPECT_TRUE (same.admitted && same.duplicate && ! same.hasOutcome);
    EXPECT_EQ (tracker.begin ("op-2", "req", 2).error, "Finish the current warped EDIT preparation before starting another one.");

    ASSERT_TRUE (tracker.markInconclusive ("op-1", 1, "Live did not answer."));
    // Once uncertain, even the same request is no longer admitted. It gets the stored reason back,
    // while a different operation is told how to recover.
    auto resent = tracker.begin ("op-1", "req", 1);
    EXPECT_FALSE (resent.admitted);
    EXPECT_TRUE (resent.uncertain);
    EXPECT_EQ (resent.error, "Live did not answer.");
    EXPECT_EQ (tracker.begin ("op-2", "req", 2).error, "Undo Consolidate in Live, then Open EDIT.");
    // Another operation cannot take over the uncertain state that op-1 holds.
    EXPECT_FALSE (tracker.markUncertain ("op-2", 2, ""));
    ASSERT_TRUE (tracker.markHumanRestored());
    EXPECT_EQ (tracker.history().back().outcome, WarpedOutcome::humanRestored);
}

TEST (WarpedEditPreparation, HistoryKeepsTheLast32AndReplacesRepeats)
{
    WarpedEditPreparation tracker;
    // Operation and request stay the same, so the generation alone makes each begin a new
    // transaction. Of 33 refusals generation 1 drops out, leaving 2 to 33, which is 32 entries.
    for (int gen = 1; gen <= 33; ++gen)
    {
        ASSERT_TRUE (tracker.begin ("op", "req", gen).admitted);
        ASSERT_TRUE (tracker.refuse ("op", gen));
    }
    auto history = tracker.history();
    ASSERT_EQ (history.size(), 32u);
    EXPECT_EQ (history.front().generation, 2);
    // Generation 33 already ended as refused. Making it uncertain and then restored gives the
    // newest entry a new outcome while the size stays at 32.
    tracker.markUncertain ("op", 33, "");
    tracker.markHumanRestored();
    history = tracker.history();
    EXPECT_EQ (history.size(), 32u);
    EXPECT_EQ (history.back().outcome, WarpedOutcome::humanRestored);
}

TEST (WarpedPreparationLockFile, SurvivesARestartAndRestoresOnlyWhenIdleOrAtStartup)
{
    TempFolder folder;
    juce::StringArray activity;
    WarpedPreparationLockFile store (folder / "edit", [&] (const juce::String& line) { activity.add (line); });
    WarpedEditPreparation tracker;
    auto fields = lockedClip (folder.path());
    ASSERT_TRUE (tracker.begin ("op-1", "req", 7).admitted);
    // The text given here is stored as the reason and comes back as uncertainReason after the
    // restart.
    ASSERT_TRUE (store.persist (tracker, fields, "consolidate-admitted"));

    // A healthy transaction stays as it is when the scan cycle restores.
    store.restore (tracker, fields, false);
    EXPECT_EQ (tracker.phase(), Phase::consolidateDispatched);

    // After a restart the lock makes the transaction uncertain, with the clip's identity.
    WarpedEditPreparation restarted;
    WarpedPreparationLock read;
    // Both the tracker and the fields start out empty, so everything checked below must come from
    // the file.
    store.restore (restarted, read, true);
    EXPECT_TRUE (restarted.isUncertain());
    EXPECT_EQ (restarted.operationId(), "op-1");
    EXPECT_EQ (restarted.generation(), 7);
    EXPECT_EQ (restarted.uncertainReason(), "consolidate-admitted");
    EXPECT_EQ (read.originalSourcePath, fields.originalSourcePath);
    EXPECT_EQ (read.trackIndex, 2);
    EXPECT_EQ (read.lengthBeats, 8.0);
    EXPECT_TRUE (activity.isEmpty());

    store.clear (read);
    EXPECT_FALSE (store.file().exists());
}

TEST (WarpedPreparationLockFile, AnUnusableLockBlocksRecovery)
{
    const char* identityMissing = "Required operation, clip, session, track, or Arrangement range identity is missing.";
    struct Case
    {
        juce::String text;
        const char* reason;
    };
    // The JSON rows each spoil one field: hasStart is false although startBeats is 4, trackIndex
    // is absent, generation is 0, or trackIndex is 2^32 + 1, whose low 32 bits equal 1.
    const Case cases[] = {
        { "not json", "The warped preparation lock could not be parsed." },
        { R"({"operationId":"op","generation":3,"originalSourcePath":"/a.wav","clipId":"c","sessionId":"s","trackIndex":1,"startBeats":4,"hasStart":false})", identityMissing },
        { R"({"operationId":"op","generation":3,"originalSourcePath":"/a.wav","clipId":"c","sessionId":"s","startBeats":4,"hasStart":true})", identityMissing },
        { R"({"operationId":"op","generation":0,"originalSourcePath":"/a.wav","clipId":"c","sessionId":"s","trackIndex":1,"startBeats":4,"hasStart":true})", identityMissing },
        // A track beyond the int range names no track (it must not wrap round to track 1).
        { R"({"operationId":"op","generation":3,"originalSourcePath":"/a.wav","clipId":"c","sessionId":"s","trackIndex":4294967297,"startBeats":4,"hasStart":true})", identityMissing },
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        juce::StringArray activity;
        WarpedPreparationLockFile store (folder.path(), [&] (const juce::String& line) { activity.add (line); });
        store.file().replaceWithText (c.text);
        WarpedEditPreparation tracker;
        WarpedPreparationLock fields;
        // The startup flag is false, yet the lock is still read because this tracker is idle.
        store.restore (tracker, fields, false);
        EXPECT_TRUE (tracker.isUncertain()) << c.text;
        // An unusable lock gets a fixed operation and generation 1 in place of its own values, so
        // even the row with generation 0 yields a blocking transaction.
        EXPECT_EQ (tracker.operationId(), "warped-lock-corrupt");
        EXPECT_EQ (tracker.generation(), 1);
        // Joining without a separator means a second activity line would fail the comparison too.
        EXPECT_EQ (activity.joinIntoString (""), juce::String ("\nEDIT: warped preparation lock is invalid; recovery is blocked. ") + c.reason);
        EXPECT_TRUE (store.file().existsAsFile());
    }
}

TEST (WarpedRecoveryPreflight, Decisions)
{
    TempFolder folder;
    const auto editFolder = folder / "edit";
    const auto lock = lockedClip (folder.path());
    // Starts at 8.04 against the locked 8.0 and lies in a subfolder of the edit folder; it must
    // still be recognised as the locked clip put back.
    WarpedPreflightClip restored { "clip-7", editFolder.getChildFile ("sub/Edited-Take 1.wav").getFullPathName(),
                                   "session-1", lock.projectPath, 2, 8.04, 8.0 };
    // Session, project and track stay the same, so the clip's identity, file and position must
    // tell it from the locked one.
    auto neighbour = restored;
    neighbour.clipId = "clip-8";
    neighbour.filePath = "/set/Other.wav";
    neighbour.startBeats = 15.9995; // the locked range ends 0.0005 beats later
    auto overlapping = neighbour;
    // Beat 12 lies well inside the locked 8 to 16, unlike the tiny overlap above, which counts as
    // adjacent.
    overlapping.startBeats = 12.0;
    auto incomplete = restored;
    incomplete.lengthBeats = 0.0;

    struct Case
    {
        Phase phase;
        WarpedPreflightClip clip;
        WarpedPreflightDecision decision;
    };
    // The overlapping clip is refused while uncertain but proceeds when idle, so the lock's range
    // matters only in the right phase. In the copied phase even the neighbour has to wait.
    const Case cases[] = {
        { Phase::uncertain, restored, WarpedPreflightDecision::proceedAfterRelease },
        { Phase::uncertain, neighbour, WarpedPreflightDecision::proceedOtherClipWhileLocked },
        { Phase::uncertain, overlapping, WarpedPreflightDecision::refuseUncertain },
        { Phase::uncertain, incomplete, WarpedPreflightDecision::refuseIncomplete },
        { Phase::idle, overlapping, WarpedPreflightDecision::proceed },
        { Phase::copied, neighbour, WarpedPreflightDecision::refuseBusy },
    };
    // Comparing the decisions by name makes a failure print readable words, followed by the clip
    // and its start beat.
    for (const auto& c : cases)
        EXPECT_STREQ (warpedPreflightDecisionName (decideWarpedRecoveryPreflight (c.phase, lock, c.clip, editFolder, {})),
                      warpedPreflightDecisionName (c.decision))
            << c.clip.clipId << " " << c.clip.startBeats;
}
