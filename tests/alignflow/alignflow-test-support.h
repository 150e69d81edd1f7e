#pragma once

#include "alignflow/align-workflow.h"
#include "alignflow/align-workflow-command-handler.h"
#include "alignflow/engine-adapter-services.h"
#include "platform/loopback-socket.h"
#include "support/audio-file-fixtures.h"
#include "support/message-loop.h"
#include "support/record-states.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace alignflow_test
{
constexpr int frames = 24000; // half a second at 48 kHz: one beat at 120 BPM

// A run of the stand-in device is bounded by its commands' own time limits; this one only ends
// a run that hangs.
inline constexpr int deviceRunLimitMs = 10 * 60 * 1000;

// The start-up plug-in search has ended when a ping is answered (refused or not: the answer
// carries the state) without ALIGN "starting"; an unanswered ping (a busy machine) tells nothing.
inline bool searchHasEnded (const juce::String& deviceOutput)
{
    return deviceOutput.contains ("\"cmd\": \"ping\"") && ! deviceOutput.contains ("\"alignModuleState\": \"starting\"");
}

inline std::vector<float> noise (unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    std::vector<float> v (frames);
    for (auto& x : v)
        x = u (random);
    return v;
}

inline void writeDelayed (const juce::File& file, const std::vector<float>& source, int delay, int channels = 1)
{
    juce::AudioBuffer<float> b (channels, frames);
    b.clear();
    for (int c = 0; c < channels; ++c)
        for (int i = delay; i < frames; ++i)
            b.setSample (c, i, source[(size_t) (i - delay)]);
    file.getParentDirectory().createDirectory();
    vexmora::test::writeWav (file, b, 48000.0, 16);
}

inline juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

inline std::vector<float> readMono (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, false);
    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}

// The lag (in samples, within ±range) at which b best matches a: b[i + lag] ~ a[i].
inline int bestLag (const std::vector<float>& a, const std::vector<float>& b, int range)
{
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -range; lag <= range; ++lag)
    {
        double score = 0.0;
        for (int i = range; i + range < (int) a.size() && i + lag < (int) b.size(); ++i)
            score += (double) a[(size_t) i] * b[(size_t) (i + lag)];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// A status message as the tests compare it: its kind, a space, its text.
inline juce::String describe (const vexmora::workflow::RuntimeMessage& message)
{
    static const char* const kinds[] = { "idle", "refresh", "progress", "failure", "blocked" };
    return juce::String (kinds[static_cast<int> (message.kind)]) + " " + message.text;
}

// The window's side as the workflow sees it: what it logged, reported and how it set the
// connection.
struct FakeHost : vexmora::workflow::WorkflowHost
{
    // A call the workflow posted and the test never pumped must find it gone, as the window's
    // own token says once it closes.
    ~FakeHost() override { alive->store (false); }

    void appendActivity (const vexmora::records::ActivityEntry& entry) override
    {
        const std::lock_guard<std::mutex> g (mutex);
        activity.add (entry.text());
    }
    bool isShuttingDown() const override
    {
        return shuttingDown || (shutdownSeenOnMessageThreadOnly && juce::MessageManager::getInstance()->isThisTheMessageThread());
    }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return alive; }
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail) override
    {
        errors.add (code + ": " + message + " | " + detail);
    }
    void setLiveConnected (bool connected) override { connectedCalls.push_back (connected); }
    void quitIfLiveGone() override { ++quitChecks; }

    juce::StringArray takeActivity()
    {
        const std::lock_guard<std::mutex> g (mutex);
        auto taken = activity;
        activity.clear();
        return taken;
    }
    juce::String activityText()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return activity.joinIntoString ("");
    }

    std::mutex mutex;
    juce::StringArray activity;
    std::atomic<bool> shuttingDown { false };
    // A shutdown that began after a worker's own checks: only the message thread sees it, so the
    // job the worker posts there arrives after it.
    std::atomic<bool> shutdownSeenOnMessageThreadOnly { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::StringArray errors;
    std::vector<bool> connectedCalls;
    int quitChecks = 0;
};

// The engine with a chosen integration; records what the workflow asked of it.
struct FakeEngine : vexmora::alignflow::AlignEngineServices
{
    FakeEngine() { setActive ("integration.synchroarts.vocalign-7.vst3", "VocAlign 7"); }

    void setActive (const std::string& id, const juce::String& name)
    {
        vexmora::discovery::DiscoveryRecord r;
        r.integrationId = id;
        r.displayName = name;
        r.description.fileOrIdentifier = "/plugins/" + juce::String (id) + ".vst3";
        active = r;
    }

    std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const override { return active; }
    juce::String pluginFileOrIdentifier() const override { return selectedFile; }
    std::string selectedIntegrationId() const override { return selectedId; }
    bool selectIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error) override
    {
        ++selections;
        if (! selectSucceeds)
        {
            error = selectError;
            return false;
        }
        selectedId = record.integrationId;
        selectedFile = record.description.fileOrIdentifier;
        return true;
    }
    void resetSession() override
    {
        ++resets;
        held.clear();
    }
    void releaseSources() override
    {
        ++releases;
        held.clear();
    }
    juce::String describeReadiness() const override { return "ready"; }
    juce::String lastMessage() const override { return "engine said no"; }
    bool isEditorVisible() const override
    {
        if (onEditorQuery)
            onEditorQuery();
        return editorVisible;
    }
    void hideEditor() override
    {
        editorVisible = false;
        ++hides;
    }
    void destroyEditor() override { editorVisible = false; }
    bool reloadAlignmentEngine (const juce::File& guide, const juce::File& dub, double rate, juce::String&) override
    {
        reloaded.push_back ({ guide, dub, rate });
        // Windows keeps a file that is open from being replaced: the load finds a file gone or
        // not the one the import wrote.
        const auto before = replacedWhileHeld;
        for (const auto& [file, bytes] : held)
            if (! file.existsAsFile() || bytesOf (file) != bytes)
                ++replacedWhileHeld;
        held.clear();
        if (! reloadSucceeds || (holdsFilesOpen && replacedWhileHeld > before))
            return false;
        for (const auto& file : { guide, dub })
            held.push_back ({ file, bytesOf (file) });
        return true;
    }

    static juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    std::optional<vexmora::discovery::DiscoveryRecord> active;
    std::string selectedId;
    juce::String selectedFile;
    bool selectSucceeds = true;
    juce::String selectError;
    bool editorVisible = false;
    bool reloadSucceeds = true;
    // The loaded files stay open, as the engine's readers keep them, until the sources are
    // released; a load after one of them was written anew meanwhile fails.
    bool holdsFilesOpen = false;
    std::vector<std::pair<juce::File, juce::MemoryBlock>> held;
    int replacedWhileHeld = 0;
    int selections = 0, resets = 0, releases = 0, hides = 0;
    struct Reload
    {
        juce::File guide, dub;
        double rate;
    };
    std::vector<Reload> reloaded;
    std::function<void()> onEditorQuery; // runs where the session change looks at the editor
};

// The EDIT workflow's holds: clips on a held track, an open EDIT clip, a warped preparation.
struct FakeEdit : vexmora::workflow::EditWorkflowSide
{
    vexmora::records::CommandResponse handleEditBridgeAction (const vexmora::records::CommandRequest& request) override
    {
        vexmora::records::CommandResponse r;
        r.cmd = request.cmd;
        r.ok = true;
        r.state = "edit-handled";
        return r;
    }
    void handOverNotDelivered (const vexmora::records::CommandRequest&, const vexmora::records::CommandResponse&) override {}
    bool isWarpedPreparationBusy() const override { return warpedBusy; }
    bool isWarpedPreparationUncertain() const override { return warpedUncertain; }
    bool isWarpedLockedClip (int trackIndex, double, double) const override { return warpedUncertain && trackIndex == lockedTrack; }
    bool findEditHold (int trackIndex, double, double, juce::String& sentence) override
    {
        if (trackIndex < 0 || trackIndex != heldTrack)
            return false;
        sentence = "A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.";
        return true;
    }
    std::optional<OpenClip> openEditClip() const override { return open; }
    bool hasUnfinishedEditChanges() const override { return unfinished; }

    bool warpedBusy = false, warpedUncertain = false, unfinished = false;
    int lockedTrack = -1, heldTrack = -1;
    std::optional<OpenClip> open;
};

// A clip member for a command: name, file, position and length; `more` adds members.
inline juce::String clipJson (const juce::String& name, const juce::File& file, double start, double length, int trackIndex,
                              const juce::String& more = {})
{
    return "{\"name\":\"" + name + "\",\"track\":\"" + name + " track\",\"filePath\":" + juce::JSON::toString (file.getFullPathName())
           + ",\"startBeats\":" + juce::String (start) + ",\"lengthBeats\":" + juce::String (length) + ",\"trackIndex\":"
           + juce::String (trackIndex) + ",\"isArrangement\":true,\"lifecycleId\":\"device-A\"" + more + "}";
}

inline juce::AudioBuffer<float> sine (int channels, int frameCount, double rate, double hz = 220.0, float gain = 0.5f)
{
    juce::AudioBuffer<float> b (channels, frameCount);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frameCount; ++i)
            b.setSample (c, i, gain * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate + c));
    return b;
}

inline void writeSine (const juce::File& file, int channels, int frameCount, double rate, int bits = 16)
{
    file.getParentDirectory().createDirectory();
    vexmora::test::writeWav (file, sine (channels, frameCount, rate), rate, bits);
}

// The plug-in's editor as a flag, and the integration the engine fake holds as the active one.
// madeFlag (optional): the editor exists, shown or hidden, from showing until it is destroyed.
struct FakeEditorWindow : vexmora::alignflow::EngineAdapterServices::Window
{
    FakeEditorWindow (const vexmora::alignflow::AlignEngineServices& integrationSource, bool& shownFlag, bool* madeFlag = nullptr)
        : source (integrationSource), shown (shownFlag), made (madeFlag)
    {
    }

    std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const override { return source.activeAlignIntegration(); }
    bool isEditorVisible() const override { return shown; }
    void hideEditor() override { shown = false; }
    void destroyEditor() override
    {
        shown = false;
        if (made != nullptr)
            *made = false;
    }
    bool showEditor (bool& keptWindow) override
    {
        keptWindow = shown;
        if (made != nullptr)
            *made = true;
        return shown = true;
    }
    void* editorWindowHandle() override { return nullptr; }

    const vexmora::alignflow::AlignEngineServices& source;
    bool& shown;
    bool* made;
};

// The workflow with its own storage, bridge (not listening) and lease, a fake engine and EDIT
// side, and the window it feeds: the fixture keeps its notes and logs (fixtures deriving from it
// override what else they watch).
struct WorkflowFixture : ::testing::Test, vexmora::alignflow::AlignWindow
{
    WorkflowFixture() : lease (leaseOptions (clockNs)), workflow (host, state, storage, bridge, lease, *this, fastOptions())
    {
        workflow.setEngine (&engine);
        workflow.setEditSide (&edit);
        router = std::make_unique<Router> (workflow);
        bridge.setHandler (*router);
    }

    static vexmora::alignflow::AlignWorkflow::Options fastOptions()
    {
        vexmora::alignflow::AlignWorkflow::Options o;
        o.importRetryPauseMs = 0;
        return o;
    }

    static vexmora::bridge::DeviceLease::Options leaseOptions (std::atomic<juce::int64>& clock)
    {
        vexmora::bridge::DeviceLease::Options o;
        o.listenPort = 0;
        o.waitMs = 20;
        o.clock = [&clock] { return clock.load(); };
        o.executor = [] (std::function<void()>) {}; // the stage timer is driven by hand
        return o;
    }

    using Router = vexmora::alignflow::AlignWorkflowCommandHandler;

    void noteRuntimeMessage (const vexmora::workflow::RuntimeMessage& message) override { notes.add (describe (message)); }
    void captureLog (const juce::String& line) override
    {
        const std::lock_guard<std::mutex> g (logMutex);
        captureLines.add (line);
    }
    void clipImportLog (const juce::String& line) override
    {
        const std::lock_guard<std::mutex> g (logMutex);
        importLines.add (line);
    }

    // One command through the bridge, answered on a worker while this (the message) thread
    // runs the session change.
    juce::var send (const juce::String& cmd, const juce::String& members = {}, const juce::String& id = {})
    {
        const auto text = "{\"v\":1,\"id\":\"" + (id.isNotEmpty() ? id : "r-" + cmd + juce::String (++counter)) + "\",\"cmd\":\"" + cmd
                          + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"runtimeLifecycleId\":\""
                          + bridge.getRuntimeSnapshot().lifecycleId + "\",\"lifecycleId\":\"device-A\",\"sessionId\":\"s1\",\"sampleRate\":48000"
                          + members + "}";
        juce::String reply;
        std::atomic<bool> done { false };
        std::thread worker ([&] { reply = bridge.handleMessage (text).reply; done = true; });
        EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return done.load(); }, 30000));
        worker.join();
        return juce::JSON::parse (reply);
    }

    juce::var setGuide (const juce::File& file, double start = 0.0, double length = 4.0, const juce::String& more = {})
    {
        return send ("setGuide", ",\"clip\":" + clipJson ("Guide", file, start, length, 0, more));
    }
    juce::var setDub (const juce::File& file, double start = 0.0, double length = 4.0, const juce::String& more = {})
    {
        return send ("setDub", ",\"clip\":" + clipJson ("Dub", file, start, length, 1, more));
    }

    vexmora::records::LiveSession session() const { return bridge.getSession(); }

    // A one-second stereo Guide and Dub at Live's rate, set as the device would set them.
    void setSineClips()
    {
        const auto g = temp / "clips/g.wav";
        const auto d = temp / "clips/d.wav";
        writeSine (g, 2, 48000, 48000.0);
        writeSine (d, 2, 48000, 48000.0);
        ASSERT_TRUE ((bool) setGuide (g)["ok"]);
        ASSERT_TRUE ((bool) setDub (d)["ok"]);
    }

    // The bridge and the lease on free loopback ports, the bridge's pushes to deviceSink; for
    // tests that talk to them over real sockets.
    void startOnLoopback()
    {
        juce::String error;
        ASSERT_TRUE (deviceSink.bind (0, error)) << error;
        vexmora::bridge::Transport::Options transport;
        transport.commandPort = 0;
        transport.devicePort = deviceSink.boundPort();
        bridge.setTransportOptions (transport);
        ASSERT_TRUE (lease.start());
        ASSERT_TRUE (bridge.start());
        // The workers bind as they start.
        ASSERT_TRUE (vexmora::test::pumpUntil ([this] { return bridge.boundTcpPort() > 0 && lease.boundPort() > 0; }));
    }
    void stopLoopback()
    {
        bridge.stop();
        lease.stop();
    }
    vexmora::platform::loopback::UdpSocket deviceSink;

    vexmora::test::ScopedHome home;
    vexmora::test::TempFolder temp;
    std::atomic<juce::int64> clockNs { 1'000'000'000 };
    FakeHost host;
    FakeEngine engine;
    FakeEdit edit;
    vexmora::workflow::WorkflowState state;
    vexmora::storage::StorageLayout storage { temp / "storage" };
    vexmora::bridge::LiveBridgeServer bridge;
    vexmora::bridge::DeviceLease lease;
    vexmora::alignflow::AlignWindow quietWindow; // shows nothing: for a second workflow over the same parts
    vexmora::alignflow::AlignWorkflow workflow;
    std::unique_ptr<Router> router;
    std::mutex logMutex;
    juce::StringArray notes, captureLines, importLines;
    int counter = 0;
};
} // namespace alignflow_test
