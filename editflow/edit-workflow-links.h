#pragma once

#include "discovery/discovery-record.h"
#include "ui/models/view-models.h"

#include <juce_core/juce_core.h>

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

// What EDIT asks of discovery: the editors found and the choice among them. Discovery exists
// before EDIT and goes after it. Message thread only: EDIT calls these inside its jobs.
class EditorCatalog
{
public:
    using DiscoveryRecord = vexmora::discovery::DiscoveryRecord;

    virtual ~EditorCatalog() = default;
    virtual std::optional<DiscoveryRecord> activeEditIntegration() = 0;
    virtual std::vector<DiscoveryRecord> editorRows() = 0;
    virtual void setEditorChoice (const juce::String& id) = 0;
    virtual juce::String defaultEditIntegration() = 0;
    virtual void setDefaultEditEditor (const juce::String& id) = 0;
    // The name an editor is shown by; may fill an empty version.
    virtual juce::String integrationDisplayName (const juce::String& id, juce::String& version) = 0;
    // The ARA class of a found editor (empty when unknown).
    virtual juce::String foundEditorClass (const juce::String& id) = 0;
};

// News from EDIT, told on the message thread; a listener overrides what it cares about.
class EditWorkflowListener
{
public:
    virtual ~EditWorkflowListener() = default;
    // A session started or closed: a quit question still on screen is about another session.
    virtual void editSessionStarted() {}
    virtual void editSessionClosed() {}
    virtual void editorWindowShown (bool /*shown*/) {}
    virtual void editPageChanged (const ui::ActivityModel&, const ui::EditWorkflowState&) {}
    virtual void editHoldsChanged() {} // the hold count changed
};

using EditWorkflowListeners = juce::ListenerList<EditWorkflowListener>;
} // namespace vexmora::editflow
