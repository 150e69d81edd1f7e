#include "discovery/discovery-fixtures.h"
#include "alignflow-test-support.h"
#include "real-program-support.h"
#include "storage/audio-working-files.h"

#include "standins/align-engine/fake-align-engine.h"
#include "alignflow/engine-adapter-services.h"
#include "platform/loopback-socket.h"
#include "support/audio-info-reads.h"
#include "support/built-program.h"
#include "support/program-instance.h"
#include "standins/device/device-client.h"
#include "standins/device/live-part.h"

#include <optional>
#include <sys/stat.h>
#include "standins/device/set-description.h"

#include <map>
#include <random>

using namespace alignflow_test;

namespace
{
// The alignment engine for these tests: it "aligns" a Dub by finding how late it runs against
// the Guide and moving it back by that much.
struct AligningEngine : vexmora::align::FakeAlignEngine
{
    using FakeAlignEngine::prepareSession;
    bool prepareSession (const juce::File& g, const juce::File& d, const juce::Array<juce::File>& extra, double sessionRate, juce::String& error) override
    {
        guide = g;
        dubs = { d };
        dubs.addArray (extra);
        return FakeAlignEngine::prepareSession (g, d, extra, sessionRate, error);
    }
    bool renderDub (int n, const juce::File& output, int bits, juce::String& error) override
    {
        if (! FakeAlignEngine::renderDub (n, output, bits, error) || copyOnly)
            return ! error.isNotEmpty();
        if (garbage)
            return output.replaceWithText ("not audio");
        const auto g = readMono (guide);
        const auto d = readMono (dubs[n - 1]);
        const int lag = bestLag (g, d, 1200);
        juce::AudioBuffer<float> aligned (1, (int) d.size());
        aligned.clear();
        for (int i = 0; i < (int) d.size(); ++i)
            if (i + lag >= 0 && i + lag < (int) d.size())
                aligned.setSample (0, i, d[(size_t) (i + lag)]);
        vexmora::test::writeWav (output, aligned, 48000.0, 16);
        return true;
    }
    juce::File guide;
    juce::Array<juce::File> dubs;
    bool copyOnly = false; // renders the Dub as it is, not aligned
    bool garbage = false;  // renders a file that is no audio
};

// Delayed calls run only when the test moves the clock on.
struct ManualScheduler : vexmora::alignflow::AlignScheduler
{
    void callAfterDelay (int ms, std::function<void()> call) override { due.emplace (now + ms, std::move (call)); }
    void advance (int ms)
    {
        const auto until = now + ms;
        while (! due.empty() && due.begin()->first <= until)
        {
            auto node = due.extract (due.begin());
            now = node.key();
            node.mapped()();
        }
        now = until;
    }
    juce::int64 now = 0;
    std::multimap<juce::int64, std::function<void()>> due;
};

// The workflow on real loopback sockets with the aligning engine, and the stand-in device
// playing Live's part on a Set of its own.
struct AlignReplacement : WorkflowFixture
{
    AlignReplacement()
    {
        workflow.setEngine (&services);
        workflow.setScheduler (&clock);
    }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE (startOnLoopback()); }
    void TearDown() override { stopLoopback(); }

    // A Guide and Dubs that run 480, 1000 and 300 samples late.
    void writeSet (int dubs)
    {
        guideAudio = noise (7);
        writeDelayed (temp / "set/guide.wav", guideAudio, 0);
        juce::String clips = R"({"name":"Guide","file":"guide.wav","startBeats":0,"lengthBeats":1})";
        const int delays[] = { 480, 1000, 300 };
        for (int n = 1; n <= dubs; ++n)
        {
            const auto name = "Dub" + juce::String (n);
            writeDelayed (temp / ("set/" + name + ".wav"), guideAudio, delays[n - 1]);
            clips << R"(,{"name":")" << name << R"(","file":")" << name << R"(.wav","startBeats":0,"lengthBeats":1})";
        }
        vexmora::test::writeText (temp / "set/set.json", R"({"sessionId":"s1","sampleRate":48000,"bitDepth":16,"tempo":120,"projectPath":")"
                                                             + juce::JSON::escapeString ((temp / "set/Song.als").getFullPathName()) + R"(","clips":[)" + clips + "]}");
        juce::String error;
        ASSERT_TRUE (set.load (temp / "set/set.json", error)) << error;
        for (int n = 1; n <= dubs; ++n)
            originals.add (bytesOf (temp / ("set/Dub" + juce::String (n) + ".wav")));
    }

    // Runs the device's steps on a thread of its own while this thread runs the workflow.
    void drive (const std::function<void()>& steps)
    {
        std::atomic<bool> done { false };
        std::thread device ([&] { steps(); done = true; });
        EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return done.load(); }, 60000));
        device.join();
    }

    juce::var command (device::Client& device, const juce::String& cmd, const juce::String& members)
    {
        juce::String reply, why;
        if (! device.sendTcp (device.commandText (cmd, members), reply, why))
            return juce::JSON::parse ("{\"ok\":false,\"error\":" + juce::JSON::toString (why) + "}");
        return juce::JSON::parse (reply);
    }

    // The device; it waits timeoutMs for a reply. It pings to learn the runtime's lifecycle unless
    // told it (a short wait may not outlast a ping's answer on a busy machine).
    std::unique_ptr<device::Client> connectDevice (int timeoutMs, const juce::String& runtimeLifecycleId = {})
    {
        device::Options o;
        o.commandPort = bridge.boundTcpPort();
        o.replyPort = 0;
        o.leasePort = lease.boundPort();
        o.leaseReplyPort = 0;
        o.lifecycleId = "device-A";
        o.timeoutMs = timeoutMs;
        o.runtimeLifecycleId = runtimeLifecycleId;
        auto made = std::make_unique<device::Client> (o);
        juce::String error;
        EXPECT_TRUE (made->open (error)) << error;
        juce::String reply;
        if (runtimeLifecycleId.isEmpty())
        {
            EXPECT_TRUE (made->ping (false, reply, error)) << error;
        }
        return made;
    }

    // One device for the whole test: its request ids never repeat.
    device::Client& openClient()
    {
        if (client == nullptr)
            client = connectDevice (30000);
        return *client;
    }

    // Set Guide and Dubs, Align (the Capture chain runs on the test clock), and Commit or
    // Revert with Live's part; the replies of align and commit/revert, then each result's.
    juce::Array<juce::var> run (int dubs, const juce::StringArray& steps, device::LivePart* live = nullptr)
    {
        juce::Array<juce::var> replies;
        auto* connected = &openClient();
        device::LivePart defaultLive (set, "device-A");
        auto& part = live != nullptr ? *live : defaultLive;
        const auto send = [&] (const juce::String& cmd, const juce::String& members, juce::var& reply, juce::String& why) {
            juce::String text;
            if (! connected->sendTcp (connected->commandText (cmd, members), text, why))
                return false;
            reply = juce::JSON::parse (text);
            return true;
        };
        const juce::String common = R"({"sessionId":"s1","tempo":120,"projectPath":)" + juce::JSON::toString ((temp / "set/Song.als").getFullPathName()) + "}";
        for (const auto& step : steps)
        {
            drive ([&] {
                juce::String members, why;
                if (step == "edit")
                {
                    juce::StringArray names;
                    for (int n = 2; n <= dubs; ++n)
                        names.add ("Dub" + juce::String (n));
                    set.editMembers ("setGuide", "Guide", "device-A", members, why);
                    replies.add (command (*connected, "setGuide", members));
                    set.editMembers ("setDub", "Dub1", "device-A", members, why);
                    replies.add (command (*connected, "setDub", members));
                    if (dubs > 1)
                    {
                        set.editMembers ("addDubs", names.joinIntoString (","), "device-A", members, why);
                        replies.add (command (*connected, "addDubs", members));
                    }
                    return;
                }
                const auto reply = command (*connected, step, common);
                replies.add (reply);
                if ((step == "commit" || step == "revert") && reply["state"].toString() == "applying")
                {
                    if (beforeLiveApplies)
                        beforeLiveApplies();
                    part.resultReplies.clear();
                    juce::String error;
                    EXPECT_TRUE (part.apply (reply, step == "revert", send, error)) << error;
                    replies.addArray (part.resultReplies);
                }
            });
            if (step == "align")
                clock.advance (captureAdvanceMs); // the Capture chain
        }
        return replies;
    }

    vexmora::storage::RecoveryRecord record (int n)
    {
        vexmora::storage::RecoveryRecord r;
        juce::String error;
        vexmora::storage::readRecoveryRecord (workflow.filesOf (session()).dub (n).record, r, error);
        return r;
    }

    // group.json of the session; an empty state when it does not read.
    vexmora::storage::GroupRecord groupRecord()
    {
        vexmora::storage::GroupRecord g;
        juce::String error;
        vexmora::storage::readGroupRecord (workflow.filesOf (session()).groupRecord(), g, error);
        return g;
    }

    juce::String setFileOf (const juce::String& name)
    {
        const auto parsed = juce::JSON::parse ((temp / "set/set.json").loadFileAsString());
        for (const auto& c : *parsed["clips"].getArray())
            if (c["name"].toString() == name)
            {
                const auto f = c["file"].toString();
                return juce::File::isAbsolutePath (f) ? f : (temp / "set").getChildFile (f).getFullPathName();
            }
        return {};
    }

    // The user's audio: every original Dub file, and every protected copy, byte for byte.
    void expectAudioIntact (int dubs)
    {
        for (int n = 1; n <= dubs; ++n)
        {
            SCOPED_TRACE ("Dub " + juce::String (n));
            EXPECT_EQ (bytesOf (temp / ("set/Dub" + juce::String (n) + ".wav")), originals[n - 1]);
            const auto r = record (n);
            if (r.preparedPath.isNotEmpty())
            {
                EXPECT_EQ (bytesOf (juce::File (r.preparedPath)), originals[n - 1]);
            }
        }
    }

    int captureAdvanceMs = 2000;
    // Runs on the device's thread once a Commit or Revert is answered "applying", before Live acts.
    std::function<void()> beforeLiveApplies;
    std::unique_ptr<device::Client> client;
    AligningEngine alignEngine;
    bool editorShown = false;
    FakeEditorWindow editorWindow { engine, editorShown };
    vexmora::alignflow::EngineAdapterServices services { alignEngine, editorWindow };
    ManualScheduler clock;
    device::SetDescription set;
    std::vector<float> guideAudio;
    juce::Array<juce::MemoryBlock> originals;
};
} // namespace

// Align, Commit and Revert of one Dub and of a group of three: the Set's Dubs play aligned
// audio that lines up with the Guide, then their originals again.
struct CommitAndRevert : AlignReplacement
{
    void commitThenRevert (int dubs);
};

void CommitAndRevert::commitThenRevert (int dubs)
{
    writeSet (dubs);
    const auto replies = run (dubs, { "edit", "align", "commit" });
    const int first = dubs > 1 ? 3 : 2;
    ASSERT_EQ (replies.size(), first + 2 + dubs) << juce::JSON::toString (replies.getLast());
    EXPECT_TRUE ((bool) replies[first]["ok"]) << replies[first]["error"].toString();
    EXPECT_EQ (replies[first + 1]["state"].toString(), "applying") << replies[first + 1]["error"].toString();
    EXPECT_EQ (replies.getLast()["message"].toString(),
               dubs > 1 ? "Committed 3 Dubs and verified them in Live." : "Committed and verified in Live.");
    if (dubs > 1)
    {
        EXPECT_EQ (replies[first + 2]["message"].toString(), "Committed 1 of 3 Dubs...");
    }
    for (int n = 1; n <= dubs; ++n)
    {
        SCOPED_TRACE (n);
        const auto playing = setFileOf ("Dub" + juce::String (n));
        EXPECT_TRUE (juce::File (playing).getFileName().startsWith ("aligned-")) << playing;
        EXPECT_LE (std::abs (bestLag (guideAudio, readMono (juce::File (playing)), 50)), 1);
        EXPECT_EQ (record (n).state, "committed");
    }
    expectAudioIntact (dubs);
    EXPECT_FALSE (state.alignOperationGate.isBusy());

    const auto reverted = run (dubs, { "revert" });
    ASSERT_EQ (reverted.size(), 1 + dubs) << juce::JSON::toString (reverted.getLast());
    EXPECT_EQ (reverted.getLast()["message"].toString(),
               dubs > 1 ? "Reverted 3 Dubs to the prepared audio." : "Reverted to the prepared Dub.");
    for (int n = 1; n <= dubs; ++n)
    {
        EXPECT_EQ (bytesOf (juce::File (setFileOf ("Dub" + juce::String (n)))), originals[n - 1]);
        EXPECT_EQ (record (n).state, "reverted");
    }
    expectAudioIntact (dubs);
    if (dubs > 1)
    {
        const auto g = groupRecord();
        EXPECT_EQ (g.state, "complete");
        EXPECT_EQ (g.kind, "revert");
    }
}

TEST_F (CommitAndRevert, OneDub) { commitThenRevert (1); }

// The device comes back later than its reconnect grace (a slow start, Live reloading the device):
// the program let go of the session meanwhile. Revert then says how to get the Dub back, and
// with the Dub set again the records still know the audio to revert to.
TEST_F (CommitAndRevert, ADeviceBackAfterItsGraceIsToldToSetTheDubAndThenReverts)
{
    writeSet (1);
    ASSERT_EQ (run (1, { "edit", "align", "commit" }).getLast()["message"].toString(), "Committed and verified in Live.");
    const auto recordFile = workflow.filesOf (session()).dub (1).record;

    const juce::String claim ("{\"type\":\"claim\",\"owner\":\"device-A\",\"runtimeId\":\"vexmora.runtime\","
                              "\"launcherId\":\"vexmora.m4l.launcher\",\"protocol\":1}");
    ASSERT_TRUE (lease.handlePacket (claim.toRawUTF8(), (int) claim.getNumBytesAsUTF8()).send);
    workflow.leaseListener().deviceLeaseChanged (lease.snapshot());
    for (int step = 0; step < 2; ++step) // silent: reconnect grace, then expired
    {
        clockNs += 3'000'000'000;
        lease.timerCallback();
        workflow.leaseListener().deviceLeaseChanged (lease.snapshot());
    }
    ASSERT_FALSE (session().hasDub);

    const auto refused = run (1, { "revert" });
    ASSERT_EQ (refused.size(), 1);
    EXPECT_EQ (refused[0]["error"].toString(),
               "Revert needs the Dub you committed: set it again with Set Dub, then press Revert. No Live clip was changed.");
    vexmora::storage::RecoveryRecord kept;
    juce::String error;
    ASSERT_EQ (vexmora::storage::readRecoveryRecord (recordFile, kept, error), vexmora::storage::RecordRead::valid) << error;
    EXPECT_EQ (kept.state, vexmora::storage::RecoveryState::committed);

    const auto reverted = run (1, { "edit", "revert" });
    EXPECT_EQ (reverted.getLast()["message"].toString(), "Reverted to the prepared Dub.") << juce::JSON::toString (reverted.getLast());
    EXPECT_EQ (bytesOf (juce::File (setFileOf ("Dub1"))), originals[0]);
    EXPECT_EQ (record (1).state, "reverted");
}

// Live's Undo after a verified Commit: the clip plays the user's file again (written anew with
// the same bytes, as a Set copied back is). The Dub is still the recorded one: it commits and
// reverts to the very first audio.
TEST_F (CommitAndRevert, ADubLiveTookBackToItsOriginalCommitsAndRevertsAgain)
{
    writeSet (1);
    ASSERT_EQ (run (1, { "edit", "align", "commit" }).getLast()["message"].toString(), "Committed and verified in Live.");
    const auto dub = temp / "set/Dub1.wav";
    ASSERT_TRUE (dub.replaceWithData (originals[0].getData(), originals[0].getSize()));
    vexmora::test::setModificationTimeMs (dub, juce::Time::currentTimeMillis() + 5000);
    juce::String error;
    ASSERT_TRUE (set.setClipFile ("Dub1", dub.getFullPathName(), error)) << error;

    auto replies = run (1, { "edit", "align", "commit" });
    EXPECT_EQ (replies.getLast()["message"].toString(), "Committed and verified in Live.") << juce::JSON::toString (replies.getLast());
    EXPECT_TRUE (juce::File (setFileOf ("Dub1")).getFileName().startsWith ("aligned-")) << setFileOf ("Dub1");
    replies = run (1, { "revert" });
    EXPECT_EQ (replies.getLast()["message"].toString(), "Reverted to the prepared Dub.") << juce::JSON::toString (replies.getLast());
    EXPECT_EQ (bytesOf (juce::File (setFileOf ("Dub1"))), originals[0]);
    expectAudioIntact (1);
}
TEST_F (CommitAndRevert, AGroupOfThree) { commitThenRevert (3); }

// A Commit reads each Dub's working-file header once: the sample-rate checks, the worker's wait
// and the check of the render all take that one read.
struct HeaderReads : AlignReplacement
{
    // The worker's wait has no fixed limit here: it follows the longest Dub.
    void commitCountingReads (int dubs)
    {
        writeSet (dubs);
        run (dubs, { "edit", "align" });
        const vexmora::test::AudioInfoReads reads;
        const auto replies = run (dubs, { "commit" });
        ASSERT_FALSE (replies.isEmpty());
        EXPECT_EQ (replies[0]["state"].toString(), "applying") << replies[0]["error"].toString();
        for (int n = 1; n <= dubs; ++n)
            EXPECT_EQ (reads.of (workflow.filesOf (session()).dub (n).working), 1) << "Dub " << n << "\n"
                                                                                   << reads.list();
    }
};

TEST_F (HeaderReads, OfOneDub) { commitCountingReads (1); }
TEST_F (HeaderReads, OfAGroupOfThree) { commitCountingReads (3); }

// Every way Live's part can go wrong ends proven or uncertain, never verified, and keeps the
// user's audio; an uncertain end refuses the next Align.
struct MisbehavingLive : AlignReplacement
{
    void endsProvenOrUncertain (device::Misbehaviour mode, const char* expectedState, int dubs);
};

void MisbehavingLive::endsProvenOrUncertain (device::Misbehaviour mode, const char* expectedState, int dubs)
{
    writeSet (dubs);
    device::LivePart live (set, "device-A");
    live.misbehaviour = mode;
    const auto replies = run (dubs, { "edit", "align", "commit" }, &live);
    const int first = dubs > 1 ? 3 : 2;
    ASSERT_GE (replies.size(), first + 2);
    EXPECT_EQ (replies[first + 1]["state"].toString(), "applying") << replies[first + 1]["error"].toString();
    if (mode == device::Misbehaviour::neverReport)
    {
        EXPECT_TRUE (state.alignOperationGate.isBusy());
        // The watchdog is armed on the message thread once "applying" has gone out: let time
        // pass until it has been armed and has fired.
        EXPECT_TRUE (vexmora::test::pumpUntil ([this, dubs] {
            clock.advance (dubs * 60000);
            return ! state.alignOperationGate.isBusy();
        }));
        // Live never reported: the answer may not have reached it, so nothing says it changed.
        EXPECT_TRUE (vexmora::test::pumpUntil ([this] {
            return notes.contains ("failure Live has not reported the Commit, so it may not have changed the Dub. Check in Live whether "
                                   "the Dub plays the aligned audio, then use Troubleshooting > Clear unfinished changes.");
        })) << notes.joinIntoString ("\n");
    }
    else
    {
        ASSERT_EQ (replies.size(), first + 3);
        EXPECT_FALSE ((bool) replies.getLast()["ok"]);
    }
    for (const auto& r : replies)
        EXPECT_FALSE (r["message"].toString().contains ("verified them") || r["message"].toString().contains ("verified in Live"));
    EXPECT_EQ (record (1).state, expectedState);
    EXPECT_FALSE (state.alignOperationGate.isBusy());
    expectAudioIntact (dubs);
    if (dubs > 1)
    {
        const auto g = groupRecord();
        EXPECT_NE (g.state, "complete");
        EXPECT_NE (g.state, "pending");
    }
    if (juce::String (expectedState) == "uncertain")
    {
        const auto refused = send ("align", ",\"tempo\":120");
        EXPECT_EQ (refused["error"].toString(), "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.");
    }
}

using device::Misbehaviour;
TEST_F (MisbehavingLive, RefusedLeavesTheDubPrepared) { endsProvenOrUncertain (Misbehaviour::refuse, "prepared", 1); }
TEST_F (MisbehavingLive, ReportedFailureIsUncertain) { endsProvenOrUncertain (Misbehaviour::reportFailure, "uncertain", 1); }
TEST_F (MisbehavingLive, SuccessWithoutChangeIsUncertain) { endsProvenOrUncertain (Misbehaviour::successWithoutChange, "uncertain", 1); }
TEST_F (MisbehavingLive, AnotherFileIsUncertain) { endsProvenOrUncertain (Misbehaviour::changeToAnotherFile, "uncertain", 1); }
TEST_F (MisbehavingLive, NoReportEndsAtTheWatchdog) { endsProvenOrUncertain (Misbehaviour::neverReport, "uncertain", 1); }
TEST_F (MisbehavingLive, GroupReportedFailureIsUncertain) { endsProvenOrUncertain (Misbehaviour::reportFailure, "uncertain", 3); }
TEST_F (MisbehavingLive, GroupSuccessWithoutChangeIsUncertain) { endsProvenOrUncertain (Misbehaviour::successWithoutChange, "uncertain", 3); }
TEST_F (MisbehavingLive, GroupWithoutReportEndsAtTheWatchdog) { endsProvenOrUncertain (Misbehaviour::neverReport, "uncertain", 3); }

// A report sent twice verifies once; the copy finds no running operation and changes nothing.
TEST_F (AlignReplacement, ADuplicateReportChangesNothing)
{
    writeSet (1);
    device::LivePart live (set, "device-A");
    live.misbehaviour = device::Misbehaviour::reportTwice;
    const auto replies = run (1, { "edit", "align", "commit" }, &live);
    ASSERT_EQ (replies.size(), 6);
    EXPECT_EQ (replies[4]["message"].toString(), "Committed and verified in Live.");
    EXPECT_FALSE ((bool) replies[5]["ok"]);
    EXPECT_EQ (record (1).state, "committed");
    expectAudioIntact (1);
}

//---------------------------------------------------------------------------------------------
// Faults of a Commit that stops, and what a restart finds.

struct CommitFaults : AlignReplacement
{
    juce::Array<juce::File> filesNamed (const juce::String& pattern)
    {
        return temp.path().findChildFiles (juce::File::findFiles, true, pattern);
    }

    // The program as it starts again over the same storage: fresh state, nothing in memory.
    void restart (vexmora::alignflow::AlignWorkflow::Options options = fastOptions(), vexmora::alignflow::AlignWindow* window = nullptr)
    {
        restartedState = std::make_unique<vexmora::workflow::WorkflowState>();
        restarted = std::make_unique<vexmora::alignflow::AlignWorkflow> (host, *restartedState, storage, bridge, lease,
                                                                         window != nullptr ? *window : quietWindow, options);
        restarted->setEngine (&services);
        restarted->setScheduler (&clock);
        restartedRouter = std::make_unique<Router> (*restarted);
        bridge.setHandler (*restartedRouter);
    }

    void commitThenRestart (int dubs, int liveStopsAfter);

    // Dub n's file becomes a fifth of a beat shorter than its clip, which is warped: a group
    // pads its protected copy. The file is written in the given format under the extension.
    void shortenWarpedDub (int n, int delay, juce::AudioFormat& format, const juce::String& extension)
    {
        shorter.setSize (1, frames * 4 / 5);
        shorter.clear();
        for (int i = delay; i < shorter.getNumSamples(); ++i)
            shorter.setSample (0, i, guideAudio[(size_t) (i - delay)]);
        const auto name = "Dub" + juce::String (n);
        ASSERT_TRUE (vexmora::test::writeAudioFile (format, temp / ("set/" + name + extension), shorter, 48000.0, 16));
        auto text = (temp / "set/set.json").loadFileAsString();
        text = text.replace ("\"name\":\"" + name + "\",\"file\":\"" + name + ".wav\"",
                             "\"name\":\"" + name + "\",\"file\":\"" + name + extension + "\",\"warping\":true");
        vexmora::test::writeText (temp / "set/set.json", text);
        juce::String error;
        ASSERT_TRUE (set.load (temp / "set/set.json", error)) << error;
        originals.set (n - 1, bytesOf (temp / ("set/" + name + extension)));
    }
    juce::AudioBuffer<float> shorter;

    std::unique_ptr<vexmora::workflow::WorkflowState> restartedState;
    std::unique_ptr<vexmora::alignflow::AlignWorkflow> restarted;
    std::unique_ptr<Router> restartedRouter;
};

// A single-Dub Commit that fails leaves neither a protected copy nor an aligned file, so the
// next Commit of the same Dub goes through.
TEST_F (CommitFaults, AFailedCommitLeavesNothingThatBlocksTheNextOne)
{
    writeSet (1);
    run (1, { "edit", "align" });
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    } cases[] = {
        { "render fails", [this] { alignEngine.script.renderOk = false; }, "ALIGN could not render" },
        { "render unchanged", [this] { alignEngine.copyOnly = true; }, "VocAlign has not changed this Dub yet." },
        { "render unreadable", [this] { alignEngine.garbage = true; }, "ALIGN could not read the aligned render." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        device::LivePart live (set, "device-A");
        const auto replies = run (1, { "commit" }, &live);
        ASSERT_EQ (replies.size(), 1);
        EXPECT_FALSE ((bool) replies[0]["ok"]);
        EXPECT_TRUE (replies[0]["error"].toString().startsWith (c.error)) << replies[0]["error"].toString();
        EXPECT_TRUE (filesNamed ("prepared-dub*").isEmpty());
        EXPECT_TRUE (filesNamed ("aligned-*").isEmpty());
        EXPECT_FALSE (workflow.filesOf (session()).dub (1).record.exists());
        EXPECT_FALSE (state.alignOperationGate.isBusy());
        EXPECT_TRUE (editorShown); // still there for "press Commit again"
        alignEngine.script.renderOk = true;
        alignEngine.copyOnly = alignEngine.garbage = false;
    }
    const auto replies = run (1, { "commit" });
    ASSERT_EQ (replies.size(), 2);
    EXPECT_EQ (replies[1]["message"].toString(), "Committed and verified in Live.");
    expectAudioIntact (1);
}

// The sentences of a failed Commit also say "Set Dub again": the editor the Commit left open
// does not refuse that, and the clips align and commit once more.
TEST_F (CommitFaults, AFailedCommitsEditorDoesNotRefuseSettingTheClipsAgain)
{
    writeSet (1);
    run (1, { "edit", "align" });
    alignEngine.copyOnly = true;
    ASSERT_FALSE ((bool) run (1, { "commit" })[0]["ok"]);
    alignEngine.copyOnly = false;
    ASSERT_TRUE (editorShown);
    auto replies = run (1, { "edit" });
    ASSERT_EQ (replies.size(), 2);
    EXPECT_TRUE ((bool) replies[0]["ok"]) << replies[0]["error"].toString();
    EXPECT_TRUE ((bool) replies[1]["ok"]) << replies[1]["error"].toString();
    EXPECT_FALSE (editorShown);
    replies = run (1, { "align", "commit" });
    ASSERT_EQ (replies.size(), 3) << juce::JSON::toString (replies.getLast());
    EXPECT_TRUE ((bool) replies[0]["ok"]) << replies[0]["error"].toString();
    EXPECT_EQ (replies[2]["message"].toString(), "Committed and verified in Live.");
    expectAudioIntact (1);
}

// Before any Commit the editor holds the user's work: a new Guide or Dub is refused while it
// is open.
TEST_F (CommitFaults, TheEditorOfAnAlignStillRefusesANewDub)
{
    writeSet (1);
    run (1, { "edit", "align" });
    ASSERT_TRUE (editorShown);
    const auto replies = run (1, { "edit" });
    EXPECT_EQ (replies[0]["error"].toString(), "Close the VocAlign editor before setting a new Guide or Dub.");
    EXPECT_TRUE (editorShown);
}

// What Live's file and the disk do to a Commit: Live's file turned into a FIFO is refused at
// once (nothing waits on it), a full disk during the protected copy is named with what to do.
// Either way nothing is left half-written, the user's audio keeps its bytes, and the next
// Commit goes through.
TEST_F (CommitFaults, AFifoForLivesFileOrAFullDiskStopsTheCommitWithItsCause)
{
    writeSet (1);
    run (1, { "edit", "align" });
    const auto liveFile = temp / "set/Dub1.wav";
    const struct
    {
        const char* name;
        bool fifo;
        std::uint64_t diskBytes; // 0: no limit
        juce::String error;
    } cases[] = {
        { "Live's file is a FIFO", true, 0, "The prepared audio could not be validated. No Live clip was changed." },
        { "the disk fills during the protected copy", false, 16 * 1024,
          "ALIGN could not protect the prepared Dub. No Live clip was changed. The disk is full. Free some disk space, then press Commit "
          "again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if ((c.fifo && ! vexmora::test::systemHasFifos()) || (c.diskBytes > 0 && ! vexmora::test::canLimitFileSize()))
            continue;
        if (c.fifo)
        {
            ASSERT_TRUE (liveFile.deleteFile());
            ASSERT_TRUE (vexmora::test::makeFifo (liveFile));
        }
        juce::Array<juce::var> replies;
        {
            std::optional<vexmora::test::FileSizeLimit> limit;
            if (c.diskBytes > 0)
                limit.emplace (c.diskBytes);
            device::LivePart live (set, "device-A");
            replies = run (1, { "commit" }, &live);
        }
        ASSERT_EQ (replies.size(), 1);
        EXPECT_FALSE ((bool) replies[0]["ok"]);
        EXPECT_EQ (replies[0]["error"].toString(), c.error);
        EXPECT_TRUE (filesNamed ("prepared-dub*").isEmpty());
        EXPECT_TRUE (filesNamed ("aligned-*").isEmpty());
        EXPECT_TRUE (filesNamed (".*incoming*").isEmpty());
        EXPECT_FALSE (workflow.filesOf (session()).dub (1).record.exists());
        EXPECT_FALSE (state.alignOperationGate.isBusy());
        if (c.fifo)
        {
            ASSERT_TRUE (liveFile.deleteFile());
            ASSERT_TRUE (liveFile.replaceWithData (originals[0].getData(), originals[0].getSize()));
        }
    }
    const auto replies = run (1, { "commit" });
    ASSERT_EQ (replies.size(), 2);
    EXPECT_EQ (replies[1]["message"].toString(), "Committed and verified in Live.");
    expectAudioIntact (1);
}

// A working copy rewritten after the Commit read its header (a clip change that got in between)
// stops the Commit before anything is made, as the header it checked is no longer that file's.
struct RewritingWindow : vexmora::alignflow::AlignWindow
{
    void noteRuntimeMessage (const vexmora::workflow::RuntimeMessage& message) override
    {
        if (message.text == "Preparing aligned Dub..." && rewrite)
            std::exchange (rewrite, nullptr)();
    }
    std::function<void()> rewrite;
};

struct RewrittenWorkingCopy : CommitFaults
{
    void commitAfterRewriting (bool guide)
    {
        writeSet (1);
        restart (fastOptions(), &window);
        run (1, { "edit", "align" });
        const auto files = workflow.filesOf (session());
        const auto working = guide ? files.guide() : files.dub (1).working;
        ASSERT_TRUE (working.existsAsFile());
        window.rewrite = [working] {
            juce::AudioBuffer<float> longer (1, 48000 + 480);
            longer.clear();
            vexmora::test::writeWav (working, longer, 48000.0, 16);
        };
        const auto replies = run (1, { "commit" });
        ASSERT_EQ (replies.size(), 1);
        EXPECT_FALSE ((bool) replies[0]["ok"]);
        EXPECT_EQ (window.rewrite, nullptr); // the job ran
        EXPECT_TRUE (host.activityText().contains ("commit failed. The prepared audio could not be validated. No Live clip was changed."))
            << host.activityText();
        EXPECT_TRUE (filesNamed ("prepared-dub*").isEmpty());
        EXPECT_TRUE (filesNamed ("aligned-*").isEmpty());
        EXPECT_FALSE (files.dub (1).record.exists());
        EXPECT_FALSE (restartedState->alignOperationGate.isBusy());
    }
    RewritingWindow window;
};

TEST_F (RewrittenWorkingCopy, DubStopsTheCommit) { commitAfterRewriting (false); }
TEST_F (RewrittenWorkingCopy, GuideStopsTheCommit) { commitAfterRewriting (true); }

// A bridge worker waits for its job on the message thread only so long. A job the message
// thread had not reached by then never runs; one still running ends by itself, and the worker
// answers without it.
struct LateJob
{
    const char* name;
    const char* step;   // "align", "commit", or "result": Live's report of a Commit
    const char* heldAt; // the job is held at this note until the device has its answer; null:
                        // the message thread is held, so the job never starts
    const char* error;
    bool uncertain;
    const char* record; // the Dub's record afterwards; empty: none, nor any file of a Commit
    bool editorOpens;
};

void PrintTo (const LateJob& c, std::ostream* os) { *os << c.name; }

// Holds the message thread at one note until the device has its answer.
struct HoldingWindow : vexmora::alignflow::AlignWindow
{
    void noteRuntimeMessage (const vexmora::workflow::RuntimeMessage& message) override
    {
        if (heldAt.isNotEmpty() && describe (message).trim() == heldAt)
            for (int waited = 0; ! answered.load() && waited < 30000; waited += 2)
                juce::Thread::sleep (2);
    }
    juce::String heldAt;
    std::atomic<bool> answered { false };
};

struct LateJobs : CommitFaults, ::testing::WithParamInterface<LateJob>
{
    // The device's step on a thread of its own; with the message thread held, this thread does
    // not run the workflow until the answer is in.
    juce::var answerOf (const std::function<juce::var()>& step, bool holdMessageThread)
    {
        juce::var answer;
        std::atomic<bool> done { false };
        std::thread device ([&] {
            answer = step();
            holding.answered = true;
            done = true;
        });
        if (holdMessageThread)
            while (! done.load())
                juce::Thread::sleep (2);
        else
            EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return done.load(); }, 60000));
        device.join();
        vexmora::test::drainMessages(); // the job let go, and the notices it posted
        return answer;
    }

    HoldingWindow holding;
};

TEST_P (LateJobs, AJobIsAnsweredAtItsLimitAndOnlyAStartedOneRuns)
{
    const auto& c = GetParam();
    const juce::String step (c.step);
    writeSet (1);
    auto options = fastOptions();
    (step == "align" ? options.alignJobWaitMs : step == "commit" ? options.commitJobWaitMs
                                                                 : options.resultWaitMs) = 2000;
    restart (options, &holding);
    run (1, { "edit" });
    if (step != "align")
        run (1, { "align" });
    editorShown = false;

    auto& device = openClient();
    const juce::String members = R"({"sessionId":"s1","tempo":120,"projectPath":)" + juce::JSON::toString ((temp / "set/Song.als").getFullPathName()) + "}";
    std::function<juce::var()> send = [&] { return command (device, c.step, members); };
    device::LivePart live (set, "device-A");
    juce::var applying;
    if (step == "result")
    {
        device::LivePart silent (set, "device-A");
        silent.misbehaviour = device::Misbehaviour::neverReport; // Live replaces the Dub; the report comes below
        applying = run (1, { "commit" }, &silent).getLast();
        ASSERT_EQ (applying["state"].toString(), "applying");
        send = [&] {
            juce::String error;
            live.apply (
                applying, false, [&] (const juce::String& cmd, const juce::String& m, juce::var& reply, juce::String&) {
                    reply = command (device, cmd, m);
                    return true;
                },
                error);
            return live.resultReplies.isEmpty() ? juce::var() : live.resultReplies.getLast();
        };
    }
    holding.heldAt = c.heldAt != nullptr ? c.heldAt : "";
    const auto answer = answerOf (send, c.heldAt == nullptr);

    EXPECT_FALSE ((bool) answer["ok"]);
    EXPECT_EQ (answer["error"].toString(), juce::String (c.error));
    EXPECT_FALSE (restartedState->alignOperationGate.isBusy());
    EXPECT_EQ (restartedState->alignUncertainty.isLatched(), c.uncertain);
    EXPECT_EQ (editorShown, c.editorOpens);
    const juce::String expected (c.record);
    if (expected.isEmpty())
    {
        EXPECT_FALSE (workflow.filesOf (session()).dub (1).record.exists());
        EXPECT_TRUE (filesNamed ("prepared-dub*").isEmpty());
        EXPECT_TRUE (filesNamed ("aligned-*").isEmpty());
    }
    else
    {
        EXPECT_EQ (record (1).state, expected);
    }
    expectAudioIntact (1);

    // What is uncertain is listed, and Clear ends it.
    EXPECT_EQ (restarted->unfinishedChanges().lines.isEmpty(), ! c.uncertain);
    juce::String message;
    EXPECT_TRUE (restarted->clearUnfinishedChanges (message)) << message;
    EXPECT_FALSE (restartedState->alignUncertainty.isLatched());
}

INSTANTIATE_TEST_SUITE_P (
    Hops, LateJobs,
    ::testing::Values (
        LateJob { "AlignNotStarted", "align", nullptr, "ALIGN could not open VocAlign in time. Restart Vexmora, then press Align again.", false, "", false },
        LateJob { "AlignRunning", "align", "progress Opening VocAlign...",
                  "ALIGN could not open VocAlign in time. Restart Vexmora, then press Align again.", false, "", true },
        LateJob { "CommitNotStarted", "commit", nullptr, "Commit could not start in time. No Live clip was changed. Press Commit again.", false,
                  "", false },
        LateJob { "CommitRunning", "commit", "progress Preparing aligned Dub...",
                  "Commit timed out. Audio was kept. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes.", true, "",
                  false },
        LateJob { "ResultNotStarted", "result", nullptr,
                  "Commit/Revert verification timed out. Audio was kept. Check the Dub in Live, then use Troubleshooting > Clear "
                  "unfinished changes.",
                  true, "uncertain", false },
        LateJob { "ResultRunning", "result", "idle", "Commit/Revert verification is still running. Wait a moment, then try again.", false,
                  "committed", false }),
    [] (const ::testing::TestParamInfo<LateJob>& c) { return std::string (c.param.name); });

// The device asks for a Commit and gives up before the answer comes (Vexmora was held up past
// the device's wait): the answer that would hand the aligned Dub to Live finds the connection
// gone. Live was asked nothing, so the Commit ends as not started, nothing is uncertain, and the
// Dub commits again at once.
TEST_F (CommitFaults, ACommitWhoseAnswerFindsTheDeviceGoneEndsAsNotStarted)
{
    writeSet (1);
    run (1, { "edit", "align" });
    const auto impatient = connectDevice (200, openClient().options().runtimeLifecycleId);
    // This thread runs the message loop: the Commit job waits until the device has given up.
    const juce::String members = R"({"sessionId":"s1","tempo":120,"projectPath":)" + juce::JSON::toString ((temp / "set/Song.als").getFullPathName()) + "}";
    juce::String reply, error;
    ASSERT_FALSE (impatient->sendTcp (impatient->commandText ("commit", members), reply, error)) << reply;
    ASSERT_EQ (error, "no reply within 200 ms"); // sent, then given up on: not a Commit that never went out
    // On a busy machine the bridge may take the command only after the device gave up, and the
    // gate is idle before the Commit begins as well as after it ends: the wait is for the note
    // that ends it (posted after the gate is free), or for uncertainty, which fails at once.
    const juce::String notReached ("failure The Commit did not reach Live: the Vexmora device had stopped waiting for it. No Live change was "
                                   "made. Press Commit again.");
    EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return notes.contains (notReached) || state.alignUncertainty.isLatched(); }))
        << notes.joinIntoString ("\n");
    vexmora::test::drainMessages();

    EXPECT_FALSE (state.alignOperationGate.isBusy());
    EXPECT_FALSE (state.liveReplacement.isPending());
    EXPECT_FALSE (workflow.isAlignRecoveryUncertain());
    EXPECT_EQ (record (1).state, "prepared");
    EXPECT_TRUE (record (1).pendingPath.isEmpty());
    EXPECT_TRUE (notes.contains (notReached)) << notes.joinIntoString ("\n");
    EXPECT_EQ (juce::File (setFileOf ("Dub1")), temp / "set/Dub1.wav");
    clock.advance (60000); // the watchdog finds nothing to do
    EXPECT_FALSE (state.alignUncertainty.isLatched());

    EXPECT_EQ (run (1, { "commit" }).getLast()["message"].toString(), "Committed and verified in Live.");
    expectAudioIntact (1);
}

// A refused report in the middle of a group marks the Dub Live was working on, not Dub 1; while
// another report is being verified, a refusal changes nothing.
TEST_F (CommitFaults, ARefusedGroupReportMarksTheCursorsDub)
{
    writeSet (3);
    device::LivePart live (set, "device-A");
    live.stopAfter = 2; // Dub 1 reported and verified, Dub 2 replaced, then silence
    const auto replies = run (3, { "edit", "align", "commit" }, &live);
    ASSERT_EQ (replies.size(), 6);
    EXPECT_EQ (replies[5]["message"].toString(), "Committed 1 of 3 Dubs...");
    vexmora::records::CommandRequest report;
    report.cmd = "commitResult";
    report.command = vexmora::records::Command::commitResult;
    report.operationId = replies[4]["operationId"].toString();
    report.sessionId = "s1";

    ASSERT_TRUE (state.liveReplacement.beginVerifying (false));
    workflow.bridgeCommands().rejectReplacementFinalization (report, "late");
    EXPECT_TRUE (state.alignOperationGate.isBusy());
    EXPECT_EQ (record (2).state, "pendingCommit");
    state.liveReplacement.endVerifying();

    workflow.bridgeCommands().rejectReplacementFinalization (report, "late");
    EXPECT_FALSE (state.alignOperationGate.isBusy());
    EXPECT_TRUE (state.alignUncertainty.isLatched());
    EXPECT_EQ (record (1).state, "committed");
    EXPECT_EQ (record (2).state, "uncertain");
    EXPECT_NE (record (3).state, "pendingCommit");
    const auto g = groupRecord();
    EXPECT_EQ (g.state, "uncertain");
    expectAudioIntact (3);
}

// The program dies after the record and "applying", or after Live replaced one of three Dubs;
// at its next start the user's audio is all there and ALIGN is refused until the unfinished
// replacement is resolved.
void CommitFaults::commitThenRestart (int dubs, int liveStopsAfter)
{
    writeSet (dubs);
    device::LivePart live (set, "device-A");
    live.misbehaviour = device::Misbehaviour::neverReport;
    live.stopAfter = liveStopsAfter;
    const auto replies = run (dubs, { "edit", "align", "commit" }, &live);
    ASSERT_EQ (replies.getLast()["state"].toString(), "applying");
    EXPECT_TRUE (juce::File (setFileOf ("Dub1")).getFileName().startsWith ("aligned-"));
    restart();
    run (dubs, { "edit" });
    const auto refused = send ("align", ",\"tempo\":120");
    EXPECT_EQ (refused["error"].toString(), "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.");
    for (int n = 1; n <= dubs; ++n)
        EXPECT_EQ (record (n).state, "pendingCommit");
    if (dubs > 1)
    {
        EXPECT_EQ (groupRecord().state, "pending");
    }
    expectAudioIntact (dubs);
    EXPECT_TRUE (restarted->hasUnfinishedChanges());
}

TEST_F (CommitFaults, ARestartAfterApplyingKeepsTheAudioAndRefusesAlign) { commitThenRestart (1, -1); }
TEST_F (CommitFaults, ARestartAfterLiveReplacedOneOfThreeKeepsTheAudioAndRefusesAlign) { commitThenRestart (3, 1); }

// A protected copy left by a Commit that died before its record is taken again when it holds
// Live's audio exactly.
TEST_F (CommitFaults, AProtectedCopyLeftBeforeTheRecordIsTakenAgain)
{
    writeSet (1);
    run (1, { "edit", "align" });
    const auto copy = workflow.filesOf (session()).dub (1).working.getSiblingFile ("prepared-dub.wav");
    ASSERT_TRUE ((temp / "set/Dub1.wav").copyFileTo (copy));
    restart();
    run (1, { "edit", "align" });
    const auto replies = run (1, { "commit" });
    ASSERT_EQ (replies.size(), 2);
    EXPECT_EQ (replies[1]["message"].toString(), "Committed and verified in Live.");
    EXPECT_EQ (record (1).preparedPath, copy.getFullPathName());
    expectAudioIntact (1);
}

// A protected copy that no record names and that holds other audio (a crash, then another
// clip of the same device) is kept under a name of its own; the Commit makes a fresh one.
TEST_F (CommitFaults, AProtectedCopyOfOtherAudioLeftBeforeTheRecordIsKeptAside)
{
    writeSet (1);
    run (1, { "edit", "align" });
    const auto copy = workflow.filesOf (session()).dub (1).working.getSiblingFile ("prepared-dub.wav");
    writeSine (copy, 1, frames, 48000.0);
    const auto left = bytesOf (copy);
    const auto replies = run (1, { "commit" });
    ASSERT_EQ (replies.size(), 2) << juce::JSON::toString (replies[0]);
    EXPECT_EQ (replies[1]["message"].toString(), "Committed and verified in Live.");
    EXPECT_EQ (record (1).preparedPath, copy.getFullPathName());
    expectAudioIntact (1);
    const auto kept = filesNamed ("prepared-dub-unrecorded-*.wav");
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (bytesOf (kept[0]), left);
    EXPECT_TRUE (host.activityText().contains ("was kept as " + kept[0].getFileName())) << host.activityText();
}

// A group pads a warped Dub that is shorter than its clip; a padded protected copy left by a
// Commit that died before its records is taken again when it holds exactly those bytes, and a
// half-built copy under its working name is built again.
TEST_F (CommitFaults, APaddedProtectedCopyLeftBeforeTheRecordIsTakenAgain)
{
    writeSet (3);
    juce::WavAudioFormat wav;
    ASSERT_NO_FATAL_FAILURE (shortenWarpedDub (1, 480, wav, ".wav")); // 4800 samples short
    run (3, { "edit", "align" });

    // What the crash left: the padded copy, and part of a copy being built.
    const auto folder = workflow.filesOf (session()).dub (1).working.getParentDirectory();
    const auto copy = folder.getChildFile ("prepared-dub.wav");
    ASSERT_TRUE ((temp / "set/Dub1.wav").copyFileTo (copy));
    ASSERT_TRUE (vexmora::storage::padWithSilence (copy, 0, 4800));
    const auto left = bytesOf (copy);
    ASSERT_TRUE (folder.getChildFile ("prepared-dub-incoming.wav").replaceWithText ("half a copy"));

    editorShown = false; // it went with the program
    restart();
    const auto aligned = run (3, { "edit", "align" });
    ASSERT_TRUE ((bool) aligned.getLast()["ok"]) << juce::JSON::toString (aligned);
    const auto replies = run (3, { "commit" });
    ASSERT_EQ (replies.size(), 4) << juce::JSON::toString (replies[0]);
    EXPECT_EQ (replies[3]["message"].toString(), "Committed 3 Dubs and verified them in Live.") << juce::JSON::toString (replies[0]);
    EXPECT_EQ (record (1).preparedPath, copy.getFullPathName());
    EXPECT_EQ (bytesOf (copy), left);
    EXPECT_FALSE (folder.getChildFile ("prepared-dub-incoming.wav").exists());
    EXPECT_EQ (bytesOf (temp / "set/Dub1.wav"), originals[0]);
}

//---------------------------------------------------------------------------------------------
// The Capture chain after an Align press, on the test's clock.

struct CaptureSequence : AlignReplacement
{
    CaptureSequence() { engine.setActive ("integration.synchroarts.vocalign-pro.vst3", "VocAlign Pro"); }

    int presses (int lane)
    {
        int n = 0;
        for (const auto& c : alignEngine.calls)
            n += c.startsWith ("automateCapture " + juce::String (lane)) ? 1 : 0;
        return n;
    }
};

// VocAlign 6 never takes a press: five Guide presses, then the Dub lane's five, then the error.
TEST_F (CaptureSequence, PressesThatNeverLandEndInTheCaptureError)
{
    writeSet (1);
    alignEngine.script.captureOutcome = vexmora::align::AlignmentEngineAdapter::CaptureAttempt::unavailable;
    const auto replies = run (1, { "edit", "align" });
    ASSERT_EQ (replies.getLast()["message"].toString(), "VocAlign opened with the Live Guide and Dub.");
    clock.advance (10000);
    EXPECT_EQ (presses (0), 5);
    EXPECT_EQ (presses (1), 5);
    ASSERT_EQ (host.errors.size(), 1);
    EXPECT_EQ (host.errors[0], "VOCALIGN-CAPTURE: ALIGN could not find VocAlign's Capture controls. Press Capture Guide and Capture Dub in VocAlign, then Match. | Capture Dub was not pressed.");
    EXPECT_FALSE (workflow.captureSequence().captureInflightMarker().exists()); // every press settled
}

// A second Align press drops every step the first one scheduled.
TEST_F (CaptureSequence, ASecondPressReplacesTheFirstSequence)
{
    writeSet (1);
    captureAdvanceMs = 0;
    run (1, { "edit", "align", "align" });
    clock.advance (10000);
    EXPECT_EQ (presses (0), 1);
    EXPECT_EQ (presses (1), 1);
    EXPECT_TRUE (host.activityText().contains ("VocAlign Capture sequence finished."));
    EXPECT_TRUE (notes.contains ("progress VocAlign is open. Match, then Commit in Live."));
}

// A press that never came back leaves its marker: the next Align skips the automation once.
TEST_F (CaptureSequence, ALeftOverMarkerSkipsTheAutomationOnce)
{
    writeSet (1);
    run (1, { "edit" });
    workflow.captureSequence().captureInflightMarker().getParentDirectory().createDirectory();
    workflow.captureSequence().captureInflightMarker().replaceWithText ("Capture Dub attempt 1 at then");
    run (1, { "align" });
    clock.advance (10000);
    EXPECT_EQ (presses (0), 0);
    EXPECT_FALSE (workflow.captureSequence().captureInflightMarker().exists());
    EXPECT_TRUE (captureLines.joinIntoString ("\n").contains ("previous press did not finish (Capture Dub attempt 1 at then)"));
    run (1, { "align" });
    clock.advance (10000);
    EXPECT_EQ (presses (0), 1);
}

// A FIFO in the marker's place is not waited on: the press is skipped once and the FIFO goes.
TEST_F (CaptureSequence, AFifoInPlaceOfTheMarkerDoesNotHoldTheAlign)
{
    VEXMORA_REQUIRE_FIFOS();
    writeSet (1);
    run (1, { "edit" });
    const auto marker = workflow.captureSequence().captureInflightMarker();
    marker.getParentDirectory().createDirectory();
    ASSERT_TRUE (vexmora::test::makeFifo (marker));
    run (1, { "align" });
    clock.advance (10000);
    EXPECT_EQ (presses (0), 0);
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (captureLines.joinIntoString ("\n").contains ("previous press did not finish ()"));
}

// A Revert that Live does not carry out as asked ends in its own sentences, never verified.
TEST_F (MisbehavingLive, ARevertLiveDidNotCarryOutIsUncertain)
{
    writeSet (1);
    run (1, { "edit", "align", "commit" });
    ASSERT_EQ (record (1).state, "committed");
    device::LivePart live (set, "device-A");
    live.misbehaviour = device::Misbehaviour::successWithoutChange;
    const auto replies = run (1, { "revert" }, &live);
    ASSERT_EQ (replies.size(), 2);
    EXPECT_EQ (replies[1]["error"].toString(),
               "Revert could not be verified. ALIGN kept the recovery files and did not guess. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes.");
    EXPECT_EQ (record (1).state, "uncertain");
    EXPECT_FALSE (state.alignOperationGate.isBusy());
    expectAudioIntact (1);
}

// The real program, started over the storage a Commit left when it died after "applying":
// the stand-in device sets the same Guide and Dub and presses Align, which is refused until the
// replacement is resolved; the user's audio is untouched.
TEST_F (CommitFaults, TheRealProgramStartedAfterAnUnfinishedCommitRefusesAlign)
{
    writeSet (1);
    device::LivePart live (set, "device-A");
    live.misbehaviour = device::Misbehaviour::neverReport;
    ASSERT_EQ (run (1, { "edit", "align", "commit" }, &live).getLast()["state"].toString(), "applying");
    bridge.stop();
    lease.stop();
    const auto root = home.musicFolder().getChildFile ("Vexmora");
    ASSERT_TRUE (storage.root().copyDirectoryTo (root));

    // The program qualifies the stand-in alignment plug-in.
    giveProgramTheStandinVocAlign (home);

    vexmora::test::TempFolder scratch;
    juce::String why;
    const auto started = vexmora::test::startListening (scratch.path(), why);
    ASSERT_TRUE (started != nullptr) << why;
    auto& program = *started;
    const int portBase = program.portBase();
    const auto deviceBinary = vexmora::test::builtBinary ("vexmora-device");
    // Session edits wait for the start-up plug-in search: its ALIGN state is "starting" until then.
    const auto searchDone = [&] {
        const auto ping = vexmora::test::runToEndWithOutput (
            { deviceBinary.getFullPathName(), "--command-port", juce::String (portBase), "--lease-port", juce::String (portBase + 3),
              "--lease-reply-port", "0", "--reply-port", "0", "--lifecycle-id", "device-A", "--timeout-ms", "5000", "claim", "ping", "release" },
            alignflow_test::deviceRunLimitMs);
        return ping.exitCode != -1 && alignflow_test::searchHasEnded (ping.output);
    };
    const auto until = juce::Time::getMillisecondCounter() + 30000;
    while (! searchDone() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (100);
    const auto deviceRun = vexmora::test::runToEndWithOutput (
        { deviceBinary.getFullPathName(), "--command-port", juce::String (portBase), "--lease-port", juce::String (portBase + 3),
          "--lease-reply-port", "0", "--reply-port", "0", "--lifecycle-id", "device-A", "--timeout-ms", "20000", "claim", "ping", "set",
          (temp / "set/set.json").getFullPathName(), "edit", "setGuide", "Guide", "edit", "setDub", "Dub1", "align", "release" },
        alignflow_test::deviceRunLimitMs);
    ASSERT_NE (deviceRun.exitCode, -1) << deviceRun.output;
    const auto output = deviceRun.output;
    EXPECT_TRUE (output.contains ("ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.")) << output;
    vexmora::storage::RecoveryRecord r;
    juce::String error;
    ASSERT_EQ (vexmora::storage::readRecoveryRecord (vexmora::storage::StorageLayout (root).sessionRecoveryFile (session(), "device-A"), r, error), vexmora::storage::RecordRead::valid) << error;
    EXPECT_EQ (r.state, "pendingCommit");
    expectAudioIntact (1);
    program.terminate();
    EXPECT_EQ (program.waitForExit (vexmora::test::generousWaitMs), 0);
}

// Live reports after the watchdog gave up: the watchdog's "uncertain" stands, and the late
// report changes nothing. Here the delays run on JUCE's own timers.
TEST_F (CommitFaults, AReportAfterTheWatchdogChangesNothing)
{
    writeSet (1);
    auto options = fastOptions();
    options.watchdogPerDubMs = 200;
    restart (options);
    restarted->setScheduler (nullptr);
    run (1, { "edit", "align" });
    device::LivePart live (set, "device-A");
    live.misbehaviour = device::Misbehaviour::reportLate;
    live.lateMs = 1500;
    const auto replies = run (1, { "commit" }, &live);
    ASSERT_EQ (replies.size(), 2);
    EXPECT_EQ (replies[0]["state"].toString(), "applying");
    EXPECT_FALSE ((bool) replies[1]["ok"]);
    EXPECT_EQ (record (1).state, "uncertain");
    EXPECT_TRUE (restartedState->alignUncertainty.isLatched());
    EXPECT_FALSE (restartedState->alignOperationGate.isBusy());
    expectAudioIntact (1);
}

// A group pads a warped Dub whose file is shorter than its clip; the padded protected copy is
// WAV and is named so, whatever Live's file was.
TEST_F (CommitFaults, APaddedProtectedCopyIsNamedWav)
{
    writeSet (3);
    juce::AiffAudioFormat aiff;
    ASSERT_NO_FATAL_FAILURE (shortenWarpedDub (2, 1000, aiff, ".aif"));
    const auto replies = run (3, { "edit", "align", "commit" });
    ASSERT_FALSE (replies.isEmpty());
    EXPECT_EQ (replies.getLast()["message"].toString(), "Committed 3 Dubs and verified them in Live.");
    const auto copy = juce::File (record (2).preparedPath);
    EXPECT_EQ (copy.getFileName(), "prepared-dub.wav");
    juce::WavAudioFormat wav;
    EXPECT_NE (std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (copy.createInputStream().release(), true)), nullptr);
    EXPECT_FALSE (copy.getSiblingFile ("prepared-dub.aif").exists());
    EXPECT_GT (vexmora::storage::readAudioFileInfo (copy).frames, shorter.getNumSamples());
    EXPECT_EQ (bytesOf (temp / "set/Dub2.aif"), originals[1]);
}

// A result that arrives while Vexmora quits is not verified, and says so: Live may have changed.
TEST_F (AlignReplacement, AResultDuringAQuitSaysItWasNotVerified)
{
    state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align);
    state.liveReplacement.markQuitRequested();
    const auto reply = send ("commitResult", ",\"operationId\":\"x\",\"resultProvided\":true,\"operationOk\":true");
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["error"].toString(), "ALIGN is shutting down. Live may have changed; it was not verified. Your audio was kept.");
    EXPECT_TRUE (state.liveReplacement.isPending()); // left for the restart to find on disk
}

// A job a worker posted to the message thread that arrives there once shutdown has begun (the
// worker's own checks passed before it) writes nothing and answers; the result's record stays
// pending for the next start to find.
struct JobAfterShutdownBegan
{
    const char* name;
    juce::StringArray before; // the steps that run first, with no shutdown
    const char* step;
    bool atApplying; // the shutdown begins once Live is asked, before its result comes
    const char* error;
    bool operationStaysOpen;
};

void PrintTo (const JobAfterShutdownBegan& c, std::ostream* os) { *os << c.name; }

struct HopsDuringShutdown : AlignReplacement, ::testing::WithParamInterface<JobAfterShutdownBegan>
{
    // Every file the test made or the workflow wrote, by its bytes (Live's Set description left out).
    std::map<juce::String, juce::MemoryBlock> filesNow()
    {
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& f : temp.path().findChildFiles (juce::File::findFiles, true, "*"))
            if (f != temp / "set/set.json")
                files[f.getFullPathName()] = bytesOf (f);
        return files;
    }
};

TEST_P (HopsDuringShutdown, AJobArrivingAfterShutdownBeganWritesNothing)
{
    const auto& c = GetParam();
    writeSet (1);
    run (1, c.before);
    std::map<juce::String, juce::MemoryBlock> before;
    bool editorBefore = false;
    const auto beginShutdown = [&] {
        before = filesNow();
        editorBefore = editorShown;
        host.shutdownSeenOnMessageThreadOnly = true;
    };
    if (c.atApplying)
        beforeLiveApplies = beginShutdown;
    else
        beginShutdown();
    const auto replies = run (1, { c.step });
    ASSERT_FALSE (replies.isEmpty());
    EXPECT_FALSE ((bool) replies.getLast()["ok"]);
    EXPECT_EQ (replies.getLast()["error"].toString(), juce::String (c.error));
    EXPECT_TRUE (filesNow() == before);
    EXPECT_EQ (state.alignOperationGate.isBusy(), c.operationStaysOpen);
    EXPECT_EQ (state.liveReplacement.isPending(), c.operationStaysOpen);
    EXPECT_EQ (editorShown, editorBefore);
    EXPECT_FALSE (state.alignUncertainty.isLatched());
    expectAudioIntact (1);
}

INSTANTIATE_TEST_SUITE_P (
    Jobs, HopsDuringShutdown,
    ::testing::Values (
        JobAfterShutdownBegan { "Align", { "edit" }, "align", false, "VocAlign could not open. Restart Vexmora, then press Align again.", false },
        JobAfterShutdownBegan { "Commit", { "edit", "align" }, "commit", false, "Commit failed. No Live clip was changed.", false },
        JobAfterShutdownBegan { "Result",
                                { "edit", "align" },
                                "commit",
                                true,
                                "ALIGN is shutting down. Live may have changed; it was not verified. Your audio was kept.",
                                true }),
    [] (const ::testing::TestParamInfo<JobAfterShutdownBegan>& c) { return std::string (c.param.name); });

// Live leaves the second Dub of three as it was after the first went in: the group stops as
// "partial", the first stays committed, the third is put back, and the user is told how many
// went in.
TEST_F (MisbehavingLive, AGroupStoppedAfterItsFirstDubIsPartial)
{
    writeSet (3);
    device::LivePart live (set, "device-A");
    live.misbehaviour = device::Misbehaviour::refuse;
    live.misbehaveFromRow = 2;
    const auto replies = run (3, { "edit", "align", "commit" }, &live);
    ASSERT_EQ (replies.size(), 7);
    EXPECT_EQ (replies[6]["state"].toString(), "partial");
    EXPECT_EQ (replies[6]["error"].toString(), "1 of 3 Dubs went in. Dub2 was left as it was. Press Revert to bring back the 1.");
    EXPECT_EQ (record (1).state, "committed");
    EXPECT_EQ (record (2).state, "prepared");
    EXPECT_NE (record (3).state, "pendingCommit");
    EXPECT_EQ (groupRecord().state, "partial");
    EXPECT_FALSE (state.alignOperationGate.isBusy());
    EXPECT_FALSE (state.alignUncertainty.isLatched());
    expectAudioIntact (3);
}

//---------------------------------------------------------------------------------------------
// The way out of an unfinished replacement: Clear moves its records aside, keeps every audio
// file as it was, and lets ALIGN change the Dubs again.

namespace
{
// Every audio file below the folder with its bytes.
std::map<juce::String, juce::MemoryBlock> audioBelow (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*.wav;*.aif"))
        files[f.getFullPathName()] = bytesOf (f);
    return files;
}
} // namespace

struct ClearUnfinished : CommitFaults
{
    // A Commit that died after "applying" (Live replaced liveStopsAfter Dubs, or all), and the
    // program started again over what it left.
    void leaveUnfinishedCommit (int dubs, int liveStopsAfter)
    {
        writeSet (dubs);
        setBeforeCommit = (temp / "set/set.json").loadFileAsString();
        device::LivePart live (set, "device-A");
        live.misbehaviour = device::Misbehaviour::neverReport;
        live.stopAfter = liveStopsAfter;
        ASSERT_EQ (run (dubs, { "edit", "align", "commit" }, &live).getLast()["state"].toString(), "applying");
        editorShown = false; // it went with the program
        restart();
        run (dubs, { "edit" });
        ASSERT_EQ (send ("align", ",\"tempo\":120")["error"].toString(), "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.");
        EXPECT_TRUE (host.activityText().contains ("ALIGN: an unfinished change blocks ALIGN. Check the Dubs in Live, then use "
                                                   "Troubleshooting > Clear unfinished changes. Audio files are kept."));
    }

    juce::Array<juce::File> clearedRecords() { return filesNamed ("*-cleared-*.json"); }

    // The user undoes the replacement in Live: the Set plays the Dubs it played before the Commit.
    void undoInLive()
    {
        vexmora::test::writeText (temp / "set/set.json", setBeforeCommit);
        juce::String error;
        ASSERT_TRUE (set.load (temp / "set/set.json", error)) << error;
    }
    juce::String setBeforeCommit;

    void clearThenCommit (int dubs, int liveStopsAfter);
};

void ClearUnfinished::clearThenCommit (int dubs, int liveStopsAfter)
{
    ASSERT_NO_FATAL_FAILURE (leaveUnfinishedCommit (dubs, liveStopsAfter));
    const auto changes = restarted->unfinishedChanges();
    ASSERT_EQ (changes.lines.size(), dubs > 1 ? dubs + 1 : 1) << changes.lines.joinIntoString ("\n");
    EXPECT_TRUE (changes.lines[0].startsWith (juce::String::fromUTF8 ("ALIGN Commit didn't finish — Dub 1, track "))) << changes.lines[0];
    if (dubs > 1)
    {
        EXPECT_EQ (changes.lines[1], juce::String::fromUTF8 ("ALIGN group Commit didn't finish — Dubs 1, 2, 3"));
    }
    EXPECT_EQ (changes.clips, dubs);

    juce::StringArray recordFiles;
    std::vector<juce::MemoryBlock> recordBytes;
    for (const auto& e : restarted->unfinishedRecords())
    {
        recordFiles.add (e.file.getFullPathName());
        recordBytes.push_back (bytesOf (e.file));
    }
    const auto audioBefore = audioBelow (temp.path());

    juce::String message;
    ASSERT_TRUE (restarted->clearUnfinishedChanges (message)) << message;
    EXPECT_EQ (message, "Unfinished ALIGN changes cleared. Their records were kept in their session folders.");
    EXPECT_EQ (audioBelow (temp.path()), audioBefore); // no audio file moved, changed or went
    const auto cleared = clearedRecords();
    ASSERT_EQ (cleared.size(), recordFiles.size());
    juce::StringArray keptPaths;
    for (int i = 0; i < recordFiles.size(); ++i)
    {
        SCOPED_TRACE (recordFiles[i]);
        EXPECT_FALSE (juce::File (recordFiles[i]).exists());
        const juce::File was (recordFiles[i]);
        const auto keptBeside = was.getParentDirectory().findChildFiles (juce::File::findFiles, false, was.getFileNameWithoutExtension() + "-cleared-*.json");
        ASSERT_EQ (keptBeside.size(), 1);
        EXPECT_EQ (bytesOf (keptBeside[0]), recordBytes[(size_t) i]);
        keptPaths.add (keptBeside[0].getFullPathName());
    }
    EXPECT_TRUE (restarted->unfinishedChanges().lines.isEmpty());
    EXPECT_FALSE (restarted->isAlignRecoveryUncertain());
    EXPECT_FALSE (restartedState->alignOperationGate.isBusy());
    const auto line = host.activityText().fromFirstOccurrenceOf ("\nALIGN: unfinished changes cleared by the owner. Records kept as ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_TRUE (line.endsWith (". No audio was deleted.")) << host.activityText();
    juce::StringArray named;
    named.addTokens (line.upToLastOccurrenceOf (". No audio", false, false), ",", {});
    EXPECT_EQ (named.size(), keptPaths.size()) << line;
    for (const auto& kept : keptPaths)
        EXPECT_TRUE (line.contains (kept)) << line;

    // The user checked the Dubs in Live and undid the replacement there; ALIGN works on them
    // again, and nothing of theirs is lost.
    ASSERT_NO_FATAL_FAILURE (undoInLive());
    const auto again = run (dubs, { "edit", "align", "commit" });
    ASSERT_FALSE (again.isEmpty());
    EXPECT_EQ (again.getLast()["message"].toString(),
               dubs > 1 ? "Committed 3 Dubs and verified them in Live." : "Committed and verified in Live.")
        << juce::JSON::toString (again);
    for (int n = 1; n <= dubs; ++n)
        EXPECT_EQ (record (n).state, "committed");
    const auto audioAfter = audioBelow (temp.path());
    for (const auto& [path, bytes] : audioBefore)
    {
        SCOPED_TRACE (path);
        const bool kept = std::any_of (audioAfter.begin(), audioAfter.end(), [&] (const auto& f) { return f.second == bytes; });
        EXPECT_TRUE (kept);
    }
    for (int n = 1; n <= dubs; ++n)
        EXPECT_EQ (bytesOf (temp / ("set/Dub" + juce::String (n) + ".wav")), originals[n - 1]);
}

TEST_F (ClearUnfinished, ACommitLeftAfterApplyingIsClearedAndTheDubCommitsAgain) { clearThenCommit (1, -1); }
TEST_F (ClearUnfinished, AGroupLeftAfterOneOfThreeIsClearedAndCommitsAgain) { clearThenCommit (3, 1); }

// While an operation runs, Clear moves nothing: the records and the uncertainty stay.
TEST_F (ClearUnfinished, IsRefusedWhileAnOperationRuns)
{
    ASSERT_NO_FATAL_FAILURE (leaveUnfinishedCommit (1, -1));
    restartedState->alignUncertainty.resultUnproven();
    const auto recordFile = workflow.filesOf (session()).dub (1).record;
    const auto bytes = bytesOf (recordFile);
    const struct
    {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        { "gate busy", [this] { juce::String id, error; ASSERT_TRUE (restartedState->alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::aligning, "r", id, error)); } },
        { "replacement pending", [this] { restartedState->liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align); } },
        { "result being verified", [this] { ASSERT_TRUE (restartedState->liveReplacement.beginVerifying (false)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        juce::String message;
        EXPECT_FALSE (restarted->clearUnfinishedChanges (message));
        EXPECT_EQ (message, "An operation is running. Let it finish, then clear unfinished changes.");
        EXPECT_EQ (bytesOf (recordFile), bytes);
        EXPECT_TRUE (clearedRecords().isEmpty());
        EXPECT_TRUE (restartedState->alignUncertainty.isLatched());
        restartedState->alignOperationGate.forceRelease();
        restartedState->liveReplacement.abandon (vexmora::workflow::LiveReplacement::Product::align);
        restartedState->liveReplacement.endVerifying();
    }
    juce::String message;
    EXPECT_TRUE (restarted->clearUnfinishedChanges (message)) << message;
    EXPECT_FALSE (restartedState->alignUncertainty.isLatched());
}

// A record that cannot be moved stays where it is, keeps ALIGN blocked, and is named in the
// log; the others are kept aside. A later Clear that can move it ends the block.
TEST_F (ClearUnfinished, ARecordThatCannotBeMovedKeepsBlocking)
{
    ASSERT_NO_FATAL_FAILURE (leaveUnfinishedCommit (3, 1));
    const auto stuck = workflow.filesOf (session()).dub (2).record;
    auto options = fastOptions();
    options.moveRecord = [stuck] (const juce::File& from, const juce::File& to) { return from != stuck && from.moveFileTo (to); };
    restart (options);
    restartedState->alignUncertainty.resultUnproven();

    juce::String message;
    EXPECT_FALSE (restarted->clearUnfinishedChanges (message));
    EXPECT_EQ (message, "Some ALIGN records could not be moved; nothing was deleted. ALIGN stays blocked until they are cleared.");
    EXPECT_EQ (record (2).state, "pendingCommit");
    // Dubs 1 and 3 are kept aside; the group record stays with Dub 2, which it points ALIGN at.
    EXPECT_EQ (clearedRecords().size(), 2);
    EXPECT_TRUE (stuck.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*-cleared-*").isEmpty());
    EXPECT_EQ (groupRecord().state, "pending");
    EXPECT_TRUE (host.activityText().contains ("Could not move " + stuck.getFullPathName() + "; its group record "
                                               + workflow.filesOf (session()).groupRecord().getFullPathName() + " stays with it; ALIGN stays blocked."))
        << host.activityText();
    EXPECT_TRUE (restartedState->alignUncertainty.isLatched());
    restartedState->alignUncertainty.clearedByUser(); // as after another restart: the disk alone blocks
    EXPECT_TRUE (restarted->isAlignRecoveryUncertain());
    EXPECT_EQ (restarted->unfinishedRecords().size(), 2u);
    EXPECT_EQ (send ("align", ",\"tempo\":120")["error"].toString(), "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes.");

    restart();
    restartedState->alignUncertainty.resultUnproven();
    EXPECT_TRUE (restarted->clearUnfinishedChanges (message)) << message;
    EXPECT_FALSE (stuck.exists());
    EXPECT_FALSE (restarted->isAlignRecoveryUncertain());
}
