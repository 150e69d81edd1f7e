#pragma once

#include "discovery/discovery-record.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vexmora::editflow
{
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

// The version an editor is known by: its qualified version, else the plug-in's own.
inline juce::String editorVersionOf (const vexmora::discovery::DiscoveryRecord& r)
{
    return r.qualifiedVersion.isNotEmpty() ? r.qualifiedVersion : r.description.version;
}
} // namespace vexmora::editflow
