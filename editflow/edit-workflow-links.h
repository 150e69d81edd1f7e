#pragma once

#include "discovery/discovery-record.h"
#include "ui/models/view-models.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace vexmora::editflow
{
// The version an editor is known by: its qualified version, else the plug-in's own.
inline juce::String editorVersionOf (const vexmora::discovery::DiscoveryRecord& r)
{
    return r.qualifiedVersion.isNotEmpty() ? r.qualifiedVersion : r.description.version;
}

// Hop limits and waits in milliseconds; tests shorten them.
struct EditWorkflowLimits
{
    int editorsMs = 5000; // the editor list the device shows
    // Reading the active editor before a selection or a Consolidate: a busy message thread
    // must not turn a clip away, so it waits as long as the selection itself may.
    int admitEditorMs = 90000;
    int selectClipMs = 90000;
    int openEditorMs = 60000, openEditorWaitMs = 20000;
    int closeMs = 15000;
    int replaceMs = 25000, replaceWaitMs = 25000;
    int resultMs = 15000, resultWaitMs = 15000;
    // How long a replacement handed to Live may stay pending: the commit controller gives
    // up on Live after 60 s; a little later the replacement is ended as uncertain.
    int pendingWatchdogMs = 65000;
};

// What the EDIT workflow asks of the rest of the window; unset members mean "not there".
struct EditWorkflowLinks
{
    using DiscoveryRecord = vexmora::discovery::DiscoveryRecord;

    // Discovery (message thread; the workflow calls them inside its jobs).
    std::function<std::optional<DiscoveryRecord>()> activeEditIntegration;
    std::function<std::vector<DiscoveryRecord>()> editorRows;
    std::function<void (const juce::String&)> setEditorChoice;
    std::function<juce::String()> defaultEditIntegration;
    std::function<void (const juce::String&)> setDefaultEditEditor;
    std::function<juce::String (const juce::String& id, juce::String& version)> integrationDisplayName;
    // The ARA class of a found editor (empty when unknown).
    std::function<juce::String (const juce::String& id)> foundEditorClass;
    // The window's own reactions (message thread).
    std::function<void()> sessionStarted; // the quit question may ask again
    std::function<void (bool shown)> editorWindowShown;
    std::function<void (const ui::ActivityModel&, const ui::EditWorkflowState&)> showEditPage;
    std::function<void()> holdsChanged; // the hold count changed
};
} // namespace vexmora::editflow
