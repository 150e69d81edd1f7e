#pragma once

#include "bridge/lease-stage.h"
#include "core/version.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace vexmora::shell
{
class ActivityLog;

// The values of the runtime status that the status block prints.
struct RuntimeStatusLines
{
    juce::String applicationVersion { core::versionText() };
    int protocolVersion = 1;
    std::string lifecycleId;    // the runtime lifecycle id of the bridge's runtime status
    std::uint64_t revision = 0; // the revision counter of that status
    bool deviceClaimed = false; // the lease-claimed flag published into the status's lease block
};

// The lease counts as claimed when it has an owner and is neither waiting for a claim nor expired.
bool leaseIsClaimed (bool hasOwner, bridge::LeaseStage stage);

// Five lines joined by LF, no trailing LF:
// "Platform <version>", "Protocol 1", "Runtime lifecycle <id>", "State revision <n>", "Device claimed|waiting".
juce::String runtimeStatusBlock (const RuntimeStatusLines& status);

// The activity log copied under its lock and sanitised after the lock is left.
juce::String sanitizedActivityLog (const ActivityLog& log);

// Where the support report goes; the system clipboard in the program, a fake in tests.
class ClipboardSink
{
public:
    virtual ~ClipboardSink() = default;
    virtual void copyText (const juce::String& text) = 0;
};

// The system clipboard: message thread only.
class SystemClipboardSink : public ClipboardSink
{
public:
    void copyText (const juce::String& text) override;
};

// Puts the sanitised activity log on the clipboard, nothing added before or after it (the
// sanitizer's failure line when sanitising fails). Returns what was copied.
juce::String copySupportReport (const ActivityLog& log, ClipboardSink& clipboard);
} // namespace vexmora::shell
