/*
 * Puts together the parts that run without a window, wires them to each other and starts them. The
 * constructor makes the lease, the bridge, ALIGN and the router, and sets the bridge's options.
 * addWorkflows then makes discovery and EDIT, joins them through small adapters and hands the
 * router to the bridge. Only after that should start open the ports, so that the first command
 * finds its workflow in place.
 */
#include "shell/program-runtime.h"

#include "core/version.h"
#include "platform/test-limits.h"
#include "platform/thread-check.h"

namespace vexmora::shell
{
namespace
{
bridge::DeviceLease::Options leaseOptions (const ProgramRuntime::Options& options)
{
    bridge::DeviceLease::Options o;
    o.listenPort = options.leasePort;
    o.defaultReplyPort = options.leaseReplyPort;
    o.graceSeconds = vexmora::platform::leaseGraceSeconds (options.leaseGraceSeconds);
    return o;
}
} // namespace

// Members are built in the order the header declares them, not in the order of this list. The
// bridge and the shared state have no entry here, yet they exist before ALIGN takes references to
// them. The two ports are copied because options is only read during construction, while start
// needs them later.
ProgramRuntime::ProgramRuntime (const Options& options, workflow::WorkflowHost& hostToUse, CommandRouter::Window& window, alignflow::AlignWindow& alignWindow)
    : host (hostToUse),
      commandPort (options.commandPort),
      leasePort (options.leasePort),
      storageLayout (options.storageRoot),
      deviceLease (leaseOptions (options)),
      alignWorkflow (host, sharedState, storageLayout, bridgeServer, deviceLease, alignWindow),
      reload (alignWorkflow, storageLayout, bridgeServer, host),
      router (alignWorkflow, &deviceLease, window, host, sharedState),
      deviceConnection (deviceLease, bridgeServer, host)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    bridge::Transport::Options transport;
    transport.commandPort = options.commandPort;
    transport.devicePort = options.devicePort;
    bridgeServer.setTransportOptions (transport);
    bridgeServer.setHelperVersion (core::versionText());
    bridgeServer.setTraceFile (storageLayout.diagnosticsFolder().getChildFile ("vexmora-native-trace.log"));
    deviceLease.setLogFile (storageLayout.diagnosticsFolder().getChildFile ("vexmora-lease.log"));
    deviceConnection.addListener (alignWorkflow.leaseListener());
}

void ProgramRuntime::addWorkflows (discoveryflow::DiscoveryWorkflow::Options discoveryOptions, discoveryflow::DiscoveryWorkflow::Align& discoveryAlign,
                                   discoveryflow::DiscoveryWorkflow::Window& discoveryWindow, editflow::EditWorkflow::Options editOptions)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A second call would replace discovery while its adapter and EDIT still refer to the old one.
    jassert (discoveryWorkflow == nullptr && editWorkflow == nullptr);
    discoveryWorkflow = std::make_unique<discoveryflow::DiscoveryWorkflow> (host, sharedState, discoveryAlign, discoveryWindow, std::move (discoveryOptions));
    discoveryEditors = std::make_unique<DiscoveryEditors> (*discoveryWorkflow);
    editWorkflow = std::make_unique<editflow::EditWorkflow> (host, sharedState, storageLayout, bridgeServer, *discoveryEditors, std::move (editOptions));
    editWorkflow->bindEditModule (storageLayout.root().getChildFile ("edit-editor-window.json"));
    editScanReaction = std::make_unique<EditScanReaction> (*editWorkflow);
    discoveryWorkflow->addListener (*editScanReaction);
    alignWorkflow.setEditSide (editWorkflow.get());
    // The router holds EDIT by plain pointer, here and in the lambda. EDIT is released before the
    // router, so no command may be routed during the release.
    router.setEdit (editWorkflow.get(), [edit = editWorkflow.get()] (const juce::String& lifecycleId) {
        return edit->acceptsResultFrom (lifecycleId);
    });
    editWorkflow->addListener (quitQuestionReaction);
    deviceConnection.addListener (*editWorkflow);
    bridgeServer.setHandler (router);
}

void ProgramRuntime::EditScanReaction::scanResultArriving()
{
    // Without an edit module only the folder step is skipped; the lock is still restored.
    if (edit.editModule() != nullptr)
        edit.editModule()->setSessionFolder (edit.editFolder());
    // A warped preparation's lock left on disk is never forgotten while the program runs.
    edit.restoreWarpedPreparationLock();
}

juce::String ProgramRuntime::DiscoveryEditors::defaultEditIntegration()
{
    return discovery.discovery().defaultIntegration (records::ProductKind::edit);
}

juce::String ProgramRuntime::DiscoveryEditors::integrationDisplayName (const juce::String& id, juce::String& version)
{
    // A name equal to the id means discovery knows no better one, so the editor search is asked.
    // The version is filled in only when still empty, and an editor found without a name keeps its
    // id.
    const auto name = discovery.integrationDisplayName (id, version);
    // An editor the search found or the user added is named as it names itself.
    if (name == id)
        if (const auto found = discovery.editorSearch().findEditor (id))
        {
            if (version.isEmpty())
                version = found->version;
            return found->name.isNotEmpty() ? found->name : id;
        }
    return name;
}

juce::String ProgramRuntime::DiscoveryEditors::foundEditorClass (const juce::String& id)
{
    const auto found = discovery.editorSearch().findEditor (id);
    return found ? found->araClass : juce::String();
}

ProgramRuntime::StartFailure ProgramRuntime::start()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A failed lease returns before the bridge is tried. With the default ports the failure names
    // 47153 here and 47150 for the bridge.
    if (! deviceLease.start())
        return { deviceLease.startFailure(), leasePort, deviceLease.startFoundPortTaken() };
    if (! bridgeServer.start())
        return { bridgeServer.startFailure(), commandPort, bridgeServer.startFoundPortTaken() };
    // An empty detail is what failed() reads as success.
    return {};
}

juce::String ProgramRuntime::StartFailure::sentence() const
{
    if (! failed())
        return {};
    const auto number = juce::String (port);
    // A taken port gets its own advice and leaves the detail out; any other cause shows it in
    // brackets.
    if (portTaken)
        return "Vexmora cannot start: another program is using port " + number
               + ", which Vexmora needs to talk to Live. Quit that program, or restart the computer, then start Vexmora again.";
    return "Vexmora cannot start: it could not open port " + number + " to talk to Live (" + detail
           + "). Restart the computer, then start Vexmora again.";
}
} // namespace vexmora::shell
