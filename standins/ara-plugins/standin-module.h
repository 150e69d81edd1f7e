#pragma once

// What the whole module shares, free of JUCE so the VST3 entry code can use it too.

#include "standins/ara-document/plugin-document.h"
#include "standin-identity.h"

#include <atomic>

namespace vexmora::standins
{
platform::ara::plugin::ModuleState& moduleState();

// Read from VEXMORA_STANDIN_FAILURES each time, so a test can switch between steps.
platform::ara::plugin::FailureSwitches currentSwitches();

// Instances of this module that exist now.
std::atomic<int>& liveInstances();

// The ARA-shaped factory of this module's identity; null for an unknown module name.
platform::ara::Factory* araFactory();
} // namespace vexmora::standins
