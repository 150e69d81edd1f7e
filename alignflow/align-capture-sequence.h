#pragma once

#include "align/alignment-engine-adapter.h"
#include "alignflow/align-engine-services.h"
#include "alignflow/clip-audio-import.h"
#include "alignflow/capture-timing.h"
#include "alignflow/replacement-checks.h"
#include "bridge/live-bridge-server.h"
#include "records/bridge-records.h"
#include "storage/storage-layout.h"
#include "workflow/workflow-host.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace vexmora::alignflow
{
// VocAlign's side of an Align press and what follows it: loading the session's working files
// into the engine (and the block a failed load sets), showing the editor, the Capture sequence
// that marks Guide and Dubs in it one delayed step at a time, and the aligned renders a Commit
// or an export takes from it.
//
// Each Align press and each closing of the editor starts a new Capture generation; a delayed
// step of an older generation does nothing. A Commit that rendered what the editor shows marks
// the editor as holding no unsaved work, until the next press.
//
// Threads: message thread only, except captureInflightMarker (any thread: a path).
class AlignCaptureSequence
{
public:
    struct Options
    {
        int settleCheckMs = 2000;
        int keptWindowSelectionMs = 80;
    };

    // What the sequence asks of the workflow that owns it. Message thread.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // The clips last opened in VocAlign (empty: none); a Commit must name the same ones.
        virtual void rememberSelection (const juce::String& key) = 0;
        // The status views and clip rows follow the bridge's session again.
        virtual void refreshWindowStatus() = 0;
        // Runs call after the delay on the message thread, unless the window goes first.
        virtual void afterDelay (int milliseconds, std::function<void()> call) = 0;
    };

    // Borrowed, all of it outlives this object: the window's views and logs, the import names the session's files and holds the placement.
    AlignCaptureSequence (workflow::WorkflowHost& host, const storage::StorageLayout& storage, bridge::LiveBridgeServer& bridge, const ClipAudioImport& clipImport,
                          AlignWindow& window, Owner& owner, Options options);

    // Null: no engine, and every step that needs one refuses or does nothing.
    void setEngine (AlignEngineServices* engineToUse) { engine = engineToUse; }

    //-- The Align press's engine steps -----------------------------------------------------------
    // files: the session's, as the command worked them out.
    bool reloadAlignmentEngine (const vexmora::records::LiveSession& session, const storage::SessionFiles& files);
    // Loads the clips into target (the engine behind the services set here). The engine builds
    // no fresh instance while an editor made from its current one exists: when the load fails
    // while one does, the editor is closed and the load tried once more. Also the reload after
    // a plug-in scan loads through this.
    bool prepareEngineSession (vexmora::align::AlignmentEngineAdapter& target, const juce::File& guide, const juce::File& dub,
                               const juce::Array<juce::File>& extraDubs, double sampleRate, juce::String& error);
    bool openPluginEditor();
    // Whether the engine took the clips: a failed load blocks ALIGN (the status views and the
    // runtime status board show it) until a load succeeds or a session change goes through.
    // engineMissing: there was no engine to load them into.
    void noteEngineLoad (bool loaded, const juce::String& error, bool engineMissing = false);
    // The block of an earlier failed load is lifted.
    void liftEngineBlock();

    //-- Capture sequence -------------------------------------------------------------------------
    void startAlignmentEngineCapture();
    void prepareAlignmentEngineLane (vexmora::align::CaptureLane lane, int generation);
    void captureAlignmentEngineLane (vexmora::align::CaptureLane lane, int generation, int attempt);
    void setupVocAlign7Session (int generation);
    juce::File captureInflightMarker() const;
    // The user closed the editor window: pending Capture steps are dropped.
    void onAlignEditorClosed();
    // A session change: the editor of the last Commit holds no work and is hidden (true when it
    // was); from here on the editor is no longer the last Commit's.
    bool hideEditorOfLastCommit();
    // A Commit has rendered what the editor shows.
    void noteCommitRendered();
    int currentCaptureGeneration() const { return captureGeneration; }
    const CaptureTiming& currentCaptureTiming() const { return captureTiming; }

    //-- Aligned renders --------------------------------------------------------------------------
    bool renderAlignedOutput (const juce::File& output, juce::String& error, int dubNumber);
    bool trimAlignedDub (const juce::File& aligned, juce::String& error, int dubNumber);
    void renderDubsTogether (const vexmora::records::LiveSession& session);
    void discardTogetherRenders();
    // Dub 1 as the engine aligns it now, to the storage's out/aligned.wav.
    void exportAlignedAudio();

private:
    vexmora::align::AlignmentEngineAdapter* adapter() const { return engine != nullptr ? engine->adapter() : nullptr; }
    void selectionStep (int generation);
    void finishCaptureSequence();
    void captureSettled (const juce::String& pressText);
    void afterDelay (int milliseconds, std::function<void()> call) { owner.afterDelay (milliseconds, std::move (call)); }
    void log (const juce::String& text) { host.appendActivity (text); }
    void log (const records::ActivityEntry& entry) { host.appendActivity (entry); }
    void captureLog (const juce::String& line) const { window.captureLog (line); }
    void alignRenderLog (const juce::String& line) const { window.alignRenderLog (line); }
    void noteRuntimeMessage (const workflow::RuntimeMessage& message) const { window.noteRuntimeMessage (message); }

    workflow::WorkflowHost& host;
    const storage::StorageLayout& storage;
    bridge::LiveBridgeServer& bridgeServer;
    const ClipAudioImport& clipImport;
    AlignWindow& window;
    Owner& owner;
    const Options options;
    AlignEngineServices* engine = nullptr;

    CaptureTiming captureTiming;
    int captureGeneration = 0;
    int captureDubNumber = 1;
    juce::String lastCaptureDetail;
    // A Commit has rendered what the editor shows (whether or not it went on to Live): the
    // editor holds no work a session change would lose, until the next Align press.
    bool editorFromLastCommit = false;
    bool engineLoadBlocked = false; // the last load failed and set the window's blocking error
    // The renders of all Dubs made in one pass, each taken once (Dub number to file / report).
    std::map<int, juce::File> togetherRenders;
    std::map<int, juce::String> togetherRenderReports;

    JUCE_DECLARE_NON_COPYABLE (AlignCaptureSequence)
};
} // namespace vexmora::alignflow
