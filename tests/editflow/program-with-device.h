#pragma once

// The built program as a child process (its own ports, lock, folders and HOME) with the
// stand-in device holding its lease, for the EDIT tests that run the real program.

#include "editflow-test-support.h"
#include "storage/audio-file-info.h"
#include "storage/storage-layout.h"
#include "support/built-program.h"
#include "support/lease-holder.h"
#include "support/program-instance.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <map>

namespace editflow_test
{
inline juce::AudioBuffer<float> readAll (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (vexmora::storage::sharedAudioFormatManager().createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// Samples that differ from source × gain by more than 24-bit rounding; -1 for another shape.
inline int mismatches (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& source, float gain)
{
    if (got.getNumSamples() != source.getNumSamples() || got.getNumChannels() != source.getNumChannels())
        return -1;
    int bad = 0;
    for (int k = 0; k < got.getNumChannels(); ++k)
        for (int i = 0; i < got.getNumSamples(); ++i)
            bad += std::abs (got.getSample (k, i) - source.getSample (k, i) * gain) > 1.0e-4f ? 1 : 0;
    return bad;
}

// What one run of the stand-in device printed, and the last reply of each command.
struct DeviceRun
{
    std::map<juce::String, juce::var> replies;
    juce::String output;
    const juce::var& operator[] (const juce::String& cmd) { return replies[cmd]; }
};

class ProgramWithDevice
{
public:
    explicit ProgramWithDevice (juce::String device) : deviceId (std::move (device)) {}
    virtual ~ProgramWithDevice()
    {
        leaseHolder.stop();
        // Asked to end, the program removes what it made (its EDIT region among them); killed, it
        // cannot. With an EDIT session open the first request asks, and a second one quits.
        for (int request = 0; program != nullptr && request < 3; ++request)
        {
            program->terminate();
            if (program->waitForExit (3000) != -2)
                break;
        }
        program.reset();
    }

    juce::File storageRoot() const { return home.musicFolder().getChildFile ("Vexmora"); }
    static juce::File device() { return vexmora::test::builtBinary ("vexmora-device"); }

    // The stand-in ARA editor, as the ARA editor search found it.
    static void writeStandinEditorList()
    {
        const auto settings = vexmora::storage::applicationSettingsFolder();
        settings.createDirectory();
        const auto editor = vexmora::test::buildFolder().getChildFile ("vst3/StandinAraEditor.vst3");
        ASSERT_TRUE (editor.isDirectory());
        settings.getChildFile ("ara-editors.json")
            .replaceWithText ("{\"editors\":[{\"id\":\"ara.standin-editor\",\"name\":\"Stand-in ARA Editor\",\"vendor\":\"Vexmora Stand-ins\","
                              "\"version\":\"1.0.0\",\"path\":"
                              + juce::JSON::toString (editor.getFullPathName())
                              + ",\"araClass\":\"Stand-in ARA Editor\"}]}");
    }

    // Starts the program with the environment given and waits until it listens and has seen the
    // device (which holds the lease the whole time, as Live's device does) take the lease.
    void startProgram (const juce::StringArray& environment)
    {
        leaseHolder.stop();
        program.reset(); // a program still running holds the instance lock and the ports
        // Waits for the program's own message thread are not what these tests check: a busy
        // machine gets a minute (below the device's two-minute wait for each reply). Nor is the
        // lease's reconnect grace, unless a test asks for the shipped one: a device whose renewals
        // a busy machine delays keeps its lease.
        auto withLimits = environment;
        withLimits.add ("VEXMORA_TEST_HOP_LIMIT_MS=60000");
        if (generousLeaseGrace)
            withLimits.add ("VEXMORA_TEST_LEASE_GRACE_MS=" + juce::String (vexmora::test::generousWaitMs));
        // Between a kill and the restart another program of the machine may have taken one of the
        // ports: the program says so and ends; the restart then moves to free ports once.
        for (int attempt = 0;; ++attempt)
        {
            const auto listening = "Live bridge listening on 127.0.0.1:" + juce::String (portBase);
            const int before = occurrences (listening);
            const auto runFolder = scratch.path().getChildFile ("run-" + juce::String (++runs));
            runFolder.createDirectory();
            program = std::make_unique<vexmora::test::ProgramInstance> (runFolder, portBase, withLimits);
            ASSERT_TRUE (program->started());
            if (waitFor (listening, before + 1))
                break;
            const auto error = program->standardError();
            ASSERT_TRUE (attempt == 0 && error.contains ("another program is using port"))
                << "the program did not start listening\n"
                << error << program->log();
            program.reset();
            portBase = vexmora::test::findFreePortBase();
        }
        holdLease();
    }

    // Another instance of the device takes the lease over (Live loaded the device again): the
    // holder stops renewing, the new one claims; from then on runDevice is the new one.
    void takeLeaseOver (const juce::String& newDevice)
    {
        leaseHolder.stop();
        deviceId = newDevice;
        holdLease();
    }

    // Runs the stand-in device as this device with the options and actions given.
    DeviceRun runDevice (const juce::StringArray& optionsAndActions)
    {
        juce::StringArray args { device().getFullPathName(), "--command-port", juce::String (portBase), "--lease-port",
                                 juce::String (portBase + 3), "--reply-port", "0", "--lease-reply-port", "0", "--lifecycle-id", deviceId };
        args.addArray (optionsAndActions);
        DeviceRun run;
        const auto ended = vexmora::test::runToEndWithOutput (args, deviceRunLimitMs);
        if (ended.exitCode == -1)
            return run;
        run.output = ended.output;
        for (const auto& line : juce::StringArray::fromLines (run.output))
            if (line.startsWith ("tcp: "))
            {
                const auto reply = juce::JSON::parse (line.fromFirstOccurrenceOf ("tcp: ", false, false));
                run.replies[reply["cmd"].toString()] = reply;
            }
        return run;
    }

    // The device holds the lease the whole time, as Live's device does; waits until its claim
    // is accepted and the program has taken it as the owner.
    void holdLease()
    {
        const juce::String owned = "device lease: owned by a Live device";
        const int ownedBefore = occurrences (owned);
        ASSERT_TRUE (leaseHolder.hold ({ device().getFullPathName(), "--command-port", juce::String (portBase), "--lease-port",
                                         juce::String (portBase + 3), "--reply-port", "0", "--lease-reply-port", "0", "--lifecycle-id",
                                         deviceId, "--timeout-ms", juce::String (vexmora::test::generousWaitMs) }))
            << program->log();
        ASSERT_TRUE (waitFor (owned, ownedBefore + 1)) << program->log();
    }

    // The log is the storage folder's, shared by every run: callers wait for one more line.
    int occurrences (const juce::String& fragment) const
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (storageRoot().getChildFile ("diagnostics/vexmora.log").loadFileAsString()))
            n += line.contains (fragment) ? 1 : 0;
        return n;
    }

    // Waits until the log has the line that many times, or the program has ended.
    bool waitFor (const juce::String& fragment, int atLeast) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) vexmora::test::generousWaitMs;
        while (occurrences (fragment) < atLeast && juce::Time::getMillisecondCounter() < end && program != nullptr
               && program->waitForExit (0) == -2)
            juce::Thread::sleep (20);
        return occurrences (fragment) >= atLeast;
    }

    vexmora::test::ScopedHome home;
    vexmora::test::TempFolder scratch;
    int portBase = vexmora::test::findFreePortBase();
    juce::String deviceId;
    std::unique_ptr<vexmora::test::ProgramInstance> program;
    vexmora::test::LeaseHolder leaseHolder;
    int runs = 0;
    // False for a test about the lease changing hands, which needs the shipped grace.
    bool generousLeaseGrace = true;
    // A run of a stand-in is bounded by its own time limits; this one only ends a run that hangs.
    static constexpr int deviceRunLimitMs = 10 * 60 * 1000;
};
} // namespace editflow_test
