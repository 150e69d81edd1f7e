#include "support/built-program.h"

#include "support/test-support.h"

namespace vexmora::test
{
juce::File builtProgram()
{
    return builtBinary ("Vexmora");
}

int runToEnd (const juce::StringArray& args, int timeoutMs)
{
    juce::ChildProcess child;
    if (! child.start (args, 0))
        return -1;
    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        return -2;
    }
    return (int) child.getExitCode();
}

ProgramRun runToEndWithOutput (const juce::StringArray& args, int timeoutMs)
{
    ProgramRun run;
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        run.exitCode = -2;
        return run;
    }
    run.exitCode = (int) child.getExitCode();
    return run;
}
} // namespace vexmora::test
