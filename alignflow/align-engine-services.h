#pragma once

#include "align/alignment-engine-adapter.h"
#include "discovery/discovery-record.h"
#include "records/bridge-records.h"
#include "storage/waveform-overview.h"
#include "workflow/edit-workflow-side.h"
#include "workflow/runtime-message.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

// What the ALIGN workflow asks of its neighbours, each behind a small interface that the window
// hands it: the alignment engine with the integration discovery chose, the EDIT workflow, and
// the window's own views and logs. A neighbour that is not there yet is a null pointer (or an
// empty function), and the workflow then answers what it can without it.

namespace vexmora::alignflow
{
// The ALIGN engine and the integration it should use.
// Threads: activeAlignIntegration from any thread (the "dubOptions" answer asks on a bridge
// worker); everything else on the message thread.
class AlignEngineServices
{
public:
    virtual ~AlignEngineServices() = default;

    // The ALIGN integration the user's choice and the discovered plug-ins make active, if any.
    virtual std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const = 0;

    virtual juce::String pluginFileOrIdentifier() const = 0;
    virtual std::string selectedIntegrationId() const = 0;
    virtual bool selectIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error) = 0;
    virtual void resetSession() = 0;
    virtual void releaseSources() = 0;
    virtual juce::String describeReadiness() const = 0;
    virtual juce::String lastMessage() const = 0;

    // The alignment plug-in's editor window.
    virtual bool isEditorVisible() const = 0;
    virtual void hideEditor() = 0;
    virtual void destroyEditor() = 0;

    // Loads the session's Guide and Dub working files into the engine at Live's rate.
    virtual bool reloadAlignmentEngine (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error) = 0;

    // The engine itself, for the Align press, the Capture sequence and the renders (null: only
    // the services above are there, and Align, Capture and Commit are refused).
    virtual vexmora::align::AlignmentEngineAdapter* adapter() { return nullptr; }
    // Shows the editor window of the engine's plug-in instance, making it when there is none
    // (keptWindow: an existing window was shown again); true when it is visible.
    virtual bool showEditor (bool& keptWindow)
    {
        keptWindow = false;
        return false;
    }
    // The editor's native window for the UI automation; null when it has none.
    virtual void* editorWindowHandle() { return nullptr; }
};

// What one clip row of the ALIGN page shows: nothing, a busy or error sentence, or the clip with
// its waveform. The states have the clip row's own numbers.
struct PreparedClipRow
{
    enum class State
    {
        empty = 0,
        busy = 1,
        ready = 2,
        error = 3
    };
    State state = State::empty;
    juce::String text;                  // busy and error: the sentence
    juce::String name, detail;          // ready: the clip's name and its track
    double seconds = 0.0;               // ready: the working file's length
    storage::WaveformOverview overview; // ready
};

// The ALIGN page's clip rows: the Guide, Dub 1, and one row per further Dub (at most
// maxExtraRows, Dub 2 first).
struct PreparedClipRows
{
    static constexpr int maxExtraRows = 15;
    PreparedClipRow guide, dub;
    std::vector<PreparedClipRow> extraDubs;
};

// The window's views and diagnostics logs that ALIGN feeds. The window implements it and hands
// it to the workflow at construction; each call does nothing unless the window overrides it.
// Threads: the three log writers from any thread; the rest on the message thread.
class AlignWindow
{
public:
    virtual ~AlignWindow() = default;

    // The status texts: the progress line, the error slots and the views that follow them.
    virtual void noteRuntimeMessage (const workflow::RuntimeMessage&) {}
    // The clip rows and status texts follow this session (null: the bridge's).
    virtual void sessionShown (const vexmora::records::LiveSession*) {}
    // The ALIGN page's clip rows follow the working files.
    virtual void showClipRows (const PreparedClipRows&) {}
    // What blocks ALIGN while the engine cannot load the clips (text empty: nothing), and the
    // plug-in the text is about (empty: none named); the status views show it as the stage.
    virtual void setBlockingError (const juce::String& /*text*/, const juce::String& /*pluginName*/) {}
    // The idle status line: what blocks ALIGN, else the progress line cleared.
    virtual void refreshIdleStatus() {}
    virtual void captureLog (const juce::String&) {}     // "vocalign-capture.log"
    virtual void clipImportLog (const juce::String&) {}  // "clip-import.log"
    virtual void alignRenderLog (const juce::String&) {} // "align-render.log"
};
} // namespace vexmora::alignflow
