/*
 * Runs the built program as a child process, with environment variables built from the port base
 * to keep instances apart. What the program does is read back from files: waitForLog polls its
 * log, and endedOnATakenPort looks at its standard error. startListening joins the steps: find
 * ports, start, wait for the listening line, and start again if a port was taken.
 */
#include "support/program-instance.h"

#include "platform/live-process.h"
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
    // The port base tells apart the instances of one test process, the process id those of test
    // programs running side by side.
    extraEnvironment.add ("VEXMORA_INSTANCE=test-" + juce::String (portBase) + "-" + juce::String (currentProcessId()));
    // No process on the machine is this program's Live: not one another test runs beside it.
    extraEnvironment.add (juce::String (vexmora::platform::liveExecutableVariable) + "=vexmora-test-no-live-" + juce::String (portBase) + ".exe");
    arguments.insert (0, builtProgram().getFullPathName());
    child.start (arguments, outFile, errFile, extraEnvironment);
}

juce::File ProgramInstance::logFile() const
{
    // The program's own Music folder, taken while the test's home is set: on Windows the
    // ScopedHome's, not the profile's.
    return musicFolder.getChildFile ("Vexmora/diagnostics/vexmora.log");
}

bool ProgramInstance::waitForLog (const juce::String& fragment, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! log().contains (fragment))
    {
        // The log is read once more after the exit is seen, since the program may have written the
        // text between the last read and its end.
        if (! child.isRunning())
            return log().contains (fragment);
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

bool ProgramInstance::endedOnATakenPort()
{
    // Exit code 1 alone could mean another failure, so the message is needed too.
    return child.waitForExit (5000) == 1 && standardError().contains ("another program is using port");
}

std::unique_ptr<ProgramInstance> startListening (const juce::File& scratch, juce::String& why, juce::StringArray extraEnvironment,
                                                 juce::StringArray arguments)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const int portBase = findFreePortBase();
        if (portBase == 0)
        {
            why = "no free ports";
            return nullptr;
        }
        auto program = std::make_unique<ProgramInstance> (scratch, portBase, extraEnvironment, arguments);
        // The line names the port base, so one that an earlier program left in the same log for
        // other ports does not count.
        if (program->waitForLog ("Live bridge listening on 127.0.0.1:" + juce::String (portBase)))
            return program;
        why = "did not start listening: " + program->standardError();
        // Other failures would not be cured by fresh ports. On a retry the ended program's object
        // is destroyed at the end of this pass, before the next one starts.
        if (! program->endedOnATakenPort())
            break;
    }
    return nullptr;
}
} // namespace vexmora::test
