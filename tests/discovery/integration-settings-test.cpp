/*
 * Checks the user's stored integration choices, first in IntegrationSettings alone and then
 * through IntegrationDiscovery, which puts its own rules in front of a change. The settings file
 * is read once and accepted or rejected as a whole; from then on the choices in memory count, and
 * a change writes the complete file again. Most tests start from fullFile or an altered copy of
 * it, and build a second object over the same folder to see what really reached the disk. The
 * closing test covers the snapshot, which has an entry for an integration even if it is not
 * installed.
 */
#include "discovery-fixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexmora::discovery;
using namespace vexmora::test;

// Holds one default and one custom path, so that a file that was read can be told from one that
// was rejected. The cases below alter it by exact text replacement: if its spacing or key order
// changed, a replacement would find nothing, and a case meant to be rejected would quietly test
// the valid file.
const juce::String fullFile = "{\"schemaVersion\":4,\"alignDefault\":\"integration.synchroarts.vocalign-7.vst3\",\"editDefault\":\"\","
                              "\"editQualificationSelection\":\"\",\"standardCustom\":\"\",\"proCustom\":\"/opt/p/VocAlign6Pro.vst3\","
                              "\"vocalign7Custom\":\"\",\"melodyneCustom\":\"\",\"repitchCustom\":\"\",\"spectralayersCustom\":\"\","
                              "\"voviousCustom\":\"\",\"voiceassistCustom\":\"\"}";

struct SettingsCase
{
    const char* label;
    juce::String text;
    bool accepted;
};

// Keeps the whole file text out of GoogleTest's messages and shows just the label.
void PrintTo (const SettingsCase& c, std::ostream* os)
{
    *os << c.label;
}

class SettingsFile : public testing::TestWithParam<SettingsCase>
{
};

TEST_P (SettingsFile, IsAcceptedOrRejectedAsAWhole)
{
    TempFolder temp;
    const auto file = temp.path().getChildFile (IntegrationSettings::fileName);
    writeText (file, GetParam().text);
    IntegrationSettings settings (temp.path());

    EXPECT_EQ (settings.loadSettings(), GetParam().accepted);
    // Either both choices arrive or neither does: a file with one bad key must not yield its good
    // ones.
    EXPECT_EQ (settings.defaultIntegration (vexmora::records::ProductKind::align), GetParam().accepted ? juce::String (vocalign7) : juce::String());
    EXPECT_EQ (settings.customLocation (vocalignPro), GetParam().accepted ? juce::String ("/opt/p/VocAlign6Pro.vst3") : juce::String());
    // Reading never rewrites the file, also not one it rejected.
    EXPECT_EQ (file.loadFileAsString(), GetParam().text);
}

// Schema 2 is still read, while 1 and 5 fall outside the accepted range, and the number has to be
// a JSON number. A missing, unknown or repeated key rejects the file, but a retired key is
// tolerated, so that older files stay readable. An id has to suit the product of its key.
// Replacing "{" adds the extra key just once, because fullFile contains a single brace of that
// kind.
INSTANTIATE_TEST_SUITE_P (
    Cases, SettingsFile,
    testing::Values (SettingsCase { "written by this build", fullFile, true },
                     SettingsCase { "schema 2", fullFile.replace ("\"schemaVersion\":4", "\"schemaVersion\":2"), true },
                     SettingsCase { "schema 1", fullFile.replace ("\"schemaVersion\":4", "\"schemaVersion\":1"), false },
                     SettingsCase { "schema 5", fullFile.replace ("\"schemaVersion\":4", "\"schemaVersion\":5"), false },
                     SettingsCase { "schema as text", fullFile.replace ("\"schemaVersion\":4", "\"schemaVersion\":\"4\""), false },
                     SettingsCase { "a required key missing", fullFile.replace (",\"voviousCustom\":\"\"", ""), false },
                     SettingsCase { "an unknown key", fullFile.replace ("{", "{\"theme\":\"dark\","), false },
                     SettingsCase { "a key twice", fullFile.replace ("{", "{\"proCustom\":\"x\","), false },
                     SettingsCase { "a retired key", fullFile.replace ("{", "{\"autotuneCustom\":\"/x.vst3\","), true },
                     SettingsCase { "an ALIGN row as EDIT selection",
                                    fullFile.replace ("\"editQualificationSelection\":\"\"",
                                                      "\"editQualificationSelection\":\"integration.synchroarts.vocalign-7.vst3\""),
                                    false },
                     SettingsCase { "not JSON", "{\"schemaVersion\":4,", false },
                     SettingsCase { "empty", "", false },
                     SettingsCase { "an array", "[]", false }));

TEST (Settings, ADamagedFileLeavesNoChoicesUntilTheFirstChangeReplacesItWhole)
{
    TempFolder temp;
    const auto file = temp.path().getChildFile (IntegrationSettings::fileName);
    // The first half still contains the ALIGN default in full, so the test shows that nothing is
    // salvaged from a file that cannot be parsed.
    writeText (file, fullFile.substring (0, fullFile.length() / 2));
    IntegrationSettings settings (temp.path());
    EXPECT_TRUE (settings.customLocations().empty());
    EXPECT_TRUE (settings.defaultIntegration (vexmora::records::ProductKind::align).isEmpty());

    // No pass has run, so at this level a default needs no installed plug-in to back it. That rule
    // belongs to IntegrationDiscovery::setDefault().
    ASSERT_TRUE (settings.setDefault (vexmora::records::ProductKind::edit, melodyne));
    // The ALIGN default that was legible in the damaged file is not carried over; apart from the
    // new choice the keys are written blank. Comparing the whole text also fixes the key order and
    // the one-line layout.
    EXPECT_EQ (file.loadFileAsString(),
               "{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"integration.celemony.melodyne.vst3\","
               "\"editQualificationSelection\":\"\",\"standardCustom\":\"\",\"proCustom\":\"\",\"vocalign7Custom\":\"\","
               "\"melodyneCustom\":\"\",\"repitchCustom\":\"\",\"spectralayersCustom\":\"\",\"voviousCustom\":\"\","
               "\"voiceassistCustom\":\"\"}");
    // Written under a working name and renamed: nothing else is left in the folder.
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // What the writer produced has to pass the loader's own checks, which a new object shows, as
    // it has no choices in memory.
    IntegrationSettings reread (temp.path());
    EXPECT_TRUE (reread.loadSettings());
    EXPECT_EQ (reread.defaultIntegration (vexmora::records::ProductKind::edit), melodyne);
}

TEST (Settings, MemoryIsTheTruthOnceTheFileWasRead)
{
    TempFolder temp;
    const auto file = temp.path().getChildFile (IntegrationSettings::fileName);
    writeText (file, fullFile);
    IntegrationSettings settings (temp.path());
    // No loadSettings() call comes first: asking for a choice reads the file if that has not
    // happened yet. The text written next therefore comes too late for this object.
    ASSERT_EQ (settings.defaultIntegration (vexmora::records::ProductKind::align), vocalign7);

    // Another writer's file is not read again; the next change writes the choices in memory.
    writeText (file, fullFile.replace ("\"proCustom\":\"/opt/p/VocAlign6Pro.vst3\"", "\"proCustom\":\"/elsewhere.vst3\""));
    // Answers true for the read that already succeeded. The next line shows that the other
    // writer's path did not get in.
    EXPECT_TRUE (settings.loadSettings());
    EXPECT_EQ (settings.customLocation (vocalignPro), "/opt/p/VocAlign6Pro.vst3");
    // This change writes the complete file and so replaces the other writer's version, of which
    // nothing is merged.
    ASSERT_TRUE (settings.removeCustomLocation (vocalignPro));
    ASSERT_TRUE (settings.setCustomLocation (vocalign7, "/opt/seven/VocAlign.vst3"));
    IntegrationSettings reread (temp.path());
    EXPECT_TRUE (reread.customLocation (vocalignPro).isEmpty());
    EXPECT_EQ (reread.customLocation (vocalign7), "/opt/seven/VocAlign.vst3");
    // Neither change touched the default, yet it is still on disk, since each save writes the
    // choices together.
    EXPECT_EQ (reread.defaultIntegration (vexmora::records::ProductKind::align), vocalign7);
}

TEST (Settings, AFailedSaveLeavesTheFileAsItWasAndSaysSo)
{
    TempFolder temp;
    IntegrationSettings settings (temp.path());
    // This save still works and leaves an earlier value, which the refused change further down has
    // to fall back to.
    ASSERT_TRUE (settings.setEditQualificationSelection (vovious));
    // The file's name is taken by a folder with something in it: the rename cannot replace it.
    const auto file = temp.path().getChildFile (IntegrationSettings::fileName);
    ASSERT_TRUE (file.deleteFile());
    // Writing a file below the settings file's own name turns that name into a folder. It has to
    // hold something, because an empty folder might be replaced.
    writeText (file.getChildFile ("keep"), "x");

    // The changes do not treat a failed save alike. A default and a custom location stay in memory
    // although false is returned. A changed EDIT selection goes back to its old value. A dropped
    // one stays dropped, so that a selection the rules have refused cannot return because of a
    // disk error.
    EXPECT_FALSE (settings.setDefault (vexmora::records::ProductKind::align, vocalign7));
    EXPECT_EQ (settings.defaultIntegration (vexmora::records::ProductKind::align), vocalign7); // kept in memory
    EXPECT_FALSE (settings.setEditQualificationSelection ({}));
    EXPECT_EQ (settings.editQualificationSelection(), vovious); // back to what it was
    EXPECT_FALSE (settings.dropEditQualificationSelection());
    EXPECT_TRUE (settings.editQualificationSelection().isEmpty()); // a selection the rules dropped stays dropped
    EXPECT_FALSE (settings.setCustomLocation (vocalignPro, "/opt/p/VocAlign6Pro.vst3"));
    EXPECT_EQ (settings.customLocation (vocalignPro), "/opt/p/VocAlign6Pro.vst3");

    EXPECT_TRUE (file.isDirectory());
    EXPECT_EQ (file.getChildFile ("keep").loadFileAsString(), "x");
    // The one entry counted is the folder that blocks the name.
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1); // no working file left
}

TEST (Settings, ChoicesSurviveARestartInTheOneLineLayout)
{
    PluginFolders folders (false);
    {
        // Lives only in this block, so the checks after it depend on the file and not on this
        // object's memory.
        IntegrationDiscovery discovery (folders.options (std::make_shared<CountingBackend>()));
        juce::String error;
        // No pass has run yet, so there are no records to judge the choice by, and it is refused
        // with the same text as during a pass.
        EXPECT_FALSE (discovery.setDefault (vexmora::records::ProductKind::align, vocalign7, error));
        EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an ALIGN default.");
        discovery.run (false);
        EXPECT_TRUE (discovery.setDefault (vexmora::records::ProductKind::align, vocalignPro, error)) << error;
        // The integration was accepted as the ALIGN default just above, so it is refused here for
        // its product and not for its state. The later file check shows that editDefault stayed
        // blank.
        EXPECT_FALSE (discovery.setDefault (vexmora::records::ProductKind::edit, vocalignPro, error));
        EXPECT_EQ (error, "That integration is not a valid default for this product.");
        EXPECT_TRUE (discovery.setCustomLocation (vocalign7, folders.user.getChildFile ("VocAlign.vst3"), error)) << error;
    }

    const auto text = folders.state.getChildFile (IntegrationDiscovery::settingsFileName).loadFileAsString();
    // The path goes through jsonQuote because the backslashes of a Windows path have to be escaped
    // in JSON.
    EXPECT_EQ (text, "{\"schemaVersion\":4,\"alignDefault\":\"integration.synchroarts.vocalign-pro.vst3\",\"editDefault\":\"\","
                     "\"editQualificationSelection\":\"\",\"standardCustom\":\"\",\"proCustom\":\"\",\"vocalign7Custom\":"
                         + juce::String (jsonQuote (folders.user.getChildFile ("VocAlign.vst3").getFullPathName()))
                         + ",\"melodyneCustom\":\"\",\"repitchCustom\":\"\",\"spectralayersCustom\":\"\",\"voviousCustom\":\"\","
                           "\"voiceassistCustom\":\"\"}");

    IntegrationDiscovery reread (folders.options (std::make_shared<CountingBackend>()));
    // Asked before this object has run a pass: the stored choices do not depend on one.
    EXPECT_EQ (reread.defaultIntegration (vexmora::records::ProductKind::align), vocalignPro);
    EXPECT_EQ (reread.customLocation (vocalign7), folders.user.getChildFile ("VocAlign.vst3").getFullPathName());
    // The custom location replaces the standard candidates of its integration.
    reread.run (false);
    const auto seven = findRecord (reread.records(), vocalign7);
    ASSERT_TRUE (seven.has_value());
    EXPECT_EQ (seven->source, vexmora::records::IntegrationSource::custom);
}

TEST (Settings, CustomLocationsAreCheckedBeforeTheyAreStored)
{
    PluginFolders folders (false);
    copyTestModuleAs ("Crash", folders.system, "Crashing");
    IntegrationDiscovery discovery (folders.options (std::make_shared<CountingBackend>()));
    juce::String error;

    // Both the bundle and the id are valid, but they do not belong together. To find that out the
    // module has to be loaded, which is the one load counted at the end.
    EXPECT_FALSE (discovery.setCustomLocation (vocalign7, folders.user.getChildFile ("VocAlign6Pro.vst3"), error));
    EXPECT_EQ (error, "The selected bundle is a different integration. Choose the exact VocAlign 7 bundle.");

    writeText (folders.temp / "plugin.dll", "MZ");
    // Refused before any load in this process, as the count below shows.
    EXPECT_FALSE (discovery.setCustomLocation (vocalign7, folders.temp / "plugin.dll", error));
    EXPECT_EQ (error, "Choose the exact VST3 plug-in for VocAlign 7.");

    // The bundle is a good one; the id alone is the reason for the refusal. It has a place in the
    // snapshot and a key in the settings file, but no location can be chosen for it.
    EXPECT_FALSE (discovery.setCustomLocation ("integration.synchroarts.repitch.vst3", folders.user.getChildFile ("VocAlign.vst3"), error));
    EXPECT_EQ (error, "This integration is not an explicit V05 location target.");

    // A module that crashes is refused from its probe and never loaded here.
    EXPECT_FALSE (discovery.setCustomLocation (vocalign7, folders.system.getChildFile ("Crashing.vst3"), error));
    EXPECT_EQ (error, skipReasonText (SkipReason::crashed));
    EXPECT_EQ (discovery.inProcessLoads(), 1); // the VocAlign6Pro bundle above
    // None of the refused choices may leave a trace, not even in memory.
    EXPECT_TRUE (discovery.customLocation (vocalign7).isEmpty());
}

TEST (Settings, AStoredEditSelectionMovesIntoTheDefaultOnlyUnderTheDefaultRules)
{
    // Melodyne is not experimental: a stored selection of it asks to become the EDIT default.
    PluginFolders folders (false);
    // Written before the discovery object is built, as though an earlier session had left the
    // selection behind.
    writeText (folders.state.getChildFile (IntegrationDiscovery::settingsFileName),
               fullFile.replace ("\"editQualificationSelection\":\"\"", "\"editQualificationSelection\":\"integration.celemony.melodyne.vst3\""));
    IntegrationDiscovery discovery (folders.options (std::make_shared<CountingBackend>()));
    EXPECT_TRUE (discovery.loadSettings());
    // Loading accepts the selection as it stands. It can be judged only after a pass, when there
    // are records that say whether the integration is ready.
    discovery.run (false);

    // No ready Melodyne here: it does not become the default, and the stale selection goes.
    EXPECT_TRUE (discovery.defaultIntegration (vexmora::records::ProductKind::edit).isEmpty());
    EXPECT_TRUE (discovery.editQualificationSelection().isEmpty());
    // The selection is dropped from the file as well, so the next start does not raise the same
    // question again.
    EXPECT_TRUE (folders.state.getChildFile (IntegrationDiscovery::settingsFileName).loadFileAsString().contains ("\"editQualificationSelection\":\"\""));
}

TEST (Settings, RestoringADefaultPutsBackWhatWasThereAlsoNothing)
{
    PluginFolders folders (false);
    IntegrationDiscovery discovery (folders.options (std::make_shared<CountingBackend>()));
    discovery.run (false);
    juce::String error;
    ASSERT_TRUE (discovery.setDefault (vexmora::records::ProductKind::align, vocalign7, error)) << error;
    // Blank is a value that can be restored: it takes back a default that was set where there had
    // been none.
    EXPECT_TRUE (discovery.restoreDefault (vexmora::records::ProductKind::align, {}));
    EXPECT_TRUE (discovery.defaultIntegration (vexmora::records::ProductKind::align).isEmpty());
    EXPECT_TRUE (discovery.restoreDefault (vexmora::records::ProductKind::align, vocalignPro));
    EXPECT_EQ (discovery.defaultIntegration (vexmora::records::ProductKind::align), vocalignPro);
}

TEST (Snapshot, HasOneEntryPerIntegrationWithPlaceholdersForWhatIsMissing)
{
    PluginFolders folders (false);
    IntegrationDiscovery discovery (folders.options (std::make_shared<CountingBackend>()));
    discovery.run (false);
    const auto snapshot = discovery.snapshot();
    juce::StringArray ids;
    for (const auto& r : snapshot)
        ids.add (r.integrationId);
    // The order is fixed and does not follow what was found, so an entry can be picked by index,
    // as the next check does with 3 for the fourth id.
    EXPECT_EQ (ids.joinIntoString (","),
               "integration.synchroarts.vocalign-standard.vst3,integration.synchroarts.vocalign-pro.vst3,"
               "integration.synchroarts.vocalign-7.vst3,integration.celemony.melodyne.vst3,integration.synchroarts.repitch.vst3,"
               "integration.steinberg.spectralayers.vst3,integration.vovious.vovious.vst3,integration.noiseworks.voiceassist.vst3");
    EXPECT_EQ (snapshot[3].failure, "No qualified installation was found in the bounded locations.");
    // The list says where to look, not what was found, so its length must not depend on what is
    // installed on the machine that runs the test.
    EXPECT_EQ (IntegrationDiscovery::collectCandidateLocations ({}, standardVst3Folders()).size(), 27u);
}
} // namespace
