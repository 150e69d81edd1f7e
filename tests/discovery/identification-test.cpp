#include "discovery-fixtures.h"
#include "support/version-resource.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexmora::discovery;
using namespace vexmora::test;

// A bundle is a folder, and where its module lies inside depends on the bundle's name and on the
// platform. The tests ask for the path, so that they write to the very file the code under test
// reads.
juce::File codeFileOf (const juce::File& bundle)
{
    return bundle.getChildFile (plugins::bundleCodeFilePath (bundle.getFileName(), plugins::thisModulePlatform()));
}

// The bundle's moduleinfo.json with a "Version Resource" object of these texts.
void writeVersionObject (const juce::File& bundle, const juce::String& company, const juce::String& original, const juce::String& fileVersion)
{
    // The texts are pasted in without escaping, so they must not contain quotes or backslashes.
    // The commas before the closing braces are not strict JSON; the reader has to accept them.
    writeText (bundle.getChildFile ("Contents/Resources/moduleinfo.json"),
               "{\"Version Resource\": {\"CompanyName\": \"" + company + "\", \"OriginalFilename\": \"" + original
                   + "\", \"FileVersion\": \"" + fileVersion + "\",},}");
}

// A bundle whose module carries a version resource of these texts (none when company is empty):
// on Windows a built module with the resource written in, elsewhere a module file that only
// exists, with the texts in its moduleinfo.json as the stand-in for a resource.
juce::File versionedBundle (const juce::File& folder, const juce::String& name, const juce::String& company,
                            const juce::String& original, const juce::String& fileVersion)
{
    const auto bundle = folder.getChildFile (name + ".vst3");
    const auto code = codeFileOf (bundle);
#if defined(_WIN32)
    // Copying does not create the folder, so it is made first. The checks are EXPECT because
    // GoogleTest's ASSERT macros return without a value and cannot be used in a function that
    // returns a file.
    EXPECT_TRUE (code.getParentDirectory().createDirectory());
    EXPECT_TRUE (testModuleCodeFile ("NoAra").copyFileTo (code));
    if (company.isNotEmpty())
    {
        // Has to follow the copy, as the resource is written into the copied file.
        EXPECT_TRUE (writeVersionResource (code, company, original, fileVersion));
    }
#else
    // The content does not matter: the tests hand identifyCandidate a ready description, so this
    // module is not loaded and only has to exist.
    writeText (code, "not a binary");
    if (company.isNotEmpty())
        writeVersionObject (bundle, company, original, fileVersion);
#endif
    return bundle;
}

// Leaves fileOrIdentifier blank; tests in which the path matters set it themselves.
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

// name, descriptionVersion and ara are what a scan would report; company, original and fileVersion
// are what the module itself carries. The remaining fields are the expected result. The rows fill
// the struct by position, so a new field has to be added to them at the same place.
struct IdentifyCase
{
    const char* label;
    juce::String name, descriptionVersion, company, original, fileVersion;
    bool ara;
    const char* integrationId;
    vexmora::records::IntegrationState state;
    juce::String qualifiedVersion;
    juce::String failure;
};

// GoogleTest finds this through the namespace of the argument, so it has to stay in the same one
// as IdentifyCase. Without it, failures would show the raw bytes of the struct.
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
    // The bundle has the same neutral name in each case, so a match cannot come from the file
    // name.
    const auto bundle = versionedBundle (temp.path(), "Module", c.company, c.original, c.fileVersion);
    const auto result = identifyCandidate (described (c.name, c.descriptionVersion, c.ara), bundle);
    EXPECT_EQ (result.integrationId, c.integrationId);
    EXPECT_EQ (result.state, c.state);
    EXPECT_EQ (result.qualifiedVersion, c.qualifiedVersion);
    EXPECT_EQ (result.failure, c.failure);
}

// With a match, qualifiedVersion is the version that matched; without one it lists what would
// have, so 7.0.5 gives "7.0.4|7.0.11". The module's version outranks the description's, and its
// comma form is normalised: "6, 1, 32" qualifies as 6.1.32 although the description says 6.1.32.1.
// In the last row no version texts exist, so no catalog row matches, and the ARA flag alone makes
// it detectedUnqualified.
INSTANTIATE_TEST_SUITE_P (
    Cases, Identify,
    testing::Values (
        IdentifyCase { "VocAlign 7 qualified", "VocAlign", "7.0.11", "Synchro Arts", "VocAlign.vst3", "7.0.11", false,
                       "integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::supported, "7.0.11",
                       "Exact identity and qualified version matched repository evidence." },
        IdentifyCase { "the code file's version wins", "VocAlign", "7.0.11", "Synchro Arts", "VocAlign.vst3", "7.0.4", false,
                       "integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::supported, "7.0.4",
                       "Exact identity and qualified version matched repository evidence." },
        IdentifyCase { "an unqualified VocAlign 7", "VocAlign", "7.0.5", "Synchro Arts", "VocAlign.vst3", "7.0.5", false,
                       "integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::unsupportedVersion, "7.0.4|7.0.11",
                       "This installed version has not been qualified for Vexmora." },
        IdentifyCase { "a comma version resource", "VocAlign Pro", "6.1.32.1", "Synchro Arts Ltd", "VocAlignUltraVst3.vst3",
                       "6, 1, 32", false, "integration.synchroarts.vocalign-pro.vst3", vexmora::records::IntegrationState::supported, "6.1.32",
                       "Exact identity and qualified version matched repository evidence." },
        IdentifyCase { "no version resource, ARA", "VocAlign", "7.0.11", "", "", "", true, "",
                       vexmora::records::IntegrationState::detectedUnqualified, "", "An ARA plugin was detected outside the explicit V05 catalog." }));

// The stand-in bundles are identified as the integrations they stand in for, by their modules'
// version resources (on Linux by what stands in for those).
TEST (Identify, TheStandInsAsTheirIntegrations)
{
    CountingBackend backend;
    struct Standin
    {
        const char* bundle;
        const char* integrationId;
        const char* qualifiedVersion;
    };
    for (const auto& s : { Standin { "VocAlign", vocalign7, "7.0.11" }, Standin { "VocAlign6Pro", vocalignPro, "6.1.32" } })
    {
        juce::OwnedArray<juce::PluginDescription> found;
        backend.findDescriptions (standinBundle (s.bundle).getFullPathName(), found);
        ASSERT_EQ (found.size(), 1) << s.bundle;
        const auto result = identifyCandidate (*found[0], standinBundle (s.bundle));
        EXPECT_EQ (result.integrationId, s.integrationId) << s.bundle;
        EXPECT_EQ (result.state, vexmora::records::IntegrationState::supported) << s.bundle << ": " << result.failure;
        EXPECT_EQ (result.qualifiedVersion, s.qualifiedVersion) << s.bundle;
    }
}

#if defined(_WIN32)
// Where modules carry version resources, a module without one has no identity, whatever its
// bundle's moduleinfo.json says: it is "missing.bundle.identifier", which no Windows row matches.
TEST (Identify, AModuleWithoutAVersionResourceIsNoIntegrationWhateverItsModuleInfoSays)
{
    TempFolder temp;
    const auto bundle = versionedBundle (temp.path(), "VocAlign", "", "", "");
    writeVersionObject (bundle, "Synchro Arts", "VocAlign.vst3", "7.0.11");
    EXPECT_FALSE (readModuleVersionInfo (bundle).has_value());
    // These facts describe the right plug-in in full, and still must not make up for the resource
    // the module lacks.
    const plugins::ModuleIdentity facts { "VocAlign", "Synchro Arts", "7.0.11", "VocAlign" };
    EXPECT_FALSE (readModuleVersionInfo (bundle, &facts).has_value());

    auto scanned = described ("VocAlign", "7.0.11");
    scanned.fileOrIdentifier = codeFileOf (bundle).getFullPathName();
    const auto plain = identifyCandidate (scanned, bundle, &facts);
    EXPECT_EQ (plain.integrationId, "");
    EXPECT_EQ (plain.state, vexmora::records::IntegrationState::none);
    // The ARA flag changes the state from none to detectedUnqualified, but does not supply an
    // integration id.
    scanned.hasARAExtension = true;
    const auto ara = identifyCandidate (scanned, bundle, &facts);
    EXPECT_EQ (ara.integrationId, "");
    EXPECT_EQ (ara.state, vexmora::records::IntegrationState::detectedUnqualified);
    EXPECT_EQ (ara.failure, "An ARA plugin was detected outside the explicit V05 catalog.");

    // The same module with the resource is VocAlign 7.
    ASSERT_TRUE (writeVersionResource (codeFileOf (bundle), "Synchro Arts", "VocAlign.vst3", "7.0.11"));
    // The identity is the company and the original file name joined by a bar.
    EXPECT_EQ (readModuleVersionInfo (bundle)->identity, "Synchro Arts|VocAlign.vst3");
    // Cleared again, so that the ARA flag plays no part in the match that follows.
    scanned.hasARAExtension = false;
    const auto identified = identifyCandidate (scanned, bundle);
    EXPECT_EQ (identified.integrationId, vocalign7);
    EXPECT_EQ (identified.state, vexmora::records::IntegrationState::supported);
}
#endif

TEST (AraFactory, IsCreatedFromTheModuleAndComparedWithTheRow)
{
    CountingBackend backend;
    auto description = described ("VocAlign", "7.0.11");
    description.fileOrIdentifier = standinBundle ("VocAlign").getFullPathName();
    juce::String error;
    // The result of the lookup is dereferenced at once, so the id has to have a Windows row, as
    // both ids used in this test do.
    EXPECT_TRUE (validateAraFactory (backend, description, *findWindowsCatalogEntry (vocalign7), error)) << error;

    // The VocAlign Pro row expects another factory class.
    EXPECT_FALSE (validateAraFactory (backend, description, *findWindowsCatalogEntry (vocalignPro), error));
    EXPECT_FALSE (error.isEmpty());

    description.fileOrIdentifier = "/nowhere/VocAlign.vst3";
    EXPECT_FALSE (validateAraFactory (backend, description, *findWindowsCatalogEntry (vocalign7), error));
    EXPECT_EQ (error, "The plug-in's code file could not be found, so its ARA factory was not created.");
    // Three calls but two loads: the path that does not exist is refused before the backend is
    // asked to load it.
    EXPECT_EQ (backend.loads.load(), 2);
}
} // namespace
