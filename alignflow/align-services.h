#pragma once

#include "align/alignment-engine-adapter.h"
#include "discovery/discovery-record.h"
#include "records/bridge-records.h"
#include "workflow/edit-workflow-side.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

// What the ALIGN workflow asks of its neighbours, each behind a small interface that the window
// hands it: the alignment engine with the integration discovery chose, the EDIT workflow, and
// the window's own views and logs. A neighbour that is not there yet is a null pointer (or an
// empty function), and the workflow then answers what it can without it.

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

// The window's views and diagnostics logs that ALIGN feeds. Set before the bridge starts.
// Threads: the log writers from any thread; the rest on the message thread, except
// showRuntimeActivity and recordDeviceReportedError, which a bridge worker calls and which
// only post.
struct AlignWindowHooks
{
    std::function<void (const juce::String& product)> showRuntimeActivity;
    std::function<void (const juce::String& product, const juce::String& failure)> recordDeviceReportedError;
    // kind 0 clears the progress line, 3 refreshes, 5 shows a lasting state (the status texts).
    std::function<void (int kind, const juce::String& text)> noteRuntimeMessage;
    // The clip rows and status texts follow this session (null: the bridge's).
    std::function<void (const bridge::LiveSession* session)> sessionShown;
    std::function<void (const juce::String& line)> captureLog;    // "vocalign-capture.log"
    std::function<void (const juce::String& line)> clipImportLog; // "clip-import.log"
    std::function<void (const juce::String& line)> alignRenderLog; // "align-render.log"
};
