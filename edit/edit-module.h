#pragma once

#include "edit/edit-ara-host.h"
#include "edit/edit-bridge-watch.h"
#include "edit/edit-commit-controller.h"
#include "edit/edit-realtime-renderer.h"
#include "edit/edit-shared-region.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace vexmora::edit
{
// The one EDIT session the program can have open: the edited clip, the shared region with the
// EDIT Bridge, the real-time renderer, the Bridge watch with the transport mirror, the ARA
// editor host and the Commit / Revert controller.
// Threads: every operation runs on the message thread, except isSessionOpen, isEngaged,
// sessionSpecCopy, prepareAtLiveRate (any thread; the region lock keeps its read of the
// region apart from the message thread's mapping) and setTransportHandler (any thread). The host lock serialises the EditAraHost between the message
// thread and the renderer thread, which only tries it and never waits.
class EditModule
{
public:
    struct SessionSpec
    {
        juce::String sessionId, requestId;
        juce::File preparedFile, editorBundle;
        juce::String integrationId, editorVersion, pluginName;
        std::int64_t clipStartSamples = 0, clipLengthSamples = 0;
        double sampleRate = 0.0;
        int channels = 0;
        float gain = 1.0f;
        juce::String clipName, trackName;
        int trackIndex = -1;
        double startBeats = 0.0, lengthBeats = 0.0;
        juce::String clipId, projectId, lifecycleId;
        double tempo = 0.0;
        juce::String warpedCopyPath;
        int timeSigNumerator = 0, timeSigDenominator = 0;
        // The prepared clip already converted to Live's rate (prepareAtLiveRate), and that rate.
        juce::File hostRateFile;
        double hostRate = 0.0;
    };

    static constexpr const char* defaultRegionStem = "/vxedit.v1";
    // The longest the renderer waits for the host lock before it leaves the block for its next pass.
    static constexpr int renderLockWaitMicros = 1000;

    // The region's stem and the plug-in backend are for tests; the program uses the defaults.
    explicit EditModule (juce::String regionStem = defaultRegionStem,
                         std::unique_ptr<platform::ara::Backend> backend = platform::ara::createVst3Backend());
    ~EditModule();

    // Where the editor's transport requests go; they come on the plug-in's own threads (the
    // transport strip's on the message thread). Any thread may set or clear it: a request runs
    // the handler under the handler's own lock, so once this returns no request reaches the
    // handler it replaced.
    using TransportHandler = std::function<void (EditAraHost::TransportRequest, double, double)>;
    void setTransportHandler (TransportHandler handler);
    // Message thread: what the session reports, typed for the program and worded for people.
    std::function<void (const EditStatus&)> onStatus;

    bool attachSharedRegion();
    void setSessionFolder (const juce::File& folder);
    // Any thread, before startSession: reads Live's rate from the Bridge and converts the
    // prepared clip to it when the rates differ (hostRateFile), so that startSession on the
    // message thread finds the conversion done. False with the conversion's text on failure.
    bool prepareAtLiveRate (SessionSpec& spec, const juce::File& folder, juce::String& error);
    // A clip longer than this is converted only by prepareAtLiveRate, never on the message thread.
    static constexpr double longestInlineConversionSeconds = 20.0;
    bool startSession (const SessionSpec& spec, juce::String& error);
    void closeSession();
    bool showEditor (juce::String& error);
    bool bringEditorToFront();
    void setEngaged (bool on);
    bool commit (const juce::String& operationId, EditCommitController::RenderRequest& out, juce::String& error);
    bool revert (const juce::String& operationId, EditCommitController::RenderRequest& out, juce::String& error);
    bool handleLiveResult (const juce::String& operationId, const EditCommitController::LiveResult& result, juce::String& error);
    // The hand-over of this operation ended without Live's report: the wait for it ends now
    // (its late result is still judged by handleLiveResult).
    void endLiveWaitUnreported (const juce::String& operationId);
    // Any thread: a result from Live has arrived and waits for handleLiveResult (or no longer
    // does). While one waits, the wait for Live never times out: the result is judged first.
    void noteResultWaiting (bool waiting);
    juce::String lastError() const;
    bool isSessionOpen() const noexcept { return sessionOpen.load(); }
    bool isEngaged() const noexcept { return engaged.load(); }
    bool isEditorOpen();
    void shutdown();

    // A consistent copy of the open session's description (any thread).
    SessionSpec sessionSpecCopy() const;
    std::uint64_t sessionToken() const noexcept { return token.load(); }

    // One Bridge watch poll (the transport mirror's timer calls it every 33 ms).
    void pollBridge();

    EditAraHost& host() { return araHost; }
    EditCommitController& commitController() { return controller; }
    const EditBridgeWatch& bridgeWatch() const { return watch; }
    EditSharedRegion& region() { return sharedRegion; }
    int hostState() const noexcept { return currentHostState.load(); }

private:
    void forwardTransport (EditAraHost::TransportRequest request, double a, double b);
    std::mutex transportLock; // guards transportHandler, held while it runs
    TransportHandler transportHandler;
    struct TransportMirror;

    void releaseSession();
    void goDry();
    void engage();
    void setHostState (int state);
    // Ends the wait for Live's result once it is too long, unless a result waits to be judged.
    void checkLiveWait();
    static constexpr std::int64_t liveWaitMs = 60000;
    void report (const juce::String& text) { report ({ EditStatus::Kind::plain, text }); }
    void report (const EditStatus& status);
    double probeLiveSampleRate(); // under regionLock
    bool mapRegion();

    const juce::String stem;
    EditAraHost araHost;
    EditCommitController controller;
    std::mutex regionLock; // mapping and unmapping against prepareAtLiveRate's read
    EditSharedRegion sharedRegion;
    std::unique_ptr<EditRealtimeRenderer> renderer;
    std::unique_ptr<TransportMirror> mirror;
    EditBridgeWatch watch;

    mutable std::mutex specLock;
    SessionSpec spec; // under specLock for writes off the message thread's own reads
    std::atomic<std::uint64_t> token { 0 };
    platform::RealtimeMutex hostLock;
    std::atomic<float> gain { 1.0f };
    std::atomic<bool> sessionOpen { false }, engaged { false };
    std::atomic<int> currentHostState { 0 };
    std::atomic<int> resultsWaiting { 0 };
    juce::File sessionFolder;
};
} // namespace vexmora::edit
