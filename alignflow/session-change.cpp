/*
 * Carries a change of the Guide or Dub clips from the device's request to the answer its ticket
 * waits for, and follows who holds the device lease. A change passes its refusals first, then
 * takes the gate, imports and pads the clips' audio and, for a Guide with one Dub, loads the
 * engine. Nothing is imported before the gate is held, and the gate is released before the answer
 * goes out. A lease that changes hands or expires can wipe the same session state that a change
 * builds up. The selection key and the last completed request id sit behind one lock; the session
 * key and the lease fields are used without it.
 */
#include "alignflow/session-change.h"

#include "alignflow/activity-lines.h"
#include "alignflow/session-helpers.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "workflow/same-clip.h"

namespace
{
// Leaves one "role change" line in the capture log on every way out of a session change.
struct RoleChangeTimer
{
    // May be empty; the destructor then writes nothing.
    std::function<void (const juce::String&)> write;
    juce::String cmd;
    // Read when the timer is destroyed, so the line counts the Dubs as the change left them. The
    // session must outlive the timer, which is why the candidate is declared before it.
    const bridge::LiveSession* session;
    double startMs = juce::Time::getMillisecondCounterHiRes();

    // Runs after the return expression, so the measured time includes sending the answer to the
    // bridge.
    ~RoleChangeTimer()
    {
        if (write)
            write ("role change " + cmd + " took " + juce::String (juce::Time::getMillisecondCounterHiRes() - startMs) + " ms, leaving "
                   + juce::String (session->dubCount()) + " Dub(s)");
    }
};

bool isSeveralDubCommand (bridge::Command c)
{
    return c == bridge::Command::addDubs || c == bridge::Command::setDubs;
}
} // namespace

AlignSessionChange::AlignSessionChange (WorkflowHost& hostToUse, WorkflowState& sharedState, LiveBridgeServer& bridge, DeviceLease& deviceLease,
                                        ClipAudioImport& importToUse, AlignCaptureSequence& captureSequence, const AlignWindowHooks& windowHooks,
                                        Owner& ownerToUse)
    : host (hostToUse), state (sharedState), bridgeServer (bridge), lease (deviceLease), clipImport (importToUse), capture (captureSequence),
      hooks (windowHooks), owner (ownerToUse)
{
}

//---------------------------------------------------------------------------------------------
juce::String AlignSessionChange::rememberedSelectionKey() const
{
    // The copy is made while the lock is held, so a caller keeps a whole string even if the key is
    // replaced right after.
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
    // Writing is bound to the message thread; the lock is still needed because the getter makes no
    // such demand of its callers.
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
bool AlignSessionChange::admitSelectionChange (const bridge::CommandRequest& request, juce::String& message)
{
    // Either condition is enough to refuse: the gate covers a running ALIGN operation, the
    // replacement one that is still pending in Live. New clips now would change the session under
    // it.
    if (state.alignOperationGate.isBusy() || state.liveReplacement.isPending())
    {
        message = "Finish the current ALIGN or EDIT replacement before changing the selected clips.";
        return false;
    }
    if (owner.isAlignRecoveryUncertain())
    {
        owner.logWayOutOfUncertainty();
        message = alignUncertainSentence ("before changing the selected clips");
        return false;
    }
    // Without an edit object there are no holds and no open clip to collide with, so the checks
    // are complete here.
    if (edit == nullptr)
        return true;

    // Every clip the edit names: the one clip, and each clip of an addDubs or setDubs.
    std::vector<const bridge::LiveClip*> clips { &request.clip };
    for (const auto& clip : request.clips)
        clips.push_back (&clip);

    for (const auto* clip : clips)
    {
        juce::String sentence;
        // A clip without a positive length covers no range and skips the hold test, but it still
        // takes part in the same-clip test below.
        if (clip->lengthBeats > 0.0 && edit->findEditHold (clip->trackIndex, clip->startBeats, clip->lengthBeats, sentence))
        {
            message = sentence;
            return false;
        }
    }
    // The open clip is compared by its place (track, clip id and start), and one match among the
    // named clips refuses the whole request.
    if (const auto open = edit->openEditClip())
        for (const auto* clip : clips)
            if (isSameLiveClip (placeOf (*clip), { open->trackIndex, open->clipId, open->startBeats }))
            {
                message = "This clip is already in EDIT. Close EDIT or pick another clip.";
                return false;
            }
    return true;
}

//---------------------------------------------------------------------------------------------
void AlignSessionChange::handleLiveSessionChange (const bridge::CommandRequest& request, const bridge::LiveSession& candidateIn,
                                                  bridge::PreparationTicket ticket)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    using bridge::Command;
    // The import and padding steps work on this copy, and a successful answer hands it to the
    // bridge. The caller's session stays as it came.
    auto candidate = candidateIn;
    // Zero, negative, not-a-number and too large tempos fail this test and leave the import's last
    // tempo as it was. The tempo is taken even if the change is refused further down.
    if (request.tempo > 0.0 && request.tempo <= DeviceNumberLimits::maxTempo)
        clipImport.setLiveTempo (request.tempo);
    const RoleChangeTimer timer { hooks.captureLog, request.cmd, &candidate };

    // The answer carries the ticket and the request's own id, command and session id, which tie it
    // to the preparation the bridge is waiting for.
    const auto answer = [&] (bool ok, const bridge::LiveSession& session, const juce::String& message)
    {
        bridgeServer.completePreparation (ticket, request.id, request.cmd, request.sessionId, session, ok, message);
    };
    // Refusals that touch nothing answer with this session, read at that moment, so the device
    // goes on with the clips it already had. A failed import answers with an empty session
    // instead.
    const auto bridgeSession = [this] { return bridgeServer.getSession(); };

    if (host.isShuttingDown())
        return answer (false, {}, "ALIGN is shutting down.");

    // After a Commit (a failed one tells the user to set the clips again) its editor window
    // does not stand in the way; before one, the user's work in it would be lost.
    if (capture.hideEditorOfLastCommit())
        log ("\nThe VocAlign editor of the last Commit was hidden for the new Guide or Dub.");
    // Tested after the last Commit's editor was hidden, so an editor still visible here belongs to
    // work that has not been committed.
    if (engine != nullptr && engine->isEditorVisible())
    {
        const juce::String s ("Close the VocAlign editor before setting a new Guide or Dub.");
        log ("\n" + s);
        host.reportActionError ("VOCALIGN-BUSY", s, s);
        return answer (false, bridgeSession(), s);
    }

    // A plain change of the Guide comes here too when extra Dubs exist. No Dub is new then, but
    // the plug-in in use must still be able to take that many.
    if (request.command == Command::addDub || isSeveralDubCommand (request.command) || ! candidate.extraDubs.empty())
    {
        juce::String refusal;
        if (! checkDubAddition (request, candidate, refusal))
        {
            log ("\n" + refusal);
            return answer (false, bridgeSession(), refusal);
        }
    }

    // Numbers that would place or pad audio absurdly are refused before anything is touched.
    if (const auto refusal = deviceNumberRefusal (request, candidate); refusal.isNotEmpty())
    {
        log ("\n" + refusal);
        return answer (false, bridgeSession(), refusal);
    }

    const auto key = recoveryKey (candidate);
    juce::String gateError;
    // The operation's name joins the session id and the recovery key: session "s1" with Dub
    // lifecycle "d7" gives "session-s1-d7". A failed begin leaves its reason in gateError, which
    // goes into the report as the detail.
    auto operation = state.alignOperationGate.beginScoped (AlignOperationGate::State::preparing,
                                                           "session-" + candidate.sessionId + "-" + key, gateError);
    if (! operation)
    {
        const juce::String busy ("ALIGN is busy. Wait for the current operation to finish, then try again.");
        host.reportActionError ("WORKFLOW-BUSY", busy, gateError);
        // The device keeps its Guide and Dubs: the running operation still uses them.
        return answer (false, bridgeSession(), busy);
    }
    // The gate is released first so that the quit check no longer finds this change running.
    const auto finishWithQuitCheck = [&]
    {
        operation.finish();
        host.quitIfLiveGone();
    };

    const bool clearCommand = request.command == Command::clearGuide || request.command == Command::clearDub
                           || request.command == Command::clearDubs;
    // A Dub was cleared but a Guide and a Dub remain. Nothing is imported or loaded now: the
    // import is only marked as pending, and the remembered selection and verified result go
    // because they described the earlier set of Dubs.
    if ((request.command == Command::clearDub || request.command == Command::clearDubs) && candidate.hasGuide && candidate.hasDub)
    {
        rememberSelection ({});
        owner.forgetVerifiedResult();
        clipImport.setImportPending (true);
        capture.noteEngineLoad (true, {});
        owner.showSession (&candidate);
        noteRuntimeMessage (RuntimeMessage::idle());
        finishWithQuitCheck();
        return answer (true, candidate, {});
    }
    // Here a role is really empty, so the engine lets go of its sources and the placement numbers
    // are dropped. A clearGuide that still leaves both roles filled enters neither branch and is
    // prepared like a newly set clip.
    if (clearCommand && ! (candidate.hasGuide && candidate.hasDub))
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
        // Records a good load so that an earlier failed one does not keep blocking ALIGN once the
        // clips it concerned are gone.
        capture.noteEngineLoad (true, {});
        owner.showSession (&candidate);
        noteRuntimeMessage (RuntimeMessage::idle());
        finishWithQuitCheck();
        return answer (true, candidate, {});
    }

    // A window without an ALIGN engine attached still prepares the clips' audio; only the
    // engine's own steps (the integration, loading VocAlign) are left out.
    const auto active = engine != nullptr ? engine->activeAlignIntegration() : std::nullopt;
    if (engine != nullptr && ! active.has_value())
    {
        operation.finish();
        // Before the first plug-in search has ended nothing is chosen yet: that is no fault of the
        // user's setup, and trying again in a moment works.
        if (bridgeServer.getRuntimeSnapshot().align.state == bridge::ModuleState::starting)
            return answer (false, bridgeSession(), "Vexmora is still looking for its plug-ins. Try again in a moment.");
        return answer (false, bridgeSession(), "The selected ALIGN integration is not available.");
    }
    // The engine may still hold another plug-in than the one now chosen. Its editor and session
    // are taken down before the switch, so nothing of the old plug-in is carried into the new one.
    if (engine != nullptr
        && (engine->pluginFileOrIdentifier() != active->description.fileOrIdentifier || engine->selectedIntegrationId() != active->integrationId))
    {
        engine->destroyEditor();
        engine->resetSession();
        juce::String error;
        if (! engine->selectIntegration (*active, error))
        {
            operation.finish();
            return answer (false, bridgeSession(),
                           error.isNotEmpty() ? error : juce::String ("The selected ALIGN integration could not be activated."));
        }
    }

    // The key follows the Dub's lifecycle id when there is one, so a new Guide under the same Dub
    // keeps the key and with it the last completed request. It is stored before the import and
    // stays set if that fails.
    if (currentSessionKey != key)
    {
        currentSessionKey = key;
        owner.forgetVerifiedResult();
        setLastCompletedRequestId ({});
    }
    host.setLiveConnected (true);

    log (sessionChangeEntry (candidate));

    // From here on a failure leaves no working file behind that a later Align could take for
    // this session's audio.
    const auto failImport = [&] (const juce::String& code, const juce::String& message, const juce::String& detail)
    {
        clipImport.discardWorkingAudio (candidate);
        host.reportActionError (code, message, detail);
        finishWithQuitCheck();
        answer (false, {}, message);
        // The rows and status follow what the bridge keeps now: no Guide, no Dub.
        owner.showSession (nullptr);
    };

    // The bridge stops waiting after its time limit and tells the device the edit failed (a
    // huge clip can take that long): from then on nothing of this edit may take effect, and
    // its working audio goes, also when the answer comes too late by a hair.
    const auto abandoned = [&] { return ! bridgeServer.isPreparationAwaited (ticket); };
    const auto dropAbandoned = [&]
    {
        log ("\nThe device stopped waiting for this clip change; it was not applied and its working audio was removed.");
        if (engine != nullptr)
            engine->releaseSources();
        clipImport.discardWorkingAudio (candidate);
        finishWithQuitCheck();
        owner.showSession (nullptr);
    };
    // The bridge can give up between the last check and this call. A false return means the
    // success was not taken, and the change is then undone like any abandoned one.
    const auto answerOk = [&]
    {
        if (! bridgeServer.completePreparation (ticket, request.id, request.cmd, request.sessionId, candidate, true, {}))
            dropAbandoned();
    };

    clipImport.setImportPending (false);
    juce::String importError;
    // The callback returns true while the bridge still waits, which lets a long import stop early
    // instead of finishing audio that nobody will use.
    const bool imported = clipImport.ensureAlignWorkingAudio (candidate, importError, [&] { return ! abandoned(); });
    // Tested before the import's own result: an import stopped by the callback would otherwise be
    // reported to the user as unreadable clip audio.
    if (abandoned())
        return dropAbandoned();
    owner.showSession (&candidate);
    if (! imported)
    {
        const auto m = importError.isNotEmpty() ? importError
                                                : juce::String ("ALIGN could not read the clip audio. Consolidate the clip in Live, then try again.");
        return failImport ("AUDIO-IMPORT", m, {});
    }

    juce::String waveformError;
    if (! clipImport.prepareClipWaveforms (candidate, waveformError))
        return failImport ("PANEL-STATE", waveformError, waveformError);

    // Flags alone are not enough for the padding and the load below, which both read the working
    // files from disk.
    const bool bothFiles = clipImport.sessionGuideFile (candidate).existsAsFile() && clipImport.sessionDubFile (candidate).existsAsFile();
    if (candidate.hasGuide && candidate.hasDub && bothFiles)
    {
        juce::String placementError;
        if (! clipImport.padGuideAndDubOntoSharedWindow (candidate, placementError))
            return failImport ("AUDIO-IMPORT", placementError, placementError);
    }

    // The last check before the engine takes the files. A wait that ends during the load is caught
    // when the answer is sent.
    if (abandoned())
        return dropAbandoned();
    owner.showSession (&candidate);
    // Just a single Dub is loaded at this point. With several Dubs, or without an engine, the
    // prepared files are left in place and the code goes on to the idle status below.
    if (engine != nullptr && candidate.hasGuide && candidate.dubCount() == 1 && bothFiles)
    {
        juce::String loadError;
        bool loaded = false;
        // This path leaves loadError empty, so the report of a failure falls back to the engine's
        // last message.
        if (engine->adapter() != nullptr)
            loaded = capture.reloadAlignmentEngine (candidate);
        else
        {
            // Engine services without an engine of their own load the two files themselves.
            const double rate = candidate.sampleRate > 0.0 ? candidate.sampleRate : readAudioFileInfo (clipImport.sessionGuideFile (candidate)).sampleRate;
            loaded = engine->reloadAlignmentEngine (clipImport.sessionGuideFile (candidate), clipImport.sessionDubFile (candidate), rate, loadError);
            capture.noteEngineLoad (loaded, loadError);
        }
        if (loaded)
        {
            log ("\nHost clips now use the Live Guide and Dub audio.");
            owner.showSession (&candidate);
            noteRuntimeMessage (RuntimeMessage::idle());
            finishWithQuitCheck();
            return answerOk();
        }
        // failImport is not used here because it would delete the working audio. The device still
        // gets a failed answer with an empty session.
        const juce::String l ("VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.");
        // The working files are good; only the engine failed, so they stay for the next try.
        clipImport.setImportPending (true);
        host.reportActionError ("VOCALIGN-LOAD", l, loadError.isNotEmpty() ? loadError : engine->lastMessage());
        finishWithQuitCheck();
        answer (false, {}, l);
        owner.showSession (nullptr);
        return;
    }
    // The clips went through: an earlier failed load no longer blocks ALIGN.
    capture.noteEngineLoad (true, {});
    if (candidate.hasGuide && ! candidate.hasDub)
    {
        noteRuntimeMessage (RuntimeMessage::idle());
        finishWithQuitCheck();
        return answerOk();
    }
    // The idle line says nothing while the gate is busy, so the gate ends first.
    operation.finish();
    // Reached by several Dubs, a Dub without a Guide, or both roles without an engine; what to
    // show is left to the hook, if one is set.
    if (hooks.refreshIdleStatus)
        hooks.refreshIdleStatus();
    host.quitIfLiveGone();
    return answerOk();
}

//---------------------------------------------------------------------------------------------
bool AlignSessionChange::checkDubAddition (const bridge::CommandRequest& request, const bridge::LiveSession& candidate,
                                           juce::String& error) const
{
    using bridge::Command;
    // Decides in two steps: whether the plug-in can take several Dubs at all, then whether the
    // newly added ones are within the limit and distinct. The candidate already contains the new
    // Dubs.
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
        // Number of the first new Dub. An addDub that makes three Dubs checks just number 3; an
        // addDubs with two clips that makes five gives 5 - 2 + 1 = 4, so 4 and 5 are checked. It
        // stays 0 when nothing was added beside an existing Dub.
        int first = 0;
        if (request.command == Command::addDub && ! candidate.extraDubs.empty())
            first = count;
        else if (several)
            first = count - (int) request.clips.size() + 1;
        if (first < 1)
            return true;

        // Dub numbers start at 1: number 1 is the session's main Dub, number 2 is extraDubs[0].
        const auto dubAt = [&] (int n) -> const bridge::LiveClip& { return n == 1 ? candidate.dub : candidate.extraDubs[(size_t) (n - 2)]; };
        for (int i = first; i <= count; ++i)
        {
            const auto& q = dubAt (i);
            if (candidate.hasGuide && isSameLiveClip (placeOf (q), placeOf (candidate.guide)))
            {
                error = several ? q.name + " is the Guide. Untick it, then add the Dubs."
                                : juce::String ("This clip is already the Guide. Pick another clip for the Dub.");
                return false;
            }
            // Comparing with lower numbers only covers the Dubs already there and the earlier ones
            // of the same request, and the sentence names the later of two equal clips.
            for (int j = 1; j < i; ++j)
                if (isSameLiveClip (placeOf (q), placeOf (dubAt (j))))
                {
                    error = several ? q.name + " is already a Dub. Untick it, then add the Dubs."
                                    : juce::String ("This clip is already a Dub. Pick another clip.");
                    return false;
                }
        }
        return true;
    }

    // Also reached when no engine or integration is active, so every addDub, addDubs or setDubs is
    // refused then, even for a first Dub.
    if (request.command == Command::addDub || several)
        error = "Adding Dubs needs VocAlign 6 or 7. Choose it under ALIGN uses on the Plug-Ins page, then add the Dub again.";
    else
        error = (active.has_value() && active->displayName.isNotEmpty() ? active->displayName : juce::String ("This plug-in"))
              + juce::String::fromUTF8 (" lines up one Dub. Clear the extra Dubs with \xc3\x97, then switch.");
    return false;
}

//---------------------------------------------------------------------------------------------
// Lease

void AlignSessionChange::applyLeaseStateUpdate (const DeviceLease::Snapshot& snapshot)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The device connection has published the lease and runs the quit check after this.
    const auto stage = snapshot.stage;
    // A new generation under the same owner counts as a change too, since the lease was then taken
    // anew.
    const bool changed = snapshot.owner != lastLeaseOwner || snapshot.generation != lastLeaseGeneration;
    const bool matches = owner.leaseMatchesPendingReplacement (snapshot.owner);

    if (changed)
    {
        if (snapshot.owner != lastLeaseOwner)
            log (snapshot.owner.isNotEmpty() ? "\nALIGN device lease: owned by a Live device." : "\nALIGN device lease: no Live device owns ALIGN.");
        // Must be read before the fields are overwritten. The first owner ever seen replaces
        // nobody, so it neither latches uncertainty nor clears the session.
        const bool earlierOwnerKnown = lastLeaseOwner.isNotEmpty();
        lastLeaseOwner = snapshot.owner;
        lastLeaseGeneration = snapshot.generation;
        // When the new owner is the one the pending replacement belongs to, the session is kept so
        // that its result can still be settled.
        if (earlierOwnerKnown && ! matches)
        {
            owner.latchUncertainty();
            clearLiveSessionState();
        }
        if (snapshot.owner.isNotEmpty() && ! matches)
            noteRuntimeMessage (RuntimeMessage::refresh ("Starting"));
    }

    // Waiting for a reconnect changes just the status here; the session stays for a device that
    // comes back in time.
    if (stage == DeviceLease::Stage::reconnectGrace)
        noteRuntimeMessage (RuntimeMessage::idle ("Waiting for Ableton Live to reconnect"));
    else if (stage == DeviceLease::Stage::expired)
    {
        owner.latchUncertainty();
        if (! matches)
            clearLiveSessionState();
        // Read after the latch call, so the status reflects what that call decided. A matching
        // owner keeps its session and is shown as a replacement still to be finished.
        if (state.alignUncertainty.isLatched())
            noteRuntimeMessage (matches ? RuntimeMessage::failure ("Waiting for Ableton Live to finish the replacement")
                                        : RuntimeMessage::blocked ("ALIGN recovery is uncertain. Reconnect Live before closing Vexmora."));
        else
            noteRuntimeMessage (RuntimeMessage::idle ("Waiting for Ableton Live"));
    }
}

void AlignSessionChange::clearLiveSessionState()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    bridgeServer.resetSession();
    // A recovery key is never empty, so after this the next prepared change counts as a new
    // session.
    currentSessionKey.clear();
    setLastCompletedRequestId ({});
    owner.forgetVerifiedResult();
    clipImport.forgetPlacementNumbers();
    host.setLiveConnected (false);
    owner.showSession (nullptr);
}
