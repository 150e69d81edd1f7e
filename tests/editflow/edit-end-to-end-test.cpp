// EDIT end to end: the built program as a child process (its own ports, lock, region and
// folders), the stand-in device playing Live and the stand-in EDIT Bridge playing the plug-in in
// Live. A clip opens in the stand-in ARA editor, the Bridge hears the edit, Commit puts the
// edited file in the Set, Revert puts the original back; a program killed during a Commit
// leaves the clip held and every file in place.

#include "editflow-test-support.h"
#include "editflow/edit-workflow.h"
#include "program-with-device.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>

namespace
{
using namespace editflow_test;
using vexmora::test::buildFolder;

struct EditEndToEnd : ::testing::Test, ProgramWithDevice
{
    EditEndToEnd() : ProgramWithDevice ("edit-e2e-device") {}

    juce::File setFolder = scratch.path().getChildFile ("Song Project");
    juce::File setFile = setFolder.getChildFile ("set.json");
    juce::AudioBuffer<float> clip = noise (48000 * 2, 23);
    juce::String lastOutput; // the device's last run, for failure messages

    juce::String stem() const { return "/vxedit.e2e" + juce::String (vexmora::test::currentProcessId()) + "-" + juce::String (portBase); }

    void SetUp() override
    {
        ASSERT_GT (portBase, 0);
        writeStandinEditorList();
        // Live's Set: one clip on the Arrangement at beat 4 for 4 beats (2 s at 120 BPM).
        setFolder.getChildFile ("Samples").createDirectory();
        vexmora::test::writeWav (setFolder.getChildFile ("Samples/vox.wav"), clip, 48000.0, 24);
        setFolder.getChildFile ("Song.als").replaceWithText ("set");
        setFile.replaceWithText ("{\"sessionId\":\"e2e\",\"sampleRate\":48000,\"tempo\":120,\"projectPath\":"
                                 + juce::JSON::toString (setFolder.getChildFile ("Song.als").getFullPathName())
                                 + ",\"clips\":[{\"name\":\"Vox\",\"track\":\"Lead\",\"trackIndex\":0,\"file\":\"Samples/vox.wav\","
                                   "\"startBeats\":4,\"lengthBeats\":4,\"sampleRate\":48000,\"gainDisplay\":\"-6.0 dB\"}]}");
        startProgram();
    }

    void startProgram (juce::StringArray extraEnvironment = {})
    {
        extraEnvironment.addArray (juce::StringArray { "VEXMORA_EDIT_REGION=" + stem(),
                                                       "VEXMORA_STANDIN_EDITOR_GAIN=" + juce::String (editorGain) });
        ProgramWithDevice::startProgram (extraEnvironment);
    }

    // Runs the stand-in device with the Set and the actions; the replies by command name.
    DeviceRun runDevice (juce::StringArray actions, const juce::String& liveResult = "ok")
    {
        juce::StringArray args { "--timeout-ms", "120000", "--live-result", liveResult, "ping", "set", setFile.getFullPathName() };
        args.addArray (actions);
        auto run = ProgramWithDevice::runDevice (args);
        lastOutput = run.output;
        return run;
    }

    juce::String setClipFile() const
    {
        const auto set = juce::JSON::parse (setFile.loadFileAsString());
        const auto file = set["clips"][0]["file"].toString();
        return juce::File::isAbsolutePath (file) ? file : setFolder.getChildFile (file).getFullPathName();
    }

    // The Bridge in Live plays the clip's place over and over while the session runs, until it
    // has heard enough blocks (a busy machine's renderer may come late); what it heard.
    juce::var playBridge (const juce::File& prepared, float gain)
    {
        const auto bridge = vexmora::test::runToEndWithStandardOutput (
            { vexmora::test::builtBinary ("vexmora-edit-bridge").getFullPathName(), "play", "--stem", stem(), "--script",
              "loop:96000:192000,start:96000,heard:60:30", "--expect", prepared.getFullPathName(), "--clip-start", "96000", "--gain",
              juce::String (gain, 6) },
            deviceRunLimitMs);
        if (bridge.exitCode == -1)
            return {};
        return juce::JSON::parse (bridge.output);
    }

    vexmora::storage::RecoveryRecord record()
    {
        vexmora::storage::RecoveryRecord r;
        juce::String error;
        vexmora::storage::readRecoveryRecord (storageRoot().getChildFile ("sessions/edit/edit-recovery.json"), r, error);
        return r;
    }
};

TEST_F (EditEndToEnd, OpenHearCommitAndRevertAClip)
{
    auto replies = runDevice ({ "edit-open", "Vox" });
    const auto opened = replies["editSelectClip"];
    ASSERT_TRUE ((bool) opened["ok"]) << juce::JSON::toString (opened) << program->log();
    EXPECT_EQ (opened["message"].toString(), "EDIT session ready with Stand-in ARA Editor. Bridge engaged.");
    EXPECT_TRUE ((bool) replies["editOpenEditor"]["ok"]) << juce::JSON::toString (replies["editOpenEditor"]);

    const auto prepared = storageRoot().findChildFiles (juce::File::findFiles, true, "prepared.wav");
    ASSERT_EQ (prepared.size(), 1);
    EXPECT_EQ (mismatches (readAll (prepared[0]), clip, 1.0f), 0);

    // The Bridge hears the clip times the editor's edit times Live's clip volume.
    const auto heard = playBridge (prepared[0], editorGain * 0.50119f);
    ASSERT_TRUE (heard.isObject());
    EXPECT_EQ ((int) heard["mismatches"], 0) << juce::JSON::toString (heard);
    EXPECT_GT ((int) heard["heardBlocks"], 50) << juce::JSON::toString (heard);

    replies = runDevice ({ "edit-clip", "Vox", "edit-commit" });
    const auto applying = replies["editCommit"];
    ASSERT_EQ (applying["state"].toString(), "applying") << juce::JSON::toString (applying) << program->log();
    const auto committed = replies["editCommitResult"];
    EXPECT_TRUE ((bool) committed["ok"]) << juce::JSON::toString (committed);
    // The Set's clip is the edited file: the clip times the editor's gain.
    EXPECT_EQ (setClipFile(), applying["commitPath"].toString());
    EXPECT_EQ (mismatches (readAll (juce::File (setClipFile())), clip, editorGain), 0);
    EXPECT_EQ (record().state, "committed");

    // Revert in the same session: the prepared original goes back in the Set.
    replies = runDevice ({ "edit-clip", "Vox", "edit-revert" });
    const auto reverting = replies["editRevert"];
    ASSERT_EQ (reverting["state"].toString(), "applying") << juce::JSON::toString (reverting);
    EXPECT_TRUE ((bool) replies["editRevertResult"]["ok"]) << juce::JSON::toString (replies["editRevertResult"]);
    EXPECT_EQ (setClipFile(), reverting["commitPath"].toString());
    EXPECT_EQ (record().state, "reverted");
    EXPECT_EQ (mismatches (readAll (juce::File (setClipFile())), clip, 1.0f), 0);
}

// kill -9 while Live replaces the clip: before Live applied it (no answer yet) and after Live
// applied it (the answer never sent). On restart the clip is held, every file is there, and the
// owner's release lets it go.
TEST_F (EditEndToEnd, KilledDuringCommitHoldsTheClipUntilReleased)
{
    for (const char* liveResult : { "none", "applied-silent" })
    {
        SCOPED_TRACE (liveResult);
        const auto before = setClipFile();
        auto replies = runDevice ({ "edit-select", "Vox", "edit-commit" }, liveResult);
        const auto applying = replies["editCommit"];
        ASSERT_EQ (applying["state"].toString(), "applying") << juce::JSON::toString (applying) << program->log();
        ASSERT_EQ (record().state, "pendingCommit");
        program.reset(); // SIGKILL
        EXPECT_EQ (setClipFile(), juce::String (liveResult) == "none" ? before : applying["commitPath"].toString());

        startProgram();
        replies = runDevice ({ "edit-select", "Vox" });
        EXPECT_EQ (replies["editSelectClip"]["error"].toString(),
                   "A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.")
            << lastOutput;
        EXPECT_TRUE (juce::File (applying["commitPath"].toString()).existsAsFile());
        EXPECT_TRUE (juce::File (applying["backupPath"].toString()).existsAsFile());
        EXPECT_TRUE (juce::File (before).existsAsFile());

        // The owner's release (Troubleshooting > Clear unfinished changes) on the same records.
        program.reset();
        vexmora::storage::StorageLayout storage (storageRoot());
        juce::File moved;
        juce::String error;
        ASSERT_TRUE (vexmora::editflow::releaseEditRecords (storage.editFolder(), juce::Time::getCurrentTime(), moved, error)) << error;
        EXPECT_TRUE (vexmora::editflow::collectEditRecoveryEntries (storage.editFolder()).empty());
        EXPECT_TRUE (moved.getChildFile ("edit-recovery.json").existsAsFile());

        startProgram();
        replies = runDevice ({ "edit-select", "Vox", "edit-close" });
        EXPECT_TRUE ((bool) replies["editSelectClip"]["ok"]) << juce::JSON::toString (replies["editSelectClip"]);
    }
}
} // namespace

namespace
{
// Live misbehaving after the hand-over, as the device's switches make it: each ends as the
// record and the hold say.
TEST_F (EditEndToEnd, LiveMisbehaviourEndsTheRecordAsReported)
{
    struct Case
    {
        const char* liveResult;
        const char* resultError;
        const char* record;
        bool held;
    };
    const Case cases[] = {
        { "unchanged", "", "reverted", false },
        { "other-device", "This Live device did not start the pending replacement. Files were kept.", "pendingCommit", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.liveResult);
        auto replies = runDevice ({ "edit-select", "Vox", "edit-commit" }, c.liveResult);
        ASSERT_EQ (replies["editCommit"]["state"].toString(), "applying") << lastOutput << program->standardError();
        const auto result = replies["editCommitResult"];
        EXPECT_FALSE ((bool) result["ok"]) << lastOutput;
        if (juce::String (c.resultError).isNotEmpty())
        {
            EXPECT_EQ (result["error"].toString(), c.resultError) << lastOutput << program->log();
        }
        EXPECT_EQ (record().state, c.record);
        replies = runDevice ({ "edit-select", "Vox" });
        EXPECT_EQ ((bool) replies["editSelectClip"]["ok"], ! c.held) << lastOutput;
    }
}
} // namespace

namespace
{
// kill -9 after the Commit was recorded and rendered but before the device was told to apply
// it: Live still has the original, the clip is held on restart, nothing is lost, and the
// owner's release lets it go.
TEST_F (EditEndToEnd, KilledBeforeTheDeviceIsToldToApplyHoldsTheClipUntilReleased)
{
    const auto before = setClipFile();
    program.reset();
    startProgram ({ "VEXMORA_TEST_STOP_AT=edit-before-apply" });
    auto replies = runDevice ({ "edit-select", "Vox", "edit-commit" });
    EXPECT_TRUE ((bool) replies["editSelectClip"]["ok"]) << lastOutput;
    EXPECT_FALSE ((bool) replies["editCommit"]["ok"]) << lastOutput; // no reply: the program is gone
    // A program still running here never reached the stop: the device's replies and its log say why.
    EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), vexmora::test::killedExitCode) << lastOutput << program->log();
    EXPECT_EQ (setClipFile(), before); // Live was never asked
    EXPECT_TRUE (juce::File (before).existsAsFile());
    const auto held = record();
    ASSERT_EQ (held.state, "pendingCommit");
    EXPECT_TRUE (juce::File (held.pendingPath).existsAsFile()); // the rendered edit
    EXPECT_TRUE (juce::File (held.preparedPath).existsAsFile());

    startProgram();
    replies = runDevice ({ "edit-select", "Vox" });
    EXPECT_EQ (replies["editSelectClip"]["error"].toString(),
               "A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.")
        << lastOutput;

    program.reset();
    vexmora::storage::StorageLayout storage (storageRoot());
    juce::File moved;
    juce::String error;
    ASSERT_TRUE (vexmora::editflow::releaseEditRecords (storage.editFolder(), juce::Time::getCurrentTime(), moved, error)) << error;
    EXPECT_TRUE (juce::File (held.pendingPath).existsAsFile()); // a release moves records, never audio
    startProgram();
    replies = runDevice ({ "edit-select", "Vox", "edit-close" });
    EXPECT_TRUE ((bool) replies["editSelectClip"]["ok"]) << juce::JSON::toString (replies["editSelectClip"]);
}

// Device A hands an EDIT change to Live, Live's device is loaded again (B takes the lease) and
// A's report of the change still arrives and verifies: nothing is left uncertain, so EDIT goes
// on for B.
TEST_F (EditEndToEnd, AChangeVerifiedAfterAnotherDeviceTookTheLeaseLeavesEditFree)
{
    // B takes the lease once A's has lapsed, before A's late report comes: the shipped grace.
    generousLeaseGrace = false;
    startProgram();
    ASSERT_TRUE ((bool) runDevice ({ "edit-select", "Vox" })["editSelectClip"]["ok"]) << lastOutput;

    vexmora::test::ChildProgram late;
    ASSERT_TRUE (late.start ({ device().getFullPathName(), "--command-port", juce::String (portBase), "--lease-port", juce::String (portBase + 3),
                               "--reply-port", "0", "--lease-reply-port", "0", "--lifecycle-id", deviceId, "--timeout-ms", "60000",
                               "--live-result", "late", "--late-ms", "8000", "ping", "set", setFile.getFullPathName(), "edit-clip", "Vox",
                               "edit-commit" }));
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (record().state != "pendingCommit" && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    ASSERT_EQ (record().state, "pendingCommit") << program->log();
    ASSERT_NO_FATAL_FAILURE (takeLeaseOver ("edit-e2e-device-B"));

    const auto output = late.outputAtEnd();
    juce::var result;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("tcp: ") && line.contains ("\"editCommitResult\""))
            result = juce::JSON::parse (line.fromFirstOccurrenceOf ("tcp: ", false, false));
    ASSERT_TRUE ((bool) result["ok"]) << output << program->log();
    EXPECT_EQ (record().state, "committed");

    auto replies = runDevice ({ "edit-clip", "Vox", "edit-close", "edit-select", "Vox" });
    EXPECT_TRUE ((bool) replies["editCloseSession"]["ok"]) << lastOutput;
    EXPECT_TRUE ((bool) replies["editSelectClip"]["ok"]) << lastOutput;
}

// Live replaced the clip, but its device went before it reported (Live loaded the device again:
// B takes the lease once A's has lapsed). No report can come through A's ended lease, so the
// hand-over ends as uncertain then, not at the watchdog a minute later, and B is not told that
// Live is still replacing a clip.
TEST_F (EditEndToEnd, AHandOverWhoseDeviceWentEndsWithItsLease)
{
    generousLeaseGrace = false;
    startProgram();
    auto replies = runDevice ({ "edit-select", "Vox", "edit-commit" }, "applied-silent");
    ASSERT_EQ (replies["editCommit"]["state"].toString(), "applying") << lastOutput;
    ASSERT_EQ (record().state, "pendingCommit");
    ASSERT_NO_FATAL_FAILURE (takeLeaseOver ("edit-e2e-device-B"));
    // Well before the watchdog's minute.
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (record().state != "uncertain" && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (50);
    EXPECT_EQ (record().state, "uncertain") << program->log();
    EXPECT_TRUE (program->log().contains ("EDIT: the Live device went away before it reported the replacement.")) << program->log();
}
} // namespace
