/*
 * Maps skip reasons to stored names, to sentences for the user and back from probe outcomes, and
 * holds two separate helpers: the architecture check of a bundle and the process-wide load lock.
 * The mappings are plain switches without state; parsing reuses the naming function, so the two
 * cannot drift apart.
 */
#include "discovery/plugin-safety.h"

#include "discovery/integration-catalog.h"

namespace vexmora::discovery
{
// These names are also the first field of each quarantine line. Changing one makes lines already
// saved under the old name unreadable, and they are skipped on load.
juce::String skipReasonName (SkipReason reason)
{
    switch (reason)
    {
        case SkipReason::crashed: return "crashed";
        case SkipReason::timedOut: return "timedOut";
        case SkipReason::noFactory: return "noFactory";
        case SkipReason::wrongArchitecture: return "wrongArchitecture";
        case SkipReason::interrupted: return "interrupted";
        case SkipReason::none: break;
    }
    return "none";
}

std::optional<SkipReason> parseSkipReason (const juce::String& text)
{
    // Tries the enum values 0 to 5 by name, case-sensitively. A reason numbered above 5 would be
    // written but not read back until this bound is raised.
    for (int v = 0; v <= 5; ++v)
        if (skipReasonName ((SkipReason) v) == text)
            return (SkipReason) v;
    return std::nullopt;
}

juce::String skipReasonText (SkipReason reason)
{
    switch (reason)
    {
        case SkipReason::crashed:
            return "This plug-in crashed while Vexmora checked it in a separate process, so it is not loaded.";
        case SkipReason::timedOut:
            return "This plug-in did not answer in time while Vexmora checked it in a separate process, so it is not loaded.";
        case SkipReason::noFactory:
            return "This plug-in could not be opened or offers no VST3 plug-in.";
        case SkipReason::wrongArchitecture:
            return "This plug-in is built for another system or processor.";
        case SkipReason::interrupted:
            return "Vexmora stopped while checking this plug-in, so it is skipped until the next Search for Plug-Ins.";
        case SkipReason::none:
            break;
    }
    return {};
}

// Wrong architecture and interrupted do not come from a probe run, so they are not produced here.
SkipReason skipReasonOf (const plugins::ProbeRun& run)
{
    switch (run.outcome)
    {
        case plugins::ProbeOutcome::crashed: return SkipReason::crashed;
        case plugins::ProbeOutcome::timedOut: return SkipReason::timedOut;
        case plugins::ProbeOutcome::noIdentity: return SkipReason::noFactory;
        case plugins::ProbeOutcome::identity:
        case plugins::ProbeOutcome::cancelled:
        case plugins::ProbeOutcome::probeUnavailable:
            break;
    }
    return SkipReason::none;
}

juce::StringArray foreignArchitecturesOf (const juce::File& bundle)
{
    juce::StringArray foreign;
    const auto contents = bundle.getChildFile ("Contents");
    if (! bundle.isDirectory() || ! bundle.hasFileExtension (".vst3") || ! contents.isDirectory())
        return foreign;
    // The resolver returns the bundle itself when it finds no code file, so a different path means
    // this build has a module.
    if (plugins::resolveVst3CodeFile (bundle) != bundle)
        return foreign;

    const auto own = toJuceString (vst3BundleArchitectureFolder());
    for (const auto& folder : contents.findChildFiles (juce::File::findDirectories, false))
    {
        const auto name = folder.getFileName();
        // On a Linux build, folders x86_64-win, MacOS and Resources give "MacOS" and "x86_64-win".
        // The build's own folder is left out even when its module is missing, so the list can be
        // empty.
        if (name != own && (name.endsWith ("-win") || name.endsWith ("-linux") || name == "MacOS"))
            foreign.add (name);
    }
    // Directory listings come in no fixed order; sorting keeps the result stable.
    foreign.sort (false);
    return foreign;
}

std::mutex& moduleLoadLock()
{
    // One mutex for all callers, created on first use. It is not recursive, so code holding it
    // must not take it again.
    static std::mutex lock;
    return lock;
}
} // namespace vexmora::discovery
