#include "platform/process-control.h"

#include "platform/thread-check.h"

#include <cstdio>
#include <unistd.h>

namespace vexmora::platform
{
void configureProcessTiming()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
}

void terminateSelf (unsigned int exitCode)
{
    std::fflush (nullptr);
    ::_exit ((int) exitCode);
}
} // namespace vexmora::platform
