#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace vexmora::edit
{
// Carries one EDIT Commit or Revert from the session's material to a replacement in Live that
// was verified against what was expected: the file is made and validated before Live is
// touched, Live's result is checked, and a wait for Live ends after a time limit.
// Threads: message thread only (EditModule calls it under no lock of its own).
class EditCommitController
{
public:
    struct RenderRequest
    {
        juce::File outputFile;
        std::int64_t clipStart = 0;
        std::int64_t clipLength = 0;
        double sampleRate = 0.0;
        int channels = 0;
    };

    struct LiveResult
    {
        bool ok = false;
        juce::String clipPath;
        std::int64_t startSamples = 0;
        std::int64_t lengthSamples = 0;
        bool warpDisabled = false;
        bool unchanged = false;
        bool oldClipDeleted = false;
        juce::String failure;
    };

    enum class Phase
    {
        idle = 0,
        started = 1,
        rendering = 2,
        validated = 3,
        awaitingLive = 4,
        checkingResult = 5,
        committed = 6,
        stopped = 7,
        failed = 8,
        reverted = 9,
    };

    EditCommitController();

    std::function<bool (const RenderRequest&)> render;
    std::function<void()> goDry, reEngage;

    void setCommittedFolder (const juce::File& folder) { committedFolder = folder; }
    void configure (const juce::File& preparedSource, std::int64_t clipStart, std::int64_t clipLength,
                    double sampleRate, int channels);

    bool beginCommit (const juce::String& operationId, RenderRequest& out, std::optional<std::int64_t> timeMs = {});
    bool beginRevert (const juce::String& operationId, RenderRequest& out, std::optional<std::int64_t> timeMs = {});
    bool handleLiveResult (const juce::String& operationId, const LiveResult& result);
    bool checkTimeout (std::int64_t nowMs, std::int64_t timeoutMs);
    // The hand-over to Live ended without its report (its watchdog, or its device gone for
    // good): the wait ends now, and only that operation's late result is still judged.
    bool endWaitUnreported (const juce::String& operationId);
    void reset();

    bool validateRenderedFile (const RenderRequest& request, juce::String& error) const;

    Phase phase() const noexcept { return currentPhase; }
    bool isBusy() const noexcept { return busy; }
    const juce::String& statusText() const noexcept { return status; }

    // The host state the region shows for the controller's phase: 6 while Live is asked, 7 once
    // a Commit is verified, else 5 or 4 by whether the session is engaged (a failed or timed-out
    // Commit never stays at "committing").
    static int hostStateFor (Phase phase, bool engaged) noexcept;

private:
    juce::File stampedFile (const juce::String& prefix, std::optional<std::int64_t> timeMs) const;
    bool refuse (Phase newPhase, const juce::String& text);
    // False with the status set for an id seen before or while another operation runs.
    bool admits (const juce::String& operationId, const juce::String& duplicateText, const juce::String& busyText);

    juce::File committedFolder, preparedSource, outputFile, activeFile;
    std::int64_t clipStart = 0, clipLength = 0;
    double sampleRate = 0.0;
    int channels = 0;
    bool busy = false, isRevert = false;
    Phase currentPhase = Phase::idle;
    juce::String runningId;
    // The operation whose wait ended unreported: its late result is still judged, until
    // another operation begins.
    juce::String unreportedId;
    bool unreportedIsRevert = false;
    juce::StringArray finishedIds;
    std::int64_t waitingSinceMs = 0;
    juce::String status;
};
} // namespace vexmora::edit
