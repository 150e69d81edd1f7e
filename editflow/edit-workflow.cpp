#include "editflow/edit-workflow.h"

#include "discovery/integration-catalog.h"
#include "edit/edit-shared-region.h"
#include "editflow/edit-bridge-location.h"
#include "platform/regular-file.h"
#include "platform/test-stop-point.h"
#include "platform/thread-check.h"
#include "records/device-numbers.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"
#include "storage/clip-file-reference.h"
#include "storage/live-folders.h"
#include "storage/recovery-record.h"

#include <cmath>
#include <limits>

using Command = bridge::Command;

namespace
{
const char* const timedOutText = "EDIT timed out waiting for the runtime.";
const char* const needsUpdateText = "This EDIT Bridge and Vexmora are different versions. Install the latest Vexmora, then restart Live.";

bool isEditResult (Command c) { return c == Command::editCommitResult || c == Command::editRevertResult; }

juce::String versionOf (const vexmora::discovery::DiscoveryRecord& r)
{
    return r.qualifiedVersion.isNotEmpty() ? r.qualifiedVersion : r.description.version;
}

// The sentence that refuses a clip whose numbers EDIT cannot turn into sample positions (they
// are multiplied and subtracted as 64-bit counts, and go to the Bridge); empty when all can.
juce::String unusableEditNumbers (const bridge::CommandRequest& request)
{
    using L = DeviceNumberLimits;
    const auto within = isDeviceNumberWithin;
    const auto projectSamples = (double) vexmora::edit_region::maxProjectSample;
    if (request.tempo != 0.0 && ! within (request.tempo, L::minTempo, L::maxTempo))
        return "Live reported a tempo EDIT cannot use. Check the Set's tempo, then try again.";
    if (! within (request.sampleRate, 0.0, L::maxSampleRate))
        return "Live reported a sample rate EDIT cannot use. Check Live's audio settings, then try again.";
    auto what = unusableClipNumber (request.clip);
    if (what.isEmpty()
        && (! within ((double) request.clipStartProjectSample, -projectSamples, projectSamples)
            || ! within ((double) request.clipLengthSamples, 0.0, projectSamples)))
        what = "position";
    if (what.isNotEmpty())
        return "Live reported a " + what + " for the clip that EDIT cannot use. Select the clip again.";
    return {};
}

bool qualifies (const vexmora::discovery::DiscoveryRecord& r)
{
    using namespace vexmora::discovery;
    return r.product == ProductKind::edit && r.araCapable
        && (r.state == IntegrationState::supported || r.state == IntegrationState::ready);
}
} // namespace

//==================================================================================================
void EditWorkflow::Job::finish (const Result& r)
{
    {
        const std::lock_guard<std::mutex> g (lock);
        if (! abandoned)
            result = r;
        finished = true;
    }
    done.signal();
}

std::optional<EditWorkflow::Job::Result> EditWorkflow::Job::take()
{
    const std::lock_guard<std::mutex> g (lock);
    if (! finished)
    {
        abandoned = true;
        return std::nullopt;
    }
    return result;
}

//==================================================================================================
EditWorkflow::EditWorkflow (WorkflowHost& h, WorkflowState& s, const StorageLayout& l, LiveBridgeServer& b, Links k)
    : EditWorkflow (h, s, l, b, std::move (k), Options())
{
}

EditWorkflow::EditWorkflow (WorkflowHost& h, WorkflowState& s, const StorageLayout& l, LiveBridgeServer& b, Links k, Options o)
    : host (h), state (s), storage (l), bridgeServer (b), links (std::move (k)), options (std::move (o))
{
    vexmora::editflow::WarpedClipPreparation::Options warpedOptions;
    warpedOptions.editFolder = storage.editFolder();
    warpedOptions.liveHost = options.liveHost;
    warpedOptions.alive = host.aliveFlag();
    warpedOptions.logFile = storage.diagnosticsFolder().getChildFile ("warped-prep.log");
    warpedOptions.appendActivity = [this] (const juce::String& text) { host.appendActivity (text); };
    warpedOptions.importFolderForSet = [this] (const juce::String& setPath) { return importFolderForSet (setPath); };
    warped = std::make_unique<vexmora::editflow::WarpedClipPreparation> (std::move (warpedOptions));
    // A preparation interrupted by a crash is uncertain from the first moment of this run.
    warped->restoreLock (true);
}

EditWorkflow::~EditWorkflow()
{
    stopTimer();
    if (module != nullptr)
    {
        module->onStatus = nullptr;
        module->onTransportRequest = nullptr;
    }
}

void EditWorkflow::bindEditModule (const juce::File& editorStateFile)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    module.reset();
    module = std::make_unique<EditModule> (options.regionStem,
                                           options.makeBackend ? options.makeBackend() : vexmora::ara::createVst3Backend());
    module->host().setEditorStateFile (editorStateFile);
    if (! module->attachSharedRegion())
        log ("\nEDIT: could not map the EDIT Bridge shared region: " + module->region().lastError());
    module->host().setEditorWindowCallback ([this] (bool shown) {
        if (links.editorWindowShown) links.editorWindowShown (shown);
    });
    module->onStatus = [this] (const vexmora::EditStatus& status) { onEditStatus (status); };
    module->onTransportRequest = [this] (EditAraHost::TransportRequest r, double a, double b) { onEditTransportRequest (r, a, b); };
    heldClipCount (true);
    startTimer (1000);
}

void EditWorkflow::shutdown()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stopTimer();
    if (module != nullptr)
    {
        module->onStatus = nullptr;
        module->onTransportRequest = nullptr;
        module->shutdown();
    }
}

bool EditWorkflow::runEditOnMessageThread (std::function<void()> job, int limitMs, juce::String& error)
{
    // A job the message thread had not started when the limit passed never runs; one that had
    // started finishes on its own and writes only into an abandoned Job.
    if (bridgeServer.runMessageJob (std::move (job), limitMs, host.aliveFlag()) == MessageHopResult::Completed)
        return true;
    error = timedOutText;
    return false;
}

//==================================================================================================
// Pure helpers

EditWorkflow::Gain EditWorkflow::gainFromDisplay (const juce::String& text)
{
    auto t = text.replace ("dB", "", true)
                 .replace (juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")), "-") // U+2212 minus sign
                 .trim();
    if (t.equalsIgnoreCase ("-inf") || t == juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e")))
        return { 0.0f, true };
    if (t.isEmpty() || ! t.containsOnly ("-+.0123456789"))
        return { 1.0f, false };
    const auto v = t.getDoubleValue();
    if (! std::isfinite (v))
        return { 1.0f, false };
    return { v > -100.0 ? (float) std::pow (10.0, v * 0.05) : 0.0f, true };
}

std::int64_t EditWorkflow::beatsToSamples (double beats, double tempo, double sampleRate)
{
    if (! (tempo > 0.0) || ! (sampleRate > 0.0) || ! std::isfinite (beats))
        return 0;
    // Live's report may name a place beyond any Set: saturated, so comparing it fails cleanly.
    const double samples = std::nearbyint (60.0 / tempo * beats * sampleRate);
    constexpr double limit = 9.2e18;
    if (! (samples > -limit && samples < limit))
        return samples < 0.0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return (std::int64_t) samples;
}

bool EditWorkflow::isSameAlignClip (int editTrack, const juce::String& editClipId, double editStart, int alignTrack,
                                    const juce::String& alignClipId, double alignStart)
{
    if (editTrack < 0 || editTrack != alignTrack)
        return false;
    if (editClipId.isNotEmpty() && editClipId == alignClipId)
        return true;
    return std::abs (editStart - alignStart) <= 0.05;
}

juce::String EditWorkflow::transportActionName (EditAraHost::TransportRequest request)
{
    using Request = EditAraHost::TransportRequest;
    switch (request)
    {
        case Request::startPlayback: return "play";
        case Request::stopPlayback: return "stop";
        case Request::setPosition: return "position";
        case Request::setCycleRange: return "cycleRange";
        case Request::enableCycle: return "enableCycle";
    }
    return {};
}

//==================================================================================================
// Command handling

bridge::CommandResponse EditWorkflow::startReply (const bridge::CommandRequest& request) const
{
    bridge::CommandResponse reply;
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.helperVersion = options.helperVersion;
    reply.sessionId = request.sessionId;
    reply.lifecycleId = request.lifecycleId;
    return reply;
}

bridge::CommandResponse EditWorkflow::handleEditBridgeAction (const bridge::CommandRequest& request)
{
    auto reply = startReply (request);
    const auto c = request.command;

    if (c == Command::editEditors || c == Command::editSelectEditor)
        return editors (request, std::move (reply));

    if (c == Command::editWarpedRecoveryPreflight)
        return warpedRecoveryPreflight (request, std::move (reply));

    // The user may have put a locked clip back: that ends the uncertain preparation.
    warped->matchesWarpedPreparationLock (request);

    if (! isEditResult (c))
        if (const auto refusal = admissionRefusal (request); refusal.isNotEmpty())
        {
            reply.error = refusal;
            return reply;
        }

    if (vexmora::editflow::WarpedClipPreparation::isPreparationCommand (c))
        return warped->handleWarpedClipPreparation (request, std::move (reply));

    if (refusedByWarpedGuard (request, reply))
        return reply;

    switch (c)
    {
        case Command::editSelectClip: return selectClip (request, std::move (reply));
        case Command::editOpenEditor: return openEditor (request, std::move (reply));
        case Command::editEngage: return engage (request, std::move (reply));
        case Command::editCloseSession: return closeSession (request, std::move (reply));
        case Command::editCommit:
        case Command::editRevert: return replace (request, std::move (reply));
        case Command::editCommitResult:
        case Command::editRevertResult: return result (request, std::move (reply));
        default: break;
    }
    reply.error = "Unknown EDIT command: " + request.cmd;
    return reply;
}

juce::String EditWorkflow::admissionRefusal (const bridge::CommandRequest& request)
{
    const auto c = request.command;
    if (state.alignOperationGate.isBusy())
        return "Finish the current ALIGN operation before starting EDIT work.";
    if (state.recoveryUncertain.load())
        return alignUncertainSentence ("before starting EDIT work");

    const auto clip = commandClip (request);
    if (clip && c != Command::editCloseSession && c != Command::editRevert)
    {
        EditRecoveryEntry holder;
        if (findEditHold (clip->trackIndex, clip->startBeats, clip->lengthBeats, &holder))
            return editHoldMessage (holder);
    }
    // Consolidate renders a new file in Live: never while Live still owes a replacement's result.
    if ((c == Command::editCommit || c == Command::editRevert || c == Command::editWarpedConsolidate)
        && state.replacementPending.load())
        return "Live is still replacing a clip. Wait for it to finish, then try again.";
    return {};
}

std::optional<EditWorkflow::CommandClip> EditWorkflow::commandClip (const bridge::CommandRequest& request) const
{
    // The request's clip for a selection, else the open session's.
    const auto c = request.command;
    if (c == Command::editSelectClip || c == Command::editWarpedConsolidate || c == Command::editWarpedRecoveryPreflight)
        return CommandClip { request.clip.trackIndex, request.clip.startBeats, request.clip.lengthBeats };
    if (module != nullptr && module->isSessionOpen())
    {
        const auto s = module->sessionSpecCopy();
        return CommandClip { s.trackIndex, s.startBeats, s.lengthBeats };
    }
    return std::nullopt;
}

bool EditWorkflow::refusedByWarpedGuard (const bridge::CommandRequest& request, bridge::CommandResponse& reply) const
{
    // Closing is always allowed; a clip other than the uncertain one may still be edited.
    const auto& tracker = warped->tracker();
    if (request.command == Command::editCloseSession || ! tracker.isBusy())
        return false;
    const bool uncertain = tracker.isUncertain();
    const auto clip = commandClip (request);
    if (uncertain && clip && ! warped->isWarpedLockedClip (clip->trackIndex, clip->startBeats, clip->lengthBeats))
        return false;
    reply.ok = false;
    reply.warpedUncertain = uncertain;
    reply.warpedPhase = vexmora::editflow::warpedPreparationPhaseName (tracker.phase());
    reply.error = uncertain ? warnUnfinishedWarpedChange (request)
                            : juce::String ("Finish the current warped EDIT preparation before starting EDIT work.");
    return true;
}

juce::String EditWorkflow::warnUnfinishedWarpedChange (const bridge::CommandRequest& request) const
{
    const auto locked = warped->lockedClip();
    const bool identified = locked.clipId.isNotEmpty() && locked.originalSourcePath.isNotEmpty() && locked.sessionId.isNotEmpty()
                            && locked.trackIndex >= 0 && locked.hasRange && std::isfinite (locked.startBeats);
    auto shown = [] (const juce::String& text) { return text.isNotEmpty() ? text : juce::String ("<missing>"); };
    const auto& clip = request.clip;
    juce::String text = identified
        ? "An earlier change to this clip didn't finish. Check the clip in Live, then press Open EDIT again."
        : "An earlier change didn't finish, and Vexmora can't tell which clip it was. Check your clips in Live first.";
    text << " Locked clip=" << shown (locked.clipId) << " current clip=" << shown (clip.clipId)
         << " locked session=" << shown (locked.sessionId) << " current session=" << shown (request.sessionId)
         << " locked track=" << locked.trackIndex << " current track=" << clip.trackIndex
         << " locked start=" << (locked.hasRange ? juce::String (locked.startBeats, 6) : juce::String ("<missing>"))
         << " current start=" << (std::isfinite (clip.startBeats) ? juce::String (clip.startBeats, 6) : juce::String ("<invalid>"))
         << " locked source=" << shown (locked.originalSourcePath)
         << " current source=" << shown (request.warpedSourcePath.isNotEmpty() ? request.warpedSourcePath : clip.filePath);
    if (const auto reason = warped->tracker().uncertainReason(); reason.isNotEmpty())
        text << " Reason=" << reason;
    return text;
}

bridge::CommandResponse EditWorkflow::warpedRecoveryPreflight (const bridge::CommandRequest& request, bridge::CommandResponse reply)
{
    using vexmora::editflow::WarpedPreflightDecision;
    reply.operationId = request.operationId;
    const auto locked = warped->lockedClip();
    vexmora::editflow::WarpedPreflightClip current;
    current.clipId = request.clip.clipId;
    current.filePath = request.clip.filePath;
    current.sessionId = request.sessionId;
    current.projectPath = request.projectPath;
    current.trackIndex = request.clip.trackIndex;
    current.startBeats = request.clip.startBeats;
    current.lengthBeats = request.clip.lengthBeats;
    auto decision = vexmora::editflow::decideWarpedRecoveryPreflight (warped->tracker().phase(), locked, current, storage.editFolder(),
                                                                      warped->importFolderForSet (locked.projectPath));
    // The decision read the lock; the restore must also be recognised (and the lock ended).
    if (decision == WarpedPreflightDecision::proceedAfterRelease
        && (! warped->matchesWarpedPreparationLock (request) || warped->tracker().isBusy()))
        decision = WarpedPreflightDecision::refuseUncertain;

    const auto& tracker = warped->tracker();
    reply.state = vexmora::editflow::warpedPreflightDecisionName (decision);
    reply.warpedUncertain = tracker.isUncertain();
    reply.warpedMutationDispatched = tracker.isBusy();
    reply.warpedPhase = vexmora::editflow::warpedPreparationPhaseName (tracker.phase());
    reply.ok = false;
    switch (decision)
    {
        case WarpedPreflightDecision::refuseIncomplete:
            reply.error = "EDIT could not read this clip's identity, so Live was not changed. Select the clip again, then Open EDIT.";
            return reply;
        case WarpedPreflightDecision::refuseBusy:
            reply.error = "Finish the current warped EDIT preparation before starting EDIT work.";
            return reply;
        case WarpedPreflightDecision::refuseUncertain:
            reply.error = warnUnfinishedWarpedChange (request);
            warped->logWarpedPreparation (request, "preflight-refused", reply.error);
            return reply;
        case WarpedPreflightDecision::proceed:
        case WarpedPreflightDecision::proceedAfterRelease:
        case WarpedPreflightDecision::proceedOtherClipWhileLocked:
            break;
    }
    if (const auto refusal = admissionRefusal (request); refusal.isNotEmpty())
        return (reply.error = refusal), reply;
    reply.ok = true;
    if (decision == WarpedPreflightDecision::proceedAfterRelease)
    {
        reply.message = "The previous warped EDIT preparation was verified as restored.";
        warped->logWarpedPreparation (request, "preflight-released", reply.message);
    }
    else
    {
        reply.message = decision == WarpedPreflightDecision::proceedOtherClipWhileLocked
                            ? "Another clip's warped EDIT is unresolved; this clip may be edited but not Consolidated."
                            : "No unresolved warped EDIT preparation is active.";
    }
    return reply;
}

//-- Editors ---------------------------------------------------------------------------------------

bridge::CommandResponse EditWorkflow::editors (const bridge::CommandRequest& request, bridge::CommandResponse reply)
{
    struct Shared
    {
        std::mutex lock;
        bridge::CommandResponse reply;
        bool finished = false, abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    shared->reply = reply;
    juce::String error;
    const bool ran = runEditOnMessageThread ([this, shared, request] {
        bridge::CommandResponse filled;
        {
            const std::lock_guard<std::mutex> g (shared->lock);
            filled = shared->reply;
        }
        runEditorsJob (request, filled);
        const std::lock_guard<std::mutex> g (shared->lock);
        if (! shared->abandoned)
            shared->reply = std::move (filled);
        shared->finished = true;
    }, options.limits.editorsMs, error);
    const std::lock_guard<std::mutex> g (shared->lock);
    if (! ran || ! shared->finished)
    {
        shared->abandoned = true;
        reply.ok = false;
        reply.error = "EDIT timed out reading the editors.";
        return reply;
    }
    return shared->reply;
}

void EditWorkflow::runEditorsJob (const bridge::CommandRequest& request, bridge::CommandResponse& reply)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (request.command == Command::editEditors)
    {
        reply.ok = true;
        fillEditorList (reply);
        return;
    }
    // The device names the editor "integrationId"; older devices sent "editorId".
    const auto id = (request.integrationId.isNotEmpty() ? request.integrationId : request.editorId).trim();
    juce::String current;
    {
        const std::lock_guard<std::mutex> g (choiceLock);
        current = editorChoice;
    }
    auto choose = [this] (const juce::String& value) {
        {
            const std::lock_guard<std::mutex> g (choiceLock);
            editorChoice = value;
        }
        if (links.setEditorChoice) links.setEditorChoice (value);
    };
    if (id != current && ! editorChangeAllowed())
    {
        reply.ok = false;
        reply.error = "Close Session to change the editor.";
        fillEditorList (reply);
        return;
    }
    if (id.isNotEmpty())
    {
        bool found = false;
        for (const auto& r : links.editorRows ? links.editorRows() : std::vector<DiscoveryRecord>())
            found = found || (qualifies (r) && juce::String (r.integrationId) == id);
        if (! found)
        {
            choose ({});
            publishEditAvailability();
            reply.ok = false;
            reply.error = "The editor this Set uses is not ready here. Using the default.";
            fillEditorList (reply);
            return;
        }
    }
    choose (id);
    publishEditAvailability();
    if (request.makeDefault && id.isNotEmpty() && editorChangeAllowed() && links.defaultEditIntegration
        && id != links.defaultEditIntegration() && links.setDefaultEditEditor)
        links.setDefaultEditEditor (id);
    reply.ok = true;
    fillEditorList (reply);
}

void EditWorkflow::fillEditorList (bridge::CommandResponse& reply)
{
    juce::Array<juce::var> list;
    juce::StringArray seen;
    for (const auto& r : links.editorRows ? links.editorRows() : std::vector<DiscoveryRecord>())
    {
        const juce::String id (r.integrationId);
        if (! qualifies (r) || seen.contains (id))
            continue;
        seen.add (id);
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("name", r.displayName);
        o->setProperty ("version", versionOf (r));
        o->setProperty ("tested", ! r.untested);
        list.add (juce::var (o));
    }
    reply.editors = juce::var (list);
    const auto active = links.activeEditIntegration ? links.activeEditIntegration() : std::nullopt;
    reply.selectedEditor = active ? juce::String (active->integrationId) : juce::String();
    reply.editorChangeAllowed = editorChangeAllowed();
}

bool EditWorkflow::editorChangeAllowed() const
{
    return ! isSessionOpen() && ! state.replacementPending.load();
}

void EditWorkflow::publishEditAvailability()
{
    using namespace vexmora::discovery;
    const auto active = links.activeEditIntegration ? links.activeEditIntegration() : std::nullopt;
    if (active)
    {
        bridgeServer.setModuleDetail (ProductKind::edit, juce::String (active->integrationId));
        bridgeServer.setEditIntegrationStatus (juce::String (active->integrationId), versionOf (*active), active->state,
                                               active->compatibility, active->failure);
        return;
    }
    bridgeServer.setModuleDetail (ProductKind::edit, {});
    bridgeServer.setEditIntegrationStatus ({}, {}, IntegrationState::notDetected, IntegrationCompatibility::unknown,
                                           "No qualified EDIT editor is ready for new sessions.");
}

//-- Session start, editor, engage, close -------------------------------------------------------

juce::String EditWorkflow::engagedWord() const { return module->isEngaged() ? "engaged" : "dry"; }

// What the session's Bridge line says: engaged only while the audio really is the edit.
juce::String EditWorkflow::bridgeSentence() const
{
    if (module->bridgeWatch().needsUpdate())
        return needsUpdateText;
    return module->isEngaged() ? "Bridge engaged." : "Bridge dry.";
}

bridge::CommandResponse EditWorkflow::selectClip (const bridge::CommandRequest& request, bridge::CommandResponse reply)
{
    const auto& clip = request.clip;
    if (request.editBridgeCount != 1)
        return (reply.error = request.editBridgeCount > 1 ? "Remove duplicate EDIT Bridges. Keep exactly one Bridge on the selected track."
                                                          : "Add Vexmora EDIT Bridge to the selected track, then try again."), reply;
    if (const auto refusal = unusableEditNumbers (request); refusal.isNotEmpty())
        return (reply.error = refusal), reply;

    // The editor and its plug-in name are the discovery's, read on the message thread.
    struct Editor
    {
        std::optional<DiscoveryRecord> record;
        juce::String pluginName;
    };
    auto editor = std::make_shared<Editor>();
    auto editorGuard = std::make_shared<std::mutex>();
    juce::String error;
    if (! runEditOnMessageThread ([this, editor, editorGuard] {
            const std::lock_guard<std::mutex> g (*editorGuard);
            editor->record = links.activeEditIntegration ? links.activeEditIntegration() : std::nullopt;
            if (! editor->record)
                return;
            const juce::String id (editor->record->integrationId);
            if (const auto* row = vexmora::discovery::findWindowsCatalogEntry (id))
                editor->pluginName = juce::String (std::string (row->araPlugInName));
            else if (links.foundEditorClass)
                editor->pluginName = links.foundEditorClass (id);
        }, options.limits.editorsMs, error))
        return (reply.error = error), reply;
    Editor chosen;
    {
        const std::lock_guard<std::mutex> g (*editorGuard);
        chosen = *editor;
    }
    if (! chosen.record)
        return (reply.error = "Qualify an explicit EDIT editor in Plugins before starting EDIT."), reply;

    EditModule::SessionSpec spec;
    spec.sessionId = request.sessionId.isNotEmpty() ? request.sessionId : juce::String ("edit-session");
    spec.requestId = request.id;
    spec.preparedFile = resolveClipFileReference (clip.filePath);
    spec.editorBundle = juce::File (chosen.record->path);
    spec.integrationId = juce::String (chosen.record->integrationId);
    spec.editorVersion = versionOf (*chosen.record);
    spec.pluginName = chosen.pluginName;
    spec.clipStartSamples = request.clipStartProjectSample;
    spec.clipLengthSamples = request.clipLengthSamples;
    spec.channels = std::max (0, request.channelCount);
    spec.clipName = clip.name;
    spec.trackName = clip.track;
    spec.trackIndex = clip.trackIndex;
    spec.startBeats = clip.startBeats;
    spec.lengthBeats = clip.lengthBeats;
    spec.clipId = clip.clipId;
    spec.projectId = request.projectId.isNotEmpty() ? request.projectId : spec.sessionId;
    spec.lifecycleId = clip.lifecycleId.isNotEmpty() ? clip.lifecycleId : request.lifecycleId;
    spec.tempo = request.tempo;
    spec.timeSigNumerator = request.warpedSigNum;
    spec.timeSigDenominator = request.warpedSigDen;
    spec.gain = gainFromDisplay (request.gainDisplay).gain;

    const auto folder = storage.editSessionFolder (spec.sessionId, spec.lifecycleId, spec.requestId);
    // The folder's name comes from the device: a name the system refuses is said as such.
    if (folder.createDirectory().failed())
        return (reply.error = vexmora::storage::withWriteFailureAdvice ("EDIT cannot make a working folder for this clip.",
                                                                        vexmora::platform::lastFileFailure(), "select the clip again")),
               reply;

    const auto fileInfo = readAudioFileInfo (spec.preparedFile);
    const double clipRate = clip.sampleRate > 0.0 ? clip.sampleRate : fileInfo.sampleRate;
    spec.sampleRate = request.sampleRate > 0.0 ? request.sampleRate : clipRate;

    auto a = (juce::int64) clip.sampleStart, b = (juce::int64) clip.sampleEnd;
    const bool warpedCopy = request.warpedCopyPath.isNotEmpty()
                         && resolveClipFileReference (request.warpedCopyPath).getFullPathName() == spec.preparedFile.getFullPathName();
    if (warpedCopy)
    {
        spec.gain = 1.0f;
        spec.warpedCopyPath = spec.preparedFile.getFullPathName();
        if (b <= a + 1)
            a = b = 0;
    }
    else if (! clip.sampleRangeResolved && b <= a + 1 && clip.startMarker > 0.02 && request.tempo > 0.0 && clipRate > 0.0)
    {
        a = (juce::int64) std::nearbyint (60.0 / request.tempo * clip.startMarker * clipRate);
        b = clip.endMarker > clip.startMarker ? beatsToSamples (clip.endMarker, request.tempo, clipRate) : 0;
        if (b <= a && spec.preparedFile.existsAsFile() && fileInfo.frames > 0)
            b = fileInfo.frames;
    }
    const bool rangeGiven = b > a + 1;

    const auto snapshot = folder.getChildFile ("prepared.wav");
    vexmora::storage::WorkingCopyProblem problem;
    vexmora::storage::WorkingCopyLayout layout;
    layout.problem = &problem;
    if (spec.preparedFile != snapshot
        && ! vexmora::storage::prepareWorkingCopy (spec.preparedFile, snapshot, rangeGiven ? a : 0, rangeGiven ? b - a : -1, 0.0, layout))
    {
        // A copy that could not be written is no fault of the clip.
        if (problem.writing)
            return (reply.error = vexmora::storage::withWriteFailureAdvice ("EDIT could not save its copy of the clip.", problem.cause,
                                                                            "select the clip again")), reply;
        return (reply.error = rangeGiven ? "EDIT could not extract the audible clip region. Consolidate the clip in Live, then try again."
                                         : "EDIT could not snapshot the selected clip. Consolidate the clip in Live, then try again."), reply;
    }
    spec.preparedFile = snapshot;
    const auto snapInfo = readAudioFileInfo (snapshot);
    if (! (snapInfo.sampleRate > 0.0) || snapInfo.channels <= 0 || snapInfo.frames <= 0 || snapInfo.bitDepth <= 0)
        return (reply.error = "EDIT could not read its immutable prepared clip snapshot."), reply;

    if (request.tempo > 0.0 && spec.sampleRate > 0.0)
    {
        spec.clipStartSamples = beatsToSamples (spec.startBeats, request.tempo, spec.sampleRate);
        if (clip.lengthBeats > 0.0)
            spec.clipLengthSamples = beatsToSamples (clip.lengthBeats, request.tempo, spec.sampleRate);
    }
    if (spec.channels <= 0)
        spec.channels = snapInfo.channels;
    if (spec.sampleRate <= 0.0)
        spec.sampleRate = snapInfo.sampleRate;

    // ALIGN's Guide and first Dub are never edited under it. Further Dubs are not compared: they
    // are checked by ALIGN against the open EDIT clip when they are added.
    const auto align = bridgeServer.getSession();
    if ((align.hasGuide && isSameAlignClip (spec.trackIndex, spec.clipId, spec.startBeats, align.guide.trackIndex, align.guide.clipId, align.guide.startBeats))
        || (align.hasDub && isSameAlignClip (spec.trackIndex, spec.clipId, spec.startBeats, align.dub.trackIndex, align.dub.clipId, align.dub.startBeats)))
        return (reply.error = juce::String (juce::CharPointer_UTF8 ("This clip is ALIGN\xe2\x80\x99s Guide or Dub. Clear it with \xc3\x97 on the ALIGN panel, then try again."))), reply;

    // A conversion to Live's rate can take long: here on the bridge worker, not in the job.
    if (! module->prepareAtLiveRate (spec, folder, error))
        return (reply.error = error), reply;

    auto job = std::make_shared<Job>();
    if (! runEditOnMessageThread ([this, spec, job, folder] {
            module->setSessionFolder (folder);
            runStartEditSessionJob (spec, job);
        }, options.limits.selectClipMs, error))
        return (reply.error = error), reply;
    const auto r = job->take();
    if (! r || ! r->ok)
    {
        reply.error = r && r->error.isNotEmpty() ? r->error : juce::String ("EDIT could not open the prepared clip.");
        reply.message = reply.error;
        return reply;
    }
    reply.ok = true;
    reply.message = "EDIT session ready with " + chosen.record->displayName + ". " + r->message;
    reply.state = r->state;
    reply.clipName = clip.name;
    reply.trackIndex = spec.trackIndex;
    reply.startBeats = spec.startBeats;
    return reply;
}

void EditWorkflow::runStartEditSessionJob (const EditModule::SessionSpec& spec, const std::shared_ptr<Job>& job)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    Job::Result r;
    r.ok = module->startSession (spec, r.error);
    if (r.ok)
    {
        module->setEngaged (true);
        if (links.sessionStarted) links.sessionStarted();
        r.message = bridgeSentence();
        r.state = engagedWord();
    }
    else if (r.error.isEmpty())
    {
        r.error = module->lastError();
    }
    setFlagsFromState();
    job->finish (r);
}

bridge::CommandResponse EditWorkflow::openEditor (const bridge::CommandRequest&, bridge::CommandResponse reply)
{
    auto job = std::make_shared<Job>();
    juce::String error;
    if (! runEditOnMessageThread ([this, job] { runShowEditorJob (job); }, options.limits.openEditorMs, error))
        return (reply.error = error), reply;
    job->wait (options.limits.openEditorWaitMs);
    const auto r = job->take();
    reply.ok = r && r->ok;
    reply.error = r ? r->error : juce::String (timedOutText);
    reply.message = reply.ok ? "Editor open. " + r->message : reply.error;
    if (reply.ok)
        reply.state = r->state;
    return reply;
}

void EditWorkflow::runShowEditorJob (const std::shared_ptr<Job>& job)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    Job::Result r;
    r.ok = module->showEditor (r.error);
    if (r.ok)
    {
        module->setEngaged (true);
        r.message = bridgeSentence();
        r.state = engagedWord();
    }
    job->finish (r);
}

bridge::CommandResponse EditWorkflow::engage (const bridge::CommandRequest& request, bridge::CommandResponse reply)
{
    if (! isSessionOpen())
        return (reply.error = "Edit a clip before engaging the Bridge."), reply;
    const bool on = request.hasOn ? request.on : ! module->isEngaged();
    // EditModule's engagement runs on the message thread (the Bridge watch shares it).
    auto job = std::make_shared<Job>();
    juce::String error;
    if (! runEditOnMessageThread ([this, on, job] {
            Job::Result r;
            r.ok = module->isSessionOpen();
            if (r.ok)
            {
                module->setEngaged (on);
                r.state = engagedWord();
                r.message = module->isEngaged() ? "EDIT Bridge engaged."
                          : on ? (module->bridgeWatch().needsUpdate() ? needsUpdateText : "EDIT Bridge missing. Audio is dry.")
                               : "EDIT Bridge dry.";
            }
            job->finish (r);
        }, options.limits.closeMs, error))
        return (reply.error = error), reply;
    const auto r = job->take();
    if (! r || ! r->ok)
        return (reply.error = "Edit a clip before engaging the Bridge."), reply;
    reply.ok = true;
    reply.state = r->state;
    reply.message = r->message;
    return reply;
}

bridge::CommandResponse EditWorkflow::closeSession (const bridge::CommandRequest&, bridge::CommandResponse reply)
{
    juce::String error;
    if (! runEditOnMessageThread ([this] { runCloseEditSessionJob(); }, options.limits.closeMs, error))
        return (reply.error = error), reply;
    reply.ok = true;
    reply.message = "EDIT session closed.";
    return reply;
}

void EditWorkflow::runCloseEditSessionJob()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    module->closeSession();
    bridgeServer.setEditFlags (false, false, false);
    refreshEditStatus();
}

//-- Commit, Revert and Live's results ------------------------------------------------------------

bridge::CommandResponse EditWorkflow::replace (const bridge::CommandRequest& request, bridge::CommandResponse reply)
{
    const bool isRevert = request.command == Command::editRevert;
    const auto resolved = resolveClipFileReference (request.projectPath);
    const auto setPath = resolved.existsAsFile() ? resolved : juce::File();
    auto job = std::make_shared<Job>();
    juce::String error;
    if (! runEditOnMessageThread ([this, request, isRevert, job, setPath] { applyEditReplacement (request, isRevert, job, setPath); },
                                  options.limits.replaceMs, error))
    {
        reply.error = reply.message = error;
        return reply;
    }
    job->wait (options.limits.replaceWaitMs);
    const auto r = job->take();
    if (! r || ! r->ok)
    {
        reply.error = r && r->error.isNotEmpty() ? r->error
                    : juce::String (isRevert ? "EDIT recovery was refused." : "EDIT Commit was refused.");
        reply.message = reply.error;
        return reply;
    }
    {
        const juce::ScopedLock g (state.replacementLock);
        state.replacementOwner = request.lifecycleId;
        state.replacementProduct = WorkflowState::Product::edit;
        state.replacementPending = true;
        handedOverOperation = request.id;
        handedOverOwner = request.lifecycleId;
        handedOverAtMs = juce::Time::currentTimeMillis();
        handedOverCleared = false;
    }
    const auto s = module->sessionSpecCopy();
    reply.ok = true;
    reply.state = "applying";
    reply.operationId = request.id;
    reply.commitPath = reply.targetPath = r->commitPath;
    reply.backupPath = r->backupPath;
    reply.expectedPath = s.preparedFile.getFullPathName();
    reply.trackIndex = r->trackIndex;
    reply.startBeats = r->startBeats;
    reply.clipName = request.clip.name;
    reply.warpedCopyPath = s.warpedCopyPath;
    reply.message = r->message;
    return reply;
}

void EditWorkflow::applyEditReplacement (const bridge::CommandRequest& request, bool isRevert, const std::shared_ptr<Job>& job,
                                         const juce::File& setPath)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    Job::Result r;
    if (! module->isSessionOpen())
    {
        r.error = "No EDIT session is open.";
        job->finish (r);
        return;
    }
    const auto s = module->sessionSpecCopy();
    const auto fallback = s.preparedFile.getParentDirectory().getChildFile ("committed");
    const auto destination = links.chooseCommitDestination
                           ? links.chooseCommitDestination (setPath.existsAsFile() ? setPath.getFullPathName() : request.projectPath, fallback, "EDIT")
                           : fallback;
    module->commitController().setCommittedFolder (destination);

    EditCommitController::RenderRequest out;
    r.ok = isRevert ? module->revert (request.id, out, r.error) : module->commit (request.id, out, r.error);
    if (r.ok)
    {
        r.commitPath = out.outputFile.getFullPathName();
        r.backupPath = s.preparedFile.getFullPathName();
        r.trackIndex = s.trackIndex;
        r.startBeats = s.startBeats;
        r.message = isRevert ? "Applying prepared original..." : "Applying edited clip...";
        // Live is changed only once the change is recorded: without a record, a crash while Live
        // replaces the clip would leave nothing that holds it.
        if (! writeEditRecovery (isRevert ? "pendingRevert" : "pendingCommit", request, r.commitPath))
        {
            r.ok = false;
            r.error = setAsideFailed
                    ? "EDIT could not keep another clip's unverified record safe. Live was not changed; the EDIT session was closed for safety."
                    : s.warpedCopyPath.isNotEmpty()
                        ? "EDIT recovery could not be saved for the baked warped clip. Live was not changed; the EDIT session was closed for safety."
                        : "EDIT recovery could not be saved. Live was not changed; the EDIT session was closed for safety.";
            module->closeSession();
            setFlagsFromState();
        }
        else
        {
            vexmora::platform::stopHereIfTestAsks ("edit-before-apply"); // recorded, the device not yet told
        }
    }
    job->finish (r);
}

bridge::CommandResponse EditWorkflow::result (const bridge::CommandRequest& request, bridge::CommandResponse reply)
{
    const bool isRevert = request.command == Command::editRevertResult;
    const auto s = module->sessionSpecCopy();
    const double tempo = request.tempo > 0.0 ? request.tempo : 120.0;
    const double rate = s.sampleRate > 0.0 ? s.sampleRate : 48000.0;
    EditCommitController::LiveResult live;
    live.ok = request.operationOk;
    live.clipPath = request.clip.filePath;
    live.startSamples = beatsToSamples (request.clip.startBeats, tempo, rate);
    live.lengthSamples = beatsToSamples (request.clip.lengthBeats, tempo, rate);
    live.warpDisabled = ! request.clip.warping;
    live.unchanged = request.unchanged;
    live.oldClipDeleted = request.oldClipDeleted;
    live.failure = request.failure;
    const auto operationId = request.operationId.isNotEmpty() ? request.operationId : request.id;

    auto job = std::make_shared<Job>();
    juce::String error;
    if (runEditOnMessageThread ([this, operationId, live, job] { runEditResultJob (operationId, live, job); },
                                options.limits.resultMs, error))
        job->wait (options.limits.resultWaitMs);
    const auto r = job->take();

    {
        const juce::ScopedLock g (state.replacementLock);
        if (handedOverOperation.isEmpty() || handedOverOperation == operationId)
        {
            state.replacementPending = false;
            state.replacementOwner.clear();
            handedOverOperation.clear();
            handedOverOwner.clear();
        }
    }

    reply.operationId = operationId;
    reply.ok = r && r->ok;
    reply.error = r ? r->error : juce::String();
    reply.message = r ? r->message : juce::String();
    if (! reply.ok && reply.error.isEmpty())
        reply.error = "EDIT could not verify the Live replacement.";
    reply.state = ! reply.ok ? "error" : engagedWord();

    // The record's end, on the message thread where records are written.
    juce::String recordState;
    if (reply.ok)
        recordState = isRevert ? "reverted" : "committed";
    else if (request.unchanged && ! request.oldClipDeleted)
        recordState = isRevert ? "committed" : "reverted";
    else
        recordState = "uncertain";
    runEditOnMessageThread ([this, operationId, recordState, s] {
        updateEditRecovery (operationId, recordState);
        if (recordState == "uncertain" && ! findEditHold (s.trackIndex, s.startBeats, s.lengthBeats, nullptr))
            unverifiedThisRun = true;
        heldClipCount (true);
    }, options.limits.resultMs, error);
    return reply;
}

void EditWorkflow::runEditResultJob (const juce::String& operationId, const EditCommitController::LiveResult& live,
                                     const std::shared_ptr<Job>& job)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    Job::Result r;
    r.ok = module->handleLiveResult (operationId, live, r.error);
    r.message = module->lastError();
    refreshEditStatus();
    job->finish (r);
}

bool EditWorkflow::acceptsResultFrom (const juce::String& lifecycleId) const
{
    const juce::ScopedLock g (state.replacementLock);
    return lifecycleId.isNotEmpty() && handedOverOperation.isNotEmpty() && lifecycleId == handedOverOwner;
}

void EditWorkflow::checkPendingReplacement()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::String operation;
    {
        const juce::ScopedLock g (state.replacementLock);
        if (handedOverOperation.isEmpty() || handedOverCleared
            || juce::Time::currentTimeMillis() - handedOverAtMs < options.limits.pendingWatchdogMs)
            return;
        handedOverCleared = true;
        operation = handedOverOperation;
        if (state.replacementOwner == handedOverOwner)
        {
            state.replacementPending = false;
            state.replacementOwner.clear();
        }
    }
    // Live did not answer in time: the change may or may not have happened, so the clip stays
    // held. A late result from the same device is still taken and may settle the record.
    updateEditRecovery (operation, "uncertain");
    log ("\nEDIT: Live did not report the replacement in time. The clip stays held until you check it in Live.");
    heldClipCount (true);
    refreshEditStatus();
}

//==================================================================================================
// Records and holds

bool EditWorkflow::findEditHold (int trackIndex, double startBeats, double lengthBeats, EditRecoveryEntry* holder) const
{
    if (unverifiedThisRun.load())
    {
        if (holder != nullptr)
        {
            *holder = {};
            holder->state = EditRecoveryEntry::State::unverifiedThisRun;
        }
        return true;
    }
    for (const auto& entry : collectEditRecoveryEntries (storage.editFolder()))
        if (entry.kind == EditRecoveryEntry::Kind::record && entry.blocksClip (trackIndex, startBeats, lengthBeats))
        {
            if (holder != nullptr)
                *holder = entry;
            return true;
        }
    return false;
}

bool EditWorkflow::findEditHold (int trackIndex, double startBeats, double lengthBeats, juce::String& sentence)
{
    EditRecoveryEntry holder;
    if (! findEditHold (trackIndex, startBeats, lengthBeats, &holder))
        return false;
    sentence = editHoldMessage (holder);
    return true;
}

juce::String EditWorkflow::editHoldMessage (const EditRecoveryEntry& entry)
{
    juce::String line = "\nEDIT hold: " + describeEditRecoveryEntry (entry);
    if (entry.file.isNotEmpty()) line << ". Record " << entry.file;
    if (entry.preparedPath.isNotEmpty()) line << ", prepared original " << entry.preparedPath;
    if (entry.pendingPath.isNotEmpty()) line << ", replacement " << entry.pendingPath;
    line << ". Other clips can still be edited. Check this clip in Live, then use Troubleshooting > Clear unfinished changes. Audio files are kept.";
    log (line);
    if (entry.hasRange)
        return "A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.";
    if (entry.state == EditRecoveryEntry::State::unverifiedThisRun)
        return "A change didn't finish and couldn't be recorded, so no clip can be changed. See Troubleshooting.";
    return "A record couldn't be read, so no clip can be changed. See Troubleshooting.";
}

std::optional<EditWorkflowSide::OpenClip> EditWorkflow::openEditClip() const
{
    if (! isSessionOpen())
        return std::nullopt;
    const auto s = module->sessionSpecCopy();
    return OpenClip { s.trackIndex, s.startBeats, s.clipId };
}

bool EditWorkflow::hasUnfinishedEditChanges() const
{
    if (unverifiedThisRun.load())
        return true;
    for (const auto& e : collectEditRecoveryEntries (storage.editFolder()))
        if (e.kind == EditRecoveryEntry::Kind::record)
            return true;
    return false;
}

bool EditWorkflow::writeEditRecovery (const juce::String& recordState, const bridge::CommandRequest& request, const juce::String& newFile)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto s = module->sessionSpecCopy();
    const auto folder = storage.editFolder();
    folder.createDirectory();
    juce::String error;
    if (! setAsideEditRecoveryRecord (folder, s.trackIndex, s.startBeats, s.lengthBeats, error))
    {
        log ("\nEDIT: " + error);
        setAsideFailed = true;
        return false;
    }
    setAsideFailed = false;

    RecoveryRecord record;
    record.version = 1;
    record.sessionId = s.sessionId.isNotEmpty() ? s.sessionId : juce::String ("edit-session");
    record.lifecycleId = s.lifecycleId.isNotEmpty() ? s.lifecycleId : juce::String ("edit-lifecycle");
    record.projectId = s.projectId;
    record.requestId = record.operationId = request.id;
    record.state = recordState;
    record.preparedPath = record.activePath = s.preparedFile.getFullPathName();
    record.pendingPath = newFile;
    record.trackName = s.trackName;
    record.trackIndex = std::max (0, s.trackIndex);
    record.startBeats = std::max (0.0, s.startBeats);
    record.lengthBeats = s.lengthBeats > 0.0 ? s.lengthBeats : 1.0;
    record.clipName = s.clipName;
    record.timeSigNumerator = s.timeSigNumerator;
    record.timeSigDenominator = s.timeSigDenominator;
    record.prepared = record.active = record.source = captureFileSignature (s.preparedFile);
    if (newFile.isNotEmpty())
        record.pending = captureFileSignature (juce::File (newFile));
    if (! writeRecoveryRecord (folder.getChildFile (editRecoveryFileName), record, error))
    {
        log ("\nEDIT: could not persist the recovery record. " + error);
        return false;
    }
    heldClipCount (true);
    return true;
}

void EditWorkflow::updateEditRecovery (const juce::String& operationId, const juce::String& newState)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto file = storage.editFolder().getChildFile (editRecoveryFileName);
    RecoveryRecord record;
    juce::String error;
    if (readRecoveryRecord (file, record, error) != RecordRead::valid)
        return;
    // Another change's record (a newer one for another clip) is never rewritten by this result.
    if (record.operationId != operationId)
    {
        log ("\nEDIT: the recovery record belongs to another change (" + record.operationId + "); it was left as it is.");
        return;
    }
    record.state = newState;
    if (! writeRecoveryRecord (file, record, error))
        log ("\nEDIT: could not update the recovery record. " + error);
}

void EditWorkflow::restoreWarpedPreparationLock()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    warped->restoreLock (false);
}

juce::File EditWorkflow::importFolderForSet (const juce::String& setPath) const
{
    return ::importFolderForSet (setPath, options.liveOwnFolders ? options.liveOwnFolders() : liveOwnFolders(), storage.root());
}

WaveformOverview EditWorkflow::sessionWaveform()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! isSessionOpen())
        return {};
    // The prepared original: the file the commit controller reverts to.
    return waveforms.get (module->sessionSpecCopy().preparedFile);
}

int EditWorkflow::heldClipCount (bool refresh)
{
    if (refresh)
    {
        auto list = collectEditRecoveryEntries (storage.editFolder());
        juce::MessageManager::callAsync ([this, alive = host.aliveFlag(), list = std::move (list)]() mutable {
            if (! alive->load() || host.isShuttingDown())
                return;
            const bool changed = (int) list.size() != holdCount.load();
            holdCache = std::move (list);
            holdCount = (int) holdCache.size();
            if (changed && links.holdsChanged)
                links.holdsChanged();
        });
    }
    return holdCount.load();
}

bool EditWorkflow::releaseEditHolds (juce::String& message)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (state.alignOperationGate.isBusy() || state.replacementPending.load() || state.replacementFinishing.load()
        || (isWarpedPreparationBusy() && ! isWarpedPreparationUncertain()))
        return (message = "An operation is running. Let it finish, then clear unfinished changes."), false;
    if (module != nullptr)
    {
        using Phase = EditCommitController::Phase;
        const auto phase = module->commitController().phase();
        if (phase == Phase::started || phase == Phase::rendering || phase == Phase::validated || phase == Phase::awaitingLive
            || phase == Phase::checkingResult)
            return (message = "EDIT is committing or reverting. Let it finish, then clear unfinished changes."), false;
    }
    juce::File moved;
    juce::String error;
    if (! releaseEditRecords (storage.editFolder(), juce::Time::getCurrentTime(), moved, error))
    {
        log ("\nEDIT: release of held clips failed. " + error);
        message = error;
        return false;
    }
    unverifiedThisRun = false;
    warped->releasedByUser();
    log ("\nEDIT: held clips released by the owner. Records moved to "
         + (moved != juce::File() ? moved.getFullPathName() : juce::String ("(none)")) + ". No audio was deleted.");
    message = "Held clips released. Their records were kept in the EDIT folder.";
    heldClipCount (true);
    return true;
}

juce::StringArray EditWorkflow::unfinishedChangeLines() const
{
    juce::StringArray lines;
    for (const auto& e : collectEditRecoveryEntries (storage.editFolder()))
        lines.add (describeEditRecoveryEntry (e));
    return lines;
}

juce::String EditWorkflow::releaseQuestion (const juce::StringArray& otherLines) const
{
    auto lines = unfinishedChangeLines();
    if (lines.isEmpty() && unverifiedThisRun.load())
        lines.add ("An EDIT result in this session could not be recorded");
    lines.addArray (otherLines);
    if (lines.isEmpty())
        return {};
    juce::String list;
    for (const auto& line : lines)
        list << "\n- " << line;
    return "These changes didn't finish:\n" + list
         + "\n\nYour audio is safe: nothing is deleted. Check each clip in Live first, then clear them so Vexmora can change them again.";
}

bool EditWorkflow::onReleaseEditHoldsChoice (int button, juce::String& message)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (button != 1 || host.isShuttingDown())
        return false;
    return releaseEditHolds (message);
}

//==================================================================================================
// Pushes and the EDIT page

void EditWorkflow::setFlagsFromState()
{
    // Missing means a session that does not hear its Bridge, whatever text came last.
    const bool open = isSessionOpen();
    const bool alive = open && module->bridgeWatch().bridgeAlive();
    bridgeServer.setEditFlags (open, alive, open && ! alive);
}

void EditWorkflow::onEditStatus (const vexmora::EditStatus& status)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    using Kind = vexmora::EditStatus::Kind;
    if (status.kind == Kind::bridgeNeedsUpdate)
        pushEditBridgeNeedsUpdate();
    setFlagsFromState();
    if (status.kind == Kind::bridgeMissing || status.kind == Kind::bridgeRestored)
        pushEditBridgeState (status.kind == Kind::bridgeRestored);
    if (status.text.isNotEmpty())
        log ("\nEDIT: " + status.text);
    refreshEditStatus();
}

void EditWorkflow::onEditTransportRequest (EditAraHost::TransportRequest request, double a, double b)
{
    pushEditTransport (request, a, b);
}

namespace
{
juce::String pushText (juce::DynamicObject* o) { return juce::JSON::toString (juce::var (o), true, 15); }

juce::DynamicObject* pushHeader (const char* cmd)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("v", 1);
    o->setProperty ("ok", true);
    o->setProperty ("cmd", cmd);
    o->setProperty ("push", true);
    return o;
}
} // namespace

void EditWorkflow::pushEditBridgeNeedsUpdate()
{
    auto* o = pushHeader ("editBridgeState");
    o->setProperty ("editSessionActive", true);
    o->setProperty ("editBridgeConnected", false);
    o->setProperty ("editBridgeMissing", false);
    o->setProperty ("editBridgeNeedsUpdate", true);
    bridgeServer.sendToDevice (pushText (o));
}

void EditWorkflow::pushEditBridgeState (bool connected)
{
    auto* o = pushHeader ("editBridgeState");
    o->setProperty ("editSessionActive", true);
    o->setProperty ("editBridgeConnected", connected);
    o->setProperty ("editBridgeMissing", ! connected);
    bridgeServer.sendToDevice (pushText (o));
}

void EditWorkflow::pushEditTransport (EditAraHost::TransportRequest request, double a, double b)
{
    const auto action = transportActionName (request);
    if (action.isEmpty())
        return;
    if (request == EditAraHost::TransportRequest::setPosition && a == 0.0 && isSessionOpen())
    {
        const auto s = module->sessionSpecCopy();
        if (s.sampleRate > 0.0)
            a = (double) s.clipStartSamples / s.sampleRate;
    }
    auto* o = pushHeader ("editTransport");
    o->setProperty ("action", action);
    o->setProperty ("a", a);
    o->setProperty ("b", b);
    bridgeServer.sendToDevice (pushText (o));
}

juce::String EditWorkflow::statusTextBlock() const
{
    const auto s = module->sessionSpecCopy();
    juce::StringArray lines;
    lines.add ("Track: " + (s.trackName.isNotEmpty() ? s.trackName : juce::String ("Unknown")));
    lines.add ("Clip: " + (s.clipName.isNotEmpty() ? s.clipName : juce::String ("Unknown")));
    lines.add ("Integration: " + s.integrationId + " " + s.editorVersion);
    lines.add ("Session: " + s.sessionId);
    lines.add (juce::String ("Bridge: ") + (module->bridgeWatch().bridgeAlive() ? "connected" : "missing / dry"));
    lines.add ("State: " + engagedWord());
    return lines.joinIntoString ("\n");
}

void EditWorkflow::refreshEditStatus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! links.showEditPage || module == nullptr)
        return;
    ui::ActivityModel model;
    ui::EditWorkflowState workflow;
    if (isSessionOpen())
    {
        const auto s = module->sessionSpecCopy();
        juce::String version = s.editorVersion;
        const auto name = links.integrationDisplayName ? links.integrationDisplayName (s.integrationId, version) : s.integrationId;
        model.panelMatches = module->bridgeWatch().bridgeAlive();
        model.integrationName = name;
        model.integrationVersion = version;
        model.technicalDetails = statusTextBlock();
        workflow.sessionOpen = true;
        workflow.clipName = s.clipName;
        workflow.editorName = name;
        workflow.bridgeConnected = module->bridgeWatch().bridgeAlive();
        workflow.bridgeVersionMismatch = module->bridgeWatch().needsUpdate();
        workflow.committed = module->commitController().phase() == EditCommitController::Phase::committed;
        workflow.reverted = module->commitController().phase() == EditCommitController::Phase::reverted;
        for (const auto& e : holdCache)
            workflow.clipUnfinished = workflow.clipUnfinished || e.blocksClip (s.trackIndex, s.startBeats, s.lengthBeats);
    }
    links.showEditPage (model, workflow);
}
