/*
 * Runs the Commit and Revert controller against a faked render and a faked Live, with real WAV
 * files in a temporary folder. A begin call renders or copies a file, checks it and leaves the
 * controller waiting; the test then hands in Live's result, lets the wait time out, or ends it
 * unreported. A good result moves the phase to committed or reverted and calls goDry or reEngage;
 * a failed Commit must not call goDry. The clock is passed in, so the sixty-second wait costs no
 * real time. The last test checks how a clip's range is converted to Live's sample rate.
 */
#include "edit-test-support.h"

#include "edit/edit-clip-range.h"
#include "edit/edit-commit-controller.h"
#include "support/audio-file-fixtures.h"

namespace vexmora
{
namespace
{
using Phase = edit::EditCommitController::Phase;
using Request = edit::EditCommitController::RenderRequest;

// Passed to the begin calls as the current time, so it sets both the file name and the start of
// the wait. Two operations in one test fall in the same second unless the test adds to it.
constexpr std::int64_t stamp = 1700000000000; // a fixed time for file names and the wait

juce::AudioBuffer<float> tone (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int k = 0; k < channels; ++k)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (k, i, 0.1f * std::sin ((float) i * 0.05f));
    return buffer;
}

// Holds a controller set up for a two-channel clip of 48000 frames at sample 96000. The temporary
// folder is declared first because prepared is built from it, and so that it outlives the
// controller. The callbacks capture this, so the fixture must stay where it was built.
struct CommitFixture
{
    test::TempFolder temp;
    edit::EditCommitController controller;
    juce::File prepared = temp / "prepared.wav";
    int dry = 0, reEngaged = 0;
    // What the render writes: channels, frames, rate; frames < 0 writes nothing, 0 a header only.
    int renderChannels = 2, renderFrames = 48000;
    double renderRate = 48000.0;
    bool renderFails = false;

    CommitFixture()
    {
        test::writeWav (prepared, tone (2, 48000), 48000.0, 24);
        controller.setCommittedFolder (temp / "committed");
        controller.configure (prepared, 96000, 48000, 48000.0, 2);
        controller.goDry = [this] { ++dry; };
        controller.reEngage = [this] { ++reEngaged; };
        // The members are read when a render runs, not when the callback is set, so a test can
        // change them after construction and before beginCommit.
        controller.render = [this] (const Request& request) {
            // A failing render returns before it writes. With renderFrames < 0 the render instead
            // reports success but leaves no file, which the controller has to find out for itself.
            if (renderFails)
                return false;
            // 16 plus 28 bytes make 44, the size of a plain WAV header, with no samples after it.
            // The temporary string lives until the end of the whole expression, so its data
            // pointer is still valid inside appendData.
            if (renderFrames == 0)
                request.outputFile.replaceWithData ("RIFF0000WAVEfmt ", 16), request.outputFile.appendData (std::string (28, '\0').data(), 28);
            else if (renderFrames > 0)
                test::writeWav (request.outputFile, tone (renderChannels, renderFrames), renderRate, 24);
            return true;
        };
    }

    // The answer of a Live that did just what was asked. Tests start from it and change what they
    // are about, so a refusal can be put down to that change.
    edit::EditCommitController::LiveResult matching (const Request& request) const
    {
        edit::EditCommitController::LiveResult result;
        result.ok = true;
        result.clipPath = request.outputFile.getFullPathName();
        result.startSamples = request.clipStart;
        result.lengthSamples = request.clipLength;
        result.warpDisabled = true;
        result.oldClipDeleted = true;
        return result;
    }
};

TEST (EditCommitController, ValidCommitIsRenderedValidatedAndVerified)
{
    CommitFixture f;
    Request out;
    // beginCommit renders and validates before it returns, so on success the file exists and the
    // phase is already awaitingLive.
    ASSERT_TRUE (f.controller.beginCommit ("op1", out, stamp)) << f.controller.statusText();
    // Formatted here with the same pattern rather than spelled out, so the expected name does not
    // depend on the machine's time zone.
    const auto name = "edited-" + juce::Time (stamp).formatted ("%Y%m%d-%H%M%S") + ".wav";
    EXPECT_EQ (out.outputFile, (f.temp / "committed").getChildFile (name));
    EXPECT_EQ (out.clipStart, 96000);
    EXPECT_EQ (out.clipLength, 48000);
    EXPECT_EQ (f.controller.phase(), Phase::awaitingLive);
    EXPECT_EQ (f.controller.statusText(), "Rendered and validated " + name + "; awaiting Live.");
    EXPECT_EQ (edit::EditCommitController::hostStateFor (f.controller.phase(), true), 6);

    // Live spells the path its own way; the position is within the tolerance (2400 at 48 kHz).
    auto result = f.matching (out);
    result.clipPath = (f.temp / "committed").getFullPathName() + "/./" + name;
    // The tolerance is 50 ms: the start becomes 98400 and the length 45600, both at the very edge
    // and still accepted.
    result.startSamples += 2400;
    result.lengthSamples -= 2400;
    ASSERT_TRUE (f.controller.handleLiveResult ("op1", result)) << f.controller.statusText();
    EXPECT_EQ (f.controller.phase(), Phase::committed);
    EXPECT_EQ (f.controller.statusText(), "Your edit is in Live. Press Revert on the EDIT panel to undo it.");
    EXPECT_EQ (f.dry, 1);
    EXPECT_EQ (edit::EditCommitController::hostStateFor (f.controller.phase(), false), 7);

    // The same id again is a duplicate; a second Commit in the same second takes "_2".
    EXPECT_FALSE (f.controller.beginCommit ("op1", out, stamp));
    EXPECT_EQ (f.controller.statusText(), "Duplicate Commit request op1 ignored.");
    // op1 is finished, so another operation may begin. Its file must not overwrite the one Live
    // now plays, and out is refilled with the new name.
    ASSERT_TRUE (f.controller.beginCommit ("op2", out, stamp));
    EXPECT_EQ (out.outputFile.getFileName(), name.replace (".wav", "_2.wav"));
}

// Each row breaks one thing before the hand-over. The status must give the reason, the controller
// must be free for another try, and goDry must not have been called, since Live still holds the
// original clip.
TEST (EditCommitController, RefusalsBeforeLiveIsTouched)
{
    struct Case
    {
        const char* what;
        std::function<void (CommitFixture&)> arrange;
        juce::String status;
        Phase phase;
        // Whether a file may remain in the committed folder. It is false in every row, so a
        // rejected render has to be removed, not just reported.
        bool fileLeft;
    };
    const Case cases[] = {
        { "prepared missing", [] (CommitFixture& f) { f.prepared.deleteFile(); },
          "The prepared source is missing; Commit refused before touching Live.", Phase::stopped, false },
        { "no length", [] (CommitFixture& f) { f.controller.configure (f.prepared, 0, 0, 48000.0, 2); },
          "Session material is incomplete; Commit refused before touching Live.", Phase::stopped, false },
        { "no renderer", [] (CommitFixture& f) { f.controller.render = nullptr; }, "No renderer available.", Phase::idle, false },
        { "render fails", [] (CommitFixture& f) { f.renderFails = true; },
          "Render failed. Live was not touched and the prepared source is intact.", Phase::stopped, false },
        { "no file", [] (CommitFixture& f) { f.renderFrames = -1; },
          "Rendered file rejected: the render produced no file. Live was not touched and the prepared source is intact.",
          Phase::stopped, false },
        { "header only", [] (CommitFixture& f) { f.renderFrames = 0; },
          "Rendered file rejected: the rendered file is empty. Live was not touched and the prepared source is intact.",
          Phase::stopped, false },
        { "wrong rate", [] (CommitFixture& f) { f.renderRate = 44100.0; },
          "Rendered file rejected: rendered sample rate 44100 Hz does not match the session's 48000 Hz. Live was not "
          "touched and the prepared source is intact.",
          Phase::stopped, false },
        { "wrong channels", [] (CommitFixture& f) { f.renderChannels = 1; },
          "Rendered file rejected: rendered channel count 1 does not match the session's 2. Live was not touched and "
          "the prepared source is intact.",
          Phase::stopped, false },
        { "65 samples short", [] (CommitFixture& f) { f.renderFrames = 48000 - 65; },
          "Rendered file rejected: rendered length 47935 differs from the clip's 48000 by 65 samples. Live was not "
          "touched and the prepared source is intact.",
          Phase::stopped, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new fixture per row keeps the id from being a duplicate and gives the file count an
        // empty folder to start from.
        CommitFixture f;
        c.arrange (f);
        Request out;
        EXPECT_FALSE (f.controller.beginCommit ("op", out, stamp));
        EXPECT_EQ (f.controller.statusText(), c.status);
        EXPECT_EQ (f.controller.phase(), c.phase);
        EXPECT_FALSE (f.controller.isBusy());
        EXPECT_EQ ((f.temp / "committed").getNumberOfChildFiles (juce::File::findFiles) > 0, c.fileLeft);
        EXPECT_EQ (edit::EditCommitController::hostStateFor (f.controller.phase(), true), 5);
        EXPECT_EQ (f.dry, 0);
    }
    // 64 samples off is still the clip.
    CommitFixture f;
    // The limit is inclusive: 47936 frames pass where 47935 were refused above. This Commit is
    // then awaiting Live, which is why the second id is turned away.
    f.renderFrames = 48000 - 64;
    Request out;
    EXPECT_TRUE (f.controller.beginCommit ("op", out, stamp));
    EXPECT_FALSE (f.controller.beginCommit ("other", out, stamp));
    EXPECT_EQ (f.controller.statusText(), "Another operation is already running; Commit refused.");
}

TEST (EditCommitController, LiveResultsThatDoNotMatchFailAndKeepTheFiles)
{
    struct Case
    {
        const char* what;
        std::function<void (edit::EditCommitController::LiveResult&)> change;
        Phase phase;
        // The middle part of the status text; the words round it depend on the phase and are put
        // together below.
        juce::String reason;
    };
    // The first row also clears oldClipDeleted, yet expects the device's own words: a result that
    // is not ok is judged before its clip details. The second gives no failure text and gets a
    // stock reason. In "moved", 96000 + 2401 is one sample past the tolerance; in "shortened", the
    // length is 8000 short.
    const Case cases[] = {
        { "stopped unchanged", [] (auto& r) { r.ok = false; r.unchanged = true; r.oldClipDeleted = false; r.failure = "user cancelled"; },
          Phase::stopped, "user cancelled" },
        { "device failure", [] (auto& r) { r.ok = false; }, Phase::failed, "the device reported failure" },
        { "old clip kept", [] (auto& r) { r.oldClipDeleted = false; }, Phase::failed,
          "the original clip was not deleted, so the replacement is not the active clip" },
        { "other file", [] (auto& r) { r.clipPath = "/tmp/other.wav"; }, Phase::failed,
          "Live references /tmp/other.wav rather than the rendered file" },
        { "moved", [] (auto& r) { r.startSamples += 2401; }, Phase::failed,
          "the replacement clip is at project sample 98401 rather than 96000" },
        { "shortened", [] (auto& r) { r.lengthSamples = 40000; }, Phase::failed,
          "the replacement clip length is 40000 rather than 48000" },
        { "warped", [] (auto& r) { r.warpDisabled = false; }, Phase::failed,
          "Warp was not disabled on the replacement clip, so playback timing is not guaranteed" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CommitFixture f;
        Request out;
        ASSERT_TRUE (f.controller.beginCommit ("op", out, stamp));
        auto result = f.matching (out);
        c.change (result);
        EXPECT_FALSE (f.controller.handleLiveResult ("op", result));
        EXPECT_EQ (f.controller.phase(), c.phase);
        const auto retained = "Prepared source retained at " + f.prepared.getFullPathName() + "; rendered file retained at "
                              + out.outputFile.getFullPathName() + ". The bridge stays engaged.";
        // A stopped Commit tells the user that Live was left unchanged, which takes the unchanged
        // flag; ok being false is not enough, as the "device failure" row shows. Both texts say
        // where the two files are, so both files must still be there.
        EXPECT_EQ (f.controller.statusText(),
                   c.phase == Phase::stopped
                       ? "Commit stopped before Arrangement changed: " + c.reason + ". Live was left unchanged. " + retained
                       : "Commit failed while Live was being modified: " + c.reason + ". " + retained);
        EXPECT_TRUE (out.outputFile.existsAsFile());
        EXPECT_EQ (f.dry, 0);
        // Never left "committing": back to engaged or dry.
        EXPECT_EQ (edit::EditCommitController::hostStateFor (f.controller.phase(), true), 5);
        EXPECT_EQ (edit::EditCommitController::hostStateFor (f.controller.phase(), false), 4);
        // The same result again is unexpected; the same id is a duplicate.
        EXPECT_FALSE (f.controller.handleLiveResult ("op", result));
        EXPECT_EQ (f.controller.statusText(), "Unexpected Commit result for op; ignored.");
    }
}

TEST (EditCommitController, WaitingForLiveTimesOutAfterSixtySeconds)
{
    CommitFixture f;
    Request out;
    ASSERT_TRUE (f.controller.beginCommit ("op", out, stamp));
    // The wait counts from the time given to beginCommit and the limit is inclusive: 59999 ms is
    // still waiting, 60000 is over.
    EXPECT_FALSE (f.controller.checkTimeout (stamp + 59999, 60000));
    EXPECT_TRUE (f.controller.checkTimeout (stamp + 60000, 60000));
    EXPECT_EQ (f.controller.phase(), Phase::failed);
    EXPECT_FALSE (f.controller.isBusy());
    EXPECT_EQ (f.controller.statusText(), "Commit timed out waiting for Live. The Set may have been modified. Prepared "
                                          "source retained at "
                                              + f.prepared.getFullPathName() + "; rendered file retained at "
                                              + out.outputFile.getFullPathName() + ". The bridge stays engaged.");
    EXPECT_EQ (edit::EditCommitController::hostStateFor (f.controller.phase(), true), 5);
    // Once failed there is no wait left to expire, and even a result that matches is refused. A
    // time-out is final, unlike the unreported end in the next test.
    EXPECT_FALSE (f.controller.checkTimeout (stamp + 120000, 60000));
    EXPECT_FALSE (f.controller.handleLiveResult ("op", f.matching (out)));
    EXPECT_EQ (f.controller.phase(), Phase::failed);
}

// A hand-over that ended without Live's report ends the wait at once, never later as a time-out;
// that operation's late result is still judged, until another operation begins.
TEST (EditCommitController, AWaitEndedUnreportedStillJudgesItsLateResult)
{
    struct Case
    {
        const char* name;
        bool anotherBegins;
        bool verified;
    };
    const Case cases[] = { { "the late result comes", false, true }, { "another Commit began first", true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CommitFixture f;
        Request out;
        ASSERT_TRUE (f.controller.beginCommit ("op", out, stamp));
        // The id must be that of the waiting operation. A wrong one changes nothing, as the next
        // call still finds op waiting.
        EXPECT_FALSE (f.controller.endWaitUnreported ("other"));
        ASSERT_TRUE (f.controller.endWaitUnreported ("op"));
        EXPECT_EQ (f.controller.phase(), Phase::failed);
        EXPECT_FALSE (f.controller.isBusy());
        EXPECT_EQ (f.controller.statusText(), "Commit was not reported by Live. Check the clip in Live. Prepared source retained at "
                                                  + f.prepared.getFullPathName() + "; rendered file retained at "
                                                  + out.outputFile.getFullPathName() + ". The bridge stays engaged.");
        EXPECT_FALSE (f.controller.checkTimeout (stamp + 120000, 60000));
        if (c.anotherBegins)
        {
            Request second;
            // From here the controller waits for op2, so the late result for op must neither
            // commit nor send the session dry.
            ASSERT_TRUE (f.controller.beginCommit ("op2", second, stamp + 1000)) << f.controller.statusText();
        }
        EXPECT_EQ (f.controller.handleLiveResult ("op", f.matching (out)), c.verified) << f.controller.statusText();
        EXPECT_EQ (f.controller.phase() == Phase::committed, c.verified);
        EXPECT_EQ (f.dry, c.verified ? 1 : 0);
    }
}

TEST (EditCommitController, RevertCopiesThePreparedOriginalAndReEngagesWhenVerified)
{
    CommitFixture f;
    Request out;
    // Needs no Commit before it: the recovery file is taken from the prepared source, hence the
    // equal sizes below.
    ASSERT_TRUE (f.controller.beginRevert ("r1", out, stamp)) << f.controller.statusText();
    EXPECT_EQ (out.outputFile.getFileName(), "reverted-" + juce::Time (stamp).formatted ("%Y%m%d-%H%M%S") + ".wav");
    EXPECT_EQ (out.outputFile.getSize(), f.prepared.getSize());
    EXPECT_EQ (f.controller.statusText(), "Recovery file validated at " + out.outputFile.getFullPathName() + "; awaiting Live.");
    ASSERT_TRUE (f.controller.handleLiveResult ("r1", f.matching (out)));
    EXPECT_EQ (f.controller.phase(), Phase::reverted);
    EXPECT_EQ (f.controller.statusText(), "Reverted and verified in Live. Bridge engaged.");
    EXPECT_EQ (f.reEngaged, 1);
    EXPECT_FALSE (f.controller.beginRevert ("r1", out, stamp));
    EXPECT_EQ (f.controller.statusText(), "Duplicate recovery request r1 ignored.");
}

TEST (EditCommitController, PositionToleranceFollowsTheRate)
{
    const struct
    {
        double rate;
        // One twentieth of the rate, but at least 64 samples: 44100 / 20 = 2205, while 1000 / 20 =
        // 50 is raised to 64.
        std::int64_t tolerance;
    } rows[] = { { 44100.0, 2205 }, { 0.0, 2400 }, { 1000.0, 64 } };
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        CommitFixture f;
        // The render has to match the configured rate, or the file would be rejected before the
        // position is ever compared.
        f.renderRate = row.rate > 0.0 ? row.rate : 48000.0;
        f.controller.configure (f.prepared, 96000, 48000, row.rate, 2);
        Request out;
        if (row.rate <= 0.0)
        {
            EXPECT_FALSE (f.controller.beginCommit ("op", out, stamp)); // a rate is needed to render
            continue;
        }
        ASSERT_TRUE (f.controller.beginCommit ("op", out, stamp)) << f.controller.statusText();
        auto result = f.matching (out);
        result.startSamples += row.tolerance;
        EXPECT_TRUE (f.controller.handleLiveResult ("op", result)) << f.controller.statusText();
        ASSERT_TRUE (f.controller.beginCommit ("op2", out, stamp));
        // out now names op2's file, so the result is built anew; the old one would fail on its
        // path and not on the one sample too many.
        result = f.matching (out);
        result.startSamples += row.tolerance + 1;
        EXPECT_FALSE (f.controller.handleLiveResult ("op2", result));
    }
}

TEST (EditClipRange, TempoZeroRateConversionScalesStartAndLength)
{
    // 44100 -> 48000 without a tempo: both counts scale (the length used to stay, 8 % short).
    auto range = edit::clipRangeAtLiveRate (44100, 441000, 0.0, 0.0, 0.0, 44100.0, 48000.0);
    // 44100 samples at 44.1 kHz are one second, so 48000 at Live's rate; the ten seconds of length
    // scale alike.
    EXPECT_EQ (range.start, 48000);
    EXPECT_EQ (range.length, 480000);
    // With a tempo the beats decide, whatever the counts held.
    range = edit::clipRangeAtLiveRate (5, 7, 8.0, 4.0, 120.0, 44100.0, 48000.0);
    // At 120 beats a minute a beat lasts half a second: beat 8 is at 4 s, or 192000 samples, and a
    // length of 4 beats is 2 s, or 96000. The counts 5 and 7 are so far off that any use of them
    // would show.
    EXPECT_EQ (range.start, 192000);
    EXPECT_EQ (range.length, 96000);
    // Rates that round to the same whole number are the same rate.
    range = edit::clipRangeAtLiveRate (1000, 2000, 0.0, 0.0, 0.0, 48000.2, 48000.0);
    // 48000.2 rounds to 48000, so the counts pass through untouched. Scaling by the ratio would
    // turn 1000 into about 999.996, where cutting off the fraction would lose a sample.
    EXPECT_EQ (range.start, 1000);
    EXPECT_EQ (range.length, 2000);
}
} // namespace
} // namespace vexmora
