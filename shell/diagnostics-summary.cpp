/*
 * Builds the plain-text status block and the support report, whose log text goes through
 * sanitizeDiagnostics before it reaches a ClipboardSink.
 */
#include "shell/diagnostics-summary.h"

#include "platform/thread-check.h"
#include "shell/activity-log.h"
#include "shell/diagnostics-sanitizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexmora::shell
{
bool leaseIsClaimed (bool hasOwner, bridge::LeaseStage stage)
{
    // An owner alone is not enough: one whose lease has expired gives false, and so does any stage
    // without an owner.
    return hasOwner && stage != bridge::LeaseStage::waitingForClaim && stage != bridge::LeaseStage::expired;
}

juce::String runtimeStatusBlock (const RuntimeStatusLines& status)
{
    return "Platform " + status.applicationVersion
           + "\nProtocol " + juce::String (status.protocolVersion)
           + "\nRuntime lifecycle " + juce::String::fromUTF8 (status.lifecycleId.data(), static_cast<int> (status.lifecycleId.size()))
           + "\nState revision " + juce::String (std::to_string (status.revision))
           + "\nDevice " + (status.deviceClaimed ? "claimed" : "waiting");
}

juce::String sanitizedActivityLog (const ActivityLog& log)
{
    return sanitizeDiagnostics (log.copyEntry());
}

void SystemClipboardSink::copyText (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::SystemClipboard::copyTextToClipboard (text);
}

juce::String copySupportReport (const ActivityLog& log, ClipboardSink& clipboard)
{
    // Sanitised once and kept, so the text returned is the text handed to the clipboard even if
    // another thread appends to the log meanwhile.
    const auto report = sanitizedActivityLog (log);
    clipboard.copyText (report);
    return report;
}
} // namespace vexmora::shell
