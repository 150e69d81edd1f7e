/*
 * Drives the ALIGN workflow through its commands and checks the exact sentence, state or log line
 * that comes back. What the workflow answers depends on the operation gate, the pending
 * replacement in Live, the uncertainty latch, the EDIT side and the record files in the session
 * folder, and the tests arrange these directly. The workflow keeps what it read from the records,
 * so a test that changes them on disk has to announce it with recordsWrittenElsewhere or begin or
 * end an operation. The fixture is shared by all rows of a table, so each loop puts back or
 * rewrites what its rows changed.
 */
#include "alignflow-test-support.h"

#include "storage/group-record.h"
#include "storage/recovery-record.h"

#include <functional>

using namespace alignflow_test;

namespace
{
// Adds a writer of valid recovery records to the workflow fixture, so a test can put a Dub into a
// given state without running the operation that leads there.
struct AlignCommands : WorkflowFixture
{
    // A Guide and a Dub imported as the device would set them.
    void setClips() { setSineClips(); }

    // Writes a record in the named state and makes the workflow read it. The default ids are the
    // ones the tests ask about. An ASSERT in here leaves only this helper: the test goes on with
    // the failure recorded.
    void writeRecord (const juce::File& file, const juce::String& stateText, const juce::String& requestId = "c-1",
                      const juce::String& operationId = "op-1")
    {
        // A complete record: every signature names a real audio file.
        const auto kept = temp / "kept/prepared.wav";
        // Written once for each test, so the signatures in records written earlier still fit the
        // file.
        if (! kept.existsAsFile())
            writeSine (kept, 1, 480, 48000.0);
        const auto signature = vexmora::storage::captureFileSignature (kept);
        vexmora::storage::RecoveryRecord r;
        r.sessionId = "s1";
        r.lifecycleId = "device-A";
        r.requestId = requestId;
        r.operationId = operationId;
        r.state = vexmora::test::recoveryStateNamed (stateText);
        // One file stands for the prepared, active and pending audio. Its path is also the one
        // expected as backupPath when a completed request is answered.
        r.preparedPath = r.activePath = r.pendingPath = kept.getFullPathName();
        r.trackIndex = 1;
        r.lengthBeats = 4.0;
        r.prepared = r.active = r.pending = r.source = r.guide = signature;
        juce::String error;
        // A Dub's own folder, such as dub-3, may not exist yet.
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, r, error)) << error;
        // Without this the workflow could go on answering from the records it read before.
        workflow.recordsWrittenElsewhere();
    }
};
} // namespace

// Each refusal of the action handler, in the order its checks run.
TEST_F (AlignCommands, RefusalsComeInOrder)
{
    setClips();
    const auto s = session();
    // The sentences that several rows or conditions share, spelled out in full because the replies
    // are compared for equality.
    const juce::String uncertain ("ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.");
    const juce::String warpedBusy ("A warped clip is still being prepared. Wait, then try again.");
    const juce::String warpedUncertain ("A Consolidate of this Dub didn't finish. Check it in Live, then clear it in Troubleshooting.");
    const juce::String held ("A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.");

    // Some rows set two conditions to show which one answers. Busy and uncertain together give the
    // uncertain sentence for the locked Dub; the latch together with a running operation gives the
    // busy sentence. The commit row with a busy gate also remembers the selection, so that the
    // refusal of clips never aligned cannot answer in its place.
    const struct
    {
        const char* name;
        // Runs inside the loop, after the row before has been cleaned up, and not while the table
        // is built. It captures by reference and so changes the fixture itself.
        std::function<void()> arrange;
        juce::String cmd, members, error;
    } cases[] = {
        { "warped preparation busy", [&] { edit.warpedBusy = true; }, "align", "", warpedBusy },
        { "warped preparation uncertain on this Dub", [&] { edit.warpedBusy = edit.warpedUncertain = true; edit.lockedTrack = 1; }, "commit", "", warpedUncertain },
        { "EDIT hold on the Dub", [&] { edit.heldTrack = 1; }, "revert", "", held },
        { "recovery uncertain while idle", [&] { state.alignUncertainty.resultUnproven(); }, "align", "", uncertain },
        { "recovery not asked while an operation runs",
          [&] { state.alignUncertainty.resultUnproven(); juce::String id, e; state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "x", id, e); },
          "align", "", "ALIGN is busy. Wait for the current operation to finish, then press Align again." },
        { "align without an engine that loads the clips", [] {}, "align", "", "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again." },
        { "commit of clips never aligned", [] {}, "commit", "", "Press ALIGN for these clips before Commit. No Live clip was changed." },
        { "commit of the aligned clips reaches the commit preparation", [&] { workflow.alignSessionChange().rememberSelection (vexmora::alignflow::alignmentSelectionKey (s)); }, "commit", "",
          "The Dub clip identity is incomplete. Set Dub again before Commit. No Live clip was changed." },
        { "commit while the gate is busy", [&] { workflow.alignSessionChange().rememberSelection (vexmora::alignflow::alignmentSelectionKey (s)); juce::String id, e; state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::aligning, "x", id, e); },
          "commit", "", "ALIGN is already aligning. Wait for it to finish. No Live clip was changed." },
        { "revert without a prepared Dub", [] {}, "revert", "", "Revert could not find a prepared Dub. Set Dub again, then try Revert. No Live clip was changed." },
        { "unknown", [] {}, "frobnicate", "", "Unknown command: frobnicate" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        const auto reply = send (c.cmd, c.members);
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (reply["error"].toString(), c.error);

        // From here to the end of the loop the row is undone. A condition left standing could
        // answer for the next row and hide the check that row is about.
        workflow.setEditSide (&edit);
        // Assigned in place, so the pointer the workflow holds stays valid.
        edit = FakeEdit();
        state.alignUncertainty.clearedByUser();
        // The rows that begin an operation drop the id they were given, so it cannot be finished
        // by id.
        state.alignOperationGate.forceRelease();
        // An empty key counts as never aligned, which a later commit row would otherwise not start
        // from.
        workflow.alignSessionChange().rememberSelection ({});
    }
    EXPECT_FALSE (state.alignOperationGate.isBusy());
    // The line break in front matches the entry at the start of a log line. It comes from the row
    // that commits clips never aligned.
    EXPECT_TRUE (host.activityText().contains ("\r\nCommit refused: these clips have not been aligned."));
}

// While Live owes the result of ALIGN's Commit it may have changed the Dub already: Align, Commit
// and Revert give one account of it (not "busy" for one and "no Live change" for another), and
// once the change is left unfinished on disk, the same account of that. A change EDIT asked of
// Live holds ALIGN's Commit and Revert, not its Align.
TEST_F (AlignCommands, AlignCommitAndRevertGiveOneAccountOfAChangeLiveMayHaveMade)
{
    setClips();
    const auto s = session();
    // The record is pending on disk from the start, yet the first loop expects the waiting
    // sentence: while the replacement is open, it answers ahead of the record.
    writeRecord (workflow.filesOf (s).dub (1).record, "pendingCommit", "c-1", "op-live");
    const juce::String waiting ("ALIGN is waiting for Live to report the Commit, and Live may have changed the Dub already. Nothing new "
                                "was started. If no report comes, check the Dub in Live, then use Troubleshooting > Clear unfinished changes.");
    const juce::String unfinished ("ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.");
    juce::String operationId, error;
    // The gate fills in operationId, and the replacement is begun with that same id.
    ASSERT_TRUE (state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "c-1", operationId, error));
    state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align, operationId);
    for (const auto* cmd : { "align", "commit", "revert" })
    {
        SCOPED_TRACE (cmd);
        EXPECT_EQ (send (cmd)["error"].toString(), waiting);
    }

    // The device never reported: the replacement ended unproven, the record stays unfinished.
    state.liveReplacement.abandon (vexmora::workflow::LiveReplacement::Product::align);
    // Needed for the second loop: while an operation runs, the answer is about that operation and
    // not about uncertain recovery.
    state.alignOperationGate.finish (operationId);
    for (const auto* cmd : { "align", "commit", "revert" })
    {
        SCOPED_TRACE (cmd);
        EXPECT_EQ (send (cmd)["error"].toString(), unfinished);
    }

    // A finished record takes the uncertainty away, so the replies below can only be about EDIT's
    // replacement.
    writeRecord (workflow.filesOf (s).dub (1).record, "committed");
    state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::edit, "edit-op");
    EXPECT_EQ (send ("commit")["error"].toString(), "Live is still replacing a clip. Wait for it to finish, then try again.");
    EXPECT_EQ (send ("revert")["error"].toString(), "Live is still replacing a clip. Wait for it to finish, then try again.");
    // Align still fails here, because the engine loads no clips, so the test checks only that
    // EDIT's replacement is not the reason.
    EXPECT_NE (send ("align")["error"].toString(), "Live is still replacing a clip. Wait for it to finish, then try again.");
    state.liveReplacement.finish (vexmora::workflow::LiveReplacement::Product::edit, "edit-op");
}

// An unfinished Consolidate holds one clip: with no Dub set, Align, Commit and Revert answer
// with the Dub's own state, not the Consolidate's.
TEST_F (AlignCommands, WithoutADubAnUnfinishedConsolidateIsNotTheAnswer)
{
    const auto g = temp / "clips/g.wav";
    writeSine (g, 2, 48000, 48000.0);
    ASSERT_TRUE ((bool) setGuide (g)["ok"]);
    // The same flags and track as the uncertain row of the refusal table, where a Dub on track 1
    // made the Consolidate the answer. Here only the Guide is set, so no Dub matches the lock.
    edit.warpedBusy = edit.warpedUncertain = true;
    edit.lockedTrack = 1;
    const struct
    {
        const char* cmd;
        juce::String error;
    } cases[] = {
        { "align", "Set Guide and Set Dub in Live, then press Align." },
        { "commit", "Set Guide and Dub in Live first. No Live clip was changed." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cmd);
        const auto reply = send (c.cmd);
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_EQ (reply["error"].toString(), c.error);
    }
    // A Consolidate still being prepared (not left unfinished) is still the answer.
    edit.warpedUncertain = false;
    // warpedBusy is still set from above. Only the unfinished mark was taken away, and that is
    // enough to bring the Consolidate back as the answer, even without a Dub.
    EXPECT_EQ (send ("align")["error"].toString(), "A warped clip is still being prepared. Wait, then try again.");
}

// The number of Dubs offered follows the active engine: 8 with the fixture's engine, 1 with
// another. The remembered tracks are offered only in the first case, although the file still holds
// them in the second.
TEST_F (AlignCommands, DubOptions)
{
    // Several Dubs with VocAlign 7, with the tracks remembered for the Guide's track.
    vexmora::storage::DubTrackMemory memory (storage.root().getChildFile ("dub-tracks.json"));
    // Stored before the second workflow is constructed, so that workflow finds the file whenever
    // it reads it. The project path and track name are the key, and the command below repeats
    // both.
    ASSERT_TRUE (memory.remember ("/sets/a.als", "Lead", { "Dbl 1", "Dbl 2" }));
    vexmora::alignflow::AlignWorkflow fresh (host, state, storage, bridge, lease, quietWindow);
    fresh.setEngine (&engine);
    Router freshRouter (fresh);
    // Sends the commands to the second workflow until the fixture's router is put back at the end.
    bridge.setHandler (freshRouter);
    // The members are raw JSON text appended to the command, hence the comma at the start.
    auto reply = send ("dubOptions", ",\"projectPath\":\"/sets/a.als\",\"clip\":{\"track\":\"Lead\"}");
    EXPECT_TRUE ((bool) reply["multiDubAvailable"]);
    EXPECT_EQ ((int) reply["maxDubs"], 8);
    EXPECT_EQ (reply["rememberedTracks"].size(), 2);

    engine.setActive ("integration.other.vst3", "Other");
    reply = send ("dubOptions", ",\"projectPath\":\"/sets/a.als\",\"clip\":{\"track\":\"Lead\"}");
    EXPECT_FALSE ((bool) reply["multiDubAvailable"]);
    EXPECT_EQ ((int) reply["maxDubs"], 1);
    EXPECT_EQ (reply["rememberedTracks"].size(), 0);
    // freshRouter is a local and ends with this test, so the bridge must not keep pointing at it.
    // The checks since it was installed are all EXPECTs, which do not return early, so this line
    // is reached.
    bridge.setHandler (*router);
}

// Only a replacement that Live finished answers a repeated request without a change.
TEST_F (AlignCommands, OnlyCommittedOrRevertedRequestsCountAsCompleted)
{
    setClips();
    const auto s = session();
    const juce::String done ("This ALIGN request was already completed. No Live change was made.");
    const struct
    {
        const char* state;
        bool answered;
    } cases[] = { { "committed", true }, { "reverted", true }, { "prepared", false }, { "recovered", false }, { "pendingCommit", false } };
    // For each state the record is asked for twice: with the request id it holds, where the state
    // decides, and with another id, where even a committed record must not answer.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        writeRecord (workflow.filesOf (s).dub (1).record, c.state);
        vexmora::records::CommandRequest request;
        request.id = "c-1";
        vexmora::records::CommandResponse reply;
        // The return value says whether the reply is already complete. When it is false the reply
        // must stay empty, which is why each row starts with a new one.
        EXPECT_EQ (workflow.answerCompletedAlignRequest (request, reply, s), c.answered);
        EXPECT_EQ (reply.error, c.answered ? done : juce::String());
        EXPECT_EQ (reply.backupPath, c.answered ? (temp / "kept/prepared.wav").getFullPathName() : juce::String());
        request.id = "c-2";
        EXPECT_FALSE (workflow.answerCompletedAlignRequest (request, reply, s));
    }
    vexmora::records::CommandRequest empty;
    vexmora::records::CommandResponse reply;
    // A request without an id counts as answered, with an error, so the caller has a reply to give
    // and nothing to carry out.
    EXPECT_TRUE (workflow.answerCompletedAlignRequest (empty, reply, s));
    EXPECT_EQ (reply.error, "The ALIGN request is incomplete.");
}

// A Dub's record that is there but cannot be read is named in the log, once for each read,
// with what was done instead; a whole record and no record say nothing.
TEST_F (AlignCommands, ADamagedRecordIsNamedWhereItIsRead)
{
    setClips();
    const auto s = session();
    const auto file = workflow.filesOf (s).dub (1).record;
    // The row that is not UTF-8 writes exactly ten bytes: six of JSON, then FF and FE, which never
    // occur in UTF-8, then the closing quote and brace. The rows without a problem expect silence,
    // either because the record is whole or because there is none.
    const struct
    {
        const char* kind;
        std::function<void()> make;
        const char* problem; // none: no line
    } cases[] = {
        { "empty", [&] { ASSERT_TRUE (file.replaceWithText ("")); }, "recovery.json is empty" },
        { "not UTF-8", [&] { ASSERT_TRUE (file.replaceWithData ("{\"a\":\"\xff\xfe\"}", 10)); }, "recovery.json is not UTF-8 text" },
        { "not a record", [&] { ASSERT_TRUE (file.replaceWithText ("[1,2]")); }, "recovery.json cannot be used (" },
        { "a folder in its place", [&] { ASSERT_TRUE (file.createDirectory()); }, "recovery.json is not a regular file" },
        { "whole", [&] { writeRecord (file, "committed", "c-9"); }, nullptr },
        { "none", [] {}, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        // Recursive because one row leaves a folder where the record belongs, and a plain file
        // could not be written over it.
        file.deleteRecursively();
        file.getParentDirectory().createDirectory();
        c.make();
        workflow.recordsWrittenElsewhere();
        // Drops what was logged so far, so the lines counted below come from this one read.
        host.takeActivity();
        vexmora::records::CommandRequest request;
        request.id = "c-1";
        vexmora::records::CommandResponse reply;
        // False in every row, for different reasons: the damaged records cannot be used, the whole
        // one belongs to request c-9, and the last row has none.
        EXPECT_FALSE (workflow.answerCompletedAlignRequest (request, reply, s));
        const auto lines = host.takeActivity();
        const auto text = lines.joinIntoString ("");
        if (c.problem == nullptr)
        {
            EXPECT_FALSE (text.contains ("recovery.json")) << text;
            continue;
        }
        // After the line break and prefix the problem has to follow directly, so the log line
        // opens with it.
        EXPECT_TRUE (text.contains (juce::String ("\nALIGN: ") + c.problem)) << text;
        EXPECT_TRUE (text.contains ("so the request was not taken as already completed.")) << text;
        // A second line would mean that one read reported its problem twice.
        EXPECT_EQ (lines.size(), 1) << text;
    }
    file.deleteRecursively();
}

// The answer is put together from the session's recovery.json, its group.json and the record in
// dub-3. A pending state counts as unfinished unless it belongs to the operation now running; the
// state uncertain counts in either case.
TEST_F (AlignCommands, RecoveryUncertaintyReadsTheRecordsOfEveryDub)
{
    // A function and not a value, so the folder is asked for again at each use, before and after
    // the clips are set.
    const auto sessionFolder = [&] { return storage.sessionFolder ("s1", "device-A"); };
    // No session yet: an old pending record is not found.
    writeRecord (sessionFolder().getChildFile ("recovery.json"), "pendingCommit");
    // Without clips there is no session whose records could be looked up, so even a pending one
    // must not raise the uncertainty.
    EXPECT_FALSE (workflow.isAlignRecoveryUncertain());
    sessionFolder().getChildFile ("recovery.json").deleteFile();
    setClips();

    // Pairs of rows differ in one thing. A pendingCommit record gives true alone and false while
    // the gate runs the operation it names. A partial group with finished members gives false,
    // while a complete group with Dub 3 uncertain gives true, so a group's state does not cover
    // for its members.
    const struct
    {
        const char* name;
        juce::String recovery; // "" none, "junk" invalid
        juce::String group;    // "" none, else state with members [1, 3]
        juce::String dub3;     // state of Dub 3's record
        bool runningCommit;    // the gate runs op-1 as a commit
        bool uncertain;
    } cases[] = {
        { "nothing", "", "", "", false, false },
        { "prepared", "prepared", "", "", false, false },
        { "committed", "committed", "", "", false, false },
        { "pendingRevert", "pendingRevert", "", "", false, true },
        { "not JSON", "junk", "", "", false, true },
        { "pending commit of another operation", "pendingCommit", "", "", false, true },
        { "pending commit of the running operation", "pendingCommit", "", "", true, false },
        { "uncertain stays uncertain while running", "uncertain", "", "", true, true },
        { "complete group, Dub 3 uncertain", "committed", "complete", "uncertain", false, true },
        { "partial group, members finished", "committed", "partial", "committed", false, false },
        { "pending group", "committed", "pending", "", false, true },
        { "pending group of the running operation", "pendingCommit", "pending", "pendingCommit", true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = sessionFolder();
        // An empty field in a row means no such file, so all three are removed first; otherwise
        // the row before would still be on disk.
        folder.getChildFile ("recovery.json").deleteFile();
        folder.getChildFile ("group.json").deleteFile();
        folder.getChildFile ("dub-3/recovery.json").deleteFile();

        // The gate issues its own ids: the records of the running case carry the one it gave.
        state.alignOperationGate.forceRelease();
        // Stays op-1 when nothing runs, so the records then name an operation the gate does not
        // know. In the running rows begin replaces it.
        juce::String operationId ("op-1"), e;
        if (c.runningCommit)
        {
            ASSERT_TRUE (state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "c-1", operationId, e));
        }

        // Written as plain text, because the record writer only produces valid records.
        if (c.recovery == "junk")
            vexmora::test::writeText (folder.getChildFile ("recovery.json"), "{not json");
        else if (c.recovery.isNotEmpty())
            writeRecord (folder.getChildFile ("recovery.json"), c.recovery, "c-1", operationId);
        if (c.dub3.isNotEmpty())
            writeRecord (folder.getChildFile ("dub-3/recovery.json"), c.dub3, "c-1", operationId);
        if (c.group.isNotEmpty())
        {
            // Written last, after the members' records, and with the same operation id, so in the
            // running case the group belongs to the gate's operation too.
            vexmora::storage::GroupRecord g;
            g.sessionId = "s1";
            g.operationId = operationId;
            g.kind = "commit";
            g.state = vexmora::test::groupStateNamed (c.group);
            g.members = { 1, 3 };
            ASSERT_TRUE (vexmora::storage::writeGroupRecord (folder.getChildFile ("group.json"), g, e)) << e;
        }
        workflow.recordsWrittenElsewhere(); // also the deleted and the junk ones
        EXPECT_EQ (workflow.isAlignRecoveryUncertain(), c.uncertain);
    }
    // The last row leaves its operation running.
    state.alignOperationGate.forceRelease();
}

// The window asks on every refresh whether ALIGN's records hold an unfinished change; ALIGN
// writes them only inside an operation, so the disk is read again once one has begun or ended,
// or for another session, and not on every ask.
TEST_F (AlignCommands, TheRecordsAreReadWhenTheyCanChangeNotOnEveryAsk)
{
    setClips();
    const auto file = workflow.filesOf (session()).dub (1).record;
    writeRecord (file, "committed");
    // The first ask reads the committed record, and that answer is what the asks below must keep
    // returning.
    EXPECT_FALSE (workflow.isAlignRecoveryUncertain());
    // Written past the helper on purpose: writeRecord would announce the change and the test would
    // prove nothing.
    vexmora::test::writeText (file, "{not json"); // not ALIGN's doing
    // The file is unreadable by now, so an ask that went to the disk would answer true.
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_FALSE (workflow.isAlignRecoveryUncertain());

    juce::String operationId, error;
    // Beginning an operation is what makes the next ask read again, and only then does the junk
    // written above show.
    ASSERT_TRUE (state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::preparing, "r-1", operationId, error));
    EXPECT_TRUE (workflow.isAlignRecoveryUncertain());
    state.alignOperationGate.finish (operationId);
    writeRecord (file, "committed");
    EXPECT_FALSE (workflow.isAlignRecoveryUncertain());

    // The latch answers by itself, whatever the records say.
    state.alignUncertainty.resultUnproven();
    EXPECT_TRUE (workflow.isAlignRecoveryUncertain());
    // Clears the latch without touching the records, and the answer goes back to what they say.
    state.alignUncertainty.verifiedFinish();
    EXPECT_FALSE (workflow.isAlignRecoveryUncertain());
}

// A replacement waiting for Live is pending even though its record is pending on disk.
TEST_F (AlignCommands, WorkStateTellsAPendingReplacementFromAnUncertainOne)
{
    setClips();
    const auto s = session();
    juce::String id, e;
    ASSERT_TRUE (state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "c-1", id, e));
    // Carries the id the gate gave, so the pending record belongs to the running operation and the
    // state is committing, not uncertain.
    writeRecord (workflow.filesOf (s).dub (1).record, "pendingCommit", "c-1", id);
    EXPECT_EQ (workflow.alignWorkState(), vexmora::workflow::AlignWorkState::committing);
    // Neither the gate nor the record changes here. Only the replacement moves the state from
    // committing to replacementPending.
    state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align);
    EXPECT_EQ (workflow.alignWorkState(), vexmora::workflow::AlignWorkState::replacementPending);
    state.liveReplacement.abandon (vexmora::workflow::LiveReplacement::Product::align);
    // With the replacement abandoned and the gate released, nothing claims the pending record any
    // more.
    state.alignOperationGate.forceRelease();
    EXPECT_EQ (workflow.alignWorkState(), vexmora::workflow::AlignWorkState::recoveryUncertain); // the same record without its operation
    EXPECT_TRUE (workflow.hasUnfinishedChanges());
    writeRecord (workflow.filesOf (s).dub (1).record, "committed");
    EXPECT_EQ (workflow.alignWorkState(), vexmora::workflow::AlignWorkState::idle);
    EXPECT_FALSE (workflow.hasUnfinishedChanges());
    // The records are finished by now, so the unfinished change reported next comes from the EDIT
    // side.
    edit.unfinished = true;
    EXPECT_TRUE (workflow.hasUnfinishedChanges());
    // edit.unfinished is still set, and the state is editorOpen all the same: it tells of ALIGN's
    // own work, while hasUnfinishedChanges takes in both sides.
    engine.editorVisible = true;
    EXPECT_EQ (workflow.alignWorkState(), vexmora::workflow::AlignWorkState::editorOpen);
}

// Results pass only from the device that started the replacement; one for no running operation
// changes nothing.
TEST_F (AlignCommands, ResultCommandsNeedTheReplacementsDevice)
{
    setClips();
    // No replacement has been begun yet, so the report has nothing to belong to.
    auto reply = send ("commitResult");
    EXPECT_EQ (reply["error"].toString(), "This report is for a change that has already ended. Files were kept.");
    // The commands come from device-A, so a replacement begun by device-B has to refuse them.
    state.liveReplacement.begin ("device-B", vexmora::workflow::LiveReplacement::Product::align);
    reply = send ("commitResult");
    EXPECT_EQ (reply["error"].toString(), "This Live device did not start the pending replacement. Files were kept.");
    // Begun again without ending the one before; the new device takes its place. No operation was
    // started at the gate, so the report passes the device check and is then refused for want of
    // an active operation.
    state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align);
    reply = send ("commitResult");
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["error"].toString(), "This ALIGN operation is no longer active. No recovery action was taken.");
    // A refused report must not leave the replacement marked as finishing.
    EXPECT_FALSE (state.liveReplacement.isFinishing());
}

// The Align press and a verified result write these on the message thread while bridge
// workers compare against them.
TEST_F (AlignCommands, RememberedKeysAreReadUnderTheirLock)
{
    std::atomic<bool> stop { false };
    // Must be joined before the test returns, since destroying a joinable thread ends the program.
    // The code up to the join therefore has no check that could return early.
    std::thread reader ([&] {
        while (! stop)
        {
            const auto key = workflow.alignSessionChange().rememberedSelectionKey();
            // Empty is allowed because the reader may run before the first key is written.
            // Anything else that does not begin with key- would be a value caught halfway through
            // a change.
            EXPECT_TRUE (key.isEmpty() || key.startsWith ("key-"));
            (void) workflow.alignSessionChange().lastCompletedRequestId();
        }
    });
    // The padding runs from 0 to 63 characters, so the length keeps changing and a read without
    // the lock would have a chance to meet a string being replaced.
    for (int i = 0; i < 2000; ++i)
        workflow.alignSessionChange().rememberSelection ("key-" + juce::String (i) + juce::String::repeatedString ("x", i % 64));
    stop = true;
    reader.join();
    // The last key is key-1999 followed by 15 x, since 1999 % 64 is 15, so only its start is
    // compared.
    EXPECT_TRUE (workflow.alignSessionChange().rememberedSelectionKey().startsWith ("key-1999"));
}
