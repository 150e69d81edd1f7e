#pragma once

#include "discovery/ara-editor-search.h"
#include "discovery/integration-discovery.h"
#include "discoveryflow/plugin-page.h"
#include "discoveryflow/plugin-scan-thread.h"
#include "ui/models/view-models.h"
#include "workflow/align-work-state.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The discovery workflow of the main window: the integration choice and defaults, and what the
// message thread does with each scan cycle's results. It owns the discovery service, the ARA
// editor search, the "VST3 scan" thread with the plug-in requests (PluginScanThread) and the
// Plug-ins page's state (PluginPage); the discovery report is a ScanReport. The main window
// constructs it, starts it, routes the pages' actions to it and gives it the few things of its
// own that it needs (Links).
//
// Threads: message thread only, except where a function says otherwise. The two EDIT choices
// are guarded by editorChoiceLock, held only to copy or assign them.
class DiscoveryWorkflow : private juce::AsyncUpdater,
                          private juce::Timer,
                          private PluginScanThread::Client
{
public:
    using DiscoveryRecord = vexmora::discovery::DiscoveryRecord;
    using ProductKind = vexmora::discovery::ProductKind;
    using IntegrationState = vexmora::discovery::IntegrationState;
    using IntegrationCompatibility = vexmora::discovery::IntegrationCompatibility;

    // What the workflow asks of the rest of the window. Unset members mean "not there" (no ALIGN
    // engine adapter yet, no EDIT module, no bridge).
    struct Links
    {
        std::function<AlignWorkState()> alignWorkState; // anything but idle refuses the idle-only actions
        std::function<bool()> editSessionOpen;
        // The ALIGN engine holds an ARA document or shows the plug-in editor window.
        std::function<bool()> alignSessionActive;
        // The ALIGN engine adapter: selects a record (false with the adapter's error).
        std::function<bool (const DiscoveryRecord&, juce::String&)> selectAlignIntegration;
        std::function<juce::String()> alignPluginFileOrIdentifier;
        std::function<void (ProductKind, const juce::String&)> setModuleDetail;
        std::function<void (const juce::String&, const juce::String&, IntegrationState, IntegrationCompatibility,
                            const juce::String&)>
            setAlignIntegrationStatus;
        std::function<juce::String()> storageInventory; // the report's first lines
        std::function<void (const juce::String&)> replaceActivityLog;
        std::function<void (const vexmora::ui::PluginPageModel&)> showPluginPage;
        std::function<void()> publishEditAvailability;
        // The runtime's ALIGN module record after a selection: its integration id and version.
        std::function<std::pair<juce::String, juce::String>()> runtimeAlignIntegration;
        // The ALIGN engine adapter holds a selected integration.
        std::function<bool()> alignHasIntegration;
        // The runtime's connection reads "starting" unless Live is connected.
        std::function<void()> markConnectionStarting;
        // EDIT: recounts the clip holds (called on the scan thread; the count reaches the
        // message thread on its own), and the module's steps before a scan result is applied.
        std::function<void()> recountEditHolds;
        std::function<void()> prepareEditForScanResult;
        // A cycle's results have been applied (the window may load the session into the engine).
        std::function<void()> scanResultApplied;
    };

    struct Options
    {
        vexmora::discovery::DiscoveryOptions discovery;
        juce::File helperAppFile; // rewritten with the executable's path after each cycle; empty: not written
        // Where an installed EDIT Bridge bundle is looked for; empty: the bundle's name in each
        // VST3 folder of discovery.
        juce::Array<juce::File> editBridgeInstallCandidates;
        int shutdownLimitMs = 5000; // how long shutdown waits for the scan thread
        int busyHoldMs = 800;
        int idleCheckMs = 500; // how often deferred results look for ALIGN to be idle
    };

    DiscoveryWorkflow (WorkflowHost& host, WorkflowState& state, Options options, Links links);
    ~DiscoveryWorkflow() override;

    // Starts the first cycle (discovery with cache reuse). Message thread.
    void start();
    // Stops the scan thread: the pass and the editor search stop at their next check and every
    // probe child is killed. True when the thread ended within the limit.
    bool shutdown();

    //-- Plug-in requests (message thread) ------------------------------------------------------
    void requestPluginScan();
    // The file the location chooser returned for an integration.
    void onPluginLocationChosen (const juce::String& integrationId, const juce::File& chosen);
    bool mayChoosePluginLocation (const juce::String& integrationId);
    void onAraEditorChosen (const juce::File& chosen);
    void requestAraEditorSearch();
    bool removeManualEditor (const juce::String& id);

    //-- Integration choice (message thread) ----------------------------------------------------
    // Any thread: bridge workers ask it too. It reads only the discovery service's copies of its
    // records and stored default, each taken under the service's own locks.
    std::optional<DiscoveryRecord> activeAlignIntegration() const;
    std::optional<DiscoveryRecord> activeEditIntegration() const;
    bool selectAlignIntegration (const juce::String& id, juce::String& error);
    static juce::String integrationChangeRejection (AlignWorkState alignWorkState);
    void setDefaultAlignIntegration (const juce::String& id);
    void setDefaultEditEditor (const juce::String& id);
    void useAutomaticPluginLocation (const juce::String& id);
    void applyIntegrationScanResult();
    // The EDIT records followed by the found and added editors.
    std::vector<DiscoveryRecord> editorRows() const;
    // The display name of an integration for the EDIT page; fills an empty version. Any other
    // id (a found editor) gives the id itself.
    juce::String integrationDisplayName (const juce::String& id, juce::String& version) const;
    // The device's "editSelectEditor" choice for the current Set.
    void setEditorChoice (const juce::String& id);

    //-- Plug-ins page ---------------------------------------------------------------------------
    vexmora::ui::PluginPageModel buildPluginPageModel();
    void refreshPluginsPage();

    // Scan thread and pool threads.
    void reportScanProgress (int done, int total) { scanThread.reportScanProgress (done, total); }

    vexmora::discovery::IntegrationDiscovery& discovery() { return integrationDiscovery; }
    vexmora::plugins::AraEditorSearch& editorSearch() { return araEditorSearch; }
    const juce::String& alignProblem() const { return alignIntegrationProblem; }
    // The plug-in alignProblem is about (empty: it names none).
    const juce::String& alignProblemPlugin() const { return alignIntegrationProblemPlugin; }
    const juce::String& alignAdvice() const { return alignIntegrationAdvice; }
    bool isScanThreadRunning() const;
    int cyclesRun() const { return scanThread.cyclesRun(); }
    bool resultsWaitingForAlign() const { return resultsDeferred; }
    // Any thread: an EDIT Bridge bundle was found by the last cycle.
    bool isEditBridgeInstalled() const { return scanThread.isEditBridgeInstalled(); }
    juce::Array<juce::File> editBridgeInstallCandidates() const;
    static constexpr const char* editBridgeBundleName = "Vexmora EDIT Bridge.vst3";

private:
    void startThread();
    void holdSearchBusy();
    void handleAsyncUpdate() override;
    void timerCallback() override;
    bool alignBlocksResults() const;
    AlignWorkState alignWorkState() const;
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail);
    void applyCycleResults();
    PluginPageSources pluginPageSources() const;

    // PluginScanThread::Client
    void recountEditHolds() override;
    void scanResultsWaiting() override;
    bool isShuttingDown() const override;

    WorkflowHost& host;
    WorkflowState& sharedState;
    Options options;
    Links links;

    vexmora::discovery::IntegrationDiscovery integrationDiscovery;
    vexmora::plugins::AraEditorSearch araEditorSearch;
    PluginScanThread scanThread; // after what it uses: it goes first
    PluginPage pluginPage;

    // Choices.
    mutable std::mutex editorChoiceLock;
    juce::String editQualificationChoice;
    juce::String editorChoice;
    juce::String alignIntegrationProblem, alignIntegrationProblemPlugin;
    juce::String alignIntegrationAdvice;
    bool resultsDeferred = false;
};
