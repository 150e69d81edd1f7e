// EDIT under faults, end to end: the built program with the pretend Live, the stand-in device and
// the stand-in editor. Each row makes one fault at one step of a warped clip's preparation, its
// EDIT session, its Commit or its Revert (the program killed at a stop point or while Live owes
// a result, the device gone for good, Live reporting failure); then a new device must work at
// once (Set Guide and an EDIT of another clip admitted), and nothing may be left stranded: no
// clip consolidated in Live without its Undo, no lock that names no clip, no record pending.

#include "editflow-test-support.h"
#include "program-with-device.h"

#include "editflow/edit-recovery.h"

#include "discovery/discovery-fixtures.h"

namespace
{
using namespace editflow_test;

enum class ProbeFault
{
    killAtStop,    // the program kills itself at the row's stop point, and is started again
    killWhileOwed, // the program is killed after the device's run, and is started again
    deviceGone,    // the device that ran the step goes for good; another takes the lease over
    // While the step runs (the preparation's lock written, or the change recorded as pending):
    stalled,          // the program stops for 25 s (SIGSTOP), then goes on; another device takes over
    deviceGoneMidway, // the device goes for good; another takes the lease over
};

struct FaultProbe
{
    const char* name;
    ProbeFault fault;
    const char* stop; // the stop point, for killAtStop
    std::vector<const char*> actions;
    const char* liveResult;
    // The reply that shows the faulted step was reached: a session opened, or Live asked to
    // replace the clip ("applying"); none for a stop point, where the kill shows it.
    const char* reached;
};

void PrintTo (const FaultProbe& p, std::ostream* out) { *out << p.name; }

struct EditFaultProbe : ::testing::TestWithParam<FaultProbe>, ProgramWithDevice
{
    EditFaultProbe() : ProgramWithDevice ("probe-device-A") {}

    juce::File setFolder = scratch.path().getChildFile ("Song Project");
    juce::File setFile = setFolder.getChildFile ("set.json");
    juce::File snapshot = scratch.path().getChildFile ("fake-live.json");
    juce::String lastOutput;
    bool restarted = false; // the program was killed and started again

    juce::File editFolder() const { return storageRoot().getChildFile ("sessions/edit"); }
    juce::File lockFile() const { return editFolder().getChildFile ("warped-prep-uncertain.lock"); }

    void SetUp() override
    {
        ASSERT_GT (portBase, 0);
        writeStandinEditorList();
        vexmora::test::giveProgramTheStandinVocAlign (home);
        // Vox is warped, so EDIT prepares it through Live's Consolidate; Harmony is the other
        // clip a new device edits, Drums the Guide it chooses.
        setFolder.getChildFile ("Samples").createDirectory();
        juce::String clips;
        const char* names[] = { "Vox", "Harmony", "Drums" };
        for (int n = 0; n < 3; ++n)
        {
            const juce::String name (names[n]);
            const auto file = "Samples/" + name.toLowerCase() + ".wav";
            vexmora::test::writeWav (setFolder.getChildFile (file), noise (48000 * 2, 51 + n), 48000.0, 24);
            clips << (n > 0 ? "," : "") << "{\"name\":\"" << name << "\",\"clipId\":\"clip-" << name.toLowerCase() << "\",\"track\":\"" << name
                  << "\",\"trackIndex\":" << n << ",\"file\":\"" << file
                  << "\",\"startBeats\":4,\"lengthBeats\":4,\"sampleRate\":48000,\"gainDisplay\":\"0.0 dB\",\"warping\":"
                  << (n == 0 ? "true" : "false") << "}";
        }
        setFolder.getChildFile ("Song.als").replaceWithText ("set");
        setFile.replaceWithText ("{\"sessionId\":\"probe\",\"sampleRate\":48000,\"tempo\":120,\"projectPath\":"
                                 + juce::JSON::toString (setFolder.getChildFile ("Song.als").getFullPathName()) + ",\"clips\":[" + clips + "]}");
    }

    void startProgram (juce::StringArray environment = {})
    {
        environment.addArray (juce::StringArray {
            "VEXMORA_TEST_LIVE_HOST_FILE=" + snapshot.getFullPathName(),
            "VEXMORA_EDIT_REGION=/vxedit.probe" + juce::String (vexmora::test::currentProcessId()) + "-" + juce::String (portBase),
            "VEXMORA_STANDIN_EDITOR_GAIN=" + juce::String (editorGain) });
        ProgramWithDevice::startProgram (environment);
    }

    // Set Guide waits for the start-up plug-in search: a ping answered without ALIGN "starting".
    bool searchHasEnded()
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) vexmora::test::generousWaitMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            const auto ping = runDevice ({})["ping"];
            if (ping.isObject() && ping["alignModuleState"].toString() != "starting")
                return true;
            juce::Thread::sleep (100);
        }
        return false;
    }

    juce::StringArray deviceOptions (const juce::StringArray& actions, const juce::String& liveResult) const
    {
        juce::StringArray args { "--timeout-ms", "120000", "--fake-live", snapshot.getFullPathName(), "--live-result", liveResult, "ping", "set",
                                 setFile.getFullPathName() };
        args.addArray (actions);
        return args;
    }

    DeviceRun runDevice (const juce::StringArray& actions, const juce::String& liveResult = "ok")
    {
        auto run = ProgramWithDevice::runDevice (deviceOptions (actions, liveResult));
        lastOutput = run.output;
        return run;
    }

    juce::var set() const { return juce::JSON::parse (setFile.loadFileAsString()); }

    juce::File clipFile (const juce::String& name) const
    {
        const auto described = set();
        if (auto* list = described["clips"].getArray())
            for (const auto& c : *list)
                if (c["name"].toString() == name)
                {
                    const auto file = c["file"].toString();
                    return juce::File::isAbsolutePath (file) ? juce::File (file) : setFolder.getChildFile (file);
                }
        return {};
    }

    // Runs the device beside the program and makes the row's fault once the step is under way;
    // what the device printed.
    void faultMidway (const FaultProbe& p, const juce::StringArray& actions, DeviceRun& faulted)
    {
        vexmora::test::ChildProgram running;
        juce::StringArray args { device().getFullPathName(), "--command-port", juce::String (portBase), "--lease-port", juce::String (portBase + 3),
                                 "--reply-port", "0", "--lease-reply-port", "0", "--lifecycle-id", deviceId };
        // The whole preparation takes milliseconds: the device holds it at the consolidated
        // clip, where this ends it, or the look below could miss that moment.
        if (p.fault == ProbeFault::deviceGoneMidway && actions.contains ("warped-prepare"))
            args.addArray ({ "--pause-after-consolidate-ms", "60000" });
        args.addArray (deviceOptions (actions, p.liveResult));
        ASSERT_TRUE (running.start (args));
        const bool change = actions.contains ("edit-commit") || actions.contains ("edit-revert");
        const auto record = editFolder().getChildFile ("edit-recovery.json");
        const auto underWay = [&] {
            if (change)
                return juce::JSON::parse (record.loadFileAsString())["state"].toString().startsWith ("pending");
            // The pretend Live runs in the device's process: a device gone must not take a
            // Consolidate posted to it along, which Live itself would have made at once.
            return p.fault == ProbeFault::stalled ? lockFile().existsAsFile() : clipFile ("Vox").getFileName().contains ("[consolidated");
        };
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) vexmora::test::generousWaitMs;
        while (! underWay() && running.isRunning() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);
        ASSERT_TRUE (underWay()) << running.output() << program->log();
        if (p.fault == ProbeFault::stalled)
        {
            if (! program->hold (true))
                GTEST_SKIP() << "no signal here stops a program where it is";
            juce::Thread::sleep (25000);
            ASSERT_TRUE (program->hold (false));
            // Live's report came during the stall: it is judged, and settles the change.
            faulted.output = running.outputAtEnd();
            if (change)
            {
                const auto settled = juce::JSON::parse (record.loadFileAsString())["state"].toString();
                EXPECT_EQ (settled, actions.contains ("edit-commit") ? "committed" : "reverted") << faulted.output << program->log();
            }
        }
        else
        {
            running.kill();
            leaseHolder.stop();
        }
        faulted.output = running.outputAtEnd();
        for (const auto& line : juce::StringArray::fromLines (faulted.output))
            if (line.startsWith ("tcp: "))
            {
                const auto reply = juce::JSON::parse (line.fromFirstOccurrenceOf ("tcp: ", false, false));
                faulted.replies[reply["cmd"].toString()] = reply;
            }
    }

    // What the fault left that nobody can resolve.
    void expectNothingStranded()
    {
        const auto vox = clipFile ("Vox");
        const bool consolidated = vox.isAChildOf (setFolder.getChildFile ("Samples/Processed/Consolidate"));
        EXPECT_TRUE (! consolidated || set()["fakeLive"]["undo"].size() > 0) << "Vox is consolidated in Live without its Undo\n"
                                                                             << setFile.loadFileAsString();
        if (lockFile().existsAsFile())
        {
            const auto lock = juce::JSON::parse (lockFile().loadFileAsString());
            EXPECT_EQ (lock["clipName"].toString(), "Vox") << lockFile().loadFileAsString();
        }
        // A record that did not end holds its clip, and Troubleshooting lists it with the clip's
        // place. The running program waits on none: a record it left pending must be one of a
        // run that is gone.
        const auto record = editFolder().getChildFile ("edit-recovery.json");
        if (record.existsAsFile())
        {
            const auto state = juce::JSON::parse (record.loadFileAsString())["state"].toString();
            EXPECT_FALSE (state.startsWith ("pending") && ! restarted) << record.loadFileAsString();
            if (state != "committed" && state != "reverted")
            {
                bool listed = false;
                for (const auto& entry : vexmora::editflow::collectEditRecoveryEntries (editFolder()))
                    listed = listed || (entry.kind == vexmora::editflow::EditRecoveryEntry::Kind::record && entry.hasRange && entry.trackIndex == 0);
                EXPECT_TRUE (listed) << record.loadFileAsString();
            }
        }
    }
};

TEST_P (EditFaultProbe, ANewDeviceWorksAtOnceAndNothingIsStranded)
{
    const auto& p = GetParam();
    // Without a restart the lease passes on after the shipped grace.
    generousLeaseGrace = p.fault == ProbeFault::killAtStop || p.fault == ProbeFault::killWhileOwed;
    startProgram (p.fault == ProbeFault::killAtStop ? juce::StringArray { juce::String ("VEXMORA_TEST_STOP_AT=") + p.stop } : juce::StringArray {});

    juce::StringArray actions;
    for (const auto* a : p.actions)
        actions.add (a);
    ASSERT_TRUE (searchHasEnded()) << program->log();
    DeviceRun faulted;
    if (p.fault == ProbeFault::stalled || p.fault == ProbeFault::deviceGoneMidway)
    {
        ASSERT_NO_FATAL_FAILURE (faultMidway (p, actions, faulted));
        if (IsSkipped())
            return;
    }
    else
    {
        faulted = runDevice (actions, p.liveResult);
    }
    if (juce::String (p.reached) == "editSelectClip")
    {
        ASSERT_TRUE ((bool) faulted["editSelectClip"]["ok"]) << faulted.output;
    }
    else if (p.reached != nullptr)
    {
        ASSERT_EQ (faulted[p.reached]["state"].toString(), "applying") << faulted.output;
    }
    const auto faultAt = juce::Time::getMillisecondCounterHiRes();
    if (p.fault == ProbeFault::killAtStop)
    {
        ASSERT_EQ (program->waitForExit (vexmora::test::generousWaitMs), vexmora::test::killedExitCode) << lastOutput;
    }
    if (p.fault == ProbeFault::killAtStop || p.fault == ProbeFault::killWhileOwed)
    {
        program.reset(); // SIGKILL, when it still runs
        restarted = true;
        deviceId = "probe-device-B";
        startProgram();
    }
    else
    {
        ASSERT_NO_FATAL_FAILURE (takeLeaseOver ("probe-device-B"));
    }

    // The new device: a Set Guide, then an EDIT of another clip, at the first try.
    ASSERT_TRUE (searchHasEnded()) << program->log();
    auto run = runDevice ({ "edit", "setGuide", "Drums", "edit-select", "Harmony", "edit-close" });
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - faultAt) / 1000.0;
    const auto record = juce::JSON::parse (editFolder().getChildFile ("edit-recovery.json").loadFileAsString())["state"].toString();
    std::cout << "probe " << p.name << ": a new device worked " << juce::String (seconds, 1) << " s after the fault; Vox plays "
              << clipFile ("Vox").getFileName() << ", record " << (record.isEmpty() ? juce::String ("none") : record) << ", lock "
              << (lockFile().existsAsFile() ? "kept" : "none") << std::endl;
    RecordProperty ("secondsUntilANewDeviceWorked", juce::String (seconds, 1).toStdString());
    EXPECT_TRUE ((bool) run["setGuide"]["ok"]) << run.output << program->log();
    EXPECT_TRUE ((bool) run["editSelectClip"]["ok"]) << run.output << program->log();
    expectNothingStranded();

    // A preparation the fault cut short never keeps Vox from its own warped EDIT: once Live plays
    // the original again (the user's Undo of a Consolidate it made), the next try goes through,
    // unless a change of Vox's that did not end holds it for Troubleshooting.
    const bool held = record.isNotEmpty() && record != "committed" && record != "reverted";
    const bool consolidated = clipFile ("Vox").getFileName().contains ("[consolidated");
    if (! held && (consolidated || clipFile ("Vox").getFileName() == "vox.wav"))
    {
        run = runDevice (consolidated ? juce::StringArray { "live-undo", "warped-prepare", "Vox" } : juce::StringArray { "warped-prepare", "Vox" });
        EXPECT_TRUE ((bool) run["editWarpedComplete"]["ok"]) << run.output << program->log();
        EXPECT_FALSE (lockFile().exists());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Probes, EditFaultProbe,
    ::testing::Values (
        // Warped preparation: the program killed at each step.
        FaultProbe { "KillLockWritten", ProbeFault::killAtStop, "warped-lock-written", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "KillConsolidatePosted", ProbeFault::killAtStop, "warped-consolidate-posted", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "KillConsolidateAnswered", ProbeFault::killAtStop, "warped-consolidate-answered", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "KillProofBound", ProbeFault::killAtStop, "warped-proof-bound", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "KillUndoAuthorized", ProbeFault::killAtStop, "warped-undo-authorized", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "KillCopied", ProbeFault::killAtStop, "warped-copied", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "KillCompleted", ProbeFault::killAtStop, "warped-completed", { "warped-prepare", "Vox" }, "ok", nullptr },
        // The session: killed with the warped clip open; its device gone.
        FaultProbe { "KillInSession", ProbeFault::killWhileOwed, "", { "warped-edit", "Vox" }, "ok", "editSelectClip" },
        FaultProbe { "DeviceGoneInSession", ProbeFault::deviceGone, "", { "warped-edit", "Vox" }, "ok", "editSelectClip" },
        // Commit and Revert: killed before the device is told, and while Live owes its result.
        FaultProbe { "KillBeforeCommitApplied", ProbeFault::killAtStop, "edit-before-apply", { "warped-edit", "Vox", "edit-commit" }, "ok", nullptr },
        FaultProbe { "KillBeforeRevertApplied", ProbeFault::killAtStop, "edit-before-apply", { "warped-edit", "Vox", "edit-revert" }, "ok", nullptr },
        FaultProbe { "KillWhileCommitOwed", ProbeFault::killWhileOwed, "", { "warped-edit", "Vox", "edit-commit" }, "none", "editCommit" },
        FaultProbe { "KillAfterCommitApplied", ProbeFault::killWhileOwed, "", { "warped-edit", "Vox", "edit-commit" }, "applied-silent", "editCommit" },
        FaultProbe { "KillWhileRevertOwed", ProbeFault::killWhileOwed, "", { "warped-edit", "Vox", "edit-revert" }, "none", "editRevert" },
        // Commit and Revert: the device gone while Live owes the result.
        FaultProbe { "DeviceGoneWhileCommitOwed", ProbeFault::deviceGone, "", { "warped-edit", "Vox", "edit-commit" }, "none", "editCommit" },
        FaultProbe { "DeviceGoneAfterCommitApplied", ProbeFault::deviceGone, "", { "warped-edit", "Vox", "edit-commit" }, "applied-silent", "editCommit" },
        FaultProbe { "DeviceGoneWhileRevertOwed", ProbeFault::deviceGone, "", { "warped-edit", "Vox", "edit-revert" }, "none", "editRevert" },
        // Commit and Revert: Live reports failure, with the clip left or removed.
        FaultProbe { "CommitFailsUnchanged", ProbeFault::deviceGone, "", { "warped-edit", "Vox", "edit-commit" }, "unchanged", "editCommit" },
        FaultProbe { "CommitFailsDeleted", ProbeFault::deviceGone, "", { "warped-edit", "Vox", "edit-commit" }, "deleted", "editCommit" },
        // A stall of the program, and the device gone, while the step runs.
        FaultProbe { "StallInPreparation", ProbeFault::stalled, "", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "StallWhileCommitReported", ProbeFault::stalled, "", { "warped-edit", "Vox", "edit-commit" }, "late", "editCommit" },
        FaultProbe { "StallWhileRevertReported", ProbeFault::stalled, "", { "warped-edit", "Vox", "edit-revert" }, "late", "editRevert" },
        FaultProbe { "DeviceGoneInPreparation", ProbeFault::deviceGoneMidway, "", { "warped-prepare", "Vox" }, "ok", nullptr },
        FaultProbe { "DeviceGoneWhileCommitRecorded", ProbeFault::deviceGoneMidway, "", { "warped-edit", "Vox", "edit-commit" }, "none", nullptr },
        FaultProbe { "RevertFailsDeleted", ProbeFault::deviceGone, "", { "warped-edit", "Vox", "edit-revert" }, "deleted", "editRevert" }),
    [] (const ::testing::TestParamInfo<FaultProbe>& c) { return std::string (c.param.name); });
} // namespace
