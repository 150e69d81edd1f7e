#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::bridge
{
// Names one session edit. The program hands it back with its verdict, so that a late answer to
// an edit that already timed out can never be taken for a retry that reuses the same request id.
struct PreparationTicket
{
    juce::uint64 sequence = 0;
};
} // namespace vexmora::bridge
