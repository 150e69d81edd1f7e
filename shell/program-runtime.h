#pragma once

#include "alignflow/align-engine-reload.h"
#include "alignflow/align-workflow.h"
#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "discoveryflow/discovery-workflow.h"
#include "editflow/edit-workflow.h"
#include "shell/command-router.h"
#include "shell/quit-policy.h"
#include "storage/storage-layout.h"
#include "workflow/device-connection.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vexmora::shell
{
// The program without its window: storage, the device lease and the device connection, the Live
// bridge, the state the workflows share, the workflows (ALIGN with its engine reload, discovery,
// EDIT), the command router and the quit policy. Each part is built after what it uses and goes
// before it: discovery exists before EDIT, which asks it for its editors, and both exist before
// the bridge or the scan starts. The window owns one and shows it; what the workflows ask of
// the window comes through the WorkflowHost, CommandRouter::Window and AlignWindow it is handed.
//
// Threads: message thread, except the parts' own contracts. The accessors return parts whose
// lifetime is this object's.
class ProgramRuntime
{
public:
    struct Options
    {
        juce::File storageRoot; // empty: the default storage root
        int commandPort = 47150;
        int devicePort = 47151;
        int leasePort = 47153;
        int leaseReplyPort = 47154;
        // The device lease's grace (silence before it, and its length); tests that play the
        // device in several runs give it more than a busy machine takes between them.
        double leaseGraceSeconds = bridge::DeviceLease::defaultGraceSeconds;
    };

    // All borrowed, and outlive this object.
    ProgramRuntime (const Options& options, workflow::WorkflowHost& host, CommandRouter::Window& window, alignflow::AlignWindow& alignWindow);

    // Discovery on ALIGN and the window, then EDIT on discovery; EDIT then hears the scan, and
    // the lease after ALIGN, and takes the bridge's EDIT commands. Once, before start; the two
    // borrowed parts outlive this object.
    void addWorkflows (discoveryflow::DiscoveryWorkflow::Options discoveryOptions, discoveryflow::DiscoveryWorkflow::Align& discoveryAlign,
                       discoveryflow::DiscoveryWorkflow::Window& discoveryWindow, editflow::EditWorkflow::Options editOptions);

    // Why the program cannot serve the device: a port it could not bind.
    struct StartFailure
    {
        juce::String detail; // which part, which port and why, for the log
        int port = 0;
        bool portTaken = false; // another program holds the port
        bool failed() const { return detail.isNotEmpty(); }
        // What the person starting the program reads, and what to do about it.
        juce::String sentence() const;
    };

    // The lease listens before the bridge accepts commands, so a command right after start finds
    // it running. Nothing failed, or what the program cannot do without.
    StartFailure start();

    const storage::StorageLayout& storage() const { return storageLayout; }
    bridge::DeviceLease& lease() { return deviceLease; }
    workflow::DeviceConnection& connection() { return deviceConnection; }
    bridge::LiveBridgeServer& bridge() { return bridgeServer; }
    workflow::WorkflowState& state() { return sharedState; }
    const workflow::WorkflowState& state() const { return sharedState; }
    alignflow::AlignWorkflow& align() { return alignWorkflow; }
    const alignflow::AlignWorkflow& align() const { return alignWorkflow; }
    alignflow::AlignEngineReload& engineReload() { return reload; }
    QuitPolicy& quitPolicy() { return quit; }
    const QuitPolicy& quitPolicy() const { return quit; }
    // Null until addWorkflows; as a pointer member would give them.
    discoveryflow::DiscoveryWorkflow* discovery() const { return discoveryWorkflow.get(); }
    editflow::EditWorkflow* edit() const { return editWorkflow.get(); }

private:
    // What EDIT asks of discovery, answered by discovery and its editor search.
    class DiscoveryEditors : public vexmora::editflow::EditorCatalog
    {
    public:
        explicit DiscoveryEditors (discoveryflow::DiscoveryWorkflow& d) : discovery (d) {}
        std::optional<DiscoveryRecord> activeEditIntegration() override { return discovery.activeEditIntegration(); }
        std::vector<DiscoveryRecord> editorRows() override { return discovery.editorRows(); }
        void setEditorChoice (const juce::String& id) override { discovery.setEditorChoice (id); }
        juce::String defaultEditIntegration() override;
        void setDefaultEditEditor (const juce::String& id) override { discovery.setDefaultEditEditor (id); }
        juce::String integrationDisplayName (const juce::String& id, juce::String& version) override;
        juce::String foundEditorClass (const juce::String& id) override;

    private:
        discoveryflow::DiscoveryWorkflow& discovery;
    };

    // EDIT hears the scan: it recounts its clip holds each cycle, its module takes its folder
    // before a result is applied, and it publishes its editors whenever they change.
    struct EditScanReaction : discoveryflow::DiscoveryWorkflow::Listener
    {
        explicit EditScanReaction (editflow::EditWorkflow& e) : edit (e) {}
        void scanCycleStarting() override { edit.heldClipCount (true); } // the scan thread
        void scanResultArriving() override;
        void editorsChanged() override { edit.publishEditAvailability(); }
        editflow::EditWorkflow& edit;
    };

    // A quit question about an EDIT session lapses when that session closes or another starts.
    struct QuitQuestionReaction : vexmora::editflow::EditWorkflowListener
    {
        explicit QuitQuestionReaction (QuitPolicy& q) : quit (q) {}
        void editSessionStarted() override { quit.editSessionChanged(); }
        void editSessionClosed() override { quit.editSessionChanged(); }
        QuitPolicy& quit;
    };

    workflow::WorkflowHost& host;
    const int commandPort, leasePort; // as asked for: the start failure names them
    // Declared in the order they are built (and released in reverse).
    storage::StorageLayout storageLayout;
    bridge::DeviceLease deviceLease;
    bridge::LiveBridgeServer bridgeServer;
    workflow::WorkflowState sharedState;
    alignflow::AlignWorkflow alignWorkflow;
    alignflow::AlignEngineReload reload;
    CommandRouter router;
    QuitPolicy quit;
    QuitQuestionReaction quitQuestionReaction { quit };
    workflow::DeviceConnection deviceConnection;
    std::unique_ptr<discoveryflow::DiscoveryWorkflow> discoveryWorkflow;
    std::unique_ptr<DiscoveryEditors> discoveryEditors;
    std::unique_ptr<editflow::EditWorkflow> editWorkflow;
    std::unique_ptr<EditScanReaction> editScanReaction;

    JUCE_DECLARE_NON_COPYABLE (ProgramRuntime)
};
} // namespace vexmora::shell
