#pragma once

#include "bridge/live-bridge-server.h"
#include "core/message-hop.h"
#include "core/version.h"
#include "discovery/discovery-record.h"
#include "edit/edit-module.h"
#include "editflow/edit-holds.h"
#include "editflow/edit-message-hop.h"
#include "editflow/edit-recovery.h"
#include "editflow/edit-replacement.h"
#include "editflow/edit-session-start.h"
#include "editflow/edit-workflow-limits.h"
#include "editflow/edit-workflow-listener.h"
#include "editflow/editor-catalog.h"
#include "editflow/warped-admission.h"
#include "storage/storage-layout.h"
#include "storage/waveform-overview.h"
#include "ui/models/view-models.h"
#include "workflow/device-connection.h"
#include "workflow/edit-workflow-side.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace vexmora::editflow
{
// The main window's EDIT side: the device's EDIT commands with their admission, the session on
// one clip in the chosen ARA editor, Commit and Revert handed to Live and checked against
// Live's result, the recovery records that hold unfinished clips, the editor list, and the
// pushes and page state that follow the EDIT module.
//
// It is the face of collaborators it owns: EditSessionStart (admission, clip selection and the
// session's opening), EditHolds (the records and the clips they hold, their release),
// WarpedAdmission (the warped-clip preparation and whether it lets a command go ahead) and
// EditReplacement (Commit and Revert handed to Live, Live's results and the watchdog).
//
// Threads:
// - Bridge workers: handleEditBridgeAction, warnUnfinishedWarpedChange and the EditWorkflowSide
//   queries. Everything that touches the EDIT module or the records on disk runs in jobs on the
//   message thread.
// - Message thread: addListener, removeListener, bindEditModule, sessionWaveform, the run*Job functions, releaseEditHolds, onEditStatus, refreshEditStatus, checkPendingReplacement,
//   restoreWarpedPreparationLock, deviceLeaseChanged.
// - Any thread: findEditHold, heldClipCount, the pushes, acceptsResultFrom.
class EditWorkflow : public workflow::EditWorkflowSide, public workflow::DeviceConnection::Listener, private juce::Timer
{
public:
    using DiscoveryRecord = vexmora::discovery::DiscoveryRecord;

    using Limits = vexmora::editflow::EditWorkflowLimits;
    using EditorCatalog = vexmora::editflow::EditorCatalog;
    using Listener = vexmora::editflow::EditWorkflowListener;

    struct Options
    {
        juce::String regionStem = edit::EditModule::defaultRegionStem;
        std::function<std::unique_ptr<platform::ara::Backend>()> makeBackend; // empty: the VST3 backend
        juce::String helperVersion = core::versionText();
        Limits limits;
        // Live's own folders (a Set inside one imports nothing); empty: read from this machine.
        std::function<std::vector<std::string>()> liveOwnFolders;
        vexmora::platform::LiveHost* liveHost = nullptr; // Live's windows and menus; nullptr: the system's
    };

    // Everything is borrowed and outlives this object; the bridge is stopped before it goes.
    EditWorkflow (workflow::WorkflowHost& host, workflow::WorkflowState& state, const storage::StorageLayout& storage, bridge::LiveBridgeServer& bridge,
                  EditorCatalog& editors, Options options);
    EditWorkflow (workflow::WorkflowHost& host, workflow::WorkflowState& state, const storage::StorageLayout& storage, bridge::LiveBridgeServer& bridge,
                  EditorCatalog& editors);
    ~EditWorkflow() override;

    // Message thread; a listener stays until it removes itself.
    void addListener (Listener& l);
    void removeListener (Listener& l);

    //-- Bridge workers ---------------------------------------------------------------------------
    records::CommandResponse handleEditBridgeAction (const records::CommandRequest& request) override;
    void handOverNotDelivered (const records::CommandRequest& request, const records::CommandResponse& reply) override
    {
        replacement.notHandedOver (request, reply);
    }
    bool isWarpedPreparationBusy() const override { return warped.isBusy(); }
    bool isWarpedPreparationUncertain() const override { return warped.isUncertain(); }
    bool isWarpedLockedClip (int track, double start, double length) const override
    {
        return warped.isWarpedLockedClip (track, start, length);
    }
    bool findEditHold (int trackIndex, double startBeats, double lengthBeats, juce::String& sentence) override;
    // The refusal while a warped preparation is uncertain: what is locked beside what was asked.
    juce::String warnUnfinishedWarpedChange (const records::CommandRequest& request) const
    {
        return warped.warnUnfinishedWarpedChange (request);
    }
    std::optional<OpenClip> openEditClip() const override;
    bool hasUnfinishedEditChanges() const override;

    // The handed-over EDIT replacement belongs to this device: its result is taken even after
    // its watchdog ended it as uncertain (a result is never refused once handed over).
    bool acceptsResultFrom (const juce::String& lifecycleId) const { return replacement.acceptsResultFrom (lifecycleId); }

    //-- Holds (any thread) -----------------------------------------------------------------------
    bool findEditHold (int trackIndex, double startBeats, double lengthBeats, EditRecoveryEntry* holder) const
    {
        return holds.findEditHold (trackIndex, startBeats, lengthBeats, holder);
    }
    juce::String editHoldMessage (const EditRecoveryEntry& entry) { return holds.editHoldMessage (entry); }
    int heldClipCount (bool refresh) { return holds.heldClipCount (refresh); }
    bool isUnverifiedThisRun() const { return holds.isUnverifiedThisRun(); }
    // One line per unfinished change on disk (describeEditRecoveryEntry).
    juce::StringArray unfinishedChangeLines() const { return holds.unfinishedChangeLines(); }
    // The text of the release question: the list of changes (then the other lines, ALIGN's),
    // or empty when nothing is held.
    juce::String releaseQuestion (const juce::StringArray& otherLines = {}) const { return holds.releaseQuestion (otherLines); }

    //-- Message thread ---------------------------------------------------------------------------
    // Creates the EDIT module and wires its callbacks; once, after construction.
    void bindEditModule (const juce::File& editorStateFile);
    void shutdown();
    bool releaseEditHolds (juce::String& message);
    // The release question's answer, by the button chosen: releases on "Clear" and returns the message.
    enum class ReleaseChoice
    {
        cancel,
        clear
    };
    bool onReleaseEditHoldsChoice (ReleaseChoice choice, juce::String& message);
    // Ableton Live quit with this session open: the session closes, unless ALIGN or a change in
    // Live is under way. True when it closed.
    bool closeSessionAfterLiveQuit();
    void onEditStatus (const edit::EditStatus& status);
    void refreshEditStatus();
    // Ends a pending EDIT replacement that outlived the controller's wait as uncertain.
    void checkPendingReplacement() { replacement.checkPendingReplacement(); }
    // Reads the warped preparation's lock file back (each applied plug-in scan cycle): a lock
    // left on disk makes the tracker uncertain unless a preparation is under way.
    void restoreWarpedPreparationLock();
    // The lease a device held ended (it expired, or another device or a new claim took it over):
    // a warped preparation that device left under way becomes uncertain, and a replacement
    // handed to it ends as its watchdog would end it.
    void deviceLeaseChanged (const bridge::DeviceLease::Snapshot& lease) override;
    bool editorChangeAllowed() const;
    void publishEditAvailability();
    juce::String statusTextBlock() const;
    // The open session's prepared original as a waveform overview (not valid without a session).
    storage::WaveformOverview sessionWaveform();

    //-- Any thread -------------------------------------------------------------------------------
    void onEditTransportRequest (edit::EditAraHost::TransportRequest request, double a, double b);
    void pushEditBridgeNeedsUpdate();
    void pushEditBridgeState (bool connected);
    void pushEditTransport (edit::EditAraHost::TransportRequest request, double a, double b);
    bool isSessionOpen() const { return module != nullptr && module->isSessionOpen(); }
    edit::EditModule* editModule() { return module.get(); }
    juce::File editFolder() const { return storage.editFolder(); }
    // The folder a Set imports audio into; empty when the Set is unsaved or in an unusable place.
    juce::File importFolderForSet (const juce::String& setPath) const;

    using Job = vexmora::editflow::EditJob;

    //-- Pure helpers -----------------------------------------------------------------------------
    using Gain = vexmora::editflow::EditSessionStart::Gain;
    static Gain gainFromDisplay (const juce::String& text) { return vexmora::editflow::EditSessionStart::gainFromDisplay (text); }
    static std::int64_t beatsToSamples (double beats, double tempo, double sampleRate)
    {
        return vexmora::editflow::EditSessionStart::beatsToSamples (beats, tempo, sampleRate);
    }
    static juce::String transportActionName (edit::EditAraHost::TransportRequest request);

private:
    records::CommandResponse startReply (const records::CommandRequest& request) const;
    records::CommandResponse editors (const records::CommandRequest&, records::CommandResponse);
    records::CommandResponse openEditor (const records::CommandRequest&, records::CommandResponse);
    records::CommandResponse engage (const records::CommandRequest&, records::CommandResponse);
    records::CommandResponse closeSession (const records::CommandRequest&, records::CommandResponse);

    void runShowEditorJob (const std::shared_ptr<Job>& job);
    void runCloseEditSessionJob();
    // Closes the session and lets the window end the program when nothing else holds it.
    void closeSessionAndCheckQuit();
    // Fills the reply; a choice of editor is returned, to be made (and listed in the reply)
    // only while the worker still waits for it. Empty: nothing to choose.
    std::function<void (records::CommandResponse&)> runEditorsJob (const records::CommandRequest& request, records::CommandResponse& reply);
    void fillEditorList (records::CommandResponse& reply);
    void setFlagsFromState() { vexmora::editflow::publishEditFlags (bridgeServer, module.get()); }
    void timerCallback() override { checkPendingReplacement(); }
    void log (const juce::String& text) { host.appendActivity (text); }
    void log (const records::ActivityEntry& entry) { host.appendActivity (entry); }

    workflow::WorkflowHost& host;
    workflow::WorkflowState& state;
    const storage::StorageLayout& storage;
    bridge::LiveBridgeServer& bridgeServer;
    EditorCatalog& catalog;
    vexmora::editflow::EditWorkflowListeners listeners;
    const Options options;
    std::unique_ptr<edit::EditModule> module;
    const vexmora::editflow::EditMessageHop hop;
    vexmora::editflow::EditHolds holds;
    vexmora::editflow::WarpedAdmission warped;
    const vexmora::editflow::EditContext context;
    vexmora::editflow::EditSessionStart sessionStart;
    vexmora::editflow::EditReplacement replacement;

    // The lease as this workflow last saw it held (empty owner: none held). Message thread.
    juce::String leaseOwner;
    juce::int64 leaseGeneration = 0;

    // The editor chosen for this Set by the device; empty: the default.
    mutable std::mutex choiceLock;
    juce::String editorChoice;

    storage::WaveformOverviewCache waveforms; // message thread

    JUCE_DECLARE_NON_COPYABLE (EditWorkflow)
};
} // namespace vexmora::editflow
