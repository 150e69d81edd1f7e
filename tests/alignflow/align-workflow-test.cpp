/*
 * Asks the fixture's workflow where committed audio should go for four Set paths, and compares
 * both the returned folder and the logged reason. Only the Set in an ordinary project folder gets
 * its own Samples/Imported; the other three get the fallback session folder back.
 */
#include "alignflow-test-support.h"

using alignflow_test::WorkflowFixture;
using vexmora::test::writeText;

TEST_F (WorkflowFixture, CommitDestinationKnowsTheStorageAndLivesOwnFolders)
{
    const auto fallback = storage.root().getChildFile ("sessions/s1-k");
    const auto library = home.home().getChildFile ("Libraries/User Library");
    // Live's preferences split the library path in two: ProjectPath holds the parent folder, here
    // Libraries, and ProjectName the last part, so both must agree with `library` above.
    writeText (home.appDataFolder().getChildFile ("Ableton/Live 12.1/Preferences/Library.cfg"),
               "<Ableton><UserLibrary><LibraryProject><ProjectPath Value=\"" + library.getParentDirectory().getFullPathName()
                   + "\"/><ProjectName Value=\"User Library\"/></LibraryProject></UserLibrary></Ableton>");

    const auto project = temp / "Projects/Song Project";
    // Only this folder is made; no .als file is written for any case, so the choice here rests on
    // paths and folders.
    ASSERT_TRUE (project.createDirectory()); // a saved Set's folder exists
    const struct
    {
        const char* name;
        juce::File set;
        juce::File expected;
        juce::String logged;
    } cases[] = {
        { "a saved Set", project.getChildFile ("Song.als"), project.getChildFile ("Samples/Imported"),
          "\nALIGN: committed audio goes to the Live Project's media folder. The Set is saved, so Live's own reference graph can govern this." },
        { "a Set inside the storage", storage.root().getChildFile ("Elsewhere/Song.als"), fallback,
          "\nALIGN: committed audio stays in Vexmora storage. The Live source is inside Vexmora's own storage." },
        { "Live's default User Library", home.home().getChildFile ("Documents/Ableton/User Library/Song.als"), fallback,
          "\nALIGN: committed audio stays in Vexmora storage. The Set is in one of Live's own temporary locations." },
        { "a User Library from Live's preferences", library.getChildFile ("Song.als"), fallback,
          "\nALIGN: committed audio stays in Vexmora storage. The Set is in one of Live's own temporary locations." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (workflow.sharedContext().chooseCommitDestination (c.set.getFullPathName(), fallback, "ALIGN"), c.expected);
        // Taking the activity also empties it, so each case must log exactly one entry, with
        // nothing carried over from the case before.
        EXPECT_EQ (host.takeActivity(), juce::StringArray (c.logged));
    }
    EXPECT_FALSE (storage.root().getChildFile ("Elsewhere/Samples").exists());
}
