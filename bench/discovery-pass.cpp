// A start of plug-in discovery over a VST3 folder of 200 bundles (copies of the probe's test
// modules, one in twenty crashing, plus the stand-in VocAlign bundles at their catalog names):
// the catalog pass and the ARA editor search, first cold and then with the saved results, as
// the next start of Vexmora would run them. Prints wall time, modules loaded into this process
// and probe children started; the cold start is the reference measured in the same run.
#include "discovery/ara-editor-search.h"
#include "machine-load.h"
#include "discovery/integration-discovery.h"

#include <chrono>
#include <cstdio>

namespace
{
using namespace vexmora;

struct Figures
{
    double milliseconds = 0;
    double passMilliseconds = 0; // the catalog pass alone; the rest is the ARA editor search
    int loads = 0;
    int probes = 0;
    int editors = 0;
    int skipped = 0;
};

juce::File copyBundleAs (const juce::File& bundle, const juce::File& folder, const juce::String& name)
{
    const auto target = folder.getChildFile (name + ".vst3");
    bundle.copyDirectoryTo (target);
    const auto arch = target.getChildFile ("Contents/x86_64-linux");
    for (const auto& module : arch.findChildFiles (juce::File::findFiles, false, "*.so"))
        if (module.getFileNameWithoutExtension() != name)
            module.moveFileTo (arch.getChildFile (name + ".so"));
    return target;
}

Figures start (const juce::File& build, const juce::File& vst3, const juce::File& state)
{
    discovery::IntegrationDiscovery::Options options;
    options.stateFolder = state;
    options.vst3Folders = { vst3 };
    options.probeProgram = build.getChildFile ("bin/Vexmora Plug-in Probe");
    const auto began = std::chrono::steady_clock::now();

    discovery::IntegrationDiscovery service (options);
    service.run (false);
    const auto passEnded = std::chrono::steady_clock::now();
    discovery::plugins::AraEditorSearch search;
    search.setStateDirectory (state);
    search.setProbeProgram (options.probeProgram);
    juce::StringArray excluded;
    for (const auto& r : service.records())
        excluded.add (r.path);
    const auto outcome = search.search ({ vst3 }, excluded, {});

    Figures f;
    f.milliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - began).count();
    f.passMilliseconds = std::chrono::duration<double, std::milli> (passEnded - began).count();
    f.loads = service.inProcessLoads() + outcome.inProcessLoads;
    f.probes = service.probeChildrenStarted() + outcome.probeChildren;
    f.editors = outcome.found;
    f.skipped = (int) outcome.skipped.size();
    return f;
}

void print (const char* label, const Figures& f, const Figures& reference)
{
    std::printf ("%-8s %9.1f ms  (%5.1f %% of cold; catalog pass %6.1f ms, editor search %6.1f ms)  in-process loads %3d  "
                 "probe children %3d  editors %3d  skipped %3d\n",
                 label, f.milliseconds, 100.0 * f.milliseconds / reference.milliseconds, f.passMilliseconds,
                 f.milliseconds - f.passMilliseconds, f.loads, f.probes, f.editors, f.skipped);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto build = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    const auto modules = build.getChildFile ("test-vst3-modules");
    if (! build.getChildFile ("bin/Vexmora Plug-in Probe").existsAsFile() || ! modules.isDirectory())
    {
        std::fputs ("Build the probe program and the test modules first.\n", stderr);
        return 1;
    }

    const auto temp = juce::File::createTempFile ("discovery-bench");
    const auto vst3 = temp.getChildFile ("vst3");
    const auto state = temp.getChildFile ("state");
    vst3.createDirectory();
    const char* kinds[] = { "Full", "AraOnly", "NoAra", "NullFactory", "PlainFactory", "Quoted", "Chatter", "Unterminated", "EntryRefuses", "Full",
                            "AraOnly", "NoAra", "NullFactory", "PlainFactory", "AraOnly", "Full", "NoAra", "Chatter", "AraOnly", "Crash" };
    for (int i = 0; i < 198; ++i)
        copyBundleAs (modules.getChildFile (juce::String ("ProbeTest ") + kinds[i % 20] + ".vst3"), vst3,
                      "Bundle " + juce::String (i).paddedLeft ('0', 3));
    for (const auto* name : { "VocAlign", "VocAlign6Pro" })
        copyBundleAs (build.getChildFile ("vst3").getChildFile (juce::String (name) + ".vst3"), vst3, name);

    std::printf ("discovery start over %d bundles\n", vst3.getNumberOfChildFiles (juce::File::findDirectories));
    const auto cold = start (build, vst3, state);
    const auto cached = start (build, vst3, state);
    print ("cold", cold, cold);
    print ("cached", cached, cold);
    std::printf ("goal: cached loads no module (%s) and takes under a tenth of the cold start (%s)\n",
                 cached.loads == 0 ? "met" : "missed", cached.milliseconds < cold.milliseconds / 10 ? "met" : "missed");
    printMachineLoad();
    temp.deleteRecursively();
    return 0;
}
