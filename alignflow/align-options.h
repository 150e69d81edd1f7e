#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vexmora::alignflow
{
// Time limits and pauses of the ALIGN workflow; tests shorten them.
struct AlignOptions
{
    int importAttempts = 4;
    int importRetryPauseMs = 120;
    // How long a bridge worker waits for its job on the message thread; a job not started by
    // then never runs.
    int alignJobWaitMs = 20000;
    // 0: by the Dubs' length (commitWaitMilliseconds).
    int commitJobWaitMs = 0;
    int resultWaitMs = 20000;
    int watchdogPerDubMs = 60000;
    int settleCheckMs = 2000;
    int hideEditorDelayMs = 250;
    int keptWindowSelectionMs = 80;
    // How Clear moves an unfinished record aside (empty: a rename); tests make it fail.
    std::function<bool (const juce::File& record, const juce::File& target)> moveRecord;
};
} // namespace vexmora::alignflow
