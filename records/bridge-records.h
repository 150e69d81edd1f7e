#pragma once

#include "records/bridge-commands.h"
#include "records/detached-var.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// The plain records that every exchange with the Live device is made of. They check nothing
// themselves; the readers and handlers decide which values are acceptable. Values, no shared
// state: a thread may use its own copies freely.
namespace vexmora::records
{
struct LiveClip
{
    juce::String name;
    juce::String track;
    juce::String filePath;
    juce::String liveFilePath;
    juce::String liveClipPath;
    double startBeats = 0.0;
    double lengthBeats = 0.0;
    double sampleRate = 0.0;
    int bitDepth = 0;
    bool isArrangement = false;
    bool confirmed = false;
    bool wasWarped = false;
    double durationSeconds = 0.0;
    juce::Array<float> waveformPeaks;
    juce::String lifecycleId;
    juce::String clipId;
    int trackIndex = -1;
    int slotIndex = -1;
    bool stateCaptured = false;
    double startMarker = 0.0;
    double endMarker = 0.0;
    double gain = 0.4;
    int color = -1;
    bool warping = false;
    bool looping = false;
    bool muted = false;
    int pitchCoarse = 0;
    int pitchFine = 0;
    double sampleStart = 0.0;
    double sampleEnd = 0.0;
    bool sampleRangeResolved = false;
    bool arrangementPadded = false;
    double padLeadSamples = 0.0;
    double padSourceSamples = 0.0;
    double padWindowSamples = 0.0;
    bool stretched = false;
    double spanSeconds = 0.0;
    juce::String warpMapping; // one-line JSON text
};

struct CommandRequest;

// What one session edit did to a session.
enum class SessionEditResult : std::uint8_t
{
    applied = 0,
    // The session is not the one the device means: a clear of another or no session, clearDub
    // of a Dub that does not exist, or a command that is no session edit.
    sessionNotCurrent = 1,
    // addDub without a first Dub.
    noFirstDub = 2,
};

struct CommandRequest;
} // namespace vexmora::records

namespace vexmora::records
{
struct LiveSession
{
    juce::String sessionId;
    bool hasGuide = false;
    bool hasDub = false;
    double sampleRate = 0.0;
    int bitDepth = 0;
    records::LiveClip guide;
    records::LiveClip dub;
    std::vector<records::LiveClip> extraDubs;

    // Dub 1 is `dub`, Dub n (n >= 2) is extraDubs[n - 2]; none at all without a first Dub.
    int dubCount() const noexcept { return hasDub ? static_cast<int> (extraDubs.size()) + 1 : 0; }

    // Applies one session edit (request.command) to this session, normally a copy the caller
    // owns. A refused edit still takes the request's audio format unless the session was not
    // current.
    records::SessionEditResult applyCommand (const records::CommandRequest& request);
};
} // namespace vexmora::records

namespace vexmora::records
{

struct CommandRequest
{
    juce::String id;
    juce::String cmd;                   // the name as sent, for replies and logs
    Command command = Command::unknown; // cmd read once; parseCommandRequest sets both
    int compatibilityVersion = 1;
    juce::String runtimeId;
    juce::String launcherId;
    juce::String runtimeLifecycleId;
    bool hasExpectedRuntimeRevision = false;
    juce::int64 expectedRuntimeRevision = 0;
    juce::String sessionId;
    juce::String lifecycleId;
    juce::String projectId;
    juce::String projectPath;
    juce::String integrationId;
    bool makeDefault = false;
    juce::String product;
    double sampleRate = 0.0;
    int bitDepth = 0;
    LiveClip clip;
    int dubNumber = 0;
    std::vector<LiveClip> clips;
    juce::String operationId;
    juce::String warpedSourcePath;
    juce::String warpedCopyPath;
    juce::String warpedSelectionFingerprint;
    juce::String warpedHostFingerprint;
    juce::String warpedUndoProof;
    juce::String warpedRestoreProof;
    juce::String warpedPhase;
    juce::int64 warpedGeneration = 0;
    bool hasWarpedGeneration = false;
    int warpedSigNum = 0;
    int warpedSigDen = 0;
    bool resultProvided = false;
    bool operationOk = false;
    bool recovered = false;
    bool recoveryDegraded = false;
    bool unchanged = false;
    bool oldClipDeleted = false;
    bool stoppedBeforeChange = false;
    int changedDub = 0;
    bool stoppedByLength = false;
    juce::String failure;
    juce::String editorId;
    juce::String gainDisplay;
    bool hasOn = false;
    bool on = false;
    double tempo = 0.0;
    juce::int64 clipStartProjectSample = 0;
    juce::int64 clipLengthSamples = 0;
    int channelCount = 0;
    int editBridgeCount = -1;        // -1 only in a request that was not read from JSON
    bool hasEditBridgeCount = false; // the request named the count (a selection always counts it)
};

// One Dub replacement row of a reply; the commit and revert preparation fill every member.
struct ReplacementItem
{
    int dubNumber = 0;
    juce::String commitPath;
    juce::String backupPath;
    juce::String expectedPath;
    juce::String expectedLiveClipPath;
    juce::String targetPath;
    int trackIndex = 0;
    double startBeats = 0.0;
    juce::String clipName;
};

struct CommandResponse
{
    bool ok = false;
    bool hasUpdateAvailable = false;
    juce::String updateAvailable;
    juce::String id;
    juce::String cmd;
    juce::String error;
    juce::String message;
    juce::String backupPath;
    juce::String commitPath;
    juce::String clipName;
    juce::String state;
    juce::String operationId;
    juce::String warpedPhase;
    juce::String warpedCopyPath;
    juce::String warpedHostFingerprint;
    juce::String warpedUndoProof;
    juce::int64 warpedGeneration = 0;
    bool warpedMutationDispatched = false;
    bool warpedNothingPosted = false;
    bool warpedUndoAuthorized = false;
    bool warpedCopyDeferred = false;
    bool warpedUncertain = false;
    juce::String expectedPath;
    juce::String expectedLiveClipPath;
    juce::String targetPath;
    juce::String failure;
    int trackIndex = -1;
    double startBeats = 0.0;
    std::vector<ReplacementItem> replacements;
    int dubNumber = 0;
    bool multiDubAvailable = false;
    int maxDubs = 1;
    juce::StringArray rememberedTracks;
    juce::String sessionId;
    juce::String lifecycleId;
    LiveSession session;
    juce::String helperVersion;
    juce::String helperLifecycleId;
    juce::String runtimeId;
    juce::String runtimeLifecycleId;
    juce::String launcherId;
    int runtimeProtocolVersion = 1;
    int runtimeCompatibilityVersion = 1;
    juce::int64 runtimeRevision = 0;
    juce::String runtimeConnection;
    juce::String alignModuleState;
    juce::String editModuleState;
    juce::String recordModuleState;
    bool editSessionActive = false;
    bool editBridgeConnected = false;
    bool editBridgeMissing = false;
    DetachedVar editors; // only an array is reported
    juce::String selectedEditor;
    bool editorChangeAllowed = false;
};
} // namespace vexmora::records
