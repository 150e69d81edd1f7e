#pragma once

#include "discovery/ara-editor-search.h"
#include "discovery/integration-discovery.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace vexmora::discoveryflow
{
// The "VST3 scan" thread and the plug-in requests it serves. One start runs cycles until no
// request is left: each checks whether the EDIT Bridge is installed, tells the client it starts
// (EDIT recounts its clip holds then), applies a pending custom location, runs a discovery pass, adds an editor
// chosen by hand and runs the ARA editor search when one was asked for. It then tells the client
// that results wait for the message thread, and ends.
//
// Threads: run and reportScanProgress run on this thread (the latter also on the editor search's
// pool threads); every other call may come from any thread (the workflow makes them on the
// message thread). The pending values and texts are guarded by pluginRequestLock, held only to
// copy or assign them, with nothing called under it; the flags are atomic.
class PluginScanThread : private juce::Thread
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        // Scan thread, at the start of every cycle.
        virtual void cycleStarting() = 0;
        // Scan thread and pool threads: results or progress wait for the message thread.
        virtual void scanResultsWaiting() = 0;
        // Any thread.
        virtual bool isShuttingDown() const = 0;
    };

    // What a cycle left for the message thread; each text empty when there is none.
    struct Results
    {
        juce::String locationError;
        juce::String editorSearchResult;
        juce::String editorSearchProgress;
    };

    PluginScanThread (vexmora::discovery::IntegrationDiscovery& discovery, discovery::plugins::AraEditorSearch& search,
                      juce::Array<juce::File> editBridgeInstallCandidates, Client& client);
    ~PluginScanThread() override;

    // Starts the thread unless it runs already or the scan is stopping.
    void start();
    // The pass and the editor search stop at their next check and every probe child is killed.
    // True when the thread ended within the limit.
    bool stop (int limitMs);

    //-- Requests; start() serves them ----------------------------------------------------------
    void requestRescan();
    void requestLocation (const juce::String& integrationId, const juce::File& location);
    void requestEditorAdd (const juce::File& bundle);
    void requestEditorSearch();
    bool editorRequestsPending();
    Results takeResults();

    void reportScanProgress (int done, int total);

    bool isRunning() const { return isThreadRunning(); }
    bool isStopping() const { return stopping.load(); }
    bool isSearchingEditors() const { return searchingEditors.load(); }
    bool isAddingEditor() const { return addingEditor.load(); }
    bool isEditBridgeInstalled() const { return editBridgeInstalled.load(); }
    int cyclesRun() const { return cycles.load(); }

private:
    void run() override;
    bool runCycle();
    bool requestsPending();
    bool stopped() const;
    juce::String addEditor (const juce::File& bundle);
    juce::String searchEditors (bool& stoppedDuringSearch);

    vexmora::discovery::IntegrationDiscovery& integrationDiscovery;
    discovery::plugins::AraEditorSearch& araEditorSearch;
    const juce::Array<juce::File> editBridgeCandidates;
    Client& client;

    std::mutex pluginRequestLock;
    juce::String pendingLocationIntegration;
    juce::File pendingLocationFile;
    bool locationRequestPending = false;
    juce::String locationError;
    juce::File pendingEditorFile;
    juce::String editorSearchProgress;
    juce::String editorSearchResult;
    std::atomic<bool> rescanRequested { false };
    std::atomic<bool> editorSearchRequested { false };
    std::atomic<bool> searchingEditors { false };
    std::atomic<bool> addingEditor { false };
    std::atomic<bool> stopping { false };
    std::atomic<bool> editBridgeInstalled { false };
    std::atomic<juce::int64> lastProgressReport { 0 };
    std::atomic<int> cycles { 0 };
};
} // namespace vexmora::discoveryflow
