#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::test
{
// Windows only: gives a module file (a copy of a built one) a version resource with these
// texts, as a vendor's resource compiler would, replacing any it had. False where the system
// keeps no version resources, or when the file could not be changed.
bool writeVersionResource (const juce::File& module, const juce::String& companyName, const juce::String& originalFilename,
                           const juce::String& fileVersion);
} // namespace vexmora::test
