#pragma once

#include "discovery/discovery-record.h"
#include "discovery/probe-runner.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>

// What keeps a bad plug-in from taking Vexmora down: the reasons a plug-in is skipped, the
// architecture check of a bundle, and the one lock that serialises loading plug-in code into
// this process (the hosting library's module cache is not thread-safe). The quarantine of
// modules whose probe crashed or hung is discovery/plugin-quarantine.h.
//
// Threads: all of it may be used from any thread.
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
} // namespace vexmora::discovery
