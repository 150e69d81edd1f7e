/*
 * Opens an EDIT session on the clip the Live device has selected, and decides which EDIT commands
 * may run at all. selectClip works on a bridge worker: checkClip must pass first, then the audible
 * part of the clip is copied to a snapshot, start and length are settled from beats and tempo, and
 * a job on the message thread opens the session. A shared EditJob carries the result back and
 * settles what happens when the worker has stopped waiting. Refusals travel as sentences for the
 * user, and the Bridge flags are published again once the opening has been tried.
 */
#include "editflow/edit-session-start.h"

#include "core/plain-text.h"
#include "discovery/integration-catalog.h"
#include "edit/edit-shared-region.h"
#include "platform/path-rules.h"
#include "platform/regular-file.h"
#include "platform/thread-check.h"
#include "records/device-numbers.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/checked-file.h"
#include "storage/clip-file-reference.h"
#include "workflow/same-clip.h"

#include <cmath>
#include <limits>
#include <optional>

namespace vexmora::editflow
{
using records::Command;

namespace
{
// The sentence that refuses a clip whose numbers EDIT cannot turn into sample positions (they
// are multiplied and subtracted as 64-bit counts, and go to the Bridge); empty when all can.
juce::String unusableEditNumbers (const records::CommandRequest& request)
{
    using L = records::DeviceNumberLimits;
    const auto within = records::isDeviceNumberWithin;
    const auto projectSamples = (double) edit::edit_region::maxProjectSample;
    // A tempo of 0 passes as not reported; the later steps that divide by the tempo first ask for
    // one above 0.
    if (request.tempo != 0.0 && ! within (request.tempo, L::minTempo, L::maxTempo))
        return "Live reported a tempo EDIT cannot use. Check the Set's tempo, then try again.";
    if (! within (request.sampleRate, 0.0, L::maxSampleRate))
        return "Live reported a sample rate EDIT cannot use. Check Live's audio settings, then try again.";
    // The clip's own numbers are looked at first, so "position" is named only when those are
    // usable. A start may lie before the project's zero; a length may not be negative.
    auto what = records::unusableClipNumber (request.clip);
    if (what.isEmpty()
        && (! within ((double) request.clipStartProjectSample, -projectSamples, projectSamples)
            || ! within ((double) request.clipLengthSamples, 0.0, projectSamples)))
        what = "position";
    if (what.isNotEmpty())
        return "Live reported a " + what + " for the clip that EDIT cannot use. Select the clip again.";
    return {};
}

} // namespace

juce::String engagedWord (const edit::EditModule& module) { return module.isEngaged() ? "engaged" : "dry"; }

juce::String bridgeSentence (const edit::EditModule& module)
{
    if (module.bridgeWatch().needsUpdate())
        return bridgeNeedsUpdateText;
    return module.isEngaged() ? "Bridge engaged." : "Bridge dry.";
}

EditBridgeFlags editBridgeFlags (bool sessionOpen, const edit::EditBridgeWatch& watch)
{
    // A closed session leaves all three false even if a Bridge is still heard. Connected and
    // missing are never both true.
    EditBridgeFlags flags;
    flags.sessionActive = sessionOpen;
    flags.bridgeConnected = sessionOpen && watch.bridgeAlive();
    flags.bridgeMissing = sessionOpen && ! flags.bridgeConnected && watch.bridgeMissing();
    return flags;
}

void publishEditFlags (bridge::LiveBridgeServer& bridge, const edit::EditModule* module)
{
    const auto flags = module != nullptr ? editBridgeFlags (module->isSessionOpen(), module->bridgeWatch()) : EditBridgeFlags();
    bridge.setEditFlags (flags.sessionActive, flags.bridgeConnected, flags.bridgeMissing);
}

EditSessionStart::Gain EditSessionStart::gainFromDisplay (const juce::String& text)
{
    // The unit is dropped in upper or lower case, and a typographic minus becomes a plain one,
    // which the character check below would otherwise refuse.
    auto t = core::text::trimmed (text.replace ("dB", "", true)
                                      .replace (juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")), "-")); // U+2212 minus sign
    // Minus infinity is valid silence. It is answered before the character check, which would
    // refuse its letters or symbol.
    if (t.equalsIgnoreCase ("-inf") || t == juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e")))
        return { 0.0f, true };
    if (t.isEmpty() || ! t.containsOnly ("-+.0123456789"))
        return { 1.0f, false };
    const auto v = t.getDoubleValue();
    if (! std::isfinite (v))
        return { 1.0f, false };
    // Decibels to linear: "-6.0 dB" becomes 10 to the power of -6 * 0.05, about 0.501. At -100 dB
    // and below the gain is exactly 0.
    return { v > -100.0 ? (float) std::pow (10.0, v * 0.05) : 0.0f, true };
}

std::int64_t EditSessionStart::beatsToSamples (double beats, double tempo, double sampleRate)
{
    // Written as negated comparisons so that NaN is turned away too. A result of 0 can therefore
    // also mean that no tempo or rate was known, which is why selectClip checks both before it
    // calls.
    if (! (tempo > 0.0) || ! (sampleRate > 0.0) || ! std::isfinite (beats))
        return 0;
    // Live's report may name a place beyond any Set: saturated, so comparing it fails cleanly.
    const double samples = std::nearbyint (60.0 / tempo * beats * sampleRate);
    // Just under 2^63 (about 9.223e18), so the cast below cannot overflow, which would be
    // undefined. NaN fails both comparisons and comes out as the largest value. An ordinary case:
    // 4 beats at 120 BPM and 48000 Hz are 60 / 120 * 4 * 48000 = 96000 samples.
    constexpr double limit = 9.2e18;
    if (! (samples > -limit && samples < limit))
        return samples < 0.0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return (std::int64_t) samples;
}

std::optional<core::Refusal> EditSessionStart::admissionRefusal (const records::CommandRequest& request)
{
    const auto c = request.command;
    // ALIGN is asked about first, and its answer stops every command that gets here, closing the
    // session included.
    if (edit.state.alignOperationGate.isBusy())
        return core::Refusal ("Finish the current ALIGN operation before starting EDIT work.");
    if (edit.state.alignUncertainty.isLatched())
        return core::Refusal (workflow::alignUncertainSentence ("before starting EDIT work"));

    const auto clip = commandClip (request);
    if (clip && c != Command::editCloseSession && c != Command::editRevert)
    {
        // The hold is looked up by track, start and length. Closing and reverting skip this, so a
        // hold cannot trap the user in an open session or keep the original from being put back.
        EditRecoveryEntry holder;
        if (edit.holds.findEditHold (clip->trackIndex, clip->startBeats, clip->lengthBeats, &holder))
            return core::Refusal (edit.holds.editHoldMessage (holder));
    }
    // Consolidate renders a new file in Live: never while Live still owes a replacement's result.
    if ((c == Command::editCommit || c == Command::editRevert || c == Command::editWarpedConsolidate)
        && edit.state.liveReplacement.isPending())
        return core::Refusal ("Live is still replacing a clip. Wait for it to finish, then try again.");
    return std::nullopt;
}

std::optional<EditCommandClip> EditSessionStart::commandClip (const records::CommandRequest& request) const
{
    // The request's clip for a selection, else the open session's.
    const auto c = request.command;
    // These commands name their own clip, which may differ from the one open in EDIT, so the
    // request wins over the session.
    if (c == Command::editSelectClip || c == Command::editWarpedConsolidate || c == Command::editWarpedRecoveryPreflight)
        return EditCommandClip { request.clip.trackIndex, request.clip.startBeats, request.clip.lengthBeats };
    if (edit.module != nullptr && edit.module->isSessionOpen())
    {
        const auto s = edit.module->sessionSpecCopy();
        return EditCommandClip { s.trackIndex, s.startBeats, s.lengthBeats };
    }
    return std::nullopt;
}

const char* const EditSessionStart::noEditorSentence =
    "EDIT has no editor to open the clip in. On the Plug-Ins page in Vexmora, press Search for Plug-Ins or Find more editors, then try again.";

EditSessionStart::Admitted EditSessionStart::checkClip (const records::CommandRequest& request)
{
    Admitted admitted;
    const auto refuse = [&admitted] (const juce::String& sentence) {
        admitted.refusal = sentence;
        return admitted;
    };
    // A selection always counts the Bridges (none named is none there); a Consolidate only when
    // the device named them.
    if ((request.command == Command::editSelectClip || request.hasEditBridgeCount) && request.editBridgeCount != 1)
        return refuse (request.editBridgeCount > 1 ? "Remove duplicate EDIT Bridges. Keep exactly one Bridge on the selected track."
                                                   : "Add Vexmora EDIT Bridge to the selected track, then try again.");
    if (const auto refusal = unusableEditNumbers (request); refusal.isNotEmpty())
        return refuse (refusal);

    // The editor and its plug-in name are the discovery's, read on the message thread.
    auto editor = std::make_shared<Admitted>();
    // The worker may give up while the job is still queued, so the result and its lock are shared
    // and outlive this call.
    auto editorGuard = std::make_shared<std::mutex>();
    // Late, the job only reads into its own copy, which nobody reads any more.
    if (edit.hop.run ([this, editor, editorGuard] {
            const std::lock_guard<std::mutex> g (*editorGuard);
            editor->editor = edit.editors.activeEditIntegration();
            if (! editor->editor)
                return;
            const juce::String id (editor->editor->integrationId);
            if (const auto* row = vexmora::discovery::findWindowsCatalogEntry (id))
                editor->pluginName = juce::String (std::string (row->araPlugInName));
            else
                editor->pluginName = edit.editors.foundEditorClass (id);
        },
                      edit.limits.admitEditorMs)
        != core::HopEnd::ran)
        return refuse (EditMessageHop::timedOutText);
    {
        const std::lock_guard<std::mutex> g (*editorGuard);
        admitted.editor = editor->editor;
        admitted.pluginName = editor->pluginName;
    }
    // The job ran but found no active editor. Past this point admitted.editor holds a value, and
    // selectClip relies on that.
    if (! admitted.editor)
        return refuse (noEditorSentence);

    // ALIGN's Guide and first Dub are never edited under it. Further Dubs are not compared: they
    // are checked by ALIGN against the open EDIT clip when they are added.
    const auto align = edit.bridge.getSession();
    const auto place = workflow::placeOf (request.clip);
    if ((align.hasGuide && workflow::isSameLiveClip (place, workflow::placeOf (align.guide))) || (align.hasDub && workflow::isSameLiveClip (place, workflow::placeOf (align.dub))))
        return refuse (juce::String (juce::CharPointer_UTF8 ("This clip is ALIGN\xe2\x80\x99s Guide or Dub. Clear it with \xc3\x97 on the ALIGN panel, then try again.")));
    return admitted;
}

records::CommandResponse EditSessionStart::selectClip (const records::CommandRequest& request, records::CommandResponse reply)
{
    const auto& clip = request.clip;
    const auto checked = checkClip (request);
    if (checked.refusal.isNotEmpty())
        return (reply.error = checked.refusal), reply;
    // An empty refusal means that checkClip found an editor, so the optional can be dereferenced.
    const auto& editor = *checked.editor;
    juce::String error;

    edit::EditModule::SessionSpec spec;
    spec.sessionId = request.sessionId.isNotEmpty() ? request.sessionId : juce::String ("edit-session");
    spec.requestId = request.id;
    spec.preparedFile = storage::resolveClipFileReference (clip.filePath);
    spec.editorBundle = juce::File (editor.path);
    spec.integrationId = juce::String (editor.integrationId);
    spec.editorVersion = editorVersionOf (editor);
    spec.pluginName = checked.pluginName;
    spec.clipStartSamples = request.clipStartProjectSample;
    spec.clipLengthSamples = request.clipLengthSamples;
    // 0 stands for not reported; the snapshot's channel count fills it in later.
    spec.channels = std::max (0, request.channelCount);
    spec.clipName = clip.name;
    spec.trackName = clip.track;
    spec.trackIndex = clip.trackIndex;
    spec.startBeats = clip.startBeats;
    spec.lengthBeats = clip.lengthBeats;
    spec.clipId = clip.clipId;
    // The session id already has its own fallback, so the project id is never empty.
    spec.projectId = request.projectId.isNotEmpty() ? request.projectId : spec.sessionId;
    spec.lifecycleId = clip.lifecycleId.isNotEmpty() ? clip.lifecycleId : request.lifecycleId;
    spec.tempo = request.tempo;
    spec.timeSigNumerator = request.warpedSigNum;
    spec.timeSigDenominator = request.warpedSigDen;
    // Only the gain is taken, not its valid mark: a display that cannot be read leaves the gain at
    // 1.
    spec.gain = gainFromDisplay (request.gainDisplay).gain;

    const auto folder = edit.storage.editSessionFolder (spec.sessionId, spec.lifecycleId, spec.requestId);
    // The folder's name comes from the device: a name the system refuses is said as such.
    if (const auto failure = vexmora::platform::createFolder (folder); failure != vexmora::platform::FileFailure::none)
        return (reply.error = vexmora::storage::withWriteFailureAdvice ("EDIT cannot make a working folder for this clip.", failure,
                                                                        "select the clip again")),
               reply;

    // Read only when Live did not say: for a large file the copy below is walk enough.
    std::optional<storage::AudioFileInfo> readInfo;
    // Reads the file at most once. The numbers are meant for the clip's source, so the first call
    // must come before preparedFile is pointed at the snapshot.
    const auto fileInfo = [&]() -> const storage::AudioFileInfo& {
        if (! readInfo)
            readInfo = storage::readAudioFileInfo (spec.preparedFile);
        return *readInfo;
    };
    // Two rates are in play: clipRate counts samples inside the source file, while spec.sampleRate
    // counts them on the project's timeline and falls back on clipRate when Live gave none.
    const double clipRate = clip.sampleRate > 0.0 ? clip.sampleRate : fileInfo().sampleRate;
    spec.sampleRate = request.sampleRate > 0.0 ? request.sampleRate : clipRate;

    // a is the first sample to copy and b the one after the last, both counted in the source file.
    auto a = (juce::int64) clip.sampleStart, b = (juce::int64) clip.sampleEnd;
    const bool warpedCopy = request.warpedCopyPath.isNotEmpty()
                            && vexmora::platform::isSameFile (storage::resolveClipFileReference (request.warpedCopyPath), spec.preparedFile);
    if (warpedCopy)
    {
        spec.gain = 1.0f;
        spec.warpedCopyPath = spec.preparedFile.getFullPathName();
        if (b <= a + 1)
            a = b = 0;
    }
    else if (! clip.sampleRangeResolved && b <= a + 1 && clip.startMarker > 0.02 && request.tempo > 0.0 && clipRate > 0.0)
    {
        // Without a resolved range the markers are read as beats at the Set's tempo. At 120 BPM
        // and 44100 Hz, markers 2 and 6 give samples 44100 to 132300. Without a usable end marker
        // the range runs to the end of the file.
        a = (juce::int64) std::nearbyint (60.0 / request.tempo * clip.startMarker * clipRate);
        b = clip.endMarker > clip.startMarker ? beatsToSamples (clip.endMarker, request.tempo, clipRate) : 0;
        if (b <= a && spec.preparedFile.existsAsFile() && fileInfo().frames > 0)
            b = fileInfo().frames;
    }
    // A range of one sample or less counts as none, and the whole file is copied.
    const bool rangeGiven = b > a + 1;

    const auto snapshot = folder.getChildFile ("prepared.wav");
    vexmora::storage::WorkingCopyProblem problem;
    vexmora::storage::WorkingCopyLayout layout;
    layout.problem = &problem;
    juce::String why;
    // A clip that already refers to the snapshot is not copied onto itself. Without a range,
    // offset 0 and length -1 ask for the whole file.
    if (! vexmora::platform::isSameFile (spec.preparedFile, snapshot)
        && ! vexmora::storage::prepareWorkingCopy (spec.preparedFile, snapshot, rangeGiven ? a : 0, rangeGiven ? b - a : -1, 0.0, layout, &why))
    {
        // The clip's bytes were refused for good: the sentence names the file and what is wrong.
        if (problem.refused)
            return (reply.error = why + ". Consolidate the clip in Live, then try again."), reply;
        // A copy that could not be written is no fault of the clip.
        if (problem.writing)
            return (reply.error = vexmora::storage::withWriteFailureAdvice ("EDIT could not save its copy of the clip.", problem.cause,
                                                                            "select the clip again")),
                   reply;
        return (reply.error = rangeGiven ? "EDIT could not extract the audible clip region. Consolidate the clip in Live, then try again."
                                         : "EDIT could not snapshot the selected clip. Consolidate the clip in Live, then try again."),
               reply;
    }
    spec.preparedFile = snapshot;
    const auto snapInfo = storage::readAudioFileInfo (snapshot);
    if (! (snapInfo.sampleRate > 0.0) || snapInfo.channels <= 0 || snapInfo.frames <= 0 || snapInfo.bitDepth <= 0)
        return (reply.error = "EDIT could not read its immutable prepared clip snapshot."), reply;

    // Start and length are worked out from beats at one rate and replace the device's counts: beat
    // 16 at 120 BPM and 48000 Hz is sample 384000. A clip with no length in beats keeps the
    // reported sample length.
    if (request.tempo > 0.0 && spec.sampleRate > 0.0)
    {
        spec.clipStartSamples = beatsToSamples (spec.startBeats, request.tempo, spec.sampleRate);
        if (clip.lengthBeats > 0.0)
            spec.clipLengthSamples = beatsToSamples (clip.lengthBeats, request.tempo, spec.sampleRate);
    }
    if (spec.channels <= 0)
        spec.channels = snapInfo.channels;
    // The last resort, when neither Live nor the source file gave a rate. Channels and rate must
    // be settled before the conversion below, which is handed this spec.
    if (spec.sampleRate <= 0.0)
        spec.sampleRate = snapInfo.sampleRate;

    // A conversion to Live's rate can take long: here on the bridge worker, not in the job.
    if (! edit.module->prepareAtLiveRate (spec, folder, error))
        return (reply.error = error), reply;

    // Both sides hold the job, and spec and folder are copied into the lambda, because it may run
    // after this function has returned.
    auto job = std::make_shared<EditJob>();
    const auto end = edit.hop.run (
        [this, spec, job, folder] {
            edit.module->setSessionFolder (folder);
            runStartEditSessionJob (spec, job);
        },
        edit.limits.selectClipMs);
    // A job still running when the worker gives up closes the session it opens
    // (runStartEditSessionJob): the device is told the selection failed.
    const auto r = job->take();
    // A result that did arrive counts even if the hop ended otherwise; only a missing one is
    // reported as a timeout.
    if (! r && end != core::HopEnd::ran)
        return (reply.error = EditMessageHop::timedOutText), reply;
    if (! r || ! r->ok)
    {
        reply.error = r && r->error.isNotEmpty() ? r->error : juce::String ("EDIT could not open the prepared clip.");
        reply.message = reply.error;
        return reply;
    }
    reply.ok = true;
    reply.message = "EDIT session ready with " + editor.displayName + ". " + r->message;
    reply.state = r->state;
    reply.clipName = clip.name;
    reply.trackIndex = spec.trackIndex;
    reply.startBeats = spec.startBeats;
    return reply;
}

// Opens the session and engages it, then offers the result to the waiting worker. What finish
// returns says whether the worker still takes it, and that decides whether a session just opened
// may stay and whether listeners hear of it.
void EditSessionStart::runStartEditSessionJob (const edit::EditModule::SessionSpec& spec, const std::shared_ptr<EditJob>& job)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    EditJob::Result r;
    r.ok = edit.module->startSession (spec, r.error);
    if (r.ok)
    {
        edit.module->setEngaged (true);
        r.message = bridgeSentence (*edit.module);
        r.state = engagedWord (*edit.module);
    }
    else if (r.error.isEmpty())
    {
        r.error = edit.module->lastError();
    }
    if (job->finish (r))
    {
        if (r.ok)
            edit.listeners.call ([] (auto& l) { l.editSessionStarted(); });
    }
    else if (r.ok)
    {
        // The device was told the selection failed: no session stays open behind its back.
        edit.module->closeSession();
        edit.host.appendActivity ("\nEDIT: the session opened after the Live device had stopped waiting for it; it was closed again.");
        // Published after the closing, so the flags show no open session. The quit check comes
        // last, since Live may have gone in the meantime.
        publishEditFlags (edit.bridge, edit.module.get());
        edit.host.quitIfLiveGone();
        return;
    }
    // Reached after a failed start as well, so the flags follow the module's state either way.
    publishEditFlags (edit.bridge, edit.module.get());
}

} // namespace vexmora::editflow
