/*
 * Runs discovery passes and editor searches on one background thread, in cycles. The request
 * functions only leave work in atomic flags and in slots guarded by pluginRequestLock; a running
 * thread picks it up in this cycle or the next, and an ended one needs start. A cycle applies a
 * chosen location, runs discovery, adds a chosen editor and then searches for more. Texts for the
 * user are stored under the same lock, the client is told, and takeResults hands them over.
 */
#include "discoveryflow/plugin-scan-thread.h"

#include <algorithm>

namespace vexmora::discoveryflow
{
PluginScanThread::PluginScanThread (vexmora::discovery::IntegrationDiscovery& discovery, discovery::plugins::AraEditorSearch& search,
                                    juce::Array<juce::File> editBridgeInstallCandidates, Client& c)
    : juce::Thread ("VST3 scan"), integrationDiscovery (discovery), araEditorSearch (search),
      editBridgeCandidates (std::move (editBridgeInstallCandidates)), client (c)
{
}

// The owner stops the thread first (stop), and ends the program when it would not stop.
PluginScanThread::~PluginScanThread() = default;

// On a running thread this does nothing, as the loop in run looks for new requests after each
// cycle. Nothing here clears stopping, so after stop no new thread starts.
void PluginScanThread::start()
{
    if (stopping.load() || client.isShuttingDown())
        return;
    if (! isThreadRunning())
        startThread();
}

bool PluginScanThread::stop (int limitMs)
{
    // Set before the wait so that start refuses and progress reports no longer notify the client.
    // Discovery and the editor search are told separately, because this class checks its own stop
    // flags only between the steps of a cycle.
    stopping = true;
    integrationDiscovery.requestStop();
    araEditorSearch.requestStop();
    signalThreadShouldExit();
    return waitForThreadToExit (limitMs);
}

bool PluginScanThread::stopped() const
{
    return threadShouldExit() || stopping.load();
}

//==============================================================================================
// Requests

void PluginScanThread::requestRescan()
{
    rescanRequested = true;
}

// There is one slot, so a second choice made before a cycle takes the first replaces it. If a
// cycle empties the slot before rescanRequested is set, the late flag costs at most another forced
// pass.
void PluginScanThread::requestLocation (const juce::String& integrationId, const juce::File& location)
{
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        pendingLocationIntegration = integrationId;
        pendingLocationFile = location;
        locationRequestPending = true;
    }
    rescanRequested = true;
}

void PluginScanThread::requestEditorAdd (const juce::File& bundle)
{
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        pendingEditorFile = bundle;
    }
    addingEditor = true;
}

void PluginScanThread::requestEditorSearch()
{
    // Two flags, because a cycle clears editorSearchRequested as it begins the search, while
    // searchingEditors stays true until the search is over.
    editorSearchRequested = true;
    searchingEditors = true;
}

bool PluginScanThread::editorRequestsPending()
{
    std::lock_guard<std::mutex> guard (pluginRequestLock);
    return editorSearchRequested.load() || pendingEditorFile != juce::File();
}

PluginScanThread::Results PluginScanThread::takeResults()
{
    // Swapping with a fresh Results empties the stored texts, so each is delivered once.
    Results results;
    std::lock_guard<std::mutex> guard (pluginRequestLock);
    std::swap (results.locationError, locationError);
    std::swap (results.editorSearchResult, editorSearchResult);
    std::swap (results.editorSearchProgress, editorSearchProgress);
    return results;
}

// The mutex isn't recursive, so the editor checks are repeated here; calling editorRequestsPending
// with the lock held would deadlock.
bool PluginScanThread::requestsPending()
{
    std::lock_guard<std::mutex> guard (pluginRequestLock);
    return rescanRequested.load() || locationRequestPending || editorSearchRequested.load() || pendingEditorFile != juce::File();
}

//==============================================================================================
// The thread

void PluginScanThread::run()
{
    // Requests that arrive while a cycle runs are served by another cycle before the thread ends.
    do
    {
        if (stopped())
            return;
        if (! runCycle())
            return;
    } while (requestsPending());
}

// Returns false when the thread is to stop, and run then ends without serving what is still
// pending. The order matters: the location is set before the pass that should use it, and the
// editor search comes after the pass because it excludes the paths in discovery's records.
bool PluginScanThread::runCycle()
{
    ++cycles;
    editBridgeInstalled = std::any_of (editBridgeCandidates.begin(), editBridgeCandidates.end(),
                                       [] (const juce::File& f) { return f.isDirectory(); });
    client.cycleStarting();

    juce::String locationId;
    juce::File locationFile;
    {
        // The slot is emptied under the lock but used after its release, so a requester never
        // waits for setCustomLocation, and a choice made meanwhile is kept for the next cycle.
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        if (locationRequestPending)
        {
            locationId = pendingLocationIntegration;
            locationFile = pendingLocationFile;
            pendingLocationIntegration.clear();
            pendingLocationFile = juce::File();
            locationRequestPending = false;
        }
    }
    if (locationId.isNotEmpty() && ! stopped())
    {
        juce::String error;
        // A refused location doesn't end the cycle: the error waits for takeResults and the pass
        // still runs, forced.
        if (! integrationDiscovery.setCustomLocation (locationId, locationFile, error))
        {
            std::lock_guard<std::mutex> guard (pluginRequestLock);
            locationError = error;
        }
    }

    // The exchange must stay on the left of the "or". Placed second, it would be skipped whenever
    // a location was set, and the flag left behind would cause a needless second pass. A rescan
    // requested after this line sets the flag again and gets its own cycle.
    const bool force = rescanRequested.exchange (false) || locationId.isNotEmpty();
    if (! stopped())
        integrationDiscovery.run (force);

    juce::File editorFile;
    {
        // Taken only after the pass, so an editor chosen while discovery was running is still
        // added in this cycle.
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        editorFile = pendingEditorFile;
        pendingEditorFile = juce::File();
    }
    juce::String result;
    if (editorFile != juce::File() && ! stopped())
        result = addEditor (editorFile);

    if (editorSearchRequested.exchange (false) && ! stopped())
    {
        bool searchStopped = false;
        result = searchEditors (searchStopped);
        if (searchStopped)
            return false;
    }

    // An empty result must not overwrite an earlier text that takeResults hasn't collected yet.
    if (result.isNotEmpty())
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        editorSearchResult = result;
    }
    // A search requested since the exchange above keeps the page busy into the next cycle.
    if (! editorSearchRequested.load())
        searchingEditors = false;
    addingEditor = false;

    if (stopped() || client.isShuttingDown())
        return false;
    // Told last, once the texts are stored and the busy flags updated, so the client finds the
    // finished state.
    client.scanResultsWaiting();
    return true;
}

juce::String PluginScanThread::addEditor (const juce::File& bundle)
{
    juce::String error;
    discovery::plugins::AraEditorSearch::Editor record;
    if (araEditorSearch.addManually (bundle, error, &record))
        return "Added " + record.name + ". Vexmora has not tested it; it may not work as expected.";
    return error;
}

juce::String PluginScanThread::searchEditors (bool& stoppedDuringSearch)
{
    // Plug-ins that discovery already has a record for are left out, so they don't turn up again
    // as found editors.
    juce::StringArray excluded;
    for (const auto& r : integrationDiscovery.records())
        if (r.path.isNotEmpty())
            excluded.add (r.path);
    // Counting from the start of the search holds back the first progress text for 250 ms, unless
    // the search finishes sooner.
    lastProgressReport = juce::Time::currentTimeMillis();
    const auto outcome = araEditorSearch.search (integrationDiscovery.vst3SearchRoots(), excluded,
                                                 [this] (int done, int total) { reportScanProgress (done, total); });
    stoppedDuringSearch = outcome.stopped;
    if (outcome.stopped)
        return {};
    juce::String result;
    if (outcome.error.isNotEmpty())
        result = "The list of editors couldn't be saved. Try again.";
    else if (outcome.found > 0)
        result = "Found " + juce::String (outcome.found) + (outcome.found == 1 ? " more editor." : " more editors.");
    else
        result = "No other editors found.";
    // The skipped sentence follows whichever text was chosen above. Two found, one skipped for an
    // earlier crash and one newly crashed give "Found 2 more editors. Skipped 2 plug-ins that
    // couldn’t be checked."
    const int skipped = outcome.skippedCrashed.size() + outcome.newlyCrashed.size();
    if (skipped > 0)
        result << " Skipped " << skipped << (skipped == 1 ? " plug-in" : " plug-ins")
               << juce::String::fromUTF8 (" that couldn\xe2\x80\x99t be checked.");
    return result;
}

// May be called by several threads at once. With the last report at 1000, a call at 1240 is
// dropped; of two calls at 1260 that both read 1000, the first exchange stores 1260 and the other
// fails and returns. The final report, done equal to total, skips the limit so that the last count
// is stored.
void PluginScanThread::reportScanProgress (int done, int total)
{
    const auto now = juce::Time::currentTimeMillis();
    auto last = lastProgressReport.load();
    // One report per 250 ms: the exchange lets only one of the threads through.
    if (done != total && (now - last < 250 || ! lastProgressReport.compare_exchange_strong (last, now)))
        return;
    lastProgressReport = now;
    {
        std::lock_guard<std::mutex> guard (pluginRequestLock);
        editorSearchProgress = "Checking plug-ins: " + juce::String (done) + " of " + juce::String (total)
                               + juce::String::fromUTF8 ("\xe2\x80\xa6");
    }
    if (! stopping.load())
        client.scanResultsWaiting();
}
} // namespace vexmora::discoveryflow
