#include "alignflow/align-workflow.h"

#include "platform/thread-check.h"

// The Align press: the job a device's "align" (or the main view's Align) runs on the message
// thread. The engine steps and the Capture sequence that follows are AlignCaptureSequence's.

void AlignWorkflow::runAlignJob (const std::shared_ptr<AlignJob>& job, const bridge::LiveSession& sessionIn, const juce::String& operationId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ++alignJobsRun;
    auto session = sessionIn;
    noteRuntimeMessage (RuntimeMessage::progress ("Opening VocAlign..."));
    bool ready = true;
    if (clipImport.isImportPending())
    {
        juce::String error;
        ready = ensureAlignWorkingAudio (session, error) && prepareClipWaveforms (session, error)
             && padGuideAndDubOntoSharedWindow (session, error);
        if (! ready)
        {
            job->error = error.isNotEmpty() ? error : "ALIGN could not prepare the Dubs. Set Guide again, then add the Dubs.";
            host.reportActionError ("AUDIO-IMPORT", job->error, job->error);
        }
        else
            clipImport.setImportPending (false);
    }
    if (ready && ! reloadAlignmentEngine (session))
    {
        job->error = "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.";
        host.reportActionError ("VOCALIGN-LOAD", job->error, adapter() != nullptr ? adapter()->lastMessage() : juce::String());
        ready = false;
    }
    if (ready)
    {
        job->ok = openPluginEditor();
        if (! job->ok)
            job->error = "VocAlign could not open. Restart Vexmora, then press Align again.";
    }
    state.alignOperationGate.finish (operationId);
    host.quitIfLiveGone();
    job->done.signal();
}

void AlignWorkflow::pressAlign()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Not the editor alone: that would show whatever the engine holds and mark these clips as
    // aligned, so a Commit could replace them with audio of other clips.
    bridge::CommandRequest request;
    request.cmd = "align";
    request.command = bridge::Command::align;
    request.id = "window-align-" + juce::String (++windowAlignPresses);
    const int jobsBefore = alignJobsRun;
    const auto session = bridgeServer.getSession();
    const auto reply = handleAlignCommand (request, session, {});
    if (! reply.ok && alignJobsRun == jobsBefore && reply.error.isNotEmpty())
        host.reportActionError ("ALIGN-PRESS", reply.error, reply.error);
}
