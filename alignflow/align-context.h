#pragma once

#include "alignflow/align-message-poster.h"
#include "alignflow/align-options.h"
#include "alignflow/align-outcome.h"
#include "alignflow/align-engine-services.h"
#include "bridge/live-bridge-server.h"
#include "records/bridge-records.h"
#include "storage/dub-track-memory.h"
#include "storage/recovery-record.h"
#include "storage/storage-layout.h"
#include "workflow/runtime-message.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace vexmora::alignflow
{
class ClipAudioImport;
class AlignCaptureSequence;
class AlignSessionChange;

// What the ALIGN workflow's collaborators borrow from it: the window, the shared workflow state,
// the storage, the bridge, the options and window views, the message thread's posts, the collaborators
// that hold the session's files, the engine's Capture and the session's requests, the engine
// (null until the window sets it), the remembered Dub tracks and the proven outcome. The
// workflow owns or borrows each for longer than any collaborator lives; each collaborator states
// which thread may use what.
struct AlignContext
{
    workflow::WorkflowHost& host;
    workflow::WorkflowState& state;
    const storage::StorageLayout& storage;
    bridge::LiveBridgeServer& bridge;
    const AlignOptions& options;
    AlignWindow& window;
    const AlignMessagePoster& messages;
    ClipAudioImport& clipImport;
    AlignCaptureSequence& capture;
    AlignSessionChange& sessionChange;
    AlignEngineServices* const& engine;
    storage::DubTrackMemory& dubTrackMemory;
    AlignOutcome& outcome;

    // Any thread.
    void log (const juce::String& text) const { host.appendActivity (text); }
    void log (const records::ActivityEntry& entry) const { host.appendActivity (entry); }
    void note (const workflow::RuntimeMessage& message) const { window.noteRuntimeMessage (message); }
    // Any thread: a recovery or group record that is there but could not be used gets its one
    // line, with what ALIGN did instead; nothing for a readable record or no file.
    void logDamagedRecord (const juce::File& file, storage::RecordRead read, const juce::String& readerError, const juce::String& whatWasDone) const
    {
        storage::logRecordProblem ([this] (const juce::String& line) { log ("\nALIGN: " + line); }, file, read, readerError, whatWasDone);
    }
    // The folder for committed audio of a Set (its Project's Samples/Imported, or the fallback),
    // with the reason in the activity log; label ("ALIGN" or "EDIT") starts each log line.
    juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label) const;

    // Message thread: the ALIGN page's clip rows follow this session (null: the bridge's).
    void showClipRows (const vexmora::records::LiveSession* session) const;
    // Message thread: the clip rows and status texts follow this session (null: the bridge's).
    void showSession (const vexmora::records::LiveSession* session) const;
};
} // namespace vexmora::alignflow
