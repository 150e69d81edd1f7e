#pragma once

// Test-only crash points. When the environment variable VEXMORA_TEST_STOP_AT names a step
// (read once, as the program starts), the program kills itself with SIGKILL on reaching that
// step, so a test running it as a child can check what a crash there leaves behind. Never set
// outside tests; unset, a step costs one comparison. Any thread.
namespace vexmora::platform
{
void stopHereIfTestAsks (const char* step);
}
