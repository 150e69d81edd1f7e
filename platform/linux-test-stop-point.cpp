#include "platform/test-stop-point.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace vexmora::platform
{
namespace
{
const std::string requestedStop = [] {
    const char* value = std::getenv ("VEXMORA_TEST_STOP_AT");
    return std::string (value != nullptr ? value : "");
}();
} // namespace

void stopHereIfTestAsks (const char* step)
{
    if (requestedStop.empty() || step == nullptr || requestedStop != step)
        return;
    std::fflush (nullptr); // the log lines so far, as a real crash would have left them
    ::kill (::getpid(), SIGKILL);
    for (;;)
        ::pause();
}
} // namespace vexmora::platform
