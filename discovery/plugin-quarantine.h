#pragma once

#include "discovery/discovery-record.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The quarantine of modules whose probe crashed or hung, so that a bad plug-in is not loaded
// into Vexmora again.
//
// Threads: any thread; a PluginQuarantine locks itself.
namespace vexmora::discovery
{
// Locations whose probe crashed or hung, each with the fingerprint it had then: a changed
// module is probed again. One line per entry: reason, tab, fingerprint, tab, path; CR LF.
class PluginQuarantine
{
public:
    // The most locations kept, the most recently quarantined: far above the catalog's locations
    // on any machine. A longer file was not written by us; its oldest lines are dropped.
    static constexpr std::size_t maxEntries = 1024;

    void setFile (const juce::File& file);
    // The reason when the location is quarantined with this fingerprint.
    std::optional<SkipReason> find (const juce::String& path, std::int64_t fingerprint) const;
    void add (const juce::String& path, std::int64_t fingerprint, SkipReason reason);
    void remove (const juce::String& path);

private:
    struct Entry
    {
        juce::String path;
        std::int64_t fingerprint = 0;
        SkipReason reason = SkipReason::crashed;
    };
    void loadLocked();
    void saveLocked() const;

    mutable std::mutex lock;
    juce::File file;
    std::vector<Entry> entries;
};
} // namespace vexmora::discovery
