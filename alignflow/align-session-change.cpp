#include "alignflow/align-session-change.h"

#include "alignflow/activity-lines.h"
#include "alignflow/session-helpers.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "workflow/same-clip.h"

namespace vexmora::alignflow
{
namespace
{
// Leaves one "role change" line in the capture log on every way out of a session change.
struct RoleChangeTimer
{
    std::function<void (const juce::String&)> write;
    juce::String cmd;
    const vexmora::records::LiveSession* session;
    double startMs = juce::Time::getMillisecondCounterHiRes();

    ~RoleChangeTimer()
    {
        if (write)
            write ("role change " + cmd + " took " + juce::String (juce::Time::getMillisecondCounterHiRes() - startMs) + " ms, leaving "
                   + juce::String (session->dubCount()) + " Dub(s)");
    }
};

bool isSeveralDubCommand (records::Command c)
{
    return c == records::Command::addDubs || c == records::Command::setDubs;
}
} // namespace

AlignSessionChange::AlignSessionChange (workflow::WorkflowHost& hostToUse, workflow::WorkflowState& sharedState, bridge::LiveBridgeServer& bridge, bridge::DeviceLease& deviceLease,
                                        const storage::StorageLayout& storageLayout, ClipAudioImport& importToUse, AlignCaptureSequence& captureSequence, AlignWindow& windowToUse,
                                        Owner& ownerToUse)
    : host (hostToUse), state (sharedState), bridgeServer (bridge), lease (deviceLease), storage (storageLayout), clipImport (importToUse), capture (captureSequence),
      window (windowToUse), owner (ownerToUse)
{
}

//---------------------------------------------------------------------------------------------
juce::String AlignSessionChange::rememberedSelectionKey() const
{
    const juce::ScopedLock sl (selectionLock);
    return selectionKey;
}

juce::String AlignSessionChange::lastCompletedRequestId() const
{
    const juce::ScopedLock sl (selectionLock);
    return completedRequestId;
}

void AlignSessionChange::rememberSelection (const juce::String& key)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const juce::ScopedLock sl (selectionLock);
    selectionKey = key;
}

void AlignSessionChange::setLastCompletedRequestId (const juce::String& id)
{
    const juce::ScopedLock sl (selectionLock);
    completedRequestId = id;
}

//---------------------------------------------------------------------------------------------
bool AlignSessionChange::admitSelectionChange (const records::CommandRequest& request, juce::String& message)
{
    using Gate = storage::AlignOperationGate::State;
    const auto gate = state.alignOperationGate.state();
    if (gate != Gate::idle || state.liveReplacement.isPending())
    {
        // An earlier clip change still importing its audio is no replacement: say what runs.
        message = gate == Gate::preparing && ! state.liveReplacement.isPending()
                      ? "ALIGN is busy preparing the selected clip. Wait, then try again."
                      : "Finish the current ALIGN or EDIT replacement before changing the selected clips.";
        return false;
    }
    if (owner.isAlignRecoveryUncertain())
    {
        owner.logWayOutOfUncertainty();
        message = workflow::alignUncertainSentence ("before changing the selected clips");
        return false;
    }
    if (editSide == nullptr)
        return true;

    // Every clip the edit names: the one clip, and each clip of an addDubs or setDubs.
    std::vector<const records::LiveClip*> clips { &request.clip };
    for (const auto& clip : request.clips)
        clips.push_back (&clip);

    for (const auto* clip : clips)
    {
        juce::String sentence;
        if (clip->lengthBeats > 0.0 && editSide->findEditHold (clip->trackIndex, clip->startBeats, clip->lengthBeats, sentence))
        {
            message = sentence;
            return false;
        }
    }
    if (const auto open = editSide->openEditClip())
        for (const auto* clip : clips)
            if (workflow::isSameLiveClip (workflow::placeOf (*clip), { open->trackIndex, open->clipId, open->startBeats }))
            {
                message = "This clip is already in EDIT. Close EDIT or pick another clip.";
                return false;
            }
    return true;
}

//---------------------------------------------------------------------------------------------
struct AlignSessionChange::Edit
{
    Edit (const records::CommandRequest& requestToTake, const vexmora::records::LiveSession& candidateToTake, bridge::PreparationTicket ticketToAnswer,
          AlignWindow& window)
        : request (requestToTake), candidate (candidateToTake), ticket (ticketToAnswer), timer { [&window] (const juce::String& line) { window.captureLog (line); }, requestToTake.cmd, &candidate }
    {
    }

    const records::CommandRequest& request;
    vexmora::records::LiveSession candidate;
    const bridge::PreparationTicket ticket;
    const RoleChangeTimer timer;
    // The gate's "preparing", from the gate's admission on; it goes before the timer reports.
    storage::AlignOperationGate::Operation operation;
    // The candidate's files, once its roles are settled.
    storage::SessionFiles files;
    // Both working files were there once the clips' audio was imported.
    bool bothWorkingFiles = false;
};

void AlignSessionChange::handleLiveSessionChange (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                                                  bridge::PreparationTicket ticket)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (request.tempo > 0.0 && request.tempo <= records::DeviceNumberLimits::maxTempo)
        clipImport.setLiveTempo (request.tempo);
    Edit edit (request, candidate, ticket, window);
    if (! admitEdit (edit) || ! claimGate (edit) || clearRoles (edit) || ! activateIntegration (edit))
        return;
    edit.files = sessionFiles (storage, edit.candidate);
    if (currentSessionKey != edit.files.key())
    {
        currentSessionKey = edit.files.key();
        owner.forgetVerifiedResult();
        setLastCompletedRequestId ({});
    }
    host.setLiveConnected (true);
    log (sessionChangeEntry (edit.candidate));
    if (prepareClipAudio (edit))
        loadEngineAndAnswer (edit);
}

void AlignSessionChange::answer (const Edit& edit, bool ok, const vexmora::records::LiveSession& session, const juce::String& message)
{
    bridgeServer.completePreparation (edit.ticket, edit.request.id, edit.request.cmd, edit.request.sessionId, session, ok, message);
}

void AlignSessionChange::refuse (const Edit& edit, const juce::String& sentence)
{
    answer (edit, false, bridgeServer.getSession(), sentence);
}

void AlignSessionChange::finishWithQuitCheck (Edit& edit)
{
    edit.operation.finish();
    host.quitIfLiveGone();
}

bool AlignSessionChange::admitEdit (Edit& edit)
{
    const auto& request = edit.request;
    const auto& candidate = edit.candidate;
    if (host.isShuttingDown())
    {
        answer (edit, false, {}, "ALIGN is shutting down.");
        return false;
    }
    // After a Commit (a failed one tells the user to set the clips again) its editor window
    // does not stand in the way; before one, the user's work in it would be lost.
    if (capture.hideEditorOfLastCommit())
        log ("\nThe VocAlign editor of the last Commit was hidden for the new Guide or Dub.");
    if (engine != nullptr && engine->isEditorVisible())
    {
        const juce::String s ("Close the VocAlign editor before setting a new Guide or Dub.");
        log ("\n" + s);
        host.reportActionError ("VOCALIGN-BUSY", s, s);
        refuse (edit, s);
        return false;
    }
    juce::String refusal;
    const bool addsDubs = request.command == records::Command::addDub || isSeveralDubCommand (request.command) || ! candidate.extraDubs.empty();
    if (! addsDubs || checkDubAddition (request, candidate, refusal))
    {
        // Numbers that would place or pad audio absurdly are refused before anything is touched.
        refusal = deviceNumberRefusal (request, candidate);
        if (refusal.isEmpty())
            return true;
    }
    log ("\n" + refusal);
    refuse (edit, refusal);
    return false;
}

bool AlignSessionChange::claimGate (Edit& edit)
{
    juce::String gateError;
    edit.operation = state.alignOperationGate.beginScoped (storage::AlignOperationGate::State::preparing,
                                                           "session-" + edit.candidate.sessionId + "-" + recoveryKey (edit.candidate), gateError);
    if (edit.operation)
        return true;
    const juce::String busy ("ALIGN is busy. Wait for the current operation to finish, then try again.");
    host.reportActionError ("WORKFLOW-BUSY", busy, gateError);
    // The device keeps its Guide and Dubs: the running operation still uses them.
    refuse (edit, busy);
    return false;
}

bool AlignSessionChange::clearRoles (Edit& edit)
{
    using records::Command;
    const auto command = edit.request.command;
    const auto& candidate = edit.candidate;
    const bool clearCommand = command == Command::clearGuide || command == Command::clearDub || command == Command::clearDubs;
    const bool bothLeft = candidate.hasGuide && candidate.hasDub;
    if ((command == Command::clearDub || command == Command::clearDubs) && bothLeft)
    {
        rememberSelection ({});
        owner.forgetVerifiedResult();
        clipImport.setImportPending (true);
    }
    else if (clearCommand && ! bothLeft)
    {
        rememberSelection ({});
        if (engine != nullptr)
            engine->hideEditor();
        owner.forgetVerifiedResult();
        clipImport.forgetPlacementNumbers();
        if (engine != nullptr)
        {
            engine->releaseSources();
            captureLog ("session after clearing a role: " + engine->describeReadiness());
        }
    }
    else
        return false;
    capture.noteEngineLoad (true, {});
    owner.showSession (&candidate);
    noteRuntimeMessage (workflow::RuntimeMessage::idle());
    finishWithQuitCheck (edit);
    answer (edit, true, candidate, {});
    return true;
}

bool AlignSessionChange::activateIntegration (Edit& edit)
{
    // A window without an ALIGN engine attached still prepares the clips' audio; only the
    // engine's own steps (the integration, loading VocAlign) are left out.
    if (engine == nullptr)
        return true;
    const auto active = engine->activeAlignIntegration();
    if (! active.has_value())
    {
        edit.operation.finish();
        // Before the first plug-in search has ended nothing is chosen yet: that is no fault of the
        // user's setup, and trying again in a moment works.
        refuse (edit, bridgeServer.getRuntimeSnapshot().align.state == bridge::ModuleState::starting
                          ? "Vexmora is still looking for its plug-ins. Try again in a moment."
                          : "The selected ALIGN integration is not available.");
        return false;
    }
    if (engine->pluginFileOrIdentifier() == active->description.fileOrIdentifier && engine->selectedIntegrationId() == active->integrationId)
        return true;
    engine->destroyEditor();
    engine->resetSession();
    juce::String error;
    if (engine->selectIntegration (*active, error))
        return true;
    edit.operation.finish();
    refuse (edit, error.isNotEmpty() ? error : juce::String ("The selected ALIGN integration could not be activated."));
    return false;
}

bool AlignSessionChange::abandoned (const Edit& edit) const
{
    // The bridge stops waiting after its time limit and tells the device the edit failed (a
    // huge clip can take that long): from then on nothing of this edit may take effect, and
    // its working audio goes, also when the answer comes too late by a hair.
    return ! bridgeServer.isPreparationAwaited (edit.ticket);
}

void AlignSessionChange::dropAbandoned (Edit& edit)
{
    log ("\nThe device stopped waiting for this clip change; it was not applied and its working audio was removed.");
    if (engine != nullptr)
        engine->releaseSources();
    clipImport.discardWorkingAudio (edit.candidate, edit.files);
    finishWithQuitCheck (edit);
    owner.showSession (nullptr);
}

void AlignSessionChange::failImport (Edit& edit, const juce::String& code, const juce::String& message, const juce::String& detail)
{
    // No working file is left behind that a later Align could take for this session's audio.
    clipImport.discardWorkingAudio (edit.candidate, edit.files);
    host.reportActionError (code, message, detail);
    finishWithQuitCheck (edit);
    answer (edit, false, {}, message);
    // The rows and status follow what the bridge keeps now: no Guide, no Dub.
    owner.showSession (nullptr);
}

void AlignSessionChange::answerOk (Edit& edit)
{
    if (! bridgeServer.completePreparation (edit.ticket, edit.request.id, edit.request.cmd, edit.request.sessionId, edit.candidate, true, {}))
        dropAbandoned (edit);
}

bool AlignSessionChange::prepareClipAudio (Edit& edit)
{
    auto& candidate = edit.candidate;
    clipImport.setImportPending (false);
    // The engine still reads the working files it loaded last, and the import writes them anew.
    // Windows keeps a file that is open from being replaced (Wine may even remove the new copy
    // once the old one is let go), so the engine lets go of them first.
    if (engine != nullptr)
        engine->releaseSources();
    juce::String importError;
    const bool imported = clipImport.ensureAlignWorkingAudio (candidate, edit.files, importError, [&] { return ! abandoned (edit); });
    if (abandoned (edit))
        return dropAbandoned (edit), false;
    owner.showSession (&candidate);
    if (! imported)
    {
        const auto m = importError.isNotEmpty() ? importError
                                                : juce::String ("ALIGN could not read the clip audio. Consolidate the clip in Live, then try again.");
        return failImport (edit, "AUDIO-IMPORT", m, {}), false;
    }
    juce::String waveformError;
    if (! clipImport.prepareClipWaveforms (candidate, edit.files, waveformError))
        return failImport (edit, "PANEL-STATE", waveformError, waveformError), false;
    edit.bothWorkingFiles = edit.files.guide().existsAsFile() && edit.files.dub (1).working.existsAsFile();
    if (candidate.hasGuide && candidate.hasDub && edit.bothWorkingFiles)
    {
        juce::String placementError;
        if (! clipImport.padGuideAndDubOntoSharedWindow (candidate, edit.files, placementError))
            return failImport (edit, "AUDIO-IMPORT", placementError, placementError), false;
    }
    if (abandoned (edit))
        return dropAbandoned (edit), false;
    owner.showSession (&candidate);
    return true;
}

void AlignSessionChange::loadEngineAndAnswer (Edit& edit)
{
    const auto& candidate = edit.candidate;
    if (engine != nullptr && candidate.hasGuide && candidate.dubCount() == 1 && edit.bothWorkingFiles)
        return loadEngine (edit);
    // The clips went through: an earlier failed load no longer blocks ALIGN.
    capture.noteEngineLoad (true, {});
    if (candidate.hasGuide && ! candidate.hasDub)
    {
        noteRuntimeMessage (workflow::RuntimeMessage::idle());
        finishWithQuitCheck (edit);
        return answerOk (edit);
    }
    // The idle line says nothing while the gate is busy, so the gate ends first.
    edit.operation.finish();
    window.refreshIdleStatus();
    host.quitIfLiveGone();
    answerOk (edit);
}

void AlignSessionChange::loadEngine (Edit& edit)
{
    const auto& candidate = edit.candidate;
    juce::String loadError;
    bool loaded = false;
    if (engine->adapter() != nullptr)
        loaded = capture.reloadAlignmentEngine (candidate, edit.files);
    else
    {
        // Engine services without an engine of their own load the two files themselves.
        const auto& files = edit.files;
        const double rate = candidate.sampleRate > 0.0 ? candidate.sampleRate : storage::readAudioFileInfo (files.guide()).sampleRate;
        loaded = engine->reloadAlignmentEngine (files.guide(), files.dub (1).working, rate, loadError);
        capture.noteEngineLoad (loaded, loadError);
    }
    if (loaded)
    {
        log ("\nHost clips now use the Live Guide and Dub audio.");
        owner.showSession (&candidate);
        noteRuntimeMessage (workflow::RuntimeMessage::idle());
        finishWithQuitCheck (edit);
        return answerOk (edit);
    }
    const juce::String l ("VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.");
    // The working files are good; only the engine failed, so they stay for the next try.
    clipImport.setImportPending (true);
    host.reportActionError ("VOCALIGN-LOAD", l, loadError.isNotEmpty() ? loadError : engine->lastMessage());
    finishWithQuitCheck (edit);
    answer (edit, false, {}, l);
    owner.showSession (nullptr);
}

//---------------------------------------------------------------------------------------------
bool AlignSessionChange::checkDubAddition (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate,
                                           juce::String& error) const
{
    using records::Command;
    const bool several = isSeveralDubCommand (request.command);
    const auto active = engine != nullptr ? engine->activeAlignIntegration() : std::nullopt;
    if (active.has_value() && isMultiDubIntegration (active->integrationId))
    {
        const int count = candidate.dubCount();
        if (candidate.hasDub && count > maxSessionDubs)
        {
            error = "ALIGN aligns up to " + juce::String (maxSessionDubs)
                    + juce::String::fromUTF8 (" Dubs at once. Clear a Dub with \xc3\x97, then add another.");
            return false;
        }
        int first = 0;
        if (request.command == Command::addDub && ! candidate.extraDubs.empty())
            first = count;
        else if (several)
            first = count - (int) request.clips.size() + 1;
        if (first < 1)
            return true;

        const auto dubAt = [&] (int n) -> const records::LiveClip& { return n == 1 ? candidate.dub : candidate.extraDubs[(size_t) (n - 2)]; };
        for (int i = first; i <= count; ++i)
        {
            const auto& q = dubAt (i);
            if (candidate.hasGuide && workflow::isSameLiveClip (workflow::placeOf (q), workflow::placeOf (candidate.guide)))
            {
                error = several ? q.name + " is the Guide. Untick it, then add the Dubs."
                                : juce::String ("This clip is already the Guide. Pick another clip for the Dub.");
                return false;
            }
            for (int j = 1; j < i; ++j)
                if (workflow::isSameLiveClip (workflow::placeOf (q), workflow::placeOf (dubAt (j))))
                {
                    error = several ? q.name + " is already a Dub. Untick it, then add the Dubs."
                                    : juce::String ("This clip is already a Dub. Pick another clip.");
                    return false;
                }
        }
        return true;
    }

    if (request.command == Command::addDub || several)
        error = "Adding Dubs needs VocAlign 6 or 7. Choose it under ALIGN uses on the Plug-Ins page, then add the Dub again.";
    else
        error = (active.has_value() && active->displayName.isNotEmpty() ? active->displayName : juce::String ("This plug-in"))
                + juce::String::fromUTF8 (" lines up one Dub. Clear the extra Dubs with \xc3\x97, then switch.");
    return false;
}

//---------------------------------------------------------------------------------------------
// Lease

void AlignSessionChange::deviceLeaseChanged (const bridge::DeviceLease::Snapshot& snapshot)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The device connection has published the lease and runs the quit check after this.
    const auto stage = snapshot.stage;
    const bool changed = snapshot.owner != lastLeaseOwner || snapshot.generation != lastLeaseGeneration;
    const bool matches = owner.leaseMatchesPendingReplacement (snapshot.owner);

    if (changed)
    {
        if (snapshot.owner != lastLeaseOwner)
            log (snapshot.owner.isNotEmpty() ? "\nALIGN device lease: owned by a Live device." : "\nALIGN device lease: no Live device owns ALIGN.");
        const bool earlierOwnerKnown = lastLeaseOwner.isNotEmpty();
        lastLeaseOwner = snapshot.owner;
        lastLeaseGeneration = snapshot.generation;
        if (earlierOwnerKnown && ! matches)
        {
            owner.latchUncertainty();
            clearLiveSessionState();
        }
        if (snapshot.owner.isNotEmpty() && ! matches)
            noteRuntimeMessage (workflow::RuntimeMessage::refresh ("Starting"));
    }

    if (stage == bridge::DeviceLease::Stage::reconnectGrace)
        noteRuntimeMessage (workflow::RuntimeMessage::idle ("Waiting for Ableton Live to reconnect"));
    else if (stage == bridge::DeviceLease::Stage::expired)
    {
        owner.latchUncertainty();
        if (! matches)
            clearLiveSessionState();
        if (state.alignUncertainty.isLatched())
            noteRuntimeMessage (matches ? workflow::RuntimeMessage::failure ("Waiting for Ableton Live to finish the replacement")
                                        : workflow::RuntimeMessage::blocked ("ALIGN recovery is uncertain. Reconnect Live before closing Vexmora."));
        else
            noteRuntimeMessage (workflow::RuntimeMessage::idle ("Waiting for Ableton Live"));
    }
}

void AlignSessionChange::clearLiveSessionState()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    bridgeServer.resetSession();
    currentSessionKey.clear();
    setLastCompletedRequestId ({});
    owner.forgetVerifiedResult();
    clipImport.forgetPlacementNumbers();
    host.setLiveConnected (false);
    owner.showSession (nullptr);
}
} // namespace vexmora::alignflow
