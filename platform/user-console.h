#pragma once

#include <juce_core/juce_core.h>

// Where the person who started the program reads its few lines of its own (where its log is,
// the device installer's result, why it cannot start). A windowed Windows program has no
// console: started from the Start menu or Explorer, its standard output and error go nowhere.
namespace vexmora::platform
{
enum class ConsoleLine
{
    information, // standard output
    failure,     // standard error
};

// Writes the line where the program has somewhere to write it: a terminal, a file or pipe it was
// given as standard output or error, or on Windows the console of the program that started it
// (a command prompt). False when it has none. Any thread.
bool writeToConsole (const juce::String& line, ConsoleLine kind);

// writeToConsole, or, where the program has no console (a windowed program started from the
// Start menu or Explorer), a message box titled "Vexmora" that waits for OK. Message thread.
void tellUser (const juce::String& line, ConsoleLine kind);
} // namespace vexmora::platform
