#pragma once

#include "core/json-file.h"
#include "discovery/discovery-record.h"
#include "discovery/module-identity.h"
#include "discovery/probe-runner.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// Finds ARA editors outside the catalog: every .vst3 bundle under the VST3 folders that the
// discovery service does not know, read through its moduleinfo.json, else the probe program in a
// child process (six at once), else (no probe program) an in-process load guarded by a marker
// file. Editors added by hand go through the same check. Alignment tools are kept apart. The
// lists, the crashed paths with their reasons and the probe results (by bundle fingerprint, so an
// unchanged bundle is never probed twice) live in the state folder and are saved after every
// plug-in, so a search that Vexmora did not survive goes on where it stopped.
//
// Threads: search and addManually block (probes): the scan thread runs them. The list readers,
// removeManualEditor and requestStop may be called from any thread. One lock guards the lists
// and files; it is never held while a candidate is probed.
namespace vexmora::discovery::plugins
{
class AraEditorSearch
{
public:
    // An ARA editor or alignment tool the search found or the user added.
    struct Editor
    {
        juce::String id;
        juce::String name;
        juce::String vendor;
        juce::String version;
        juce::String path;
        juce::String araClass;
        bool manual = false;
    };

    // A plug-in the search did not read, and why.
    struct Skipped
    {
        juce::String path;
        discovery::SkipReason reason = discovery::SkipReason::none;
    };

    struct Outcome
    {
        int probed = 0;
        int found = 0;
        juce::StringArray skippedCrashed;
        juce::StringArray newlyCrashed;
        std::vector<Skipped> skipped; // every plug-in not read, with its reason
        juce::String error;
        int probeChildren = 0;  // probe programs started by this search
        int inProcessLoads = 0; // modules loaded into this process by this search
        int reused = 0;         // candidates answered from the saved probe results
        bool stopped = false;
    };

    using Progress = std::function<void (int done, int total)>;

    AraEditorSearch() = default;

    // Loads the lists kept there; a file there that cannot be used is named in log.
    void setStateDirectory (const juce::File& folder, core::json::StateFileLog log = {});
    // Overrides the process-wide probe program (tests).
    void setProbeProgram (const juce::File& program);
    void setProbeTimeLimit (ProbeTimeLimit limit);

    Outcome search (const juce::Array<juce::File>& roots, const juce::StringArray& excluded, const Progress& progress);
    bool addManually (const juce::File& bundle, juce::String& error, Editor* added = nullptr);

    std::vector<Editor> editors() const;
    std::vector<Editor> alignmentTools() const;
    std::optional<Editor> findEditor (const juce::String& id) const;
    // The plug-ins the last search skipped, with their reasons (also those crashed before).
    std::vector<Skipped> skippedPlugins() const;
    bool removeManualEditor (const juce::String& id);

    // The identity of one candidate; crashed (when given) is set when the module is to blame.
    std::optional<ModuleIdentity> probeCandidate (const juce::File& bundle, bool* crashed = nullptr,
                                                  discovery::SkipReason* reason = nullptr);

    // Stops a running search: no new probe starts and running probe children are killed.
    void requestStop() { stopFlag = true; }
    void clearStop() { stopFlag = false; }

    int inProcessLoads() const { return loads.load(); }
    int probeChildrenStarted() const { return probes.load(); }

    // The most bundles the crashed list keeps (the most recent); the most editors and alignment
    // tools each list takes from the file. Far above any machine's plug-ins: a file beyond them
    // was not written by a search.
    static constexpr int maxCrashedPaths = 1024;
    static constexpr int maxListedEditors = 1024;

    static constexpr const char* fileName = "ara-editors.json";
    static constexpr const char* markerFileName = "ara-search-in-progress.txt";
    static constexpr const char* resultsFileName = "ara-probe-results.json";

private:
    struct ProbeResult
    {
        std::int64_t fingerprint = 0;
        discovery::SkipReason reason = discovery::SkipReason::none;
        std::optional<ModuleIdentity> identity;
    };

    // The steps of search.
    struct SearchRun;
    std::set<juce::String> crashedAfterInterruptedSearch();
    juce::Array<juce::File> candidatesToProbe (const juce::Array<juce::File>& roots, const juce::StringArray& excluded,
                                               const std::set<juce::String>& crashed, Outcome& outcome);
    std::vector<int> settleFromSavedResults (SearchRun& run);
    void probeUnsettled (SearchRun& run, const std::vector<int>& unsettled);
    void probeInRun (SearchRun& run, int i);
    void keepFoundEditors (const SearchRun& run, Outcome& outcome);

    void loadLocked (const core::json::StateFileLog& log);
    bool saveLocked() const;
    // Appends a bundle to the crashed list unless it is there; past the bound the oldest goes.
    void addCrashedLocked (const juce::String& path);
    void saveResultsLocked() const;
    juce::File probeProgramInUse() const;
    int probeLimitFor (const juce::String& modulePath) const;

    mutable std::mutex lock;
    juce::File stateFolder;
    juce::File probeProgramOverride;
    ProbeTimeLimit probeLimit; // under the lock
    std::vector<Editor> editorList;
    std::vector<Editor> alignmentList;
    juce::StringArray crashedPaths;       // in the order they crashed
    std::set<juce::String> crashedLookup; // the same paths, for a look-up that does not scan the list
    std::map<juce::String, discovery::SkipReason> crashReasons;
    std::vector<Skipped> lastSkipped;
    std::map<juce::String, ProbeResult> results;
    std::atomic<bool> stopFlag { false };
    std::atomic<int> loads { 0 };
    std::atomic<int> probes { 0 };
};

// "ara." + vendor key + "." + name key (lower-case letters and digits only).
juce::String araEditorId (const juce::String& vendor, const juce::String& name);
// The name or the ARA class names a plug-in that only lines up timing.
bool isAlignmentTool (const juce::String& name, const juce::String& araClass);
AraEditorSearch::Editor makeEditorRecord (const ModuleIdentity& identity, const juce::File& bundle, bool manual);
// The .vst3 bundles under a folder, down to depth levels of sub-folders; bundles are not entered.
void findVst3Bundles (const juce::File& folder, int depth, juce::Array<juce::File>& list);
} // namespace vexmora::discovery::plugins
