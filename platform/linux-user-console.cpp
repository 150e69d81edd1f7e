#include "platform/user-console.h"

#include "platform/thread-check.h"

#include <cstdio>

namespace vexmora::platform
{
bool writeToConsole (const juce::String& line, ConsoleLine kind)
{
    // A program here is started from a terminal or given its output; there is nowhere else.
    auto* stream = kind == ConsoleLine::failure ? stderr : stdout;
    std::fprintf (stream, "%s\n", line.toRawUTF8());
    std::fflush (stream);
    return true;
}

void tellUser (const juce::String& line, ConsoleLine kind)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    writeToConsole (line, kind);
}
} // namespace vexmora::platform
