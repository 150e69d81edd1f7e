#include "platform/live-process.h"

#include "platform/thread-check.h"

namespace vexmora::platform
{
bool isLiveExecutableName (const juce::String& fileName)
{
    return fileName.startsWithIgnoreCase ("Ableton Live") && fileName.endsWithIgnoreCase (".exe");
}

LiveProcessWatch::LiveProcessWatch (Lister l, StillRunning s) : lister (std::move (l)), stillRunning (std::move (s)) {}

bool LiveProcessWatch::isLiveRunning()
{
    if (remembered != 0)
    {
        if (stillRunning (remembered))
            return true;
        remembered = 0;
    }

    for (const auto& p : lister())
    {
        if (isLiveExecutableName (p.executableName))
        {
            remembered = p.pid;
            return true;
        }
    }
    return false;
}

bool isLiveRunning()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    static LiveProcessWatch watch (listProcesses, processStillRunning);
    return watch.isLiveRunning();
}
} // namespace vexmora::platform
