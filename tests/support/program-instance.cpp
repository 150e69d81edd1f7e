#include "support/program-instance.h"

#include "platform/loopback-socket.h"
#include "platform/user-folders.h"
#include "support/built-program.h"

namespace vexmora::test
{
int findFreePortBase()
{
    return vexmora::platform::loopback::findFreePortRun (5);
}

ProgramInstance::ProgramInstance (const juce::File& scratch, int portBase, juce::StringArray extraEnvironment, juce::StringArray arguments)
    : errFile (scratch.getChildFile ("stderr.txt")), outFile (scratch.getChildFile ("stdout.txt")), musicFolder (vexmora::platform::userMusicFolder()),
      ports (portBase)
{
    scratch.createDirectory();
    extraEnvironment.add ("VEXMORA_PORT_BASE=" + juce::String (portBase));
    extraEnvironment.add ("VEXMORA_INSTANCE=test-" + juce::String (portBase) + "-" + juce::String (currentProcessId()));
    arguments.insert (0, builtProgram().getFullPathName());
    child.start (arguments, outFile, errFile, extraEnvironment);
}

juce::File ProgramInstance::logFile() const
{
    // The program's own Music folder, taken while the test's home is set: on Windows the
    // ScopedHome's, not the profile's.
    return musicFolder.getChildFile ("Vexmora/diagnostics/vexmora.log");
}

bool ProgramInstance::waitForLog (const juce::String& fragment, int limitMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! log().contains (fragment))
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}
} // namespace vexmora::test
