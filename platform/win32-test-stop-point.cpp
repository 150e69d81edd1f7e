#include "platform/test-stop-point.h"

#include "platform/win32-windows.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vexmora::platform
{
namespace
{
const std::string requestedStop = [] {
    const char* value = std::getenv ("VEXMORA_TEST_STOP_AT");
    return std::string (value != nullptr ? value : "");
}();

// The code a test sees for a killed process on every system (128 + SIGKILL's number).
constexpr UINT killedExitCode = 137;
} // namespace

void stopHereIfTestAsks (const char* step)
{
    if (requestedStop.empty() || step == nullptr || requestedStop != step)
        return;
    std::fflush (nullptr); // the log lines so far, as a real crash would have left them
    ::TerminateProcess (::GetCurrentProcess(), killedExitCode);
    for (;;)
        ::Sleep (INFINITE);
}
} // namespace vexmora::platform
