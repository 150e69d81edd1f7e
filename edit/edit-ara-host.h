#pragma once

#include "arahost/host-controllers.h"
#include "core/json-file.h"
#include "platform/ara/ara-backend.h"
#include "platform/realtime-mutex.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

namespace vexmora::edit
{
// Hosts the ARA editor plug-in of an EDIT session: loads its bundle and ARA factory, opens one
// document holding exactly the prepared clip, renders playback blocks and whole clips, shows
// the editor in a window of its own and mirrors Live's transport into the editor.
// Threads: every call is made under EditModule's host lock; the message thread makes all but
// renderPlaybackBlock (the renderer thread) and the offline render's blocks. The plug-in calls
// the host controllers from its own threads.
class EditAraHost
{
public:
    using TransportRequest = arahost::TransportRequest;

    struct ClipPlacement
    {
        juce::File file;
        std::int64_t clipStart = 0;
        std::int64_t clipLength = 0;
        double sampleRate = 0.0;
        int channels = 0;
        double tempo = 0.0;
        int timeSigNumerator = 0, timeSigDenominator = 0;
    };

    struct SessionInfo
    {
        juce::File file;
        std::int64_t clipStart = 0, clipLength = 0;
        double sampleRate = 0.0;
        int channels = 0;
        double tempo = 0.0;
        int timeSigNumerator = 0, timeSigDenominator = 0;
    };

    explicit EditAraHost (std::unique_ptr<platform::ara::Backend> backend = platform::ara::createVst3Backend());
    ~EditAraHost();

    bool loadPlugin (const juce::File& bundle, double sampleRate, const juce::String& pluginName);
    bool openSession (const ClipPlacement& placement);
    bool waitForAnalysis (int timeoutMs);
    bool notifyEditorViewSelection();
    bool renderPlaybackBlock (float* const* channels, int numChannels, std::int64_t position, int numSamples);
    // Renders the session's clip into a WAV file, each block written as it comes, so the render
    // holds one block however long the clip. With a block lock, each block takes it on its own,
    // so a real-time render that shares it never waits for the whole clip.
    bool renderOffline (const juce::File& output, int defaultBits, platform::RealtimeMutex* blockLock = nullptr);
    void closeSession();
    void unloadPlugin();

    // The editor window (message thread).
    bool openEditor();
    bool bringEditorToFront();
    void closeEditor();
    bool isEditorOpen() const;
    // Where the editor windows' places are kept; a file there that cannot be used is named in log.
    void setEditorStateFile (const juce::File& file, core::json::StateFileLog log = {});
    void setEditorWindowCallback (std::function<void (bool)> callback);
    // The lock the window's own close button takes (EditModule's host lock).
    void setHostLock (platform::RealtimeMutex* lock);

    // How long after opening the window keeps re-applying its saved bounds when the editor
    // resizes, and after which its bounds are worth saving on close; how long after an editor
    // resize the editor view is told the selection again. Read whenever the window needs them.
    struct EditorWindowTimings
    {
        int settleMs = 3000;
        int selectionDelayMs = 300;
    };
    void setEditorWindowTimings (EditorWindowTimings timings);

    // Where the editor's transport requests go: the full one from the editor's playback controller
    // (on the plug-in's own threads, while a session is open), the short one from the transport
    // strip. Set once, before any session opens, and never again: a request reads it without a
    // lock. False (nothing changes) while a session is open. Message thread.
    bool setTransportCallback (std::function<void (TransportRequest, double, double)> callback);
    bool setShortTransportCallback (std::function<void (TransportRequest, double)> callback);

    // What the editor's playback controller does with a request (the plug-in's thread): the play
    // head keeps it until Live confirms, then the transport callback carries it to Live.
    void handleEditorTransportRequest (TransportRequest request, double a, double b);

    // The transport mirror (message thread, under the host lock).
    void pumpModelUpdates();
    void setFollowLiveTransport (bool follow);
    void updateTransportMirror (std::int64_t playhead, bool playing, bool looping, std::int64_t loopStart,
                                std::int64_t loopEnd, double tempo, int numerator, int denominator);
    bool refreshStoppedTransport();
    bool isLivePlaying() const;
    bool isLoopOn() const;

    SessionInfo sessionInfo() const;
    juce::String lastError() const;
    bool hasSession() const;
    juce::String pluginName() const;
    // The play head's position (project samples) and flags, for the transport strip and tests.
    std::int64_t playHeadPosition() const;
    bool playHeadLooping() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace vexmora::edit
