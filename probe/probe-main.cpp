#include "discovery/module-identity.h"
#include "discovery/probe-runner.h"
#include "platform/process-control.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace vexmora::probe
{
namespace
{
constexpr const char* usageLine = "usage: Vexmora Plug-in Probe <path to .vst3>\n";

// Why there is no identity, as one line on standard error; the exit code stays the protocol's.
int noIdentity (const juce::String& why)
{
    std::fputs (("Vexmora Plug-in Probe: " + why + "\n").toRawUTF8(), stderr);
    return static_cast<int> (discovery::plugins::ProbeExitCode::noIdentity);
}
} // namespace
} // namespace vexmora::probe

using namespace vexmora::probe;

// Loads one VST3 module and prints its identity as one marked JSON line. The desktop program
// runs this once per bundle, so a module that crashes or hangs takes only this process down.
// One run, one module, one thread: the main thread does everything.
int main (int argc, char** argv)
{
    using vexmora::discovery::plugins::ProbeExitCode;
    const auto arguments = vexmora::platform::programArguments (argc, argv);
    if (arguments.isEmpty())
    {
        std::fputs (usageLine, stderr);
        return static_cast<int> (ProbeExitCode::usage);
    }
    const auto& argument = arguments[0];
    if (argument == "--help" || argument == "-h")
    {
        // No module was named, so there is no identity: the protocol's code, with the usage.
        std::fputs (usageLine, stderr);
        return static_cast<int> (ProbeExitCode::noIdentity);
    }

    vexmora::platform::endAtOnceOnCrash();

    // A probe whose caller is gone has no one to answer; it never outlives Vexmora.
    if (! vexmora::platform::endWhenParentEnds())
        return static_cast<int> (ProbeExitCode::noIdentity);

    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    // Relative paths are taken from the working folder, as a shell user would expect.
    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    if (! path.exists())
        return noIdentity ("no identity: nothing exists at " + path.getFullPathName() + ".");
    if (! vexmora::discovery::plugins::resolveVst3CodeFile (path).existsAsFile())
        return noIdentity ("no identity: " + path.getFullPathName() + " holds no module binary for this platform.");
    const auto identity = vexmora::discovery::plugins::probeModuleInProcess (path);
    if (! identity)
        return noIdentity ("no identity: " + path.getFullPathName()
                           + " could not be loaded as a VST3 module, refused its entry or offers no plug-in factory.");

    // The line break first: whatever the module printed without one cannot run into the marker.
    const auto line = "\n" + juce::String (vexmora::discovery::plugins::probeMarker) + vexmora::discovery::plugins::identityToJson (*identity) + "\n";
    std::fputs (line.toRawUTF8(), stdout);
    std::fflush (stdout);

    // A module may leave threads or static state behind that would crash an orderly exit after
    // the answer is out; end at once instead.
    std::_Exit (static_cast<int> (ProbeExitCode::identity));
}
