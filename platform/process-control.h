#pragma once

// Settings of the whole process and its end.
namespace vexmora::platform
{
// Power throttling off and a 1 ms timer period for the life of the process (nothing to do
// here). Called once, at start, on the message thread.
void configureProcessTiming();

// Ends the process at once with the code; no static destructor runs. Any thread.
[[noreturn]] void terminateSelf (unsigned int exitCode);
} // namespace vexmora::platform
