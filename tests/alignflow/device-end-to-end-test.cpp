#include "alignflow-test-support.h"

#include "platform/loopback-socket.h"
#include "standins/device/device-client.h"
#include "standins/device/set-description.h"
#include "storage/audio-file-info.h"

using namespace alignflow_test;

namespace
{
// The bridge and the lease listen on free ports; the stand-in device talks to them over
// loopback from a thread of its own while this (the message) thread runs the workflow.
struct DeviceEndToEnd : WorkflowFixture
{
    void SetUp() override { ASSERT_NO_FATAL_FAILURE (startOnLoopback()); }
    void TearDown() override { stopLoopback(); }

    // Runs the device's steps to their end, pumping the message loop meanwhile.
    void drive (const std::function<void()>& steps)
    {
        std::atomic<bool> done { false };
        std::thread device ([&] { steps(); done = true; });
        EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return done.load(); }, 60000));
        device.join();
    }
};
} // namespace

TEST_F (DeviceEndToEnd, SessionEditsFromASetLandAsWorkingFilesOnOneTimeline)
{
    // The Set: a stereo Guide at 44.1 kHz and three Dubs (mono 48 kHz 24-bit, stereo 96 kHz,
    // stereo 44.1 kHz), at different beats of a 120 BPM Arrangement.
    writeSine (temp / "set/lead.wav", 2, 44100 * 4, 44100.0);
    writeSine (temp / "set/double.wav", 1, 48000 * 3, 48000.0, 24);
    writeSine (temp / "set/harmony.wav", 2, 96000 * 2, 96000.0, 24);
    writeSine (temp / "set/air.wav", 2, 44100 * 4, 44100.0);
    vexmora::test::writeText (temp / "set/set.json", R"({"sessionId":"e2e","sampleRate":48000,"bitDepth":24,"tempo":120,"clips":[
        {"name":"Lead","file":"lead.wav","startBeats":8,"lengthBeats":8},
        {"name":"Double","file":"double.wav","startBeats":9,"lengthBeats":6},
        {"name":"Harmony","file":"harmony.wav","startBeats":10,"lengthBeats":4},
        {"name":"Air","file":"air.wav","startBeats":6,"lengthBeats":8}]})");

    device::Options options;
    options.commandPort = bridge.boundTcpPort();
    options.replyPort = 0;
    options.leasePort = lease.boundPort();
    options.leaseReplyPort = 0;
    options.lifecycleId = "device-A";
    options.timeoutMs = 30000;
    juce::StringArray printed;
    std::mutex printedMutex;
    device::Client client (options, [&] (const juce::String& kind, const juce::String& json) {
        const std::lock_guard<std::mutex> g (printedMutex);
        printed.add (kind + ": " + json);
    });
    juce::String error;
    ASSERT_TRUE (client.open (error)) << error;
    device::SetDescription set;
    ASSERT_TRUE (set.load (temp / "set/set.json", error)) << error;

    std::vector<juce::var> replies;
    juce::StringArray failures;
    drive ([&] {
        juce::String reply, why;
        if (! client.sendLease ("claim", reply, why) || ! client.ping (false, reply, why))
            failures.add ("claim/ping: " + why);
        const std::pair<const char*, const char*> edits[] = { { "setGuide", "Lead" }, { "setDub", "Double" }, { "addDubs", "Harmony,Air" } };
        for (const auto& [cmd, names] : edits)
        {
            juce::String members;
            if (! set.editMembers (cmd, names, options.lifecycleId, members, why) || ! client.sendTcp (client.commandText (cmd, members), reply, why))
                failures.add (juce::String (cmd) + ": " + why);
            replies.push_back (juce::JSON::parse (reply));
        }
        if (! client.sendTcp (client.commandText ("getSession", "{\"sessionId\":\"e2e\"}"), reply, why))
            failures.add ("getSession: " + why);
        replies.push_back (juce::JSON::parse (reply));
    });
    ASSERT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
    ASSERT_EQ (replies.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE ((bool) replies[i]["ok"]) << i << ": " << replies[i]["error"].toString();

    // The device's copy of the session: the Guide and three Dubs, confirmed with their peaks.
    const auto& got = replies[3]["session"];
    EXPECT_TRUE ((bool) got["hasGuide"]);
    EXPECT_EQ (got["dub"]["name"].toString(), "Double");
    ASSERT_EQ (got["extraDubs"].size(), 2);
    EXPECT_EQ (got["extraDubs"][1]["name"].toString(), "Air");
    EXPECT_TRUE ((bool) got["extraDubs"][1]["confirmed"]);
    EXPECT_EQ (got["extraDubs"][1]["waveformPeaks"].size(), 64);

    // On disk: every working file at Live's rate, each as long as the shared window. Air starts
    // first (beat 6) and the Guide ends last (beat 16); at 0.5 s per beat that is 5 s.
    const auto s = session();
    const juce::File files[] = { workflow.filesOf (s).guide(), workflow.filesOf (s).dub (1).working, workflow.filesOf (s).dub (2).working,
                                 workflow.filesOf (s).dub (3).working };
    const int channels[] = { 2, 1, 2, 2 };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (files[i].getFullPathName());
        ASSERT_TRUE (files[i].existsAsFile());
        const auto info = vexmora::storage::readAudioFileInfo (files[i]);
        EXPECT_EQ (info.sampleRate, 48000.0);
        EXPECT_EQ (info.channels, channels[i]);
        EXPECT_EQ (info.frames, 240000);
    }
    EXPECT_EQ (workflow.clipAudioImport().sharedWindowPlacement().dubLeadSamples, 72000);
    ASSERT_EQ (workflow.clipAudioImport().sharedWindowPlacement().extraDubs.size(), 2u);
    EXPECT_EQ (workflow.clipAudioImport().sharedWindowPlacement().extraDubs[0].leadSamples, 96000);
    EXPECT_EQ (workflow.clipAudioImport().sharedWindowPlacement().extraDubs[1].leadSamples, 0);
    EXPECT_EQ (files[0].getParentDirectory(), storage.sessionFolder ("e2e", "device-A"));
    EXPECT_TRUE (printed.size() >= 5);
}
