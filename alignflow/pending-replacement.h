#pragma once

#include "storage/group-record.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vexmora::alignflow
{
// A Commit or Revert of several Dubs that Live carries out one Dub at a time.
struct PendingReplacement
{
    juce::String operationId;
    bool isRevert = false;
    juce::String owner;
    juce::String setPath;
    std::vector<storage::PendingReplacementItem> items;
    int cursor = 0;
};
} // namespace vexmora::alignflow
