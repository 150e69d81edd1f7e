#include "discovery/module-identity.h"
#include "discovery/probe-runner.h"
#include "platform/process-control.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

// Loads one VST3 module and prints its identity as one marked JSON line. The desktop program
// runs this once per bundle, so a module that crashes or hangs takes only this process down.
// One run, one module, one thread: the main thread does everything.
int main (int argc, char** argv)
{
    using vexmora::plugins::ProbeExitCode;
    if (argc < 2)
    {
        std::fputs ("usage: Vexmora Plug-in Probe <path to .vst3>\n", stderr);
        return static_cast<int> (ProbeExitCode::usage);
    }

    // A probe whose caller is gone has no one to answer; it never outlives Vexmora.
    if (! vexmora::platform::endWhenParentEnds())
        return static_cast<int> (ProbeExitCode::noIdentity);

    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    // Relative paths are taken from the working folder, as a shell user would expect.
    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto identity = vexmora::plugins::probeModuleInProcess (path);
    if (! identity)
        return static_cast<int> (ProbeExitCode::noIdentity);

    // The line break first: whatever the module printed without one cannot run into the marker.
    const auto line = "\n" + juce::String (vexmora::plugins::probeMarker) + vexmora::plugins::identityToJson (*identity) + "\n";
    std::fputs (line.toRawUTF8(), stdout);
    std::fflush (stdout);

    // A module may leave threads or static state behind that would crash an orderly exit after
    // the answer is out; end at once instead.
    std::_Exit (static_cast<int> (ProbeExitCode::identity));
}
