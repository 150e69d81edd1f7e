#pragma once

#include "discovery/discovery-record.h"
#include "discovery/probe-runner.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// What keeps a bad plug-in from taking Vexmora down: the reasons a plug-in is skipped, the
// quarantine of modules whose probe crashed or hung, the architecture check of a bundle, and
// the one lock that serialises loading plug-in code into this process (the hosting library's
// module cache is not thread-safe).
//
// Threads: all of it may be used from any thread; PluginQuarantine locks itself.
namespace vexmora::discovery
{

// "crashed", "timedOut", "noFactory", "wrongArchitecture", "interrupted"; "none" otherwise.
juce::String skipReasonName (SkipReason reason);
std::optional<SkipReason> parseSkipReason (const juce::String& text);
// The sentence the Plug-ins page shows for a skipped plug-in.
juce::String skipReasonText (SkipReason reason);

// The reason a probe run gives to skip the module; none for an identity, a stop or a probe
// program that could not start (that is never the plug-in's fault).
SkipReason skipReasonOf (const plugins::ProbeRun& run);

// The architecture folders of a bundle when it has a Contents folder but no module for this
// build ("x86_64-win", "arm64-linux", ...); empty when it has one or is not such a bundle.
juce::StringArray foreignArchitecturesOf (const juce::File& bundle);

// Held around every load of plug-in code into this process.
std::mutex& moduleLoadLock();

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
