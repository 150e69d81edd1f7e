#pragma once

#include "core/json-file.h"
#include "discovery/discovery-cache.h"
#include "discovery/discovery-record.h"
#include "discovery/integration-catalog.h"
#include "discovery/integration-settings.h"
#include "discovery/plugin-identification.h"
#include "discovery/plugin-quarantine.h"
#include "discovery/plugin-safety.h"
#include "discovery/probe-runner.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The discovery service: finds the installed copies of the catalog's integrations in the VST3
// folders, qualifies them, keeps the last pass's records, applies the rules of the user's
// integration choices (stored by IntegrationSettings), and reuses discovery-cache.json when
// nothing on disk changed.
//
// Crash isolation: before any module of a location is loaded into this process, the probe
// program reads it in a child process. A module whose probe crashes or hangs is quarantined
// (with its reason, keyed by the location's fingerprint) and never loaded here; one that offers
// no factory or is built for another system is not loaded either. The crash list is written
// before each probe and each load, and the pass journal after each candidate, so a pass that
// Vexmora did not survive resumes where it stopped and skips the culprit.
//
// Threads: every operation may be called from any thread. The service's lock guards the last
// pass's results (records, status, generation) and is held only to copy or assign them; the
// user's choices are an IntegrationSettings with a lock of its own. run and setCustomLocation
// block (probes, module loads) and take turns on a lock of their own that no reader takes: the
// scan thread calls them, never the message thread.
namespace vexmora::discovery
{
class IntegrationDiscovery
{
public:
    // One place to look for a catalog row's integration, and whether the user set it.
    struct Candidate
    {
        const CatalogEntry* entry = nullptr;
        juce::File location;
        records::IntegrationSource source = records::IntegrationSource::automatic;
    };

    struct Options
    {
        juce::File stateFolder;                          // empty: <user application data>/Vexmora
        juce::Array<juce::File> vst3Folders;             // empty: standardVst3Folders()
        std::shared_ptr<platform::ara::Backend> backend; // null: the VST3 backend, made on first use
        juce::File probeProgram;                         // empty: plugins::probeProgramFile()
        plugins::ProbeTimeLimit probeTimeLimit;
        // Where a state file that cannot be used, and a module whose check in a separate process
        // crashed or hung, is named (on the thread that finds it).
        core::json::StateFileLog log;
    };

    explicit IntegrationDiscovery (Options options = {});
    ~IntegrationDiscovery();

    // One discovery pass on the calling thread. force ignores the cache, the crash list of an
    // interrupted pass and the quarantine (crashing modules are probed again, in a child).
    void run (bool force);

    // Stops a running pass at its next check and kills its probe child at once. Any thread.
    void requestStop();
    // Allows passes again after requestStop.
    void clearStop();

    std::vector<DiscoveryRecord> records() const;
    std::vector<DiscoveryRecord> snapshot() const;
    std::uint64_t generation() const;
    DiscoveryStatus status() const;
    bool usedCache() const;
    juce::String interruptedLocation() const;
    juce::File cacheFile() const { return cacheFilePath; }
    juce::File stateFolder() const { return stateFolderPath; }
    juce::Array<juce::File> vst3SearchRoots() const { return vst3Folders; }

    // The stored choices (IntegrationSettings).
    juce::String defaultIntegration (records::ProductKind product) const { return settings.defaultIntegration (product); }
    juce::String editQualificationSelection() const { return settings.editQualificationSelection(); }
    juce::String customLocation (const juce::String& integrationId) const { return settings.customLocation (integrationId); }
    bool loadSettings() { return settings.loadSettings(); }
    bool saveSettings() { return settings.saveSettings(); }

    // Choices under their rules; false with the reason in error.
    bool setCustomLocation (const juce::String& integrationId, const juce::File& location, juce::String& error);
    bool useAutomaticLocation (const juce::String& integrationId, juce::String& error);
    bool setDefault (records::ProductKind product, const juce::String& integrationId, juce::String& error);
    bool setEditQualificationSelection (const juce::String& integrationId, juce::String& error);
    bool setEditDefaultToFoundEditor (const juce::String& editorId, juce::String& error);
    // Puts a remembered default back as it was (empty: none), without the choice rules: undoing
    // a refused change must not itself be refusable. False when saving failed.
    bool restoreDefault (records::ProductKind product, const juce::String& integrationId);

    // The candidate locations of the catalog's Windows rows in the given folders.
    static std::vector<Candidate> collectCandidateLocations (const std::map<std::string, juce::String>& customLocations,
                                                             const juce::Array<juce::File>& folders);

    // Figures of this object's life, for tests and the benchmark.
    int inProcessLoads() const { return loads.load(); }
    int probeChildrenStarted() const { return probes.load(); }

    static constexpr const char* settingsFileName = IntegrationSettings::fileName;
    static constexpr const char* crashListFileName = "RecentlyCrashedPluginsList";
    static constexpr size_t maxCrashListBytes = 1 << 20;
    static constexpr const char* journalFileName = "discovery-pass-journal.json";

private:
    struct Inspection;
    struct ProbeVerdict;

    // The status and the records of the last pass, copied together.
    DiscoveryStatus statusAndRecords (std::vector<DiscoveryRecord>& copy) const;
    platform::ara::Backend& backend();
    std::optional<ProbeVerdict> probeLocation (const juce::File& location);
    // Module loads into this process: one at a time, each under the crash list.
    void loadDescriptions (const juce::String& path, juce::OwnedArray<juce::PluginDescription>& descriptions);
    bool validateGuarded (const juce::String& path, const juce::PluginDescription& description, const CatalogEntry& row,
                          juce::String& error);
    // The steps of run: the culprit of an interrupted pass if it is still a candidate (none for
    // a forced pass), the cache applied when every candidate is unchanged, and one candidate's
    // cache record with the records it adds (none: the pass was stopped).
    juce::String interruptedLocationAmong (const std::vector<Candidate>& candidates, bool force);
    bool reuseCache (const std::vector<Candidate>& candidates);
    std::optional<DiscoveryRecord> settleCandidate (const Candidate& candidate, const FileMetadata& metadata,
                                                    const juce::String& interruptedPath, const std::vector<DiscoveryCacheEntry>& journal,
                                                    bool force, std::vector<DiscoveryRecord>& found);
    Inspection inspect (const Candidate& candidate, const DiscoveryRecord& candidateRecord, bool force);
    void applyResult (std::vector<DiscoveryRecord> newRecords, bool cached, DiscoveryStatus newStatus,
                      const juce::String& interrupted);
    bool stopRequested() const;

    // Crash list file (one location per line, CR LF).
    void replaceCrashList (const juce::String& path) const;
    void removeFromCrashList (const juce::String& path) const;
    juce::String readInterruptedLocation() const;

    const juce::File stateFolderPath;
    const juce::File cacheFilePath;
    const core::json::StateFileLog log;
    IntegrationSettings settings;

    // The last pass's results.
    mutable std::mutex lock;
    std::vector<DiscoveryRecord> currentRecords;
    bool cacheWasUsed = false;
    DiscoveryStatus currentStatus = DiscoveryStatus::neverRun;
    std::uint64_t passCount = 0;
    juce::String interrupted;

    // Held by a pass or a location check for its whole length: one at a time.
    std::mutex passLock;
    juce::Array<juce::File> vst3Folders;
    juce::File probeProgram;
    plugins::ProbeTimeLimit probeTimeLimit;
    std::mutex backendLock;
    std::shared_ptr<platform::ara::Backend> moduleBackend;
    PluginQuarantine quarantine;
    std::atomic<bool> stopFlag { false };
    std::atomic<int> loads { 0 };
    std::atomic<int> probes { 0 };
};

// The Linux VST3 folders: ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3.
juce::Array<juce::File> standardVst3Folders();

// The location's metadata as the cache keeps it (missing: all zero).
FileMetadata readFileMetadata (const juce::File& location);
} // namespace vexmora::discovery
