#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::shell
{
// Copies the Max for Live device that ships beside the executable into Live's User Library and
// records the executable's path in the program's Music folder. Plain file work: any thread (the
// program runs it from its start, before any window exists).
struct DeviceInstallOutcome
{
    bool installed = false; // the device file was copied
    juce::String line;      // one line for the person who ran it: where the device went, or why not
};

// Finds the User Library through Live's preferences (falling back to Documents, and saying so).
DeviceInstallOutcome installDevice();
// libraryNote (may be empty) says how the User Library was chosen; it ends up in the line.
DeviceInstallOutcome installDevice (const juce::File& executable, const juce::File& userLibrary, const juce::File& musicFolder,
                                    const juce::String& libraryNote = {});

// "helper-app.txt": the executable's full path alone, no line break, replaced whole.
bool writeHelperAppFile (const juce::File& folder, const juce::File& executable);
} // namespace vexmora::shell
