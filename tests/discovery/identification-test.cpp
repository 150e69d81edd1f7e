#include "discovery-fixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexmora::discovery;
using namespace vexmora::test;

// A bundle whose moduleinfo.json carries the version resource; the module file only exists.
juce::File versionedBundle (const juce::File& folder, const juce::String& name, const juce::String& company,
                            const juce::String& original, const juce::String& fileVersion)
{
    const auto bundle = folder.getChildFile (name + ".vst3");
    writeText (bundle.getChildFile (vexmora::plugins::bundleCodeFilePath (name + ".vst3", vexmora::plugins::thisModulePlatform())),
               "not a binary");
    if (company.isNotEmpty())
        writeText (bundle.getChildFile ("Contents/Resources/moduleinfo.json"),
                   "{\"Version Resource\": {\"CompanyName\": \"" + company + "\", \"OriginalFilename\": \"" + original
                       + "\", \"FileVersion\": \"" + fileVersion + "\",},}");
    return bundle;
}

juce::PluginDescription described (const juce::String& name, const juce::String& version, bool ara = false)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = "Synchro Arts";
    d.version = version;
    d.pluginFormatName = "VST3";
    d.hasARAExtension = ara;
    return d;
}

struct IdentifyCase
{
    const char* label;
    juce::String name, descriptionVersion, company, original, fileVersion;
    bool ara;
    const char* integrationId;
    IntegrationState state;
    juce::String qualifiedVersion;
    juce::String failure;
};

void PrintTo (const IdentifyCase& c, std::ostream* os)
{
    *os << c.label;
}

class Identify : public testing::TestWithParam<IdentifyCase>
{
};

TEST_P (Identify, QualifiesAgainstTheCatalog)
{
    const auto& c = GetParam();
    TempFolder temp;
    const auto bundle = versionedBundle (temp.path(), "Module", c.company, c.original, c.fileVersion);
    const auto result = identifyCandidate (described (c.name, c.descriptionVersion, c.ara), bundle);
    EXPECT_EQ (result.integrationId, c.integrationId);
    EXPECT_EQ (result.state, c.state);
    EXPECT_EQ (result.qualifiedVersion, c.qualifiedVersion);
    EXPECT_EQ (result.failure, c.failure);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, Identify,
    testing::Values (
        IdentifyCase { "VocAlign 7 qualified", "VocAlign", "7.0.11", "Synchro Arts", "VocAlign.vst3", "7.0.11", false,
                       "integration.synchroarts.vocalign-7.vst3", IntegrationState::supported, "7.0.11",
                       "Exact identity and qualified version matched repository evidence." },
        IdentifyCase { "the code file's version wins", "VocAlign", "7.0.11", "Synchro Arts", "VocAlign.vst3", "7.0.4", false,
                       "integration.synchroarts.vocalign-7.vst3", IntegrationState::supported, "7.0.4",
                       "Exact identity and qualified version matched repository evidence." },
        IdentifyCase { "an unqualified VocAlign 7", "VocAlign", "7.0.5", "Synchro Arts", "VocAlign.vst3", "7.0.5", false,
                       "integration.synchroarts.vocalign-7.vst3", IntegrationState::unsupportedVersion, "7.0.4|7.0.11",
                       "This installed version has not been qualified for Vexmora." },
        IdentifyCase { "a comma version resource", "VocAlign Pro", "6.1.32.1", "Synchro Arts Ltd", "VocAlignUltraVst3.vst3",
                       "6, 1, 32", false, "integration.synchroarts.vocalign-pro.vst3", IntegrationState::supported, "6.1.32",
                       "Exact identity and qualified version matched repository evidence." },
        IdentifyCase { "no version resource, ARA", "VocAlign", "7.0.11", "", "", "", true, "",
                       IntegrationState::detectedUnqualified, "", "An ARA plugin was detected outside the explicit V05 catalog." }));

TEST (AraFactory, IsCreatedFromTheModuleAndComparedWithTheRow)
{
    CountingBackend backend;
    auto description = described ("VocAlign", "7.0.11");
    description.fileOrIdentifier = standinBundle ("VocAlign").getFullPathName();
    juce::String error;
    EXPECT_TRUE (validateAraFactory (backend, description, *findWindowsCatalogEntry (vocalign7), error)) << error;

    // The VocAlign Pro row expects another factory class.
    EXPECT_FALSE (validateAraFactory (backend, description, *findWindowsCatalogEntry (vocalignPro), error));
    EXPECT_FALSE (error.isEmpty());

    description.fileOrIdentifier = "/nowhere/VocAlign.vst3";
    EXPECT_FALSE (validateAraFactory (backend, description, *findWindowsCatalogEntry (vocalign7), error));
    EXPECT_EQ (error, "The plug-in's code file could not be found, so its ARA factory was not created.");
    EXPECT_EQ (backend.loads.load(), 2);
}
} // namespace
