#pragma once

#include <juce_core/juce_core.h>

// The command groups of the bridge protocol. Names are compared exactly, with case.
namespace bridge
{
bool isEditCommand (const juce::String& cmd);
bool isEditResultCommand (const juce::String& cmd);
bool isResultCommand (const juce::String& cmd);
bool isStatusCommand (const juce::String& cmd);
bool isAlignCommand (const juce::String& cmd);

// "setGuide", "setDub", "addDub", "addDubs", "setDubs".
bool isSetCommand (const juce::String& cmd);
bool isAddDubsCommand (const juce::String& cmd);
// "clearGuide", "clearDub", "clearDubs".
bool isClearCommand (const juce::String& cmd);
bool isClearDubCommand (const juce::String& cmd);
// The set and the clear commands together.
bool isSessionEditCommand (const juce::String& cmd);
} // namespace bridge
