#pragma once

#include "discovery/discovery-record.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vexmora::discoveryflow
{
// The discovery report that becomes the whole activity log after each applied scan cycle: what
// the pass observed, then what became of ALIGN's integration. Each call adds its own lines; the
// text is made for people and nothing reads it back.
//
// Threads: a value; whoever holds it.
class ScanReport
{
public:
    // Why ALIGN cannot use its plug-in, and what the user can do about it; both empty when it can.
    struct AlignProblem
    {
        juce::String problem;
        juce::String advice;
        juce::String pluginName; // the plug-in the problem is about; empty when none is named
    };

    // inventory: the storage inventory's lines first, when there is one.
    ScanReport (const std::optional<juce::String>& inventory, const std::vector<vexmora::discovery::DiscoveryRecord>& records,
                bool usedCache, std::uint64_t generation);

    //-- An active ALIGN integration --------------------------------------------------------
    void sessionPreserved();
    AlignProblem selectionRejected (const juce::String& error);
    void trying (const vexmora::discovery::DiscoveryRecord& active);
    void fallbackDefault (const juce::String& id);
    void fallbackNotStored (const juce::String& error);

    //-- None: the first ALIGN record seen above notDetected (its state, version and failure) ---
    AlignProblem noActiveIntegration (records::IntegrationState state, const juce::String& version,
                                      const juce::String& failure);

    const juce::String& text() const { return report; }

private:
    juce::String report;
};
} // namespace vexmora::discoveryflow
