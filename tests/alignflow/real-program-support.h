#pragma once

// The built Vexmora as a child process with the stand-in alignment plug-in in its plug-in
// folder, played by the stand-in device over real sockets: what a person sees with the
// two-terminal walk-through. Each fixture has its own HOME, ports, lock and Set.

#include "discovery/discovery-fixtures.h"
#include "alignflow-test-support.h"

#include "core/json-file.h"
#include "discovery/integration-settings.h"
#include "storage/storage-layout.h"
#include "support/built-program.h"
#include "support/lease-holder.h"
#include "support/program-instance.h"

namespace alignflow_test
{
using vexmora::test::giveProgramTheStandinVocAlign;

struct RealProgramFixture
{
    vexmora::test::ScopedHome home;
    vexmora::test::TempFolder scratch, temp;
    std::unique_ptr<vexmora::test::ProgramInstance> program;
    std::vector<float> guideAudio;
    juce::Array<juce::MemoryBlock> originals; // each Dub's file as the Set had it first
    int portBase = vexmora::test::findFreePortBase();
    int runs = 0;
    juce::String holder;     // the lifecycle id of the device holding the lease (empty: none)
    juce::String nameSuffix; // added to the Set's folder and to every clip's name and file name
    vexmora::test::LeaseHolder leaseHolder;
    // False for a test whose lease passes to another device, which must wait out the grace.
    bool generousLeaseGrace = true;

    RealProgramFixture() { giveProgramTheStandinVocAlign (home); }

    ~RealProgramFixture() { leaseHolder.stop(); }

    juce::File setFolder() const { return temp.path().getChildFile ("set" + nameSuffix); }
    juce::String clipName (const juce::String& base) const { return base + nameSuffix; }
    juce::File setFile() const { return setFolder().getChildFile ("set.json"); }
    juce::File storageRoot() const { return home.musicFolder().getChildFile ("Vexmora"); }

    static int linesWith (const juce::String& text, const juce::String& fragment)
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (text))
            n += line.contains (fragment) ? 1 : 0;
        return n;
    }

    // Starts the program (the log is shared by every run of one fixture: this run's line is
    // waited for) and waits until its start-up plug-in search is over, as session edits do.
    // With a lease owner, a device of that lifecycle holds the lease for the whole run, as
    // Live's device does; without one, each device run claims and releases it.
    ::testing::AssertionResult startProgram (juce::StringArray extraEnvironment = {}, const juce::String& leaseOwner = {})
    {
        leaseHolder.stop();
        if (portBase == 0)
            return ::testing::AssertionFailure() << "no free ports";
        const juce::String owned ("device lease: owned by a Live device");
        const int ownedBefore = linesWith (logText(), owned);
        program.reset(); // a program still running holds the instance lock and the ports
        // The program's waits for its own message thread (opening the editor, the Commit's job)
        // are not what these tests check: a busy machine gets a minute. Nor is the lease's
        // reconnect grace, unless a test hands the lease to another device: a holder whose
        // renewals a busy machine delays keeps its lease.
        extraEnvironment.add ("VEXMORA_TEST_HOP_LIMIT_MS=60000");
        if (generousLeaseGrace)
            extraEnvironment.add ("VEXMORA_TEST_LEASE_GRACE_MS=" + juce::String (vexmora::test::generousWaitMs));
        // Between a kill and the restart another test of the machine may have taken one of
        // the ports: the program says so and ends; the restart then moves to free ports once.
        for (int attempt = 0;; ++attempt)
        {
            const auto listening = "Live bridge listening on 127.0.0.1:" + juce::String (portBase);
            const int before = linesWith (logText(), listening);
            const auto runFolder = scratch.path().getChildFile ("run-" + juce::String (++runs));
            program = std::make_unique<vexmora::test::ProgramInstance> (runFolder, portBase, extraEnvironment);
            if (waitUntil ([&] { return linesWith (logText(), listening) > before || program->waitForExit (0) != -2; }, vexmora::test::generousWaitMs)
                && linesWith (logText(), listening) > before)
                break;
            const auto error = program->standardError();
            if (attempt > 0 || ! error.contains ("another program is using port"))
                return ::testing::AssertionFailure() << "the program did not start listening\n"
                                                     << error;
            program.reset();
            portBase = vexmora::test::findFreePortBase();
        }
        holder = leaseOwner;
        if (holder.isNotEmpty())
        {
            if (auto held = holdLease (ownedBefore); ! held)
                return held;
        }
        // Only an answered ping tells that the search has ended: under load a ping can go unanswered.
        if (! waitUntil ([&] { return searchHasEnded (device ({}, 5000)); }, vexmora::test::generousWaitMs))
            return ::testing::AssertionFailure() << "ALIGN stayed \"starting\"\n"
                                                 << logText();
        return ::testing::AssertionSuccess();
    }

    void stopLeaseHolder() { leaseHolder.stop(); }

    // Another instance of Live's device holds the lease from now on (Live loaded it again).
    ::testing::AssertionResult takeLeaseOver (const juce::String& newDevice)
    {
        const int before = linesWith (logText(), "device lease: owned by a Live device");
        leaseHolder.stop();
        holder = newDevice;
        return holdLease (before);
    }

    // The holder claims the lease and renews it until it is stopped; the program has taken it
    // once the holder has its claim's acceptance and the log has more owner lines than before.
    ::testing::AssertionResult holdLease (int ownedLinesBefore)
    {
        if (auto held = leaseHolder.hold (deviceArgs (portBase, holder, vexmora::test::generousWaitMs)); ! held)
            return held << logText();
        if (! waitUntil ([&] { return linesWith (logText(), "device lease: owned by a Live device") > ownedLinesBefore; }, vexmora::test::generousWaitMs))
            return ::testing::AssertionFailure() << "the device did not take the lease\n"
                                                 << logText();
        return ::testing::AssertionSuccess();
    }

    juce::String logText() const { return storageRoot().getChildFile ("diagnostics/vexmora.log").loadFileAsString(); }

    static bool waitUntil (const std::function<bool()>& done, int limitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (50);
        }
        return true;
    }

    static juce::StringArray deviceArgs (int ports, const juce::String& lifecycleId, int timeoutMs)
    {
        return { vexmora::test::builtBinary ("vexmora-device").getFullPathName(),
                 "--command-port", juce::String (ports), "--lease-port", juce::String (ports + 3), "--lease-reply-port", "0",
                 "--reply-port", "0", "--lifecycle-id", lifecycleId, "--timeout-ms", juce::String (timeoutMs) };
    }

    // One run of the stand-in device as the lease's device (a ping that learns the program
    // run, then the actions); without a lease holder it claims the lease first and releases it
    // at the end. Its output.
    juce::String device (const juce::StringArray& actions, int timeoutMs = 30000) const
    {
        auto args = deviceArgs (portBase, holder.isNotEmpty() ? holder : juce::String ("device-A"), timeoutMs);
        if (holder.isEmpty())
            args.add ("claim");
        args.add ("ping");
        args.addArray (actions);
        if (holder.isEmpty())
            args.add ("release");
        return vexmora::test::runToEndWithOutput (args, deviceRunLimitMs).output;
    }

    // A Guide of noise and Dubs that run late against it by different amounts, all at 48 kHz;
    // the second Dub is stereo.
    void writeSet (int dubs)
    {
        guideAudio = noise (11);
        writeDelayed (setFolder().getChildFile (clipName ("guide") + ".wav"), guideAudio, 0);
        juce::String clips = R"({"name":")" + clipName ("Guide") + R"(","file":")" + clipName ("guide") + R"(.wav","startBeats":0,"lengthBeats":1})";
        const int delays[] = { 480, 1000, 300 };
        for (int n = 1; n <= dubs; ++n)
        {
            const auto name = clipName ("Dub" + juce::String (n));
            writeDelayed (setFolder().getChildFile (name + ".wav"), guideAudio, delays[n - 1], n == 2 ? 2 : 1);
            clips << R"(,{"name":")" << name << R"(","file":")" << name << R"(.wav","startBeats":0,"lengthBeats":1})";
            originals.add (bytesOf (setFolder().getChildFile (name + ".wav")));
        }
        vexmora::test::writeText (setFile(), R"({"sessionId":"s1","sampleRate":48000,"bitDepth":16,"tempo":120,"projectPath":")"
                                                 + juce::JSON::escapeString (setFolder().getChildFile ("Song.als").getFullPathName()) + R"(","clips":[)" + clips + "]}");
    }

    // The file the Set's clip names now (read as the device reads it: its names may be saved
    // as escaped surrogate pairs).
    juce::File clipFile (const juce::String& name) const
    {
        const auto parsed = vexmora::core::json::readJsonFile (setFile(), 1 << 20).value;
        if (auto* list = parsed["clips"].getArray())
            for (const auto& c : *list)
                if (c["name"].toString() == name)
                    return setFolder().getChildFile (c["file"].toString());
        return {};
    }
};

// Runs of the stand-in device on the fixture's Set, read back as the program's replies.
struct AlignDeviceRuns : RealProgramFixture
{
    juce::String lastOutput; // the device's last run, for failure messages

    // The device's TCP replies, in order.
    juce::Array<juce::var> run (juce::StringArray actions)
    {
        juce::StringArray withSet { "set", setFile().getFullPathName() };
        withSet.addArray (actions);
        lastOutput = device (withSet, 120000);
        juce::Array<juce::var> replies;
        for (const auto& line : juce::StringArray::fromLines (lastOutput))
            if (line.startsWith ("tcp: "))
                replies.add (juce::JSON::parse (line.fromFirstOccurrenceOf ("tcp: ", false, false)));
        return replies;
    }

    static juce::var last (const juce::Array<juce::var>& replies, const juce::String& cmd)
    {
        for (int i = replies.size(); --i >= 0;)
            if (replies[i]["cmd"].toString() == cmd)
                return replies[i];
        return {};
    }

    juce::StringArray selectAndAlign (int dubs) const
    {
        juce::StringArray actions { "edit", "setGuide", clipName ("Guide") };
        if (dubs == 1)
            actions.addArray ({ "edit", "setDub", clipName ("Dub1") });
        else
            actions.addArray ({ "edit", "setDubs", clipName ("Dub1") + "," + clipName ("Dub2") + "," + clipName ("Dub3") });
        actions.add ("align");
        return actions;
    }

    // The Commit's result says verified, each Dub clip plays an aligned file that lines up with
    // the Guide, and the user's originals are untouched.
    void expectCommittedAndVerified (const juce::Array<juce::var>& replies, int dubs)
    {
        const auto result = last (replies, "commitResult");
        EXPECT_TRUE ((bool) result["ok"]) << lastOutput << logText();
        EXPECT_EQ (result["message"].toString(), dubs == 1 ? juce::String ("Committed and verified in Live.")
                                                           : juce::String ("Committed 3 Dubs and verified them in Live."));
        for (int n = 1; n <= dubs; ++n)
        {
            const auto playing = clipFile (clipName ("Dub" + juce::String (n)));
            EXPECT_TRUE (playing.getFileName().startsWith ("aligned-")) << playing.getFullPathName();
            EXPECT_LE (std::abs (bestLag (guideAudio, readMono (playing), 1200)), 1);
            EXPECT_EQ (bytesOf (setFolder().getChildFile (clipName ("Dub" + juce::String (n)) + ".wav")), originals[n - 1]);
        }
    }
};

inline int countOf (const juce::String& text, const juce::String& fragment)
{
    int n = 0;
    for (int at = text.indexOf (fragment); at >= 0; at = text.indexOf (at + 1, fragment))
        ++n;
    return n;
}
} // namespace alignflow_test
