/*
 * Drives a warped clip's preparation the way the device does, command by command, against the fake
 * Live. The usual path is Consolidate, MarkCopied, which returns an Undo proof, AuthorizeUndo with
 * that proof, and Complete once the original clip is back, which yields the level-matched copy. A
 * lock file accompanies the transaction, so an unfinished one can be found again by a new
 * instance. Tests that build further instances from the fixture's options share its folder, lock
 * file and fake Live. The remaining tests leave the path at one step and check the answer, the
 * number of Consolidates Live received, and the lock.
 */
#include "editflow/warped-admission.h"
#include "editflow/warped-clip-preparation.h"
#include "standins/fake-live/fake-live-host.h"
#include "storage/audio-working-files.h"
#include "support/audio-file-fixtures.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vexmora::editflow;
using vexmora::records::Command;
using vexmora::test::TempFolder;

namespace
{
// The device's side of one warped preparation against the fake Live (run on the message
// thread, so the Consolidate hop runs at once).
struct WarpedPreparationTest : ::testing::Test
{
    // The admission is built last, from options that point at live and at folder, and the set's
    // folder and clip are made only in the body.
    WarpedPreparationTest()
        : live (folder / "set"), admission (makeOptions())
    {
        (folder / "set").createDirectory();
        // A constant 0.5 over 4800 samples, a tenth of a second at 48 kHz, gives a peak that is
        // known exactly and that the copy's level is later measured against.
        juce::AudioBuffer<float> buffer (1, 4800);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.5f);
        vexmora::test::writeWav (original, buffer, 48000.0, 24);
        live.addClip ("clip-7", original);
        live.select ("clip-7");
    }

    // Can be called again for another preparation on the same folder and Live, which is how the
    // tests stand in for a restarted program. The callbacks point into the fixture, so an instance
    // must not outlive it.
    WarpedClipPreparation::Options makeOptions()
    {
        WarpedClipPreparation::Options o;
        o.editFolder = folder / "edit";
        o.liveHost = &live;
        o.appendActivity = [this] (const vexmora::records::ActivityEntry& line) { activity << line.text(); };
        o.logFile = folder / "diagnostics/warped-prep.log";
        // Two attempts one millisecond apart keep a copy that has to be retried from slowing the
        // tests.
        o.copyAttempts = 2;
        o.copyRetryMs = 1;
        return o;
    }

    // The id is new for every request, while operation and generation name the transaction.
    // Sending the same op and gen again is therefore a resend, and a new transaction needs other
    // values. The source path is the original file until a test replaces it.
    vexmora::records::CommandRequest request (Command command, const juce::String& op = "op-1", juce::int64 gen = 5)
    {
        vexmora::records::CommandRequest r;
        r.id = "req-" + juce::String (++sent);
        r.command = command;
        r.sessionId = "session-1";
        r.operationId = op;
        r.warpedGeneration = gen;
        r.clip.clipId = "clip-7";
        r.clip.trackIndex = 2;
        // Eight beats from beat 8 cover 8 to 16, the same range the selection fingerprint below
        // spells out.
        r.clip.startBeats = 8.0;
        r.clip.lengthBeats = 8.0;
        r.clip.name = "Vocal";
        r.warpedSourcePath = original.getFullPathName();
        r.warpedSelectionFingerprint = "clip-7@8-16";
        r.warpedSigNum = 4;
        r.warpedSigDen = 4;
        // Empty until a reply has brought a fingerprint; send() stores it, and later requests
        // carry it back as the device would.
        r.warpedHostFingerprint = hostFingerprint;
        // These bytes are the UTF-8 minus sign U+2212, not a hyphen. The literal is split because
        // a hex escape takes every hex digit that follows, so the 6 would otherwise become part of
        // it.
        r.gainDisplay = juce::String::fromUTF8 ("\xe2\x88\x92"
                                                "6.0 dB");
        return r;
    }

    // Goes straight to the preparation, past the admission's refusal(), and remembers the host
    // fingerprint for the next request.
    vexmora::records::CommandResponse send (const vexmora::records::CommandRequest& r)
    {
        auto reply = preparation.handleWarpedClipPreparation (r, {});
        if (reply.warpedHostFingerprint.isNotEmpty())
            hostFingerprint = reply.warpedHostFingerprint;
        return reply;
    }

    // Consolidate and MarkCopied: the proof the device would carry on.
    juce::String consolidateAndMarkCopied()
    {
        auto consolidated = send (request (Command::editWarpedConsolidate));
        EXPECT_TRUE (consolidated.ok) << consolidated.error;
        auto marked = request (Command::editWarpedMarkCopied);
        // After a Consolidate the clip shows a new file, and MarkCopied has to name that one;
        // naming the original is taken to mean that nothing was consolidated.
        marked.warpedSourcePath = live.lastConsolidatedFile().getFullPathName();
        auto copied = send (marked);
        EXPECT_TRUE (copied.ok) << copied.error;
        // Copied is a phase here, not yet a file: the audio copy is put off, and its path arrives
        // with the reply to Complete.
        EXPECT_TRUE (copied.warpedCopyDeferred);
        return copied.warpedUndoProof;
    }

    // The device reports that Live's Undo put the original clip back.
    vexmora::records::CommandResponse completeVerified()
    {
        // Belongs after an authorized Undo or rollback; at another time the preparation answers
        // that it is not waiting for a restore.
        auto done = request (Command::editWarpedComplete);
        done.operationOk = true;
        done.warpedRestoreProof = "verified";
        return send (done);
    }

    // The order of these members matters. The options handed to admission use folder and live, and
    // its activity callback writes to activity, so all three have to be built before it and
    // destroyed after it.
    TempFolder folder;
    juce::File original = folder / "set/Vocal.wav";
    vexmora::standins::FakeLiveHost live;
    juce::String activity, hostFingerprint;
    int sent = 0;
    WarpedAdmission admission;
    // The admission owns the preparation. This is a reference to the same object, so what a test
    // sends here is what admission.refusal() judges.
    WarpedClipPreparation& preparation = admission.preparation();
};
} // namespace

// What EDIT's other commands may do beside a preparation: nothing but closing while it runs;
// while it is unresolved, closing and work on another clip, never a command without a clip.
TEST_F (WarpedPreparationTest, TheAdmissionLetsOnlyClosingAndOtherClipsPastAnUnfinishedPreparation)
{
    struct Case
    {
        const char* name;
        Command command;
        // Track, start and length in beats; empty for a command that names no clip.
        std::optional<EditCommandClip> clip;
        bool refusedWhileBusy, refusedWhileUncertain;
    };
    // The locked clip lies on track 2 from beat 8 to 16. A clip from 15 to 19 shares one beat with
    // it and is refused; one from 16 to 20 only touches its end and may pass while the state is
    // uncertain.
    const Case cases[] = {
        { "the locked clip", Command::editSelectClip, EditCommandClip { 2, 8.0, 8.0 }, true, true },
        { "overlapping the locked clip", Command::editCommit, EditCommandClip { 2, 15.0, 4.0 }, true, true },
        { "another clip on the track", Command::editCommit, EditCommandClip { 2, 16.0, 4.0 }, true, false },
        { "another track", Command::editSelectClip, EditCommandClip { 3, 8.0, 8.0 }, true, false },
        { "no clip", Command::editEngage, std::nullopt, true, true },
        { "a result without a clip", Command::editCommitResult, std::nullopt, true, true },
        { "closing", Command::editCloseSession, std::nullopt, false, false },
    };
    auto check = [&] (bool uncertainNow) {
        for (const auto& c : cases)
        {
            const auto refusal = admission.refusal (request (c.command), c.clip);
            const bool refused = uncertainNow ? c.refusedWhileUncertain : c.refusedWhileBusy;
            // ASSERT leaves the lambda on a mismatch, which also keeps the lines below from
            // reading a refusal that is not there.
            ASSERT_EQ (refusal.has_value(), refused) << c.name << (uncertainNow ? " (uncertain)" : " (busy)");
            if (! refused)
                continue;
            EXPECT_EQ (refusal->uncertain, uncertainNow) << c.name;
            EXPECT_EQ (refusal->refusal.sentence(), uncertainNow ? admission.warnUnfinishedWarpedChange (request (c.command))
                                                                 : juce::String ("Finish the current warped EDIT preparation before starting EDIT work."))
                << c.name;
        }
    };
    // Before any preparation starts, every row has to pass, so the refusals further down come from
    // the preparation alone.
    for (const auto& c : cases)
        EXPECT_FALSE (admission.refusal (request (c.command), c.clip).has_value()) << c.name << " (idle)";

    ASSERT_TRUE (send (request (Command::editWarpedConsolidate)).ok);
    EXPECT_EQ (admission.refusal (request (Command::editSelectClip), std::nullopt)->phase, WarpedPreparationPhase::consolidateDispatched);
    check (false);

    // An abort after the Consolidate was sent cannot tell whether Live changed, so the state turns
    // from busy to uncertain rather than idle.
    auto abort = request (Command::editWarpedAbort);
    abort.failure = "Live did not answer.";
    send (abort);
    ASSERT_TRUE (admission.isUncertain());
    check (true);
    EXPECT_TRUE (admission.warnUnfinishedWarpedChange (request (Command::editSelectClip))
                     .startsWith ("An earlier change to this clip didn't finish. Check the clip in Live, then press Open EDIT again. Locked clip=clip-7"));
}

TEST_F (WarpedPreparationTest, WarpedClipGoesThroughConsolidateUndoProofAndALevelMatchedCopy)
{
    auto first = send (request (Command::editWarpedConsolidate));
    ASSERT_TRUE (first.ok) << first.error;
    EXPECT_EQ (first.message, "Preparing warped clip...");
    EXPECT_EQ (first.warpedPhase, "consolidate-dispatched");
    EXPECT_TRUE (preparation.lockFile().existsAsFile());
    EXPECT_EQ (live.consolidateCount(), 1);

    // The same operation and generation again: answered as a success, but without a second
    // Consolidate, which would change the clip once more.
    auto again = send (request (Command::editWarpedConsolidate));
    EXPECT_TRUE (again.ok);
    EXPECT_EQ (again.message, "Duplicate warped EDIT request ignored; Cmd+J was not sent again.");
    EXPECT_EQ (live.consolidateCount(), 1);

    auto marked = request (Command::editWarpedMarkCopied);
    marked.warpedSourcePath = live.lastConsolidatedFile().getFullPathName();
    auto copied = send (marked);
    ASSERT_TRUE (copied.ok) << copied.error;
    EXPECT_EQ (copied.message, "Waiting for Live to release the consolidated audio.");
    EXPECT_EQ (copied.warpedPhase, "copied");

    // Hands back the proof that MarkCopied returned. The preparation compares it with a new look
    // at Live's menu before it lets the device undo.
    auto authorize = request (Command::editWarpedAuthorizeUndo);
    authorize.warpedSourcePath = marked.warpedSourcePath;
    authorize.warpedUndoProof = copied.warpedUndoProof;
    auto authorized = send (authorize);
    ASSERT_TRUE (authorized.ok) << authorized.error;
    EXPECT_TRUE (authorized.warpedUndoAuthorized);

    auto completed = completeVerified();
    ASSERT_TRUE (completed.ok) << completed.error;
    EXPECT_EQ (completed.warpedPhase, "idle");
    const juce::File copy (completed.warpedCopyPath);
    ASSERT_TRUE (copy.existsAsFile());
    EXPECT_TRUE (copy.isAChildOf (folder / "edit"));
    // A display of -6.0 dB is a factor of 10^(-6/20) = 10^-0.3, about 0.501, so the source peak of
    // 0.5 becomes about 0.251 in the copy.
    EXPECT_NEAR (vexmora::storage::measurePeak (copy), 0.5 * std::pow (10.0, -0.3), 1.0e-3);
    EXPECT_FALSE (preparation.lockFile().exists());

    // The lock is gone, but the finished transaction is still remembered, so a late resend does
    // not start it again.
    EXPECT_EQ (send (request (Command::editWarpedConsolidate)).message, "This warped EDIT preparation already completed.");
}

TEST_F (WarpedPreparationTest, AConsolidateLiveRefusesPostsNothingAndLeavesNoLock)
{
    live.setConsolidateOffered (false);
    auto reply = send (request (Command::editWarpedConsolidate));
    EXPECT_FALSE (reply.ok);
    EXPECT_TRUE (reply.warpedNothingPosted);
    EXPECT_EQ (reply.warpedPhase, "idle");
    EXPECT_FALSE (preparation.lockFile().exists());
    EXPECT_EQ (live.consolidateCount(), 0);

    // Offering Consolidate again does not revive the refused operation: its resend gets the
    // refusal back, and a new attempt needs a new operation.
    live.setConsolidateOffered (true);
    auto repeated = send (request (Command::editWarpedConsolidate));
    EXPECT_FALSE (repeated.ok);
    EXPECT_EQ (repeated.error, "This warped EDIT request was already refused.");
}

TEST_F (WarpedPreparationTest, AnUnprovableUndoIsNotReportedAsCopied)
{
    ASSERT_TRUE (send (request (Command::editWarpedConsolidate)).ok);
    // Live lost its Undo entry (restarted): nothing can be proven, and nothing was copied yet.
    live.restart();
    auto marked = request (Command::editWarpedMarkCopied);
    marked.warpedSourcePath = live.lastConsolidatedFile().getFullPathName();
    auto reply = send (marked);
    EXPECT_FALSE (reply.ok);
    EXPECT_FALSE (reply.message.startsWith ("Copied"));
    EXPECT_EQ (reply.error, "Undo proof is missing bound host identity.");
    // The Consolidate did run, so without a proof the state is uncertain, not idle, and the reason
    // is kept in the lock file for a later run.
    EXPECT_TRUE (reply.warpedUncertain);
    EXPECT_TRUE (reply.warpedUndoProof.isEmpty());
    EXPECT_TRUE (preparation.lockFile().loadFileAsString().contains ("Undo proof is missing bound host identity."));
}

TEST_F (WarpedPreparationTest, UndoIsRefusedWhenLiveShowsAnotherUndoOrAnotherLive)
{
    const auto proof = consolidateAndMarkCopied();
    ASSERT_TRUE (proof.isNotEmpty());
    auto authorize = request (Command::editWarpedAuthorizeUndo);
    authorize.warpedSourcePath = live.lastConsolidatedFile().getFullPathName();
    authorize.warpedUndoProof = proof;

    // The proof holds the Consolidate title. Another title means a different entry is on top, and
    // undoing now would take back the user's own step.
    live.setUndoText ("Undo Paste");
    auto other = send (authorize);
    EXPECT_FALSE (other.ok);
    // The reply tells the user what to do, while the activity line below keeps the exact reason
    // from the proof check.
    EXPECT_EQ (other.error, "Live's Undo history changed while the clip was being prepared. Leave Live alone during preparation, then press EDIT again.");
    EXPECT_TRUE (activity.contains ("undo-menu-reject Fresh Undo title does not match the copied Consolidate proof."));

    live.setUndoText ("");
    live.restart();
    live.onMenuRead ({});
    auto restarted = send (authorize);
    EXPECT_FALSE (restarted.ok);
    // A refused authorization leaves the transaction where it was, in the copied phase, instead of
    // ending it.
    EXPECT_EQ (restarted.warpedPhase, "copied");
    EXPECT_TRUE (activity.contains ("undo-menu-reject Fresh host observation is not the Live this Consolidate proof was made in."));
}

TEST_F (WarpedPreparationTest, ResentConsolidateAfterAnUncertainAnswerIsUncertainAndAbortSurvivesARestart)
{
    ASSERT_TRUE (send (request (Command::editWarpedConsolidate)).ok);
    auto abort = request (Command::editWarpedAbort);
    abort.failure = "Live did not answer.";
    auto aborted = send (abort);
    EXPECT_FALSE (aborted.ok);
    EXPECT_TRUE (aborted.warpedUncertain);

    // The resend is answered from the stored state with the abort's own reason, and Live still has
    // just one Consolidate.
    auto resent = send (request (Command::editWarpedConsolidate));
    EXPECT_FALSE (resent.ok);
    EXPECT_TRUE (resent.warpedUncertain);
    EXPECT_EQ (resent.error, "Live did not answer.");
    EXPECT_EQ (live.consolidateCount(), 1);

    // A new program finds the lock and stays uncertain for the same transaction.
    WarpedClipPreparation restarted (makeOptions());
    restarted.restoreLock (true);
    EXPECT_TRUE (restarted.tracker().isUncertain());
    EXPECT_EQ (restarted.tracker().operationId(), "op-1");
    EXPECT_EQ (restarted.tracker().uncertainReason(), "Live did not answer.");
    // Beats 10 to 11 on track 2 lie inside the restored clip's range of 8 to 16; the same beats on
    // track 3 belong to no locked clip. The range therefore has to come back from the lock file
    // too.
    EXPECT_TRUE (restarted.isWarpedLockedClip (2, 10.0, 1.0));
    EXPECT_FALSE (restarted.isWarpedLockedClip (3, 10.0, 1.0));

    // Releasing the holds ends it; a transaction still running is never released.
    restarted.releasedByUser();
    EXPECT_FALSE (restarted.tracker().isBusy());
    EXPECT_FALSE (restarted.lockFile().exists());
    // A second transaction in the busy phase, not uncertain: releasedByUser() changes neither its
    // state nor its lock file.
    WarpedClipPreparation running (makeOptions());
    ASSERT_TRUE (running.handleWarpedClipPreparation (request (Command::editWarpedConsolidate, "op-9", 9), {}).ok);
    running.releasedByUser();
    EXPECT_TRUE (running.tracker().isBusy());
    EXPECT_TRUE (running.lockFile().existsAsFile());
}

TEST (WarpedGain, FromDisplay)
{
    struct Case
    {
        const char* text;
        bool valid;
        float gain;
    };
    // A level is valid only as a number followed by dB in either case, with a hyphen or the
    // Unicode minus. 0.004 dB would be a factor of about 1.0005 but is taken as exactly 1, and +3
    // gives 10^(3/20), about 1.41. Each refused text leaves the gain at 1.
    const Case cases[] = {
        { "\xe2\x88\x92"
          "6.0 dB",
          true, (float) std::pow (10.0, -0.3) },
        { "0.004 dB", true, 1.0f },
        { "+3 db", true, (float) std::pow (10.0, 0.15) },
        { "-120 dB", false, 1.0f },
        { "6", false, 1.0f },
        { "inf dB", false, 1.0f },
        { " dB", false, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto gain = WarpedClipPreparation::gainFromDisplay (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (gain.valid, c.valid) << c.text;
        EXPECT_FLOAT_EQ (gain.gain, c.gain) << c.text;
    }
}

TEST_F (WarpedPreparationTest, AConsolidateHopThatNeverStartedIsCancelledAndAnAbortWaitsItsTurn)
{
    auto options = makeOptions();
    // A short limit, because this test has to sit it out in full.
    options.consolidateHopMs = 100;
    WarpedClipPreparation busyRuntime (options);
    auto consolidate = request (Command::editWarpedConsolidate);
    auto abort = request (Command::editWarpedAbort);
    abort.warpedPhase = "pre-dispatch";

    // The message thread (this one) is busy: the hop cannot start before its limit.
    vexmora::records::CommandResponse consolidated, aborted;
    // The handlers run on threads of their own, since on the message thread the hop would run at
    // once and there would be nothing to time out.
    std::thread first ([&] { consolidated = busyRuntime.handleWarpedClipPreparation (consolidate, {}); });
    std::thread second ([&] {
        // The pause lets the Consolidate come first, so the abort arrives while that command is
        // still waiting for its hop.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        aborted = busyRuntime.handleWarpedClipPreparation (abort, {});
    });
    // Joining without pumping messages is what keeps the message thread busy here; the replies may
    // be read only after both joins.
    first.join();
    second.join();
    // Gives a hop still in the queue its chance to run, so the zero count below shows that it was
    // cancelled and not merely late.
    vexmora::test::drainMessages();

    EXPECT_FALSE (consolidated.ok);
    EXPECT_EQ (consolidated.error, "EDIT timed out waiting for the runtime.");
    EXPECT_TRUE (consolidated.warpedNothingPosted);
    EXPECT_EQ (live.consolidateCount(), 0); // the cancelled hop never ran
    EXPECT_FALSE (busyRuntime.tracker().isBusy());
    EXPECT_FALSE (aborted.ok);
    EXPECT_FALSE (busyRuntime.lockFile().exists());
}

// Live as the fixture's fake, whose post of the Consolidate waits until the device has its
// answer: the hop's job is still running when the worker stops waiting for it.
struct PostWaitsForTheAnswer final : vexmora::platform::LiveHost
{
    // Both arguments are kept as references, so the fake Live and the flag have to outlive this
    // object.
    PostWaitsForTheAnswer (vexmora::platform::LiveHost& liveToUse, const std::atomic<bool>& answeredFlag)
        : live (liveToUse), answered (answeredFlag)
    {
    }
    std::vector<Window> topLevelWindows() override { return live.topLevelWindows(); }
    std::string processImagePath (int pid) override { return live.processImagePath (pid); }
    std::optional<std::uint64_t> processCreationTicks (int pid) override { return live.processCreationTicks (pid); }
    int foregroundProcess() override { return live.foregroundProcess(); }
    std::vector<std::string> menuBarItems (std::uintptr_t window) override { return live.menuBarItems (window); }
    bool refreshSubmenu (std::uintptr_t window, int position) override { return live.refreshSubmenu (window, position); }
    std::optional<std::vector<MenuItem>> submenuItems (std::uintptr_t window, int position) override
    {
        return live.submenuItems (window, position);
    }
    bool postMenuCommand (std::uintptr_t window, unsigned commandId) override
    {
        // Waits in steps of 2 ms up to about 30 seconds, so an answer that does not come cannot
        // hang the message thread for good. The post then goes through in either case.
        for (int waited = 0; ! answered.load() && waited < 30000; waited += 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        return live.postMenuCommand (window, commandId);
    }
    vexmora::platform::LiveHost& live;
    const std::atomic<bool>& answered;
};

// The Consolidate's hop to the message thread, at each way it can end without running in time.
// A job the worker gave up on before it started never runs, so Live is untouched and the
// preparation ends; one still running posts its Consolidate, which the worker has already called
// uncertain on disk; one that finds the program closing posts nothing.
struct WarpedLateJob
{
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    bool messageThreadHeld; // else the job starts and is held inside its post to Live
    // What isShuttingDown answers; the job starts in that case too, but ends before it posts.
    bool closing;
    const char* error;
    // Zero also stands for a reply that says nothing was posted and for no lock file left behind;
    // the test derives both from this number.
    int consolidates; // what Live received in the end
    const char* phase;
};

// gtest finds this by argument lookup and prints the row's name in place of the struct's raw
// bytes.
void PrintTo (const WarpedLateJob& c, std::ostream* os) { *os << c.name; }

struct WarpedLateJobs : WarpedPreparationTest, ::testing::WithParamInterface<WarpedLateJob>
{
};

TEST_P (WarpedLateJobs, AJobIsAnsweredAtItsLimitAndOnlyAStartedOneChangesLive)
{
    const auto& c = GetParam();
    // Written by the device thread and polled on the message thread, hence atomic; reply is a
    // plain object and is read only after the join.
    std::atomic<bool> answered { false };
    PostWaitsForTheAnswer slowLive (live, answered);
    auto options = makeOptions();
    // A pumping message thread must start the job before the limit, also under Wine on a loaded
    // machine (100 ms was missed there); a held one never starts it, and that row stays short.
    options.consolidateHopMs = c.messageThreadHeld ? 100 : 3000;
    options.liveHost = &slowLive;
    options.isShuttingDown = [&c] { return c.closing; };
    // Separate from the fixture's own preparation, with the slow Live and this row's limit, but
    // with the same folder and therefore the same lock file.
    WarpedClipPreparation late (options);

    vexmora::records::CommandResponse reply;
    std::thread device ([&] {
        reply = late.handleWarpedClipPreparation (request (Command::editWarpedConsolidate), {});
        // Set only after the reply is stored. It also releases a post that is being held, so in
        // the running row Live gets its Consolidate after the device already has its answer.
        answered = true;
    });
    // Sleeping without pumping holds the message thread, so the job cannot start. Otherwise
    // pumping starts it, and the 60 seconds leave room for the 30 that a held post may take.
    if (c.messageThreadHeld)
        while (! answered.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    else
        EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return answered.load(); }, 60000));
    device.join();
    vexmora::test::drainMessages(); // the job let go

    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, juce::String (c.error));
    EXPECT_EQ (reply.warpedNothingPosted, c.consolidates == 0);
    EXPECT_EQ (live.consolidateCount(), c.consolidates);
    EXPECT_EQ (juce::String (warpedPreparationPhaseName (late.tracker().phase())), juce::String (c.phase));
    // A lock stays exactly when a Consolidate reached Live: that change still has to be settled,
    // while a job that did nothing leaves nothing to settle.
    EXPECT_EQ (late.lockFile().existsAsFile(), c.consolidates > 0);
    if (c.consolidates > 0)
    {
        EXPECT_EQ (juce::JSON::parse (late.lockFile())["reason"].toString(), juce::String (c.error));
    }
}

INSTANTIATE_TEST_SUITE_P (
    Hops, WarpedLateJobs,
    ::testing::Values (
        WarpedLateJob { "ConsolidateNotStarted", true, false, "EDIT timed out waiting for the runtime.", 0, "idle" },
        WarpedLateJob { "ConsolidateRunning", false, false,
                        "EDIT timed out while preparing this warped clip. Undo Consolidate in Live if it ran, then Open EDIT.", 1,
                        "uncertain" },
        WarpedLateJob { "ConsolidateWhileClosing", false, true, "EDIT is shutting down. No Live change was made.", 0, "idle" }),
    [] (const ::testing::TestParamInfo<WarpedLateJob>& row) { return std::string (row.param.name); });

TEST_F (WarpedPreparationTest, MarkCopiedOfTheOriginalFileRollsTheConsolidateBack)
{
    ASSERT_TRUE (send (request (Command::editWarpedConsolidate)).ok);
    // request() fills in the original path by default, which here says that the clip did not
    // change file.
    auto marked = send (request (Command::editWarpedMarkCopied)); // still names the original file
    EXPECT_FALSE (marked.ok);
    EXPECT_EQ (marked.error, "Live is still showing the original clip file, so nothing was consolidated.");
    // With no new file to point to, the proof rests on the Undo title alone, and the evidence
    // field says so.
    ASSERT_TRUE (marked.warpedUndoProof.contains ("|ev=undo-title|"));

    // The rollback carries the proof from a failed MarkCopied, so that reply has to bring one
    // although it is not ok.
    auto rollback = request (Command::editWarpedAuthorizeRollback);
    rollback.warpedUndoProof = marked.warpedUndoProof;
    auto authorized = send (rollback);
    ASSERT_TRUE (authorized.ok) << authorized.error;
    EXPECT_TRUE (authorized.warpedUndoAuthorized);

    auto completed = completeVerified();
    ASSERT_TRUE (completed.ok) << completed.error;
    // Nothing was consolidated for EDIT, so a verified restore ends the transaction without a
    // copy. The file name checked next is made of session-1 and generation 5.
    EXPECT_TRUE (completed.warpedCopyPath.isEmpty());
    EXPECT_FALSE ((folder / "edit").getChildFile ("edit-prep-session-1-5.wav").exists());
    EXPECT_FALSE (preparation.lockFile().exists());
}

TEST_F (WarpedPreparationTest, AnUnverifiedRestoreLeavesTheTransactionUncertainOnDisk)
{
    const auto proof = consolidateAndMarkCopied();
    auto authorize = request (Command::editWarpedAuthorizeUndo);
    authorize.warpedSourcePath = live.lastConsolidatedFile().getFullPathName();
    authorize.warpedUndoProof = proof;
    ASSERT_TRUE (send (authorize).ok);

    // The same command as a good finish, but without a confirmed restore. The Undo was already
    // authorized, so nobody can say what the clip holds now, and the state has to become
    // uncertain.
    auto done = request (Command::editWarpedComplete);
    done.operationOk = false;
    auto reply = send (done);
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "Live did not verify the original warped clip after Undo.");
    EXPECT_TRUE (reply.warpedUncertain);
    EXPECT_TRUE (preparation.lockFile().loadFileAsString().contains ("Live did not verify the original warped clip after Undo."));

    // The first Complete ended the wait, so repeating it is refused for its order and cannot
    // settle the transaction.
    auto late = send (done);
    EXPECT_EQ (late.error, "Warped EDIT preparation is not waiting for a verified restore.");
}

TEST_F (WarpedPreparationTest, ThePreparationLogIsCutToItsLastPartBeforeItGrowsFurther)
{
    const auto log = folder / "diagnostics/warped-prep.log";
    log.getParentDirectory().createDirectory();
    // Exactly 300,000 characters, with a marker at the very end that shows which part survives the
    // cut.
    log.replaceWithText (juce::String::repeatedString ("x", 300000 - 3) + "end");
    // A refused Consolidate is enough to write the begin and inject lines, and it adds little to
    // the length.
    live.setConsolidateOffered (false);
    send (request (Command::editWarpedConsolidate));
    const auto text = log.loadFileAsString();
    // 65,536 characters of old log plus room for the lines this one request adds.
    EXPECT_LT (text.length(), 65536 + 2000);
    // The text begins with the old filling and still holds its end marker, so it was the tail that
    // was kept and the new lines follow it.
    EXPECT_TRUE (text.startsWith (juce::String::repeatedString ("x", 100)));
    EXPECT_TRUE (text.contains ("end"));
    EXPECT_TRUE (text.contains (" begin gen=5 op=op-1 clip=clip-7 clip=clip-7 src="));
    EXPECT_TRUE (text.contains (" inject gen=5 op=op-1 clip=clip-7 consolidate-unavailable sent=0 "));
    EXPECT_TRUE (activity.contains ("] session=session-1 gen=5 op=op-1 platform=windows clip=clip-7 src= warping=0 step=begin "));
}

TEST_F (WarpedPreparationTest, AnotherConsolidateWaitsUntilTheUserPutsTheClipBack)
{
    ASSERT_TRUE (send (request (Command::editWarpedConsolidate)).ok);
    send (request (Command::editWarpedAbort)); // uncertain

    // Live still shows the consolidated file on the clip: not restored.
    auto notRestored = request (Command::editWarpedConsolidate, "op-2", 6);
    // A new operation alone is not enough: the path in the request tells whether the clip is back,
    // and here it still names the consolidated file.
    notRestored.warpedSourcePath = live.lastConsolidatedFile().getFullPathName();
    auto refused = send (notRestored);
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, "A Consolidate of this clip didn't finish. Check it in Live, then clear it in Troubleshooting.");
    EXPECT_EQ (live.consolidateCount(), 1);

    // The clip shows its original file again: the user restored it, and a new Consolidate runs.
    auto admitted = send (request (Command::editWarpedConsolidate, "op-3", 7));
    EXPECT_TRUE (admitted.ok) << admitted.error;
    EXPECT_EQ (live.consolidateCount(), 2);
    EXPECT_EQ (preparation.tracker().history().back().outcome, WarpedOutcome::humanRestored);
    EXPECT_TRUE (activity.contains ("step=human-restored locked="));
}

TEST_F (WarpedPreparationTest, AMarkCopiedResentAfterLiveChangedItsUndoCannotRebindTheProof)
{
    ASSERT_TRUE (consolidateAndMarkCopied().isNotEmpty());
    // From here on a proof made now would carry another title than the one bound at the first
    // MarkCopied.
    live.setUndoText ("Undo Paste");
    auto marked = request (Command::editWarpedMarkCopied);
    marked.warpedSourcePath = live.lastConsolidatedFile().getFullPathName();
    auto reply = send (marked);
    EXPECT_FALSE (reply.ok);
    // A resend may repeat the bound proof but not replace it; otherwise the later Undo could be
    // authorized for an entry that is not this Consolidate. The mismatch leaves the transaction
    // uncertain, also in the lock file.
    EXPECT_EQ (reply.error, "Warped EDIT preparation proof does not match its active transaction.");
    EXPECT_TRUE (reply.warpedUncertain);
    EXPECT_TRUE (activity.contains ("step=copy-proof-retain-fail Warped EDIT preparation proof does not match its active transaction."));
    EXPECT_TRUE (preparation.lockFile().loadFileAsString().contains ("proof does not match"));
}
