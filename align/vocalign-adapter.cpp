/*
 * Runs one alignment session from the chosen integration to the rendered Dubs by ordering the
 * calls to three helpers: host has the factory and plug-in instances, session the ARA document
 * with its sources and bindings, capture the presses in the editor. selectIntegration comes first;
 * prepareSession then reuses the live session or builds factory, document, instances, sources,
 * bindings and playback graph in that order, and the capture and render methods work on the
 * result. Teardown takes the document before the factory it was made from. The latest outcome is
 * kept in message for lastMessage.
 */
#include "align/vocalign-adapter.h"

#include "align/vocalign7-session-data.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"

#include <algorithm>
#include <set>

namespace vexmora::align
{
VocAlignAdapter::VocAlignAdapter() : VocAlignAdapter (platform::ara::createVst3Backend()) {}

// host, session and capture are each handed *backend, so backend must be initialised before them.
// The order of the declarations in the class decides that, not the order of this list.
VocAlignAdapter::VocAlignAdapter (std::unique_ptr<platform::ara::Backend> b)
    : backend (std::move (b)), host (*backend), session (*backend), capture (*backend)
{
}

VocAlignAdapter::~VocAlignAdapter()
{
    shutdown();
}

// Puts the text both in the caller's error and in message, so lastMessage reports it too. The
// result is false in every case, which lets callers write return fail (...).
bool VocAlignAdapter::fail (const juce::String& text, juce::String& error)
{
    error = text;
    message = text;
    return false;
}

bool VocAlignAdapter::selectIntegration (const discovery::DiscoveryRecord& record, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    using records::IntegrationCompatibility;
    using records::IntegrationState;
    // supported and ready need a compatible record, while unsupportedVersion is accepted whatever
    // its compatibility says. A ready record with unknown compatibility is therefore refused.
    const bool stateOk = ((record.state == IntegrationState::supported || record.state == IntegrationState::ready)
                          && record.compatibility == IntegrationCompatibility::compatible)
                         || record.state == IntegrationState::unsupportedVersion;
    if (! record.araCapable || record.product != records::ProductKind::align || ! supportsMultipleDubs (record.integrationId)
        || record.qualifiedVersion.isEmpty() || ! stateOk)
    {
        error = "Only an installed VocAlign integration can be selected.";
        return false;
    }
    if (hasIntegration())
    {
        // The live document and instance came from the selected plug-in file, so a record of
        // another file is turned down while either exists. After resetSession the same record is
        // accepted.
        if (record.description.fileOrIdentifier != description.fileOrIdentifier
            && (session.hasDocument() || host.editorInstance() != nullptr))
        {
            error = "Integration change rejected while the current ALIGN session is active.";
            return false;
        }
        // Selecting the same file, id and version again changes nothing, message included. The
        // same file with a different version falls through and replaces the selection, even with a
        // session loaded.
        if (record.description.fileOrIdentifier == description.fileOrIdentifier && record.integrationId == selection.integrationId
            && record.qualifiedVersion.toStdString() == selection.version)
            return true;
    }
    description = record.description;
    selection = selectionOf (record);
    message = "Selected " + juce::String (record.integrationId) + " " + record.qualifiedVersion;
    return true;
}

void VocAlignAdapter::setRegionStarts (double guideSeconds, double dubSeconds)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    session.setRegionStarts (guideSeconds, dubSeconds);
}

// Reuse needs the editor instance bound to a document and as many extra Dub instances and bindings
// as there are extra Dubs. A session built for a main Dub and two extra ones serves another call
// with two, but not one with one or three.
bool VocAlignAdapter::canReuseSession (double sampleRate, int extraDubCount) const
{
    if (host.editorInstance() == nullptr || ! session.hasDocument() || ! session.isEditorBound()
        || extraDubCount != host.dubInstanceCount() || extraDubCount != session.dubBindingCount() || sampleRate <= 0.0)
        return false;
    // A session of another plug-in file is never reused.
    if (host.modulePath().isNotEmpty() && host.modulePath() != description.fileOrIdentifier)
        return false;
    // A session without Dubs has no rate to disagree with, so any positive sample rate fits it.
    return session.dubCount() == 0 || storage::sameSampleRate (session.sampleRate(), sampleRate);
}

// Swaps the audio under the existing document and instances, then checks what the session reports
// it holds. On false the session may be half changed, so prepareSession either tears it down or,
// with an editor open, gives up.
bool VocAlignAdapter::reuseSession (double sampleRate, const juce::File& guide, const juce::File& dub,
                                    const juce::Array<juce::File>& extraDubs, juce::String& reason)
{
    host.stopProcessing();
    if (! session.loadAudioSources (guide, dub, extraDubs) || ! session.buildPlaybackGraph())
    {
        reason = session.statusMessage();
        return false;
    }
    // 512 is only the block size for this preparation; prepareToPlay prepares the instances again
    // with the caller's own.
    if (! host.prepareInstances (sampleRate, 512))
    {
        reason = "The reused ALIGN session could not be prepared at " + juce::String (juce::roundToInt (sampleRate)) + " Hz.";
        return false;
    }
    auto name = [] (const juce::String& fileName) { return fileName.isEmpty() ? juce::String ("nothing") : fileName; };
    const auto g = session.describeSource (false), d = session.describeSource (true);
    // A successful load is not taken as proof: the file name and a positive duration must both
    // match the new clips, or old audio could be aligned under the new names. Only names are
    // compared, not folders.
    if (g.fileName != guide.getFileName() || d.fileName != dub.getFileName() || g.durationSeconds <= 0.0 || d.durationSeconds <= 0.0)
    {
        reason = "The reused ALIGN session is still holding " + name (g.fileName) + " and " + name (d.fileName) + " instead of the new clips.";
        return false;
    }
    for (int i = 0; i < extraDubs.size(); ++i)
    {
        // Extra Dubs are numbered from 2 because the main Dub is 1: extraDubs[0] is Dub 2,
        // extraDubs[2] is Dub 4.
        const auto e = session.describeExtraDubSource (i + 2);
        if (e.fileName != extraDubs[i].getFileName() || e.durationSeconds <= 0.0)
        {
            reason = "The reused ALIGN session is still holding " + name (e.fileName) + " instead of Dub " + juce::String (i + 2) + ".";
            return false;
        }
    }
    message = session.statusMessage();
    return true;
}

// Checks the files before touching the session, tries to reuse what is loaded, and otherwise
// builds afresh, keeping the factory and document where they still fit. A failure part way leaves
// the steps already done in place, and the next call starts from them.
bool VocAlignAdapter::prepareSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs,
                                      double sampleRate, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    if (! guide.existsAsFile() || ! dub.existsAsFile())
        return fail ("Guide and Dub audio files are not ready.", error);
    if (! extraDubs.isEmpty())
    {
        if (! supportsMultipleDubs (selection.integrationId))
            return fail ("Only VocAlign 6 and 7 align more than one Dub at a time.", error);
        for (int i = 0; i < extraDubs.size(); ++i)
            if (! extraDubs[i].existsAsFile())
                return fail ("The audio file for Dub " + juce::String (i + 2) + " is not ready.", error);
    }

    // An editor made from the instance must go before the instance: the window that holds it
    // would delete it after its processor. Its owner closes it first and asks again.
    const bool editorOpen = hasEditorMade();
    if (canReuseSession (sampleRate, extraDubs.size()))
    {
        juce::String reason;
        if (reuseSession (sampleRate, guide, dub, extraDubs, reason))
            return true;
        if (editorOpen)
            return fail ("Reusing the open VocAlign session failed (" + reason + "); its editor is open, so no fresh one is built.", error);
        message = "Reusing the open VocAlign session failed (" + reason + "); a fresh one is being built.";
        // Stops the capture worker before the editor's instance goes, then drops the document
        // before the factory behind it. With nothing loaded, the code below builds every step
        // again.
        capture.cancel();
        session.destroyDocument();
        host.unload();
    }

    if (editorOpen)
        return fail ("The VocAlign editor is still open, so VocAlign is not built afresh.", error);
    // Reached with no editor made, so the old instances can be replaced. Capture, processing and
    // bindings let go of them first, since createInstance below makes new ones.
    capture.cancel();
    host.stopProcessing();
    session.unbind();
    error.clear();
    if (! hasIntegration())
        return fail ("No qualified ALIGN integration is selected.", error);

    // A factory (and the document made from it) of another plug-in file never serves this one.
    if (host.hasFactory() && host.modulePath() != description.fileOrIdentifier)
    {
        session.destroyDocument();
        host.unload();
    }
    // A factory without a document only needs the document made. A missing factory means any
    // document left belongs to one that is gone, so it is destroyed before a new factory is
    // created.
    if (! host.hasFactory() || ! session.hasDocument())
    {
        if (! host.hasFactory())
        {
            session.destroyDocument();
            host.unload();
            if (! host.createFactory (description) || ! host.hasFactory())
                return fail ("The selected integration could not create an ARA factory.\n" + host.statusMessage(), error);
        }
        if (! session.createDocument (host.factory()))
            return fail (session.statusMessage(), error);
    }
    if (sampleRate <= 0.0)
        return fail ("A valid Live sample rate is required before loading ALIGN.", error);
    if (! host.createInstance (description, sampleRate))
        return fail ("Could not recreate the selected ALIGN integration.\n" + host.statusMessage(), error);
    if (! extraDubs.isEmpty() && ! host.createDubInstances (description, sampleRate, extraDubs.size()))
        return fail ("Could not start VocAlign for every Dub.\n" + host.statusMessage(), error);

    // Each step needs the one before it, and && stops at the first failure, so
    // session.statusMessage() below still describes the step that failed. The graph comes last,
    // once the sources are loaded and every instance is bound.
    bool ok = session.loadAudioSources (guide, dub, extraDubs) && session.bindEditorInstance (host.editorInstance());
    for (int i = 0; ok && i < host.dubInstanceCount(); ++i)
        ok = session.bindDubInstance (host.dubInstance (i));
    ok = ok && session.buildPlaybackGraph();
    if (! ok)
        return fail (session.statusMessage(), error);
    message = session.statusMessage();
    return true;
}

// Names the first missing step in the order prepareSession builds them.
juce::String VocAlignAdapter::describeReadiness() const
{
    if (host.editorInstance() == nullptr)
        return "no plug-in instance";
    if (! session.hasDocument())
        return "no ARA document";
    if (! session.isEditorBound())
        return "plug-in not bound to the document";
    // dubInstanceCount leaves out the main Dub, which runs on the editor instance: two extra
    // instances read as "ready for 3 Dubs".
    if (host.dubInstanceCount() > 0)
        return "ready for " + juce::String (host.dubInstanceCount() + 1) + " Dubs";
    return "ready";
}

// Gives 0 until the playback graph exists, even when the sources are already loaded.
int VocAlignAdapter::dubCount() const
{
    return session.hasPlaybackGraph() ? session.dubCount() : 0;
}

bool VocAlignAdapter::prepareToPlay (double sampleRate, int blockSize, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    if (host.editorInstance() == nullptr)
        return fail ("No active ALIGN engine instance is available.", error);
    // Processing stops before the graph is rebuilt or the instances are prepared again. A graph
    // already there is kept.
    host.stopProcessing();
    if (! session.hasPlaybackGraph() && ! session.buildPlaybackGraph())
        return fail (session.statusMessage(), error);
    // A rate of zero or below skips the preparation and ends in the failure below, which prefers
    // the host's own text when there is one.
    if (sampleRate > 0.0 && host.prepareInstances (sampleRate, blockSize))
    {
        message = host.statusMessage();
        return true;
    }
    return fail (host.statusMessage().isNotEmpty() ? host.statusMessage() : "ALIGN could not prepare the selected integration.", error);
}

bool VocAlignAdapter::selectGuideAndDubs()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const bool ok = session.selectGuideAndDubs();
    message = session.statusMessage();
    return ok;
}

// Finds parameters by name alone and pulses every match, so it cannot tell one Dub from another.
// Returns false without an instance or a match.
bool VocAlignAdapter::pulseCaptureParameter (CaptureLane lane)
{
    auto* instance = host.editorInstance();
    if (instance == nullptr)
        return false;
    bool pulsed = false;
    for (auto* parameter : instance->getParameters())
    {
        const auto name = parameter->getName (128).toLowerCase();
        // "lead" counts as the Guide. A name with both "guide" and "dub" matches the Dub lane
        // only, so one parameter never serves both lanes.
        const bool matches = name.contains ("capture")
                             && (lane == CaptureLane::dub ? name.contains ("dub")
                                                          : (name.contains ("guide") || name.contains ("lead")) && ! name.contains ("dub"));
        if (! matches)
            continue;
        // Going to 0 first gives a rise to 1 even when the parameter already stood at 1. It is
        // left at 1 afterwards.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (0.0f);
        parameter->setValueNotifyingHost (1.0f);
        parameter->endChangeGesture();
        pulsed = true;
    }
    return pulsed;
}

// Picks the lane's source through the ARA editor view, then pulses the parameter. Neither failure
// stops the other step; the returned text is the only sign of how each went.
juce::String VocAlignAdapter::selectCaptureLane (CaptureLane lane, int dubNumber)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::String text;
    const bool view = session.hasEditorView();
    const bool severalDubs = session.dubCount() > 1;
    // With several Dubs, isVocAlign7() decides between selecting the one asked for and selecting
    // all of them at once. Only the first case uses dubNumber; with a single Dub it is ignored.
    if (view && lane == CaptureLane::dub && severalDubs && isVocAlign7())
        text = session.selectDubForCapture (dubNumber) ? "selected Dub " + juce::String (dubNumber) : session.statusMessage();
    else if (view && lane == CaptureLane::dub && severalDubs)
        text = session.selectAllDubsForCapture() ? "selected " + juce::String (session.dubCount()) + " Dubs" : session.statusMessage();
    else if (view)
        text = session.selectForCapture (lane == CaptureLane::dub) ? juce::String ("selected ") + (lane == CaptureLane::dub ? "Dub" : "Guide")
                                                                   : session.statusMessage();
    else
        text = "no ARA editor view";
    // Runs whatever the selection gave, also without an editor view.
    text << (pulseCaptureParameter (lane) ? "; Capture parameter pulsed" : "; no Capture parameter");
    message = text;
    return text;
}

AlignmentEngineAdapter::CaptureAttempt VocAlignAdapter::automateCapture (CaptureLane lane, void* editorWindow, int dubNumber)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    CaptureAttempt attempt;
    // A dialog already open would stand in the way of the press, so none is attempted.
    if (capture.isOwnDialogOpen())
    {
        attempt.outcome = CaptureAttempt::blockedByDialog;
        attempt.detail = "VocAlign is waiting for a File Import or sample-rate dialog.";
        return attempt;
    }
    // Dub 3 becomes lane 3 when isVocAlign7() holds, but lane 1 otherwise, where all Dubs share
    // one Capture button. A dubNumber below 2 is lane 1 in both cases.
    const int laneNumber = lane == CaptureLane::guide ? 0 : (isVocAlign7() && dubNumber >= 2 ? dubNumber : 1);
    const bool pressed = capture.pressPluginCaptureControl (editorWindow, laneNumber, isVocAlign7());
    const juce::String diagnostic (capture.lastCaptureDiagnostic());
    if (diagnostic.isNotEmpty())
        attempt.detail << (attempt.detail.isNotEmpty() ? "\n" : "") << diagnostic;
    // Looked at again because the press itself can open a dialog; that outcome outranks the result
    // of the press.
    if (capture.isOwnDialogOpen())
    {
        attempt.outcome = CaptureAttempt::blockedByDialog;
        if (attempt.detail.isEmpty())
            attempt.detail = "VocAlign opened a blocking import or sample-rate dialog.";
        return attempt;
    }
    // On the older layout, pressed means only that the first mouse message was posted; the
    // button-down and button-up may still be to come.
    attempt.outcome = pressed ? CaptureAttempt::assigned : CaptureAttempt::unavailable;
    message = pressed ? "Assigned " + juce::String (lane == CaptureLane::dub ? "Dub" : "Guide") + " into the selected ALIGN integration."
                      : attempt.detail;
    return attempt;
}

// Compares what the plug-in has stored with the session's regions, writes them only if they
// differ, and reads them back. True means the stored data matched, not merely that a restore call
// succeeded.
bool VocAlignAdapter::applySessionData (juce::String& report)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! isVocAlign7())
    {
        report = "not VocAlign 7";
        return false;
    }
    const auto regions = session.describeRegions();
    if (regions.size() < 2)
    {
        report = "no Guide and Dub in the session";
        return false;
    }
    // The regions include the Guide, so three regions are two Dubs; below two there is nothing to
    // align.
    const auto d = juce::String ((int) regions.size() - 1);
    juce::MemoryBlock stored;
    // Data that already matches is left alone, so a repeated call does not restore over the
    // plug-in's current state.
    if (session.storeSessionData (stored) && parseVocAlign7SessionData (stored).matches (regions))
    {
        report = "VocAlign already holds the Guide and " + d + " Dub(s)";
        return true;
    }
    if (! session.restoreSessionData (buildVocAlign7SessionData (regions)))
    {
        report = "VocAlign did not take the session data: " + session.statusMessage();
        return false;
    }
    // Read back because an accepted restore does not show that every Dub was taken up. If one of
    // two is found, the report says 1 of 2.
    juce::MemoryBlock after;
    if (! session.storeSessionData (after))
    {
        report = "VocAlign did not return its session data to check it";
        return false;
    }
    const auto parsed = parseVocAlign7SessionData (after);
    if (parsed.matches (regions))
    {
        report = "VocAlign holds the Guide and " + d + " Dub(s)";
        return true;
    }
    report = "VocAlign holds " + juce::String (parsed.dubModificationIds.size()) + " of " + d + " Dub(s) after the session data";
    if (! parsed.parsed)
        report << " (unreadable). " << parsed.problem;
    return false;
}

juce::String VocAlignAdapter::parameterNames() const
{
    juce::StringArray names;
    if (auto* instance = host.editorInstance())
        for (auto* parameter : instance->getParameters())
            names.add (parameter->getName (128));
    return names.joinIntoString ("\n  ");
}

// Dub 1, and any number below it, is rendered on the editor instance; higher numbers go to the
// extra Dub instances.
bool VocAlignAdapter::renderDub (int dubNumber, const juce::File& output, int bitDepth, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    if (dubNumber > 1)
    {
        if (! session.hasPlaybackGraph() || session.dubCount() < dubNumber)
            return fail ("Align in the active editor first, then Commit.", error);
        // Playback must have let go of the instance before the render drives it; the other branch
        // and renderDubsTogether stop it for the same reason.
        host.stopProcessing();
        if (! host.renderDub (session, dubNumber, output, bitDepth, isVocAlign7()))
            return fail (host.statusMessage(), error);
    }
    else
    {
        if (! session.hasPlaybackGraph() || host.editorInstance() == nullptr)
            return fail ("Align in the active editor first, then Commit.", error);
        host.stopProcessing();
        if (! host.renderMainDub (session, output, bitDepth, isVocAlign7(), ARAHost::maximumPacedSpeed, ARAHost::pacedBlockSize))
            return fail (host.statusMessage(), error);
    }
    message = host.statusMessage() + "\nARA audio reads:\n" + session.describeAudioReads();
    return true;
}

bool VocAlignAdapter::renderAligned (const juce::File& output, int bitDepth, juce::String& error)
{
    return renderDub (1, output, bitDepth, error);
}

// An empty result means no joint render was tried: the integration does not allow it, fewer than
// two requests came, or there is no playback graph. Otherwise there is a result for each request
// when duplicates are refused, or whatever the host returns.
std::vector<AlignmentEngineAdapter::DubRenderResult> VocAlignAdapter::renderDubsTogether (const std::vector<DubRenderRequest>& requests, int bitDepth)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! supportsMultipleDubs (selection.integrationId) || requests.size() < 2 || ! session.hasPlaybackGraph())
        return {};
    // Two requests for one Dub (or 0 beside 1) would run one instance on two threads.
    std::set<int> numbers;
    for (auto& request : requests)
        if (! numbers.insert (std::max (1, request.dubNumber)).second)
        {
            // One duplicate refuses the whole batch before anything is rendered. Requests for Dubs
            // 2, 3 and 2 give three failed results, each with its own number and each naming Dub
            // 2.
            std::vector<DubRenderResult> refused;
            for (auto& r : requests)
                refused.push_back ({ r.dubNumber, false, "Each Dub can be rendered once per Commit; Dub " + juce::String (std::max (1, request.dubNumber)) + " was asked for twice." });
            message = refused.front().message;
            return refused;
        }
    host.stopProcessing();
    auto results = host.renderDubsTogether (session, requests, bitDepth, isVocAlign7());
    message = "Rendered " + juce::String ((int) requests.size()) + " Dubs together.";
    return results;
}

void VocAlignAdapter::stopProcessing()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    host.stopProcessing();
}

void VocAlignAdapter::clearSources()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stopProcessing();
    session.clearSources();
    message = session.statusMessage();
}

void VocAlignAdapter::releaseSources()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stopProcessing();
    session.releaseSources();
    message = session.statusMessage();
}

// Capture goes first because its worker looks at the editor's windows, then processing, then the
// document, then the factory and instances. The selection stays, so prepareSession can build again
// without a new selectIntegration.
void VocAlignAdapter::resetSession()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    capture.cancel();
    stopProcessing();
    session.destroyDocument();
    host.unload();
    message = "ALIGN engine session reset.";
}

// A reset that also forgets the integration; selectIntegration must be called before the next
// session.
void VocAlignAdapter::shutdown()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    resetSession();
    description = {};
    selection = {};
    message.clear();
}

// The adapter's own text comes first, then the session's, then the host's, so a helper's message
// shows only while message is empty, as after shutdown.
juce::String VocAlignAdapter::lastMessage() const
{
    if (message.isNotEmpty())
        return message;
    if (session.statusMessage().isNotEmpty())
        return session.statusMessage();
    return host.statusMessage();
}
} // namespace vexmora::align
