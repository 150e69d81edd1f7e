// Warped clips end to end: the built program as a child process, told to see the pretend Live
// that the stand-in device plays (VEXMORA_TEST_LIVE_HOST_FILE). The device prepares a warped
// clip through Live's Consolidate, the Undo proof and Live's Undo, then opens the level-matched
// copy in EDIT; Live's failures end as refusals or an uncertain, locked transaction; and a
// program killed at any step of the preparation leaves its lock, comes back uncertain, and
// loses nothing of the clip.

#include "editflow-test-support.h"
#include "program-with-device.h"
#include "support/audio-file-fixtures.h"

namespace
{
using namespace editflow_test;

const float clipGain = std::pow (10.0f, -6.0f / 20.0f); // the clip's "-6.0 dB" in Live

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

struct WarpedEndToEnd : ::testing::Test, ProgramWithDevice
{
    WarpedEndToEnd() : ProgramWithDevice ("warped-e2e-device") {}

    juce::File setFolder = scratch.path().getChildFile ("Song Project");
    juce::File setFile = setFolder.getChildFile ("set.json");
    juce::File original = setFolder.getChildFile ("Samples/vox.wav");
    juce::File snapshot = scratch.path().getChildFile ("fake-live.json");
    juce::AudioBuffer<float> clip = noise (48000 * 2, 41);
    juce::MemoryBlock originalBytes;

    juce::File lockFile() const { return storageRoot().getChildFile ("sessions/edit/warped-prep-uncertain.lock"); }
    juce::String prepLog() const { return storageRoot().getChildFile ("diagnostics/warped-prep.log").loadFileAsString(); }

    void SetUp() override
    {
        ASSERT_GT (portBase, 0);
        writeStandinEditorList();
        // Live's Set: one warped clip on the Arrangement at beat 4 for 4 beats, at -6 dB.
        original.getParentDirectory().createDirectory();
        vexmora::test::writeWav (original, clip, 48000.0, 24);
        originalBytes = bytesOf (original);
        setFolder.getChildFile ("Song.als").replaceWithText ("set");
        setFile.replaceWithText ("{\"sessionId\":\"warp\",\"sampleRate\":48000,\"tempo\":120,\"projectPath\":"
                                 + juce::JSON::toString (setFolder.getChildFile ("Song.als").getFullPathName())
                                 + ",\"clips\":[{\"name\":\"Vox\",\"clipId\":\"clip-vox\",\"track\":\"Lead\",\"trackIndex\":0,"
                                   "\"file\":\"Samples/vox.wav\",\"startBeats\":4,\"lengthBeats\":4,\"sampleRate\":48000,"
                                   "\"gainDisplay\":\"\\u22126.0 dB\",\"warping\":true}]}");
        startProgram();
    }

    void startProgram (juce::StringArray environment = {})
    {
        environment.addArray (juce::StringArray {
            "VEXMORA_TEST_LIVE_HOST_FILE=" + snapshot.getFullPathName(),
            "VEXMORA_EDIT_REGION=/vxedit.warp" + juce::String (vexmora::test::currentProcessId()) + "-" + juce::String (portBase),
            "VEXMORA_STANDIN_EDITOR_GAIN=" + juce::String (editorGain) });
        ProgramWithDevice::startProgram (environment);
    }

    DeviceRun runDevice (juce::StringArray actions, const juce::String& liveFails = "none", const juce::String& liveResult = "ok")
    {
        juce::StringArray args { "--timeout-ms", "120000", "--fake-live", snapshot.getFullPathName(), "--live-fails", liveFails,
                                 "--live-result", liveResult, "ping", "set", setFile.getFullPathName() };
        args.addArray (actions);
        return ProgramWithDevice::runDevice (args);
    }

    juce::File setClipFile() const
    {
        const auto file = juce::JSON::parse (setFile.loadFileAsString())["clips"][0]["file"].toString();
        return juce::File::isAbsolutePath (file) ? juce::File (file) : setFolder.getChildFile (file);
    }

    juce::File consolidateFolder() const { return setFolder.getChildFile ("Samples/Processed/Consolidate"); }
    juce::var lock() const { return juce::JSON::parse (lockFile().loadFileAsString()); }
    int restoresLogged() const
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (prepLog()))
            n += line.contains (" human-restored gen=") ? 1 : 0;
        return n;
    }

    // The level-matched copy is the clip at Live's volume, sample for sample.
    void expectLevelMatchedCopy (const juce::String& path) const
    {
        ASSERT_TRUE (juce::File (path).existsAsFile()) << path;
        EXPECT_TRUE (juce::File (path).isAChildOf (storageRoot().getChildFile ("sessions/edit"))) << path;
        EXPECT_EQ (mismatches (readAll (juce::File (path)), clip, clipGain), 0);
    }

    void expectClipIntact() const
    {
        EXPECT_EQ (bytesOf (original), originalBytes); // the user's audio is never touched
        ASSERT_TRUE (setClipFile().existsAsFile());
        EXPECT_EQ (mismatches (readAll (setClipFile()), clip, 1.0f), 0); // what Live plays: the clip
    }
};

TEST_F (WarpedEndToEnd, AWarpedClipGoesThroughConsolidateUndoProofAndEdit)
{
    auto run = runDevice ({ "warped-edit", "Vox", "edit-commit" });
    const auto consolidate = run["editWarpedConsolidate"];
    ASSERT_TRUE ((bool) consolidate["ok"]) << run.output << program->log();
    EXPECT_EQ (consolidate["message"].toString(), "Preparing warped clip...");
    EXPECT_TRUE (consolidate["warpedHostFingerprint"].toString().endsWith (":Ableton Live 12 Suite.exe"));

    const auto copied = run["editWarpedMarkCopied"];
    EXPECT_TRUE ((bool) copied["ok"]) << run.output;
    EXPECT_TRUE ((bool) copied["warpedCopyDeferred"]);
    EXPECT_TRUE (copied["warpedUndoProof"].toString().startsWith ("v1|gen=")) << run.output;
    EXPECT_TRUE (copied["warpedUndoProof"].toString().contains ("|undo=Undo%20Consolidate|"));
    EXPECT_TRUE ((bool) run["editWarpedAuthorizeUndo"]["ok"]) << run.output;

    const auto complete = run["editWarpedComplete"];
    ASSERT_TRUE ((bool) complete["ok"]) << run.output;
    EXPECT_EQ (complete["warpedPhase"].toString(), "idle");
    const auto copy = complete["warpedCopyPath"].toString();
    expectLevelMatchedCopy (copy);
    EXPECT_FALSE (lockFile().exists());
    // Live took its Consolidate back: the consolidated file stays in the project, unused.
    EXPECT_EQ (juce::JSON::parse (setFile.loadFileAsString())["fakeLive"]["undo"].size(), 0);
    EXPECT_EQ (consolidateFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_TRUE (prepLog().contains ("complete gen=")) << prepLog();

    // EDIT opens the copy, and Commit puts the edited copy in the Set in place of the clip.
    const auto selected = run["editSelectClip"];
    ASSERT_TRUE ((bool) selected["ok"]) << juce::JSON::toString (selected) << program->log();
    const auto applying = run["editCommit"];
    ASSERT_EQ (applying["state"].toString(), "applying") << run.output;
    EXPECT_TRUE ((bool) run["editCommitResult"]["ok"]) << run.output;
    EXPECT_EQ (setClipFile().getFullPathName(), applying["commitPath"].toString());
    EXPECT_EQ (mismatches (readAll (setClipFile()), clip, clipGain * editorGain), 0);
    EXPECT_EQ (bytesOf (original), originalBytes);
}

// Each way Live can let the preparation down: refused before anything reaches Live; a
// Consolidate that left nothing usable, taken back by an authorized rollback; or, once Live
// may have changed beyond proof, an uncertain transaction that holds its lock until the user
// has put the clip back in Live.
TEST_F (WarpedEndToEnd, LiveFailuresEndRefusedRolledBackOrUncertainAndLocked)
{
    enum class Ends
    {
        refused,
        rolledBack,
        uncertain
    };
    struct Case
    {
        const char* liveFails;
        const char* failingCommand;
        const char* error;
        Ends ends;
    };
    const Case cases[] = {
        { "not-running", "editWarpedConsolidate", "No Ableton Live window with a menu bar was found.", Ends::refused },
        { "not-unique", "editWarpedConsolidate", "More than one Ableton Live is running; Consolidate was not sent.", Ends::refused },
        { "menu-changes", "editWarpedConsolidate", "Live changed immediately before Consolidate; nothing was sent.", Ends::refused },
        { "no-consolidate", "editWarpedConsolidate", "Live's Edit menu has no Consolidate command.", Ends::refused },
        { "empty-consolidate", "editWarpedMarkCopied", "The consolidated Live file is missing or empty.", Ends::rolledBack },
        { "undo-differs", "editWarpedAuthorizeUndo",
          "Live's Undo history changed while the clip was being prepared. Leave Live alone during preparation, then press EDIT again.",
          Ends::uncertain },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.liveFails);
        auto run = runDevice ({ "warped-prepare", "Vox" }, c.liveFails);
        const auto failed = run[c.failingCommand];
        EXPECT_FALSE ((bool) failed["ok"]) << run.output;
        EXPECT_EQ (failed["error"].toString(), c.error) << run.output;
        EXPECT_EQ ((bool) failed["warpedNothingPosted"], c.ends == Ends::refused);
        EXPECT_EQ (lockFile().existsAsFile(), c.ends == Ends::uncertain);
        EXPECT_EQ (setClipFile() != original, c.ends == Ends::uncertain);
        expectClipIntact();
        if (c.ends == Ends::refused)
        {
            EXPECT_EQ (failed["warpedPhase"].toString(), "idle");
            continue;
        }
        if (c.ends == Ends::rolledBack)
        {
            // The rollback proof names Live's Undo entry; the device undoes and the preparation ends without a copy.
            EXPECT_TRUE (failed["warpedUndoProof"].toString().contains ("|ev=undo-title|undo=Undo%20Consolidate|")) << run.output;
            EXPECT_TRUE ((bool) run["editWarpedAuthorizeRollback"]["ok"]) << run.output;
            const auto complete = run["editWarpedComplete"];
            EXPECT_TRUE ((bool) complete["ok"]) << run.output;
            EXPECT_EQ (complete["warpedPhase"].toString(), "idle");
            EXPECT_EQ (complete["warpedCopyPath"].toString(), "");
            continue;
        }
        // The device gave up: uncertain, the reason on disk, the clip refused.
        EXPECT_EQ (run["editWarpedAbort"]["warpedPhase"].toString(), "uncertain") << run.output;
        EXPECT_EQ (lock()["reason"].toString(), juce::String ("Undo was not authorized: ") + c.error);
        run = runDevice ({ "warped-prepare", "Vox" });
        EXPECT_EQ (run["editWarpedConsolidate"]["error"].toString(),
                   "A Consolidate of this clip didn't finish. Check it in Live, then clear it in Troubleshooting.")
            << run.output;
        // The user undoes the gain change and the Consolidate in Live; the next try goes through.
        run = runDevice ({ "live-undo", "live-undo", "warped-prepare", "Vox" });
        ASSERT_TRUE ((bool) run["editWarpedComplete"]["ok"]) << run.output << prepLog();
        expectLevelMatchedCopy (run["editWarpedComplete"]["warpedCopyPath"].toString());
        EXPECT_EQ (restoresLogged(), 1) << prepLog();
        EXPECT_FALSE (lockFile().exists());
        EXPECT_EQ (setClipFile(), original);
    }
}

// kill -9 at every step of the preparation. The lock file survives; on restart the
// transaction is uncertain under the lock's operation; when Live still plays the consolidated
// file, the clip is refused until the user's Undo in Live, and when Live plays the original the
// next try recognises the restore. The clip's audio is never lost.
TEST_F (WarpedEndToEnd, KilledAtEveryStepOfThePreparationLosesNothing)
{
    constexpr const char* admitted = "Warped EDIT Consolidate was admitted and has not finished.";
    constexpr const char* posted = "Cmd+J was posted; waiting for a verified Consolidate result.";
    struct Phase
    {
        const char* stop;
        const char* lockReason;     // nullptr: no lock left
        bool consolidatedAfterKill; // Live plays the consolidated file
    };
    const Phase phases[] = {
        { "warped-lock-written", admitted, false },
        { "warped-consolidate-posted", admitted, true },
        { "warped-consolidate-answered", posted, true },
        { "warped-proof-bound", posted, true },
        { "warped-undo-authorized", posted, true },
        { "warped-copied", posted, false },
        { "warped-completed", nullptr, false },
    };
    for (const auto& p : phases)
    {
        SCOPED_TRACE (p.stop);
        program.reset();
        startProgram ({ juce::String ("VEXMORA_TEST_STOP_AT=") + p.stop });
        auto run = runDevice ({ "warped-prepare", "Vox" });
        EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), vexmora::test::killedExitCode) << run.output;

        EXPECT_EQ (lockFile().existsAsFile(), p.lockReason != nullptr);
        juce::String operation;
        if (p.lockReason != nullptr)
        {
            operation = lock()["operationId"].toString();
            EXPECT_TRUE (operation.startsWith ("edit-warped-")) << lockFile().loadFileAsString();
            EXPECT_EQ (lock()["reason"].toString(), juce::String (p.lockReason));
            EXPECT_EQ (lock()["originalSourcePath"].toString(), original.getFullPathName());
        }
        EXPECT_EQ (setClipFile() != original, p.consolidatedAfterKill);
        expectClipIntact();

        startProgram();
        EXPECT_EQ (lockFile().existsAsFile(), p.lockReason != nullptr); // the restart keeps it
        const int restoresBefore = restoresLogged();
        if (p.consolidatedAfterKill)
        {
            const auto consolidatedFiles = consolidateFolder().getNumberOfChildFiles (juce::File::findFiles);
            run = runDevice ({ "warped-prepare", "Vox" });
            EXPECT_TRUE ((bool) run["editWarpedConsolidate"]["warpedNothingPosted"]);
            EXPECT_EQ (consolidateFolder().getNumberOfChildFiles (juce::File::findFiles), consolidatedFiles); // Live got nothing
            EXPECT_EQ (run["editWarpedConsolidate"]["error"].toString(),
                       "A Consolidate of this clip didn't finish. Check it in Live, then clear it in Troubleshooting.")
                << run.output;
            EXPECT_EQ (run["editWarpedConsolidate"]["warpedPhase"].toString(), "uncertain");
            EXPECT_TRUE (lockFile().existsAsFile());
            run = runDevice ({ "live-undo" });
            EXPECT_EQ (setClipFile(), original);
        }
        run = runDevice ({ "warped-prepare", "Vox" });
        ASSERT_TRUE ((bool) run["editWarpedComplete"]["ok"]) << run.output << prepLog();
        expectLevelMatchedCopy (run["editWarpedComplete"]["warpedCopyPath"].toString());
        // The killed transaction was recognised as put back, once.
        EXPECT_EQ (restoresLogged(), restoresBefore + (p.lockReason != nullptr ? 1 : 0)) << prepLog();
        EXPECT_FALSE (lockFile().exists());
        EXPECT_EQ (setClipFile(), original);
        expectClipIntact();
    }
}

// Live reports a failed EDIT Commit of one warped clip after it removed the clip, so that clip's
// change is unresolved; a warped EDIT of another clip, while EDIT's session is still on the
// first, goes through to Live's Undo and opens its copy instead of stranding Live consolidated.
TEST_F (WarpedEndToEnd, AnotherClipsUnresolvedCommitLeavesAWarpedPreparationItsOwnSteps)
{
    const auto harmony = setFolder.getChildFile ("Samples/harmony.wav");
    vexmora::test::writeWav (harmony, noise (48000 * 2, 43), 48000.0, 24);
    auto set = juce::JSON::parse (setFile.loadFileAsString());
    auto* second = new juce::DynamicObject();
    for (const auto& property : set["clips"][0].getDynamicObject()->getProperties())
        second->setProperty (property.name, property.value);
    second->setProperty ("name", "Harmony");
    second->setProperty ("clipId", "clip-harmony");
    second->setProperty ("track", "Harmony");
    second->setProperty ("trackIndex", 1);
    second->setProperty ("file", "Samples/harmony.wav");
    if (auto* clips = set["clips"].getArray())
        clips->add (juce::var (second));
    setFile.replaceWithText (juce::JSON::toString (set));

    auto run = runDevice ({ "warped-edit", "Vox", "edit-commit" }, "none", "deleted");
    EXPECT_FALSE ((bool) run["editCommitResult"]["ok"]) << run.output;

    run = runDevice ({ "warped-edit", "Harmony" });
    EXPECT_TRUE ((bool) run["editWarpedConsolidate"]["ok"]) << run.output;
    EXPECT_TRUE ((bool) run["editWarpedMarkCopied"]["ok"]) << run.output;
    EXPECT_TRUE ((bool) run["editWarpedAuthorizeUndo"]["ok"]) << run.output;
    const auto complete = run["editWarpedComplete"];
    ASSERT_TRUE ((bool) complete["ok"]) << run.output << prepLog();
    EXPECT_EQ (complete["warpedPhase"].toString(), "idle");
    EXPECT_FALSE (lockFile().exists());
    EXPECT_EQ (juce::JSON::parse (setFile.loadFileAsString())["fakeLive"]["undo"].size(), 0) << setFile.loadFileAsString();
    EXPECT_TRUE ((bool) run["editSelectClip"]["ok"]) << run.output;
}
} // namespace
