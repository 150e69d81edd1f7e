// Where the EDIT Bridge plug-in is found, and where a Set imports audio.

#include "editflow/edit-bridge-location.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

namespace
{
// Walks one temporary tree through its states in order, each step building on the files left by
// the one before: no bundle, one in the build tree, a plain file beside the program, then a bundle
// there.
TEST (EditBridgeLocation, TheShippedBundleIsBesideTheProgramElseInTheBuildTree)
{
    vexmora::test::TempFolder temp;
    const auto program = temp / "build/bin/Release/vexmora";
    // Creating the file also makes its parent folders, so build exists here without a bundle and
    // the lookup must return an empty File.
    program.create();
    EXPECT_EQ (vexmora::editflow::locateEditBridgePlugin (program), juce::File());

    // From build/bin/Release/vexmora this is three levels up to build, then down into the
    // artefacts folder.
    const auto built = temp / "build/EditBridge_artefacts/Release/VST3/Vexmora EDIT Bridge.vst3";
    ASSERT_TRUE (built.createDirectory());
    EXPECT_EQ (vexmora::editflow::locateEditBridgePlugin (program), built);

    // A plain file beside the program is not a bundle; a bundle there wins over the build tree.
    const auto beside = program.getSiblingFile ("Vexmora EDIT Bridge.vst3");
    beside.create();
    EXPECT_EQ (vexmora::editflow::locateEditBridgePlugin (program), built);
    // The plain file has to go first, since a directory can't be created over a file of the same
    // name.
    beside.deleteFile();
    ASSERT_TRUE (beside.createDirectory());
    EXPECT_EQ (vexmora::editflow::locateEditBridgePlugin (program), beside);
    EXPECT_EQ (vexmora::editflow::locateEditBridgePlugin (juce::File()), juce::File());
}

TEST (EditBridgeLocation, InstallCandidatesAreTheLinuxVst3FoldersThenTheUserLibrary)
{
    vexmora::test::TempFolder temp;
    // The temporary root takes the place of the system's, so bundles installed on the test machine
    // can't affect the result.
    const vexmora::editflow::EditBridgePlaces places { temp / "home", temp / "root", temp / "library" };
    const auto candidates = vexmora::editflow::editBridgeInstallCandidates (places);
    const std::vector<juce::File> expected { temp / "home/.vst3/Vexmora EDIT Bridge.vst3",
                                             temp / "root/usr/lib/vst3/Vexmora EDIT Bridge.vst3",
                                             temp / "root/usr/local/lib/vst3/Vexmora EDIT Bridge.vst3",
                                             temp / "library/VST3/Vexmora EDIT Bridge.vst3" };
    EXPECT_EQ (candidates, expected);
    // An empty library folder drops the fourth candidate instead of giving a relative path.
    EXPECT_EQ (vexmora::editflow::editBridgeInstallCandidates ({ temp / "home", temp / "root", {} }).size(), 3u);

    EXPECT_FALSE (vexmora::editflow::isEditBridgeInstalled (candidates));
    candidates[2].create(); // a file of that name is not a bundle
    EXPECT_FALSE (vexmora::editflow::isEditBridgeInstalled (candidates));
    // Only the last candidate is a directory, so one bundle anywhere in the list is enough, even
    // after a plain file at an earlier place.
    ASSERT_TRUE (candidates[3].createDirectory());
    EXPECT_TRUE (vexmora::editflow::isEditBridgeInstalled (candidates));
}

TEST (EditBridgeLocation, ImportFolderIsTheSetsImportedSamplesUnlessTheSetIsUnusable)
{
    vexmora::test::TempFolder temp;
    const auto storage = temp / "Vexmora";
    const auto own = (temp / "Ableton/User Library").getFullPathName().toStdString();
    struct Case
    {
        const char* what;
        juce::String setPath;
        // An empty File means the Set gives no import folder.
        juce::File expected;
    };
    const Case cases[] {
        { "saved Set", (temp / "Songs/Song Project/Song.als").getFullPathName(), temp / "Songs/Song Project/Samples/Imported" },
        { "unsaved", {}, {} },
        { "no folder", "Song.als", {} },
        { "Live's own folder", (temp / "Ableton/User Library/Templates/Song.als").getFullPathName(), {} },
        { "inside Vexmora's storage", (storage.getChildFile ("sets/Song.als")).getFullPathName(), {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // No Song.als is created on disk, so the answer has to come from the path alone.
        EXPECT_EQ (vexmora::editflow::importFolderForSet (c.setPath, { own }, storage), c.expected);
    }
}
} // namespace
