#pragma once

#include "discovery/ara-editor-search.h"
#include "discovery/integration-discovery.h"
#include "discoveryflow/plugin-page.h"
#include "discoveryflow/plugin-scan-thread.h"
#include "discoveryflow/scan-report.h"
#include "ui/models/view-models.h"
#include "workflow/align-work-state.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vexmora::discoveryflow
{
// The discovery workflow of the main window: the integration choice and defaults, and what the
// message thread does with each scan cycle's results. It owns the discovery service, the ARA
// editor search, the "VST3 scan" thread with the plug-in requests (PluginScanThread) and the
// Plug-ins page's state (PluginPage); the discovery report is a ScanReport. The main window
// constructs it after ALIGN, hands it what it asks of ALIGN (Align) and of the window (Window),
// starts it and routes the pages' actions to it; EDIT and the window hear its news (Listener).
//
// Threads: message thread only, except where a function says otherwise (a listener hears
// scanCycleStarting on the scan thread). The two EDIT choices are guarded by editorChoiceLock,
// held only to copy or assign them.
class DiscoveryWorkflow : private juce::AsyncUpdater,
                          private juce::Timer,
                          private PluginScanThread::Client
{
public:
    using DiscoveryRecord = vexmora::discovery::DiscoveryRecord;
    using ProductKind = records::ProductKind;
    using IntegrationState = records::IntegrationState;
    using IntegrationCompatibility = records::IntegrationCompatibility;

    // What discovery asks of ALIGN: its work state, and its engine, which holds the chosen
    // integration. Message thread.
    class Align
    {
    public:
        virtual ~Align() = default;
        // Anything but idle refuses the idle-only actions.
        virtual workflow::AlignWorkState alignWorkState() const = 0;
        // The engine holds an ARA document or shows the plug-in's editor window.
        virtual bool alignSessionActive() const = 0;
        // The engine takes the record's plug-in (false with the engine's error).
        virtual bool selectAlignIntegration (const DiscoveryRecord& record, juce::String& error) = 0;
        virtual juce::String alignPluginFileOrIdentifier() const = 0;
        virtual bool alignHasIntegration() const = 0;
    };

    // What discovery shows and publishes: the runtime's status board the device reads, the
    // activity log and the Plug-ins page. Message thread.
    class Window
    {
    public:
        virtual ~Window() = default;
        // An EDIT session or its editor window is open (the idle-only editor actions wait).
        virtual bool isEditSessionOpen() const = 0;
        virtual void setModuleDetail (ProductKind product, const juce::String& id) = 0;
        virtual void setAlignIntegrationStatus (const juce::String& id, const juce::String& version, IntegrationState state,
                                                IntegrationCompatibility compatibility, const juce::String& message) = 0;
        // The runtime's ALIGN module record after a selection: its integration id and version.
        virtual std::pair<juce::String, juce::String> runtimeAlignIntegration() const = 0;
        // The runtime's connection reads "starting" unless Live is connected.
        virtual void markConnectionStarting() = 0;
        virtual juce::String storageInventory() const = 0; // the report's first lines
        virtual void replaceActivityLog (const juce::String& text) = 0;
        virtual void showPluginPage (const vexmora::ui::PluginPageModel& model) = 0;
    };

    // News of the scan; a listener overrides what it cares about.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Scan thread, at the start of every cycle.
        virtual void scanCycleStarting() {}
        // Message thread: a cycle's results are about to be applied (before anything is published).
        virtual void scanResultArriving() {}
        // Message thread: the editors or the EDIT choice changed.
        virtual void editorsChanged() {}
        // Message thread: a cycle's results have been applied.
        virtual void scanResultApplied() {}
    };

    struct Options
    {
        vexmora::discovery::IntegrationDiscovery::Options discovery;
        // After each cycle its fixed folders are made and its helper-app.txt names the executable;
        // empty: neither.
        juce::File storageRoot;
        // Where an installed EDIT Bridge bundle is looked for; empty: the bundle's name in each
        // VST3 folder of discovery.
        juce::Array<juce::File> editBridgeInstallCandidates;
        int shutdownLimitMs = 5000; // how long shutdown waits for the scan thread
        int busyHoldMs = 800;
        int idleCheckMs = 500; // how often deferred results look for ALIGN to be idle
    };

    // All borrowed; each outlives this object.
    DiscoveryWorkflow (workflow::WorkflowHost& host, workflow::WorkflowState& state, Align& align, Window& window, Options options);
    ~DiscoveryWorkflow() override;

    // Message thread, before start (the scan thread reads the list without a lock); a listener
    // stays until this object has gone or shutdown has returned true.
    void addListener (Listener& listener);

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
    static juce::String integrationChangeRejection (workflow::AlignWorkState alignWorkState);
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
    discovery::plugins::AraEditorSearch& editorSearch() { return araEditorSearch; }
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
    template <typename Callback>
    void tellListeners (Callback&& callback);
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail);
    void applyCycleResults();
    // The steps of applyIntegrationScanResult once the report has the pass's lines.
    void applyActiveAlignIntegration (const DiscoveryRecord& active, bool alignBusy, ScanReport& report);
    void reportNoActiveAlignIntegration (ScanReport& report);
    void setAlignProblem (const ScanReport::AlignProblem& problem);
    void logAlignNotReady (const juce::String& problem, const juce::String& detail);
    PluginPage::Sources pluginPageSources() const;

    // PluginScanThread::Client
    void cycleStarting() override;
    void scanResultsWaiting() override;
    bool isShuttingDown() const override;

    workflow::WorkflowHost& host;
    workflow::WorkflowState& sharedState;
    Align& align;
    Window& window;
    Options options;
    juce::Array<Listener*> listeners;

    vexmora::discovery::IntegrationDiscovery integrationDiscovery;
    discovery::plugins::AraEditorSearch araEditorSearch;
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
} // namespace vexmora::discoveryflow
