#pragma once

#include "discovery/integration-discovery.h"
#include "discovery/integration-settings.h"
#include "storage/storage-layout.h"
#include "platform/ara/ara-backend.h"
#include "probe/probe-fixtures.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// Folders laid out like the VST3 folders of a machine, filled with copies of the stand-in
// bundles and the probe's test modules, and a backend that counts every module load.
namespace vexmora::test
{
// The build's stand-in bundles (VocAlign, VocAlign6Pro, StandinAraEditor).
inline juce::File standinBundle (const juce::String& name)
{
    return buildFolder().getChildFile ("vst3").getChildFile (name + ".vst3");
}

// Copies a bundle under another name; its module file takes the new name too, as a bundle's must.
inline juce::File copyBundleAs (const juce::File& bundle, const juce::File& folder, const juce::String& newName)
{
    const auto target = folder.getChildFile (newName + ".vst3");
    target.deleteRecursively();
    EXPECT_TRUE (bundle.copyDirectoryTo (target)) << bundle.getFullPathName();
    const auto code = target.getChildFile (discovery::plugins::bundleCodeFilePath (target.getFileName(), discovery::plugins::thisModulePlatform()));
    const auto arch = code.getParentDirectory();
    for (const auto& module : arch.findChildFiles (juce::File::findFiles, false, "*" + code.getFileExtension()))
    {
        if (module.getFileNameWithoutExtension() != newName)
        {
            EXPECT_TRUE (module.moveFileTo (code));
        }
    }
    return target;
}

inline juce::File copyTestModuleAs (const juce::String& suffix, const juce::File& folder, const juce::String& newName)
{
    return copyBundleAs (testModuleBundle (suffix), folder, newName);
}

// A bundle built only for another system than this one (Windows here; Linux on Windows).
inline juce::File otherSystemOnlyBundle (const juce::File& folder, const juce::String& name)
{
    const auto bundle = folder.getChildFile (name + ".vst3");
#if defined(_WIN32)
    writeText (bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so"), "ELF");
#else
    writeText (bundle.getChildFile ("Contents/x86_64-win/" + name + ".vst3"), "MZ");
#endif
    return bundle;
}

// Counts the module loads that reach the hosting library.
class CountingBackend : public platform::ara::Backend
{
public:
    CountingBackend() : real (platform::ara::createVst3Backend()) {}

    void findDescriptions (const juce::String& file, juce::OwnedArray<juce::PluginDescription>& out) override
    {
        ++loads;
        real->findDescriptions (file, out);
    }
    platform::ara::Backend::FactoryResult createFactory (const juce::PluginDescription& d) override
    {
        ++loads;
        return real->createFactory (d);
    }
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& d, double rate, int block,
                                                               juce::String& error) override
    {
        ++loads;
        return real->createInstance (d, rate, block, error);
    }
    platform::ara::Backend::BindResult bind (juce::AudioPluginInstance& i, platform::ara::DocumentController& c, std::uint32_t k, std::uint32_t a) override
    {
        return real->bind (i, c, k, a);
    }
    platform::ara::EditorAutomation* editorAutomation (juce::AudioPluginInstance& i) override { return real->editorAutomation (i); }

    std::atomic<int> loads { 0 };

private:
    std::unique_ptr<platform::ara::Backend> real;
};

// Probe limits: a probe that answers gets all the time a busy machine needs; a copy of the module
// built to hang never answers, so a short limit finds it hanging on any machine.
inline constexpr int hangingProbeLimitMs = 500;

inline discovery::plugins::ProbeTimeLimit generousProbeLimit()
{
    discovery::plugins::ProbeTimeLimit limit;
    limit.milliseconds = generousProbeLimitMs;
    return limit;
}

inline discovery::plugins::ProbeTimeLimit probeLimitWithHanging (const juce::Array<juce::File>& hanging)
{
    auto limit = generousProbeLimit();
    limit.forModule = [hanging] (const juce::String& modulePath) { return hanging.contains (juce::File (modulePath)) ? hangingProbeLimitMs : generousProbeLimitMs; };
    return limit;
}

inline const char* const vocalign7 = "integration.synchroarts.vocalign-7.vst3";
inline const char* const vocalignPro = "integration.synchroarts.vocalign-pro.vst3";
inline const char* const vovious = "integration.vovious.vovious.vst3";
inline const char* const voiceAssist = "integration.noiseworks.voiceassist.vst3";
inline const char* const spectraLayers = "integration.steinberg.spectralayers.vst3";
inline const char* const melodyne = "integration.celemony.melodyne.vst3";

// Gives the program started under this home the stand-in VocAlign 7: a copy in the user's VST3
// folder on Linux. Windows has no VST3 folder of the user's, only machine-wide ones that every
// test running at the same time would share: there the copy is VocAlign 7's own location in
// the settings, as a user with the plug-in elsewhere would choose it.
inline void giveProgramTheStandinVocAlign (const ScopedHome& home)
{
    const auto vst3 = home.home().getChildFile (".vst3");
    vst3.createDirectory();
    const auto bundle = copyBundleAs (standinBundle ("VocAlign"), vst3, "VocAlign");
#if defined(_WIN32)
    discovery::IntegrationSettings settings (storage::applicationSettingsFolder());
    EXPECT_TRUE (settings.setCustomLocation (vocalign7, bundle.getFullPathName())) << settings.file().getFullPathName();
#else
    juce::ignoreUnused (bundle);
#endif
}

// Two VST3 folders: the stand-in VocAlign 7 and VocAlign Pro in the first; in the second, at
// catalog locations, a module that crashes (Vovious), one that hangs (VoiceAssist), one without
// a factory (SpectraLayers) and one built for Windows only (Melodyne).
struct PluginFolders
{
    TempFolder temp;
    juce::File user = temp / "user-vst3";
    juce::File system = temp / "system-vst3";
    juce::File state = temp / "state";

    explicit PluginFolders (bool withBadModules = true)
    {
        user.createDirectory();
        system.createDirectory();
        copyBundleAs (standinBundle ("VocAlign"), user, "VocAlign");
        copyBundleAs (standinBundle ("VocAlign6Pro"), user, "VocAlign6Pro");
        if (withBadModules)
        {
            copyTestModuleAs ("Crash", system, "Vovious");
            copyTestModuleAs ("Hang", system, "VoiceAssist");
            copyTestModuleAs ("NullFactory", system, "SpectraLayers");
            otherSystemOnlyBundle (system, "Melodyne");
        }
    }

    juce::Array<juce::File> folders() const { return { user, system }; }
    juce::File hangingModule() const { return system.getChildFile ("VoiceAssist.vst3"); }

    discovery::IntegrationDiscovery::Options options (std::shared_ptr<platform::ara::Backend> backend) const
    {
        return options (std::move (backend), probeLimitWithHanging ({ hangingModule() }));
    }

    discovery::IntegrationDiscovery::Options options (std::shared_ptr<platform::ara::Backend> backend, discovery::plugins::ProbeTimeLimit probeLimit) const
    {
        discovery::IntegrationDiscovery::Options o;
        o.stateFolder = state;
        o.vst3Folders = folders();
        o.backend = std::move (backend);
        o.probeProgram = probeProgramBinary();
        o.probeTimeLimit = std::move (probeLimit);
        return o;
    }
};

// A copy: the record lists are copies themselves.
inline std::optional<discovery::DiscoveryRecord> findRecord (const std::vector<discovery::DiscoveryRecord>& records, const char* id)
{
    for (const auto& r : records)
        if (r.integrationId == id)
            return r;
    return std::nullopt;
}
} // namespace vexmora::test
