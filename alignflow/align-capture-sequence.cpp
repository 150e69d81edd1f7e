/*
 * Loads the session's working files into the alignment engine, shows its editor, sets up or
 * presses the plug-in's Capture controls in a chain of delayed steps, and later turns the engine's
 * state into checked WAV files. reloadAlignmentEngine prepares the session that openPluginEditor
 * and the renders need. Delayed editor steps carry the captureGeneration they were scheduled under
 * and stop once it has changed, so closing or reopening the editor ends an older chain. A marker
 * file records a press in progress and outlives the process. renderDubsTogether fills
 * togetherRenders, from which renderAlignedOutput takes files one by one.
 */
#include "alignflow/align-capture-sequence.h"
#include "platform/regular-file.h"

#include "alignflow/session-helpers.h"
#include "core/plain-text.h"
#include "platform/bounded-file-read.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"

#include <cmath>

// The engine steps of the Align press (load the Guide and Dubs into the engine, show its
// editor) and the Capture sequence that marks Guide and Dubs in the plug-in for the user.

namespace vexmora::alignflow
{
using vexmora::align::CaptureLane;

namespace
{
// The marker is one short line of ours; anything else in its place (a FIFO, a huge file)
// reads as empty rather than holding the message thread.
juce::String readPressMarker (const juce::File& marker)
{
    juce::String text;
    vexmora::platform::readRegularTextFile (marker, 4096, text);
    return text;
}
} // namespace

AlignCaptureSequence::AlignCaptureSequence (workflow::WorkflowHost& hostToUse, const storage::StorageLayout& storageLayout, bridge::LiveBridgeServer& bridge,
                                            const ClipAudioImport& importToUse, AlignWindow& windowToUse, Owner& ownerToUse,
                                            Options optionsToUse)
    : host (hostToUse), storage (storageLayout), bridgeServer (bridge), clipImport (importToUse), window (windowToUse), owner (ownerToUse),
      options (optionsToUse)
{
}

// Works from the cheapest test to the most costly step: files, sample rates, then the engine.
// Missing files return false without a message; a rate mismatch or an engine failure is logged and
// shown.
bool AlignCaptureSequence::reloadAlignmentEngine (const vexmora::records::LiveSession& s, const storage::SessionFiles& files)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& guide = files.guide();
    const auto dub = files.dub (1).working;
    if (! guide.existsAsFile() || ! dub.existsAsFile())
        return false;
    juce::Array<juce::File> extra;
    // The first Dub is handled apart, so the extra ones start at number 2. They are accepted only
    // with a shared window placement, because the region starts set below cover just the Guide and
    // the first Dub.
    for (int n = 2; n <= s.dubCount(); ++n)
    {
        const auto f = files.dub (n).working;
        if (! f.existsAsFile() || ! clipImport.sharedWindowPlacement().placed)
            return false;
        extra.add (f);
    }
    juce::String error;
    // Checked before the engine is touched, so files with unsuitable rates leave the open editor
    // and the session as they were.
    const auto audio = storage::readSessionAudio (files, s.dubCount());
    if (! ClipAudioImport::checkSampleRates (s, audio, error))
    {
        log ("\n\n" + error);
        noteRuntimeMessage (workflow::RuntimeMessage::failure (error));
        return false;
    }
    // Live's rate wins; the first Dub's file rate is used only when Live's is not known.
    const double rate = s.sampleRate > 0.0 ? s.sampleRate : audio.dub (1).sampleRate;
    // Forgotten before the load, so a failure further down leaves no remembered selection.
    // openPluginEditor stores the new one once the editor is shown.
    owner.rememberSelection ({});
    auto* a = adapter();
    // Decides the editor's fate: with a reusable session it is merely hidden, otherwise it is
    // destroyed before the plug-in instance it belongs to is replaced.
    const bool reuse = a != nullptr && a->canReuseSession (rate, extra.size());
    juce::String text;
    if (reuse)
    {
        if (engine->isEditorVisible())
            engine->hideEditor();
        text = "reused";
    }
    else
    {
        if (engine != nullptr)
            engine->destroyEditor();
        text = "built fresh (" + (a != nullptr ? a->describeReadiness() : juce::String ("no engine")) + ")";
    }
    captureLog ("session: " + text);
    if (a == nullptr)
    {
        log ("\n\nALIGN engine adapter is unavailable.");
        noteEngineLoad (false, {}, true);
        return false;
    }
    // Both starts stay zero when the files share a placed window. Otherwise the earlier clip
    // starts at zero and the other one keeps its distance.
    double guideStart = 0.0, dubStart = 0.0;
    if (! clipImport.sharedWindowPlacement().placed && s.hasGuide && s.hasDub && s.guide.lengthBeats > 1e-9 && s.dub.lengthBeats > 1e-9)
    {
        const double m = juce::jmin (s.guide.startBeats, s.dub.startBeats);
        // Turns beats into seconds with the clip's own tempo. With the Guide at beat 8 and a Dub
        // at beat 10 that lasts 2 seconds over 4 beats, the Dub starts at 2 / 4 * 2 = 1 second.
        // The length test above keeps the division away from zero.
        const auto regionStart = [m] (const records::LiveClip& c) { return c.durationSeconds <= 0.0 ? 0.0 : c.durationSeconds / c.lengthBeats * juce::jmax (c.startBeats - m, 0.0); };
        guideStart = regionStart (s.guide);
        dubStart = regionStart (s.dub);
    }
    // Passed on even when both are zero, so that the starts of an earlier pair of clips do not
    // carry over.
    a->setRegionStarts (guideStart, dubStart);
    if (prepareEngineSession (*a, guide, dub, extra, rate, error))
    {
        noteEngineLoad (true, {});
        owner.refreshWindowStatus();
        log ("\n\n" + a->lastMessage());
        return true;
    }
    const auto detail = error.isNotEmpty() ? error : a->lastMessage();
    log ("\n\nCould not start the selected ALIGN integration.\n" + detail);
    noteEngineLoad (false, error);
    return false;
}

// Prepares the session in at most two tries. The second one is made only when an editor existed,
// since removing it is the one thing that changes between them.
bool AlignCaptureSequence::prepareEngineSession (vexmora::align::AlignmentEngineAdapter& target, const juce::File& guide, const juce::File& dub,
                                                 const juce::Array<juce::File>& extraDubs, double sampleRate, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Asked before the first try, which may change the answer; it only chooses the wording of the
    // log line.
    const bool reuse = target.canReuseSession (sampleRate, extraDubs.size());
    if (target.prepareSession (guide, dub, extraDubs, sampleRate, error))
        return true;
    // With no editor to remove, a second try would start from the same state, so the first failure
    // is final and its error stands.
    if (engine == nullptr || ! target.hasEditorMade())
        return false;
    // The kept editor belongs to the instance a fresh session replaces: it goes first.
    captureLog (reuse ? "session: reuse failed; editor closed, built again" : "session: load refused; editor closed, built again");
    engine->destroyEditor();
    return target.prepareSession (guide, dub, extraDubs, sampleRate, error);
}

// A failure raises the blocking message and reports the integration to the bridge as failed; a
// success only takes an earlier block back. engineMissing selects the wording for the case where
// there is no plug-in to name.
void AlignCaptureSequence::noteEngineLoad (bool loaded, const juce::String& error, bool engineMissing)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    using records::IntegrationCompatibility;
    using records::IntegrationState;
    auto* a = adapter();
    if (! loaded)
    {
        // Remembered so that liftEngineBlock knows there is something to take back.
        engineLoadBlocked = true;
        window.setBlockingError (engineMissing ? "ALIGN engine is unavailable" : "VocAlign could not be loaded",
                                 engineMissing ? juce::String() : juce::String ("VocAlign"));
        // Without an adapter there is no selected integration to report, so the bridge keeps its
        // last status.
        if (a != nullptr)
        {
            const auto& selected = a->selectedIntegration();
            bridgeServer.setAlignIntegrationStatus (juce::String (selected.integrationId), juce::String (selected.version),
                                                    IntegrationState::loadFailed, IntegrationCompatibility::compatible, error);
        }
        owner.refreshWindowStatus();
        return;
    }
    liftEngineBlock();
}

void AlignCaptureSequence::liftEngineBlock()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Makes repeated calls harmless: without a block, neither the window nor the bridge is
    // touched.
    if (! engineLoadBlocked)
        return;
    // Nothing that follows a failed load clears it on its own: the next good load, session
    // change or scan does, and the board shows the integration as discovery found it again.
    engineLoadBlocked = false;
    window.setBlockingError ({}, {});
    // Restores the status that discovery holds, in place of the failure sent by noteEngineLoad.
    // The plug-in's own version text stands in when there is no qualified version.
    if (const auto active = engine != nullptr ? engine->activeAlignIntegration() : std::nullopt)
        bridgeServer.setAlignIntegrationStatus (juce::String (active->integrationId),
                                                active->qualifiedVersion.isNotEmpty() ? active->qualifiedVersion : active->description.version,
                                                active->state, active->compatibility, active->failure);
    owner.refreshWindowStatus();
}

// Returns true once the editor is shown; assigning the Guide and Dubs goes on afterwards in
// delayed steps, so a true result does not mean that they are assigned.
bool AlignCaptureSequence::openPluginEditor()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Read again at each opening, so changed timings apply to the next Align without a restart.
    captureTiming = loadCaptureTiming (storage.root(), [this] (const juce::String& line) { log ("\nALIGN: " + line); });
    // Ends the delayed steps still waiting from an earlier opening: they compare their own number
    // with this one.
    ++captureGeneration;
    editorFromLastCommit = false;
    auto* a = adapter();
    if (a == nullptr)
    {
        host.reportActionError ("ALIGN-ENGINE", "ALIGN is not ready. Restart Vexmora, then press Align again.",
                                "No alignment-engine adapter is available.");
        return false;
    }
    if (! a->hasPluginInstance())
    {
        host.reportActionError ("VOCALIGN-INSTANCE", "VocAlign is not ready. Restart Vexmora, then press Align again.", "No active VocAlign instance.");
        return false;
    }
    // Taken before prepareToPlay, which may be what makes the session ready; the window status is
    // refreshed only if it was not ready before.
    const bool wasReady = a->isSessionReady();
    const double rate = a->sessionSampleRate() > 0.0 ? a->sessionSampleRate() : bridgeServer.getSession().sampleRate;
    juce::String error;
    if (! a->prepareToPlay (rate, 512, error))
    {
        log ("\n\nVocAlign could not run at the Live sample rate.");
        host.reportActionError ("VOCALIGN-RATE", "VocAlign could not start at Live's sample rate. Restart Vexmora, then press Align again.",
                                error.isNotEmpty() ? error : a->lastMessage());
        return false;
    }
    if (! wasReady)
        owner.refreshWindowStatus();
    bool keptWindow = false;
    engine->showEditor (keptWindow);
    // The counterpart of the clearing in reloadAlignmentEngine: the key describes the session
    // whose editor is now open.
    owner.rememberSelection (alignmentSelectionKey (bridgeServer.getSession()));
    log ("\n\nOpened plugin UI at " + juce::String (juce::roundToInt (rate)) + " Hz.\nARA editor view: "
         + (a->hasEditorView() ? "available" : "missing") + "\n" + a->lastMessage());
    // A copy for the lambdas. Reading the member when they run would compare it with itself and
    // never stop an outdated step.
    const int generation = captureGeneration;
    const auto marker = captureInflightMarker();
    // A marker still here means that an earlier press began and was never seen to settle. Pressing
    // again could end the same way, so this Align leaves the presses to the user and just selects
    // the regions.
    if (marker.existsAsFile())
    {
        captureLog ("previous press did not finish (" + core::text::trimmed (readPressMarker (marker)) + "); automatic Capture skipped for this Align");
        // Deleted at once, so automatic Capture is skipped a single time and the next Align tries
        // it again.
        marker.deleteFile();
        log ("\nThe last automatic Capture press did not finish; skipped automatic Capture once.");
        noteRuntimeMessage (workflow::RuntimeMessage::progress ("VocAlign is open. Press Capture Guide and Capture Dub in VocAlign, then Match."));
        afterDelay (captureTiming.editorPaintMs, [this, generation] { selectionStep (generation); });
        return true;
    }
    noteRuntimeMessage (workflow::RuntimeMessage::progress ("VocAlign is open. Assigning Guide and Dub..."));
    // A window that was kept gets an extra selection after its own delay; the step below is
    // scheduled in either case.
    if (keptWindow)
        afterDelay (options.keptWindowSelectionMs, [this, generation] { selectionStep (generation); });
    // The editor may have been closed, replaced or destroyed during the delay, so everything the
    // step needs is looked up and tested again. A failed ARA selection is only logged, and Capture
    // starts regardless.
    afterDelay (captureTiming.editorPaintMs, [this, generation] {
        if (generation != captureGeneration || engine == nullptr || ! engine->isEditorVisible() || adapter() == nullptr)
            return;
        auto* a2 = adapter();
        if (a2->hasEditorView())
            log (a2->selectGuideAndDubs() ? juce::String ("\nARA selected Guide and Dub for VocAlign.")
                                          : "\nARA selection notify failed: " + a2->lastMessage());
        else
            log ("\nARA editor view missing; Capture will use parameters / Accessibility.");
        startAlignmentEngineCapture();
    });
    return true;
}

// The quiet form of the selection: it does nothing when its generation is over or the editor is
// gone, and its result is not reported.
void AlignCaptureSequence::selectionStep (int generation)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (generation != captureGeneration || engine == nullptr || ! engine->isEditorVisible())
        return;
    if (auto* a = adapter(); a != nullptr && a->hasEditorView())
        a->selectGuideAndDubs();
}

// The new generation stops the Capture steps still waiting, which would otherwise look for
// controls in a closed window.
void AlignCaptureSequence::onAlignEditorClosed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ++captureGeneration;
    editorFromLastCommit = false;
    host.quitIfLiveGone();
}

// Hides the editor only when the visible one is left from a commit, and returns whether it did.
// The flag is used up either way, so a second call does nothing.
bool AlignCaptureSequence::hideEditorOfLastCommit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const bool hide = engine != nullptr && engine->isEditorVisible() && editorFromLastCommit;
    if (hide)
    {
        ++captureGeneration;
        engine->hideEditor();
    }
    editorFromLastCommit = false;
    return hide;
}

// Marks the open editor as belonging to a finished commit. Opening or closing the editor clears
// the mark again.
void AlignCaptureSequence::noteCommitRendered()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    editorFromLastCommit = true;
}

// One fixed path, so a press in one run of the program can be noticed in the next.
juce::File AlignCaptureSequence::captureInflightMarker() const
{
    return storage.diagnosticsFolder().getChildFile ("vocalign-capture.inflight");
}

// Starts the lane sequence after the ARA selection has had time to take effect, then chooses the
// route: session data for VocAlign 7, the Guide lane first for the others.
void AlignCaptureSequence::startAlignmentEngineCapture()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const int generation = captureGeneration;
    captureDubNumber = 1;
    const auto& t = captureTiming;
    captureLog ("timing: paint=" + juce::String (t.editorPaintMs) + " selection=" + juce::String (t.selectionMs) + " settle="
                + juce::String (t.settleMs) + " betweenLanes=" + juce::String (t.betweenLanesMs)
                + (t.fromFile ? " (capture-timing.json)" : " (defaults)"));
    if (auto* a = adapter())
    {
        const auto names = a->parameterNames();
        log ("\nVocAlign parameters:\n  " + names);
        // The two-character line end is replaced first; in the other order its carriage return
        // would be left in the text.
        captureLog ("parameters: " + names.replace ("\r\n", ", ").replace ("\n", ", "));
    }
    afterDelay (t.selectionMs, [this, generation] {
        if (generation != captureGeneration || engine == nullptr || ! engine->isEditorVisible())
            return;
        if (auto* a = adapter(); a != nullptr && a->isVocAlign7())
            setupVocAlign7Session (generation);
        else
            prepareAlignmentEngineLane (CaptureLane::guide, generation);
    });
}

// Tries to assign all tracks at once through session data. When the plug-in takes it, the sequence
// ends here without a press or a marker file; otherwise it falls back to the Guide lane, just as
// for other plug-in versions.
void AlignCaptureSequence::setupVocAlign7Session (int generation)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto* a = adapter();
    if (a == nullptr || generation != captureGeneration)
        return;
    juce::String report;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const bool taken = a->applySessionData (report);
    captureLog ("VocAlign 7 session data " + juce::String (taken ? "set up the tracks" : "not used") + " in "
                + juce::String (juce::Time::getMillisecondCounterHiRes() - started) + " ms | " + report);
    if (taken)
    {
        log ("\nVocAlign 7 set up from its session data: " + report + ".");
        log ("\nVocAlign Capture sequence finished.");
        noteRuntimeMessage (workflow::RuntimeMessage::progress ("VocAlign is open. Match, then Commit in Live."));
        return;
    }
    log ("\nVocAlign 7 did not take its session data (" + report + "); using its controls.");
    prepareAlignmentEngineLane (CaptureLane::guide, generation);
}

// First half of a lane: makes the lane current in the plug-in, then waits before the first press
// so that its controls can follow. The second half is captureAlignmentEngineLane with attempt 0.
void AlignCaptureSequence::prepareAlignmentEngineLane (CaptureLane lane, int generation)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto* a = adapter();
    if (a == nullptr || generation != captureGeneration || engine == nullptr || ! engine->isEditorVisible())
        return;
    const bool isDub = lane == CaptureLane::dub;
    captureLog ("prepare " + juce::String (isDub ? "Dub" : "Guide") + ": " + a->selectCaptureLane (lane, isDub ? captureDubNumber : 1));
    int settle = captureTiming.settleMs;
    // Shortens the wait for VocAlign 7 unless the timing came from the file: a default of 250 ms
    // would become 100, one of 60 would stay 60, and a value from the file is used as given.
    if (a->isVocAlign7() && ! captureTiming.fromFile && settle > 100)
    {
        settle = 100;
        captureLog ("settle: " + juce::String (settle) + " ms (Windows VocAlign 7)");
    }
    afterDelay (settle, [this, lane, generation] { captureAlignmentEngineLane (lane, generation, 0); });
}

// Makes one attempt at one lane and schedules what follows: the same lane again, the next lane or
// Dub, or the end of the sequence. attempt counts from zero.
void AlignCaptureSequence::captureAlignmentEngineLane (CaptureLane lane, int generation, int attempt)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (generation != captureGeneration || engine == nullptr || ! engine->isEditorVisible())
        return;
    auto* a = adapter();
    const bool isDub = lane == CaptureLane::dub;
    const bool v7 = a != nullptr && a->isVocAlign7();
    const int dubNumber = isDub ? captureDubNumber : 1;
    // The first Dub goes without a number: Dub 1 gives "Capture Dub", Dub 2 gives "Capture Dub 2".
    const juce::String label = ! isDub ? "Capture Guide" : (dubNumber < 2 ? "Capture Dub" : "Capture Dub " + juce::String (dubNumber));
    // The attempt number and the time set this press apart from others, which captureSettled needs
    // to recognise its own marker.
    const auto pressText = label + " attempt " + juce::String (attempt + 1) + " at " + juce::Time::getCurrentTime().toISO8601 (true);
    const auto marker = captureInflightMarker();
    vexmora::platform::createFolder (marker.getParentDirectory());
    // Written before the press, because the plug-in may hang or take the process down during the
    // call. The file then stays behind for the next openPluginEditor to find.
    marker.replaceWithText (pressText);
    // VocAlign 7 is tried many times in quick succession, so just the first attempt of a lane is
    // logged.
    if (! (attempt > 0 && v7))
        captureLog ("press " + pressText);
    align::AlignmentEngineAdapter::CaptureAttempt result;
    // Without an adapter the result keeps its default values and is handled by the same branches
    // below.
    if (a != nullptr)
        result = a->automateCapture (lane, engine->editorWindowHandle(), dubNumber);
    // Indexed by the outcome's value, so the order must follow that of the enum. The limit keeps
    // an unexpected value inside the array.
    static const char* words[] = { " assigned", " unavailable", " dialog" };
    // Repeated attempts that fail with the same detail are logged once; an assignment or a dialog
    // is logged each time.
    if (result.detail != lastCaptureDetail || result.outcome == align::AlignmentEngineAdapter::CaptureAttempt::assigned || result.outcome == align::AlignmentEngineAdapter::CaptureAttempt::blockedByDialog)
        captureLog ("returned " + label + words[juce::jlimit (0, 2, result.outcome)] + " | " + result.detail.replace ("\n", " | "));
    lastCaptureDetail = result.detail;
    // The marker stays for a while after the call returns, so trouble that follows shortly after
    // the press is still recorded. A retry may have written its own text by then, which
    // captureSettled leaves alone.
    afterDelay (options.settleCheckMs, [this, pressText] { captureSettled (pressText); });
    if (result.detail.isNotEmpty())
        log ("\n" + result.detail);
    if (result.outcome == align::AlignmentEngineAdapter::CaptureAttempt::blockedByDialog)
    {
        // An open dialog needs the user, so the steps still waiting are ended instead of pressing
        // on behind it.
        ++captureGeneration;
        log ("\nStopped VocAlign capture because a File Import dialog opened.");
        host.reportActionError ("VOCALIGN-DIALOG", "VocAlign is waiting for an import dialog. Close it, then press Align again.", result.detail);
        return;
    }
    const juce::String v7Sentence (juce::CharPointer_UTF8 (
        "VocAlign 7 did not take the track assignments. In VocAlign, set the Guide\xe2\x80\x99s menu to Set as Guide and each Dub\xe2\x80\x99s to Dub "
        "track (Guide); VocAlign then aligns them."));
    if (result.outcome != align::AlignmentEngineAdapter::CaptureAttempt::assigned)
    {
        // The first attempt is number 0, so VocAlign 7 gets 81 attempts 50 ms apart, about 4
        // seconds of waiting, and the others get 5 attempts 400 ms apart, about 1.6 seconds.
        if (attempt < (v7 ? 80 : 4))
        {
            afterDelay (v7 ? 50 : 400, [this, lane, generation, attempt] { captureAlignmentEngineLane (lane, generation, attempt + 1); });
            return;
        }
        log ("\nCould not trigger " + label + " from VocAlign's controls.");
        // The attempts are used up. A failed Dub ends the sequence with an error, as does a failed
        // Guide in VocAlign 7; with other versions a failed Guide still goes on to the Dub lane,
        // whose own result decides whether an error is shown.
        if (isDub)
        {
            // Blocked control needs different advice from controls that were not found, and the
            // detail text is what tells the two apart.
            if (result.detail.containsIgnoreCase ("permission to control"))
                host.reportActionError ("HOST-CONTROL",
                                        "Windows blocked Vexmora from controlling VocAlign. Close both apps, then reopen Ableton Live and Vexmora "
                                        "normally; do not use \"Run as administrator\" for either. Then press Align again.",
                                        result.detail);
            else
                host.reportActionError ("VOCALIGN-CAPTURE",
                                        v7 ? v7Sentence
                                           : juce::String ("ALIGN could not find VocAlign's Capture controls. Press Capture Guide and Capture Dub "
                                                           "in VocAlign, then Match."),
                                        result.detail);
        }
        else if (v7)
            host.reportActionError ("VOCALIGN-CAPTURE", v7Sentence, result.detail);
        else
            afterDelay (captureTiming.selectionMs, [this, generation] { prepareAlignmentEngineLane (CaptureLane::dub, generation); });
        return;
    }
    log ("\nAssigned " + label + " from the VocAlign label.");
    // The Guide leads to the Dub lane. In VocAlign 7 that lane is then repeated for each Dub, so
    // three Dubs run as 1, 2, 3 before the sequence finishes; other versions finish after one. v7
    // is true only when the adapter exists, so dubCount can be called on it.
    if (! isDub)
        afterDelay (v7 ? 50 : captureTiming.betweenLanesMs, [this, generation] { prepareAlignmentEngineLane (CaptureLane::dub, generation); });
    else if (v7 && captureDubNumber < a->dubCount())
    {
        ++captureDubNumber;
        afterDelay (50, [this, generation] { prepareAlignmentEngineLane (CaptureLane::dub, generation); });
    }
    else
        finishCaptureSequence();
}

// Selects the Guide and Dubs once more, since the presses may have changed what is selected in the
// plug-in, and then tells the user to match.
void AlignCaptureSequence::finishCaptureSequence()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (auto* a = adapter(); a != nullptr && a->hasEditorView())
        a->selectGuideAndDubs();
    log ("\nVocAlign Capture sequence finished.");
    noteRuntimeMessage (workflow::RuntimeMessage::progress ("VocAlign is open. Match, then Commit in Live."));
}

// Has no generation test on purpose of the marker: the press it belongs to must be cleared even
// when the editor has been closed since.
void AlignCaptureSequence::captureSettled (const juce::String& pressText)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto marker = captureInflightMarker();
    // Compared as text, so a late check of one attempt cannot remove the marker of a newer press
    // that has not settled yet.
    if (marker.existsAsFile() && readPressMarker (marker) == pressText)
    {
        marker.deleteFile();
        captureLog ("settled " + pressText);
    }
}

// Aligned renders: the engine's current state written to WAV, checked, and cut back to the
// Dub's own range on the shared window.

bool AlignCaptureSequence::renderAlignedOutput (const juce::File& output, juce::String& error, int n)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto* a = adapter();
    if (a == nullptr || ! a->isSessionReady() || ! a->hasPluginInstance())
    {
        error = "Align in VocAlign first, then Commit.";
        return false;
    }
    // Removed first, so that a failed render cannot leave an older file to be taken for the new
    // one.
    output.deleteFile();
    // A file rendered together with the others is used once. Its entry is dropped before the move,
    // so pressing Commit again after a failed move renders this Dub on its own.
    if (const auto found = togetherRenders.find (n); found != togetherRenders.end())
    {
        // Copied, because erasing the entry below ends the iterator's life.
        const auto file = found->second;
        const auto report = togetherRenderReports[n];
        togetherRenders.erase (found);
        togetherRenderReports.erase (n);
        // The Set's folder may be on another volume, where a move is a copy: it goes under a
        // working name first, so no part of it ever carries the output's name.
        vexmora::storage::ResultFile result (output);
        auto cause = vexmora::platform::FileFailure::none;
        // The result is committed under its final name only after the move to the working name
        // succeeded.
        const bool moved = file.moveFileTo (result.working()) && result.commit (&cause);
        file.deleteFile();
        if (! moved)
        {
            error = vexmora::storage::withWriteFailureAdvice ("The aligned render could not be moved into place. Commit cancelled.",
                                                              cause, "press Commit again");
            return false;
        }
        log ("\n" + report);
        alignRenderLog (report + "\n(rendered together with the other Dubs)");
    }
    else
    {
        const int bits = a->sourceBitDepth();
        // The first Dub goes through the main render, whose message is logged; the others are
        // asked for by number.
        if (n < 2)
        {
            if (! a->renderAligned (output, bits, error))
                return false;
            log ("\n" + a->lastMessage());
            alignRenderLog (a->lastMessage());
        }
        else if (! a->renderDub (n, output, bits, error))
            return false;
    }
    // Both routes meet here: the file is read back from disk, so success means a readable file
    // with audio in it and not just a render call that returned true.
    const auto info = storage::readAudioFileInfo (output);
    if (info.sampleRate <= 0.0 || info.channels <= 0 || info.frames <= 0 || info.bitDepth <= 0)
    {
        output.deleteFile();
        error = "ALIGN could not read the aligned render. Match the clips in VocAlign, then press Commit again.";
        return false;
    }
    // Compared as whole numbers, so 47999.8 and 48000 count as the same rate.
    if (std::llround (info.sampleRate) != std::llround (a->sessionSampleRate()))
    {
        output.deleteFile();
        error = "Aligned output sample rate does not match the source. Export cancelled.";
        return false;
    }
    return true;
}

// Cuts an aligned render back to the part that the Dub's clip covers. Returning true may also mean
// that there was nothing to cut; the file is then unchanged.
bool AlignCaptureSequence::trimAlignedDub (const juce::File& file, juce::String& error, int n)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& p = clipImport.sharedWindowPlacement();
    juce::int64 lead = p.dubLeadSamples, source = p.dubSourceSamples, span = p.dubSpanSamples;
    // The placement keeps the first Dub in its own fields and the others in a list, so Dub 2 is
    // entry 0. A number past the end is refused before it is used as an index.
    if (n >= 2)
    {
        if (! p.placed || n - 2 >= (int) p.extraDubs.size())
        {
            error = "ALIGN could not place this Dub in the Arrangement. Press ALIGN again, then Commit.";
            return false;
        }
        const auto& e = p.extraDubs[(size_t) (n - 2)];
        lead = e.leadSamples;
        source = e.sourceSamples;
        span = e.spanSamples;
    }
    // The span is preferred; the source length stands in when no span is known.
    const auto kept = span > 0 ? span : source;
    double start = 0.0, length = 0.0, windowLength = 0.0;
    // Without a shared window the cut starts at the beginning and is counted directly in the
    // file's samples. With one, the position inside the window matters and is scaled below.
    if (! p.placed)
    {
        if (n >= 2 || span <= 0)
            return true;
        length = (double) kept;
    }
    else
    {
        // Nothing to cut when the sizes are unknown or the Dub fills the whole window from its
        // first sample.
        if (p.windowSamples < 1 || kept < 1 || (lead == 0 && kept == p.windowSamples))
            return true;
        start = (double) lead;
        length = (double) kept;
        windowLength = (double) p.windowSamples;
    }
    const auto info = storage::readAudioFileInfo (file);
    if (info.sampleRate <= 0.0 || info.channels <= 0 || info.frames <= 0 || info.bitDepth <= 0)
    {
        error = "ALIGN could not read the aligned Dub. Match the clips in VocAlign, then press Commit again.";
        return false;
    }
    const auto e = info.frames;
    // The placement counts window samples, while the render may have a different length. With a
    // window of 480000 and a file of 441000 frames the scale is 0.91875, so a lead of 48000
    // becomes 44100 and a span of 96000 becomes 88200.
    const double scale = windowLength > 0.0 ? (double) e / windowLength : 1.0;
    // Rounding or a render that came out short must not move the cut outside the file: the start
    // is at most the last frame, and at least one frame is kept but no more than remain after the
    // start.
    const auto first = juce::jlimit<juce::int64> (0, e - 1, (juce::int64) std::llround (start * scale));
    const auto count = juce::jlimit<juce::int64> (1, e - first, (juce::int64) std::llround (length * scale));
    if (first == 0 && count == e)
        return true;
    // Stays at none when the slice failed for a reason other than writing, which selects the
    // advice to match again instead of the advice about saving.
    auto cause = vexmora::platform::FileFailure::none;
    if (! vexmora::storage::sliceInPlace (file, first, count, &cause))
    {
        error = cause == vexmora::platform::FileFailure::none
                    ? juce::String ("ALIGN could not trim the aligned Dub to the Live clip. Match in VocAlign, then press Commit again.")
                    : "ALIGN could not save the trimmed aligned Dub. No Live clip was changed. "
                          + vexmora::storage::writeFailureAdvice (cause, "press Commit again");
        return false;
    }
    log ("\nTrimmed aligned Dub to the original clip range (" + juce::String (first) + " + " + juce::String (count) + " samples).");
    return true;
}

// Renders all Dubs in one go and keeps the files for renderAlignedOutput to pick up. It returns
// nothing because it is optional: a Dub without a kept file is simply rendered on its own later.
void AlignCaptureSequence::renderDubsTogether (const vexmora::records::LiveSession& session)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Files left from before may show an older state of the plug-in, so they go first, even if
    // nothing new is rendered.
    discardTogetherRenders();
    auto* a = adapter();
    if (a == nullptr || ! a->isSessionReady() || session.dubCount() < 2)
        return;
    const auto folder = storage.root().getChildFile ("renders-together");
    if (vexmora::platform::createFolder (folder) != vexmora::platform::FileFailure::none)
        return;
    std::vector<vexmora::align::AlignmentEngineAdapter::DubRenderRequest> requests;
    for (int n = 1; n <= session.dubCount(); ++n)
    {
        vexmora::align::AlignmentEngineAdapter::DubRenderRequest request;
        request.dubNumber = n;
        request.output = folder.getNonexistentChildFile ("dub-" + juce::String (n), ".wav", true);
        // Reserved now, so the next request does not pick the same free name.
        request.output.create();
        requests.push_back (request);
    }
    noteRuntimeMessage (workflow::RuntimeMessage::progress ("Rendering current VocAlign state..."));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto results = a->renderDubsTogether (requests, a->sourceBitDepth());
    int kept = 0;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const auto& file = requests[i].output;
        // Results are matched to requests by position, and a missing one counts as failed. With
        // three requests and two results the third file is deleted, which also removes the empty
        // file reserved for it.
        if (i < results.size() && results[i].ok && file.existsAsFile() && file.getSize() > 0)
        {
            togetherRenders[requests[i].dubNumber] = file;
            togetherRenderReports[requests[i].dubNumber] = results[i].message;
            ++kept;
        }
        else
            file.deleteFile();
    }
    if (! results.empty())
        alignRenderLog ("Rendered " + juce::String (kept) + " of " + juce::String ((int) requests.size()) + " Dubs together in "
                        + juce::String (juce::Time::getMillisecondCounterHiRes() - started, 1) + " ms");
}

void AlignCaptureSequence::discardTogetherRenders()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The files are deleted before the maps are cleared, since the maps hold the only record of
    // their paths.
    for (auto& [n, file] : togetherRenders)
        file.deleteFile();
    togetherRenders.clear();
    togetherRenderReports.clear();
}

// Exports the first Dub as rendered, without the cut that trimAlignedDub makes.
void AlignCaptureSequence::exportAlignedAudio()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    noteRuntimeMessage (workflow::RuntimeMessage::progress ("Exporting aligned audio..."));
    const auto output = storage.exportAlignedFile();
    // Rendered beside the export and moved over it only when good: a failed export leaves the
    // last one in place.
    const auto rendering = output.getSiblingFile (output.getFileNameWithoutExtension() + "-rendering.wav");
    juce::String error;
    // The folder comes first, and no render is tried without it. That failure sets no text, which
    // the message below makes up for.
    bool exported = vexmora::platform::createFolder (output.getParentDirectory()) == vexmora::platform::FileFailure::none && renderAlignedOutput (rendering, error, 1);
    if (exported && ! rendering.moveFileTo (output))
    {
        rendering.deleteFile();
        error = "The aligned render could not be moved to " + output.getFullPathName() + ".";
        exported = false;
    }
    if (exported)
    {
        log (records::ActivityEntry() << "\n\n--- Export ---\n"
                                      << records::ActivityEntry::plain (adapter() != nullptr ? adapter()->lastMessage() : juce::String())
                                      << "\nExported to " << records::ActivityEntry::path (output));
        noteRuntimeMessage (workflow::RuntimeMessage::idle());
        return;
    }
    // An empty error at this point stands for the folder step, the one that reports no text of its
    // own.
    if (error.isEmpty())
        error = "The folder " + output.getParentDirectory().getFullPathName() + " could not be created.";
    log ("\n\nExport failed.\n" + error);
    host.reportActionError ("EXPORT", "ALIGN could not export the aligned audio. Match in VocAlign, then try Export again.", error);
}
} // namespace vexmora::alignflow
