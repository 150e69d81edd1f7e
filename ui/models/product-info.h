#pragma once

#include "core/version.h"

#include <juce_core/juce_core.h>

// Fixed facts about the product that several texts quote; any thread may read them.
namespace vexmora::ui
{
inline juce::String productVersion() { return core::versionText(); }
inline juce::String supportEmailAddress() { return "support@vexmora.com"; }
inline juce::String productWebsite() { return "https://vexmora.com"; }
} // namespace vexmora::ui
