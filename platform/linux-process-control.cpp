#include "platform/process-control.h"

#include "platform/thread-check.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vexmora::platform
{
juce::StringArray programArguments (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return arguments;
}

ProcessTimingResults configureProcessTiming()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return {};
}

void terminateSelf (unsigned int exitCode)
{
    std::fflush (nullptr);
    ::_exit ((int) exitCode);
}

void endAtOnceOnCrash() {}

bool endWhenParentEnds()
{
    // The starter's own word, when it gave one; else the parent as found now (a start by hand).
    pid_t parent = ::getppid();
    if (const char* starter = std::getenv (starterProcessVariable))
    {
        char* end = nullptr;
        const long id = std::strtol (starter, &end, 10);
        if (end != starter && *end == '\0' && id > 0)
            parent = (pid_t) id;
    }
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the request took effect.
    return ::getppid() == parent;
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t> (::getpid()); }

long peakResidentKiB()
{
    rusage usage {};
    return ::getrusage (RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}
} // namespace vexmora::platform
