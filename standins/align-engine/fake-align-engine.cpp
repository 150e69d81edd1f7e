/*
 * Models an alignment session with two flags: document (an instance exists) and ready (Guide and
 * Dubs are loaded). The expected order is selectIntegration, prepareSession, then capture and
 * render; prepareSession refuses without a selection, and renderDub refuses until ready is set.
 * clearSources and releaseSources drop ready alone, while resetSession drops both flags.
 * Operations that log to calls do so before their checks, so a refused request is recorded too.
 */
#include "standins/align-engine/fake-align-engine.h"

#include "platform/thread-check.h"

namespace vexmora::align
{
bool FakeAlignEngine::selectIntegration (const discovery::DiscoveryRecord& record, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    calls.push_back ("selectIntegration " + juce::String (record.integrationId));
    // A refusal leaves an earlier selection, its description and the last message in place.
    if (! script.selectOk || ! supportsMultipleDubs (record.integrationId))
    {
        error = "Only an installed VocAlign integration can be selected.";
        return false;
    }
    description = record.description;
    selection = selectionOf (record);
    message = "Selected " + juce::String (record.integrationId) + " " + record.qualifiedVersion;
    return true;
}

void FakeAlignEngine::setRegionStarts (double guideSeconds, double dubSeconds)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    calls.push_back ("setRegionStarts");
    // Negative starts become 0, so -0.5 is stored as 0.0; NaN does too, because its comparison is
    // false.
    guideStart = guideSeconds > 0.0 ? guideSeconds : 0.0;
    dubStart = dubSeconds > 0.0 ? dubSeconds : 0.0;
}

bool FakeAlignEngine::prepareSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs,
                                      double sampleRate, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    // The number logged includes the first Dub: two extra Dubs give "prepareSession 3".
    calls.push_back ("prepareSession " + juce::String (1 + extraDubs.size()));
    // The first failing check names the error. The scripted failure comes last, so a test sees
    // prepareError only when files, selection, rate and editor would all have passed.
    if (! guide.existsAsFile() || ! dub.existsAsFile())
        error = "Guide and Dub audio files are not ready.";
    else if (! hasIntegration())
        error = "No qualified ALIGN integration is selected.";
    else if (sampleRate <= 0.0)
        error = "A valid Live sample rate is required before loading ALIGN.";
    else if (editorMade)
        error = "The VocAlign editor is still open, so VocAlign is not built afresh.";
    else if (! script.prepareOk)
        error = script.prepareError;
    // Returning here keeps the flags, rate and files of an earlier session; only the message
    // changes.
    if (error.isNotEmpty())
    {
        message = error;
        return false;
    }
    document = true;
    ready = true;
    rate = sampleRate;
    dubFile = dub;
    extraDubFiles = extraDubs;
    message = "Guide + dub audio sources loaded.";
    return true;
}

bool FakeAlignEngine::canReuseSession (double sampleRate, int extraDubCount) const
{
    // Rates are compared as whole numbers, so 44100.2 matches 44100. Once the sources are cleared
    // ready is false and any positive rate passes, but the number of extra Dubs must still match.
    return document && sampleRate > 0.0 && extraDubCount == extraDubFiles.size()
           && (! ready || juce::roundToInt (sampleRate) == juce::roundToInt (rate));
}

juce::String FakeAlignEngine::describeReadiness() const
{
    if (! document)
        return "no plug-in instance";
    return extraDubFiles.isEmpty() ? juce::String ("ready") : "ready for " + juce::String (extraDubFiles.size() + 1) + " Dubs";
}

bool FakeAlignEngine::prepareToPlay (double sampleRate, int blockSize, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    calls.push_back ("prepareToPlay " + juce::String (blockSize));
    // An instance is enough here, ready is not required. The rate is checked but not stored, so
    // sessionSampleRate keeps the one from prepareSession.
    if (! document)
        error = "No active ALIGN engine instance is available.";
    else if (! script.prepareToPlayOk || sampleRate <= 0.0)
        error = "ALIGN could not prepare the selected integration.";
    if (error.isNotEmpty())
        message = error;
    return error.isEmpty();
}

bool FakeAlignEngine::selectGuideAndDubs()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    calls.push_back ("selectGuideAndDubs");
    message = ready ? "Selected Guide and Dub for VocAlign." : "Cannot notify selection: editor view or playback graph missing.";
    return ready;
}

juce::String FakeAlignEngine::selectCaptureLane (CaptureLane lane, int dubNumber)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    calls.push_back ("selectCaptureLane " + juce::String ((int) lane) + " " + juce::String (dubNumber));
    // One operand must be a juce::String, since two plain literals cannot be joined with +.
    message = ready ? (lane == CaptureLane::guide ? "selected Guide" : "selected Dub") + juce::String ("; no Capture parameter")
                    : "no ARA editor view; no Capture parameter";
    return message;
}

AlignmentEngineAdapter::CaptureAttempt FakeAlignEngine::automateCapture (CaptureLane lane, void*, int dubNumber)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    calls.push_back ("automateCapture " + juce::String ((int) lane) + " " + juce::String (dubNumber));
    CaptureAttempt attempt;
    const auto laneName = juce::String (lane == CaptureLane::guide ? "Guide" : "Dub");
    // The count is compared before it is raised: with capturePendingPresses at 2, the first two
    // presses are pending and the third gets the scripted outcome. Both lanes share the counter,
    // and resetSession does not restart it.
    if (pressesSeen++ < script.capturePendingPresses)
    {
        attempt.detail = "Capture lookup is pending; " + laneName + " needs manual checking.";
        return attempt;
    }
    attempt.outcome = script.captureOutcome;
    if (attempt.outcome == CaptureAttempt::assigned)
        message = "Assigned " + laneName + " into the selected ALIGN integration.";
    else if (attempt.outcome == CaptureAttempt::blockedByDialog)
        attempt.detail = "VocAlign is waiting for a File Import or sample-rate dialog.";
    else
        attempt.detail = "Capture " + laneName + " was not pressed.";
    return attempt;
}

bool FakeAlignEngine::applySessionData (juce::String& report)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    calls.push_back ("applySessionData");
    // The report is filled on every path, so the caller can show it whether the result is true or
    // false.
    if (! isVocAlign7())
        report = "not VocAlign 7";
    else if (! ready)
        report = "no Guide and Dub in the session";
    else if (! script.sessionDataOk)
        report = "VocAlign holds 0 of " + juce::String (extraDubFiles.size() + 1) + " Dub(s) after the session data";
    else
    {
        report = "VocAlign holds the Guide and " + juce::String (extraDubFiles.size() + 1) + " Dub(s)";
        return true;
    }
    return false;
}

bool FakeAlignEngine::renderDub (int dubNumber, const juce::File& output, int, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    error.clear();
    calls.push_back ("renderDub " + juce::String (dubNumber));
    // Dub numbers start at 1: Dub 1 is dubFile and Dub 2 is extraDubFiles[0]. juce::Array returns
    // a default File for an index out of range, so this lookup can come before the range check.
    const auto source = dubNumber <= 1 ? dubFile : extraDubFiles[dubNumber - 2];
    // With two extra Dubs, number 4 gives index 2, which is refused. The bit depth is ignored,
    // because the output is a plain copy of the source file.
    if (! ready || (dubNumber > 1 && dubNumber - 2 >= extraDubFiles.size()))
        error = "Align in the active editor first, then Commit.";
    else if (! script.renderOk)
        error = script.renderError;
    else if (! output.getParentDirectory().createDirectory() || ! source.copyFileTo (output))
        error = "Could not create output WAV.";
    if (error.isNotEmpty())
    {
        message = error;
        return false;
    }
    message = "Offline playback rendered.\nOutput: " + output.getFullPathName();
    return true;
}

bool FakeAlignEngine::renderAligned (const juce::File& output, int bitDepth, juce::String& error)
{
    // The log shows this as "renderDub 1", with no line of its own.
    return renderDub (1, output, bitDepth, error);
}

std::vector<AlignmentEngineAdapter::DubRenderResult> FakeAlignEngine::renderDubsTogether (const std::vector<DubRenderRequest>& requests, int bitDepth)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    std::vector<DubRenderResult> results;
    // An empty result means nothing was rendered or logged; a single request also ends here.
    if (! supportsMultipleDubs (selection.integrationId) || requests.size() < 2 || ! ready)
        return results;
    for (auto& request : requests)
    {
        DubRenderResult result;
        result.dubNumber = request.dubNumber;
        // A failed Dub does not stop the loop, and its error text lands directly in its own
        // result.
        result.ok = renderDub (request.dubNumber, request.output, bitDepth, result.message);
        // renderDub leaves the error text empty on success, so the success text is taken from
        // message now, before the next render or the closing summary replaces it.
        if (result.ok)
            result.message = message;
        results.push_back (result);
    }
    message = "Rendered " + juce::String ((int) requests.size()) + " Dubs together.";
    return results;
}

void FakeAlignEngine::clearSources()
{
    calls.push_back ("clearSources");
    // document, the rate and the Dub files stay, which is what lets canReuseSession still say yes.
    ready = false;
    message = "Guide and Dub cleared. Waiting for the next clips from Live.";
}

void FakeAlignEngine::releaseSources()
{
    calls.push_back ("releaseSources");
    ready = false;
    message = "Guide and Dub released. The VocAlign session is waiting for the next clips.";
}

void FakeAlignEngine::resetSession()
{
    calls.push_back ("resetSession");
    // The selection survives, so prepareSession can follow without selecting again. editorMade
    // belongs to the test and is not touched.
    ready = false;
    document = false;
    extraDubFiles.clear();
    message = "ALIGN engine session reset.";
}

void FakeAlignEngine::shutdown()
{
    calls.push_back ("shutdown");
    // This adds a second line, "resetSession", to calls. It also sets message, so the message must
    // be cleared after it.
    resetSession();
    selection = {};
    description = {};
    message.clear();
}
} // namespace vexmora::align
