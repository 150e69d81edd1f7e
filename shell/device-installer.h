#pragma once

#include <juce_core/juce_core.h>

// Copies the Max for Live device that ships beside the executable into Live's User Library and
// records the executable's path in the program's Music folder. True when the device was copied.
// Plain file work: any thread (the program runs it from its start, before any window exists).
bool installDevice();
bool installDevice (const juce::File& executable, const juce::File& userLibrary, const juce::File& musicFolder);

// "helper-app.txt": the executable's full path alone, no line break, replaced whole.
bool writeHelperAppFile (const juce::File& folder, const juce::File& executable);
