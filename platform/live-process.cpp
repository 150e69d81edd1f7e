/*
 * Answers whether Live runs by remembering one process id, so the full process listing runs only
 * while none is remembered or after the remembered process ends. The free function puts a mutex
 * around one shared watch, because the class does no locking itself.
 */
#include "platform/live-process.h"

#include <mutex>

namespace vexmora::platform
{
bool isLiveExecutableName (const juce::String& fileName)
{
    return fileName.startsWithIgnoreCase ("Ableton Live") && fileName.endsWithIgnoreCase (".exe");
}

LiveProcessWatch::LiveProcessWatch (Lister l, StillRunning s, juce::String only)
    : lister (std::move (l)), stillRunning (std::move (s)), onlyName (std::move (only))
{
}

bool LiveProcessWatch::isLiveRunning()
{
    if (remembered != 0)
    {
        if (stillRunning (remembered))
            return true;
        // Falling through to the listing in the same call finds another running Live at once.
        remembered = 0;
    }

    for (const auto& p : lister())
    {
        if (onlyName.isEmpty() ? isLiveExecutableName (p.executableName) : p.executableName.equalsIgnoreCase (onlyName))
        {
            remembered = p.pid;
            return true;
        }
    }
    return false;
}

bool isLiveRunning()
{
    // Never destroyed: a check still in progress as the program ends must not find it gone.
    static auto& lock = *new std::mutex();
    // The environment variable is read once, on the first call; later changes to it have no
    // effect.
    static auto& watch = *new LiveProcessWatch (listProcesses, processStillRunning,
                                                juce::SystemStats::getEnvironmentVariable (liveExecutableVariable, {}));
    const std::lock_guard<std::mutex> held (lock);
    return watch.isLiveRunning();
}
} // namespace vexmora::platform
