/*
 * Checks the rules that decide whether committed audio goes into a saved Set's project folder or
 * stays in Vexmora's storage. The first tests work on text alone: path helpers, then the
 * classification of a Set path against Live's own folders and the storage folder. Others cover how
 * Live's own folders are found from Documents and Library.cfg, and how stored files are sorted by
 * name. The last two call chooseCommitDestination on a temporary folder, where the outcome also
 * depends on which folders exist. They check the folder returned, the line logged and what was
 * made on disk.
 */
#include "storage/live-folders.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

using vexmora::test::TempFolder;
using vexmora::test::writeText;

TEST (LiveFolders, PathHelpers)
{
    // The separator comes from the path's own text, not from the platform: one forward slash is
    // enough to choose '/', even beside backslashes, and an empty path gives '/' too.
    EXPECT_EQ (vexmora::storage::preferredPathSeparator ("C:\\a\\b"), '\\');
    EXPECT_EQ (vexmora::storage::preferredPathSeparator ("C:\\a/b"), '/');
    EXPECT_EQ (vexmora::storage::preferredPathSeparator (""), '/');
    // An empty folder gives an empty result, not the relative path "x".
    EXPECT_EQ (vexmora::storage::joinPath ("", "x"), "");
    EXPECT_EQ (vexmora::storage::joinPath ("C:\\a", "x"), "C:\\a\\x");
    // A separator already at the end is not doubled.
    EXPECT_EQ (vexmora::storage::joinPath ("/a/", "x"), "/a/x");
    // The key is for comparing only: backslashes become slashes, those at the end go, and A to Z
    // become lower case. The bytes c3 89 stay as they are, so accented capitals are not folded.
    EXPECT_EQ (vexmora::storage::normalisePathKey ("C:\\MUSIC\\Caf\xc3\x89\\\\"), "c:/music/caf\xc3\x89");

    // ALIGN2 begins with the text ALIGN but is a sibling, so the match has to end at a separator.
    // Case, slash style and a trailing slash make no difference. A folder is not inside itself,
    // and nothing is inside an empty folder path.
    const std::tuple<const char*, const char*, bool> inside[] = {
        { "C:\\Music\\ALIGN2", "C:\\Music\\ALIGN", false },
        { "C:\\MUSIC\\ALIGN\\X", "c:/music/align/", true },
        { "/a/b", "/a/b", false },
        { "/a/b", "", false },
    };
    for (auto [path, folder, expected] : inside)
        EXPECT_EQ (vexmora::storage::isPathInside (path, folder), expected) << path << " in " << folder;
}

TEST (LiveFolders, ClassifyProjectFolder)
{
    // One entry with backslashes and one with slashes, as both styles have to match.
    const std::vector<std::string> own { "C:\\Users\\me\\Documents\\Ableton\\User Library", "C:/Users/me/Documents/Ableton/Live Recordings" };
    const std::string storage = "C:\\Users\\me\\Music\\Vexmora";
    // The fallback lies two levels inside the storage, which lets the table tell "inside the
    // storage" from "inside the fallback".
    const std::string fallback = storage + "\\sessions\\s1-k";

    struct Case
    {
        std::string setPath;
        // Also settles whether a project folder is reported at all, as checked at the end of the
        // loop.
        bool stays;
        std::string destination;
        std::string reason;
    };
    // "Song.als" has no folder and "/Song.als" only the root, so neither gives a usable location.
    // "Untitled Temp Project" is taken as temporary by its name, while plain "Temp Project" is an
    // ordinary project. The mixed path in the last row keeps its own text, and the added part is
    // joined with '/', just as preferredPathSeparator chooses.
    const Case cases[] = {
        { "", true, fallback, "The Set has not been saved, so it has no project folder." },
        { "Song.als", true, fallback, "The Set's location could not be read." },
        { "/Song.als", true, fallback, "The Set's location could not be read." },
        { "C:\\Users\\me\\Documents\\Ableton\\User Library\\Song.als", true, fallback, "The Set is in one of Live's own temporary locations." },
        { "C:\\Users\\me\\Documents\\Ableton\\User Library\\Sub\\Song.als", true, fallback, "The Set is in one of Live's own temporary locations." },
        { "C:\\Temp\\Untitled Temp Project\\Song.als", true, fallback, "The Set is in one of Live's own temporary locations." },
        { "C:\\Temp\\Temp Project\\Song.als", false, "C:\\Temp\\Temp Project\\Samples\\Imported", "The Set is saved, so Live's own reference graph can govern this." },
        // Anywhere in the storage, not only below the fallback folder, keeps the audio in storage.
        { storage + "\\Projects\\Song.als", true, fallback, "The Live source is inside Vexmora's own storage." },
        { storage + "\\Song.als", true, fallback, "The Live source is inside Vexmora's own storage." },
        { "D:/Projects/Song Project/Song.als", false, "D:/Projects/Song Project/Samples/Imported", "The Set is saved, so Live's own reference graph can govern this." },
        { "D:\\Projects\\Song Project\\Song.als", false, "D:\\Projects\\Song Project\\Samples\\Imported", "The Set is saved, so Live's own reference graph can govern this." },
        { "D:\\Projects/Mixed\\Song.als", false, "D:\\Projects/Mixed/Samples/Imported", "The Set is saved, so Live's own reference graph can govern this." },
    };
    for (const auto& c : cases)
    {
        // Works on the strings alone: none of these folders has to exist for the result.
        auto r = vexmora::storage::classifyProjectFolder (c.setPath, fallback, own, storage);
        EXPECT_EQ (r.staysInStorage, c.stays) << c.setPath;
        EXPECT_EQ (r.destinationFolder, c.destination) << c.setPath;
        EXPECT_EQ (r.reason, c.reason) << c.setPath;
        // The project folder is empty exactly when the audio stays in storage, so a caller cannot
        // pick one up by mistake.
        EXPECT_EQ (r.projectFolder.empty(), c.stays) << c.setPath;
    }
}

TEST (LiveFolders, LibraryCfgText)
{
    // Both values must be Value attributes inside a closed UserLibrary element, otherwise the
    // result is empty. So a self-closed UserLibrary followed by the two entries gives nothing, and
    // neither does "Value=" in an element's text or a longer name such as ProjectPathX. Entities
    // are decoded once: "&amp;lt;" becomes "&lt;" and not "<". Path and name are joined with the
    // path's own separator, hence the backslash after C:\Libs.
    const std::pair<std::string, std::string> cases[] = {
        { R"(<Ableton><UserLibrary><X><ProjectPath Value="C:\Libs" /><ProjectName Value="User Library" /></X></UserLibrary></Ableton>)", "C:\\Libs\\User Library" },
        { R"(<Ableton><UserLibrary><ProjectPath Value="/libs/Tom &amp; Jerry" /><ProjectName Value="Lib" /></UserLibrary></Ableton>)", "/libs/Tom & Jerry/Lib" },
        { R"(<Ableton><UserLibrary><ProjectPath Value="/a &amp;lt; &quot;b&quot;" /><ProjectName Value="c" /></UserLibrary></Ableton>)", "/a &lt; \"b\"/c" },
        { R"(<Ableton><UserLibrary/><ProjectPath Value="/x" /><ProjectName Value="y" /></Ableton>)", "" },
        { R"(<Ableton><UserLibrary><ProjectPath Value="/x" /></UserLibrary></Ableton>)", "" },
        { R"(<Ableton><UserLibrary><ProjectPath Value="/x" /><ProjectName Value="y" /></Ableton>)", "" },
        { R"(<Ableton><UserLibrary><ProjectPath Other="1">Value="/x"</ProjectPath><ProjectName Value="y" /></UserLibrary></Ableton>)", "" },
        { R"(<Ableton><UserLibrary><ProjectPathX Value="/x" /><ProjectName Value="y" /></UserLibrary></Ableton>)", "" },
        { "short", "" },
        // Read as XML: other attributes, any white space, character references and comments are
        // what they are in XML, not text to search.
        { R"(<Ableton><UserLibrary><P><ProjectPath DefaultValue="/old" Value="/libs" /><ProjectName Value="Mine" /></P></UserLibrary></Ableton>)", "/libs/Mine" },
        { "<Ableton><UserLibrary><P><ProjectPath\n\t\tValue=\"/libs\" /><ProjectName Value=\"Caf&#233;\" /></P></UserLibrary></Ableton>", "/libs/Caf\xc3\xa9" },
        { R"(<Ableton><!-- <UserLibrary><ProjectPath Value="/old" /><ProjectName Value="x" /></UserLibrary> --><UserLibrary><P><ProjectPath Value="/libs" /><ProjectName Value="Mine" /></P></UserLibrary></Ableton>)", "/libs/Mine" },
        // As for the installer, a later entry replaces an earlier one.
        { R"(<Ableton><UserLibrary><A><ProjectPath Value="/first" /><ProjectName Value="One" /></A><B><ProjectPath Value="/second" /><ProjectName Value="Two" /></B></UserLibrary></Ableton>)", "/second/Two" },
        // A file cut short after its UserLibrary element still names it.
        { R"(<?xml version="1.0"?><Ableton><UserLibrary><P><ProjectPath Value="/libs" /><ProjectName Value="Mine" /></P></UserLibrary><Other><Unfinish)", "/libs/Mine" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (vexmora::storage::readLibraryCfg (text), expected) << text;
}

TEST (LiveFolders, OwnFoldersFromPreferences)
{
    TempFolder temp;
    // Joined with the Documents path's own separator.
    auto documents = (temp / "Documents").getFullPathName().toStdString();
    const std::string separator (1, (char) juce::File::getSeparatorChar());
    // No Ableton folder has been made yet, so only the two defaults under Documents are listed, in
    // this order.
    EXPECT_EQ (vexmora::storage::liveOwnFolders (temp / "Ableton", temp / "Documents"),
               (std::vector<std::string> { documents + separator + "Ableton" + separator + "User Library",
                                           documents + separator + "Ableton" + separator + "Live Recordings" }));

    // The lower-case "live" in the folder name shows that case does not matter when the
    // preferences folders are looked for.
    writeText (temp / "Ableton/live 12.1/Preferences/Library.cfg",
               R"(<Ableton><UserLibrary><ProjectPath Value="/libs" /><ProjectName Value="Mine" /></UserLibrary></Ableton>)");
    // This folder is not named after Live, so its library must stay out of the list even though
    // the file itself is well formed.
    writeText (temp / "Ableton/Other/Preferences/Library.cfg",
               R"(<Ableton><UserLibrary><ProjectPath Value="/no" /><ProjectName Value="No" /></UserLibrary></Ableton>)");
    auto folders = vexmora::storage::liveOwnFolders (temp / "Ableton", temp / "Documents");
    // ASSERT, because the next line reads the third entry and would run past the end of a shorter
    // list.
    ASSERT_EQ (folders.size(), 3u);
    // The library from the preferences comes after the defaults and does not replace them.
    EXPECT_EQ (folders[2], "/libs/Mine");
}

TEST (LiveFolders, StorageFileCategories)
{
    // The middle value is the unverified flag. It turns committed and recovery names into
    // unverified, but an .asd file stays analysis even with the flag set. Names match whatever
    // their case, and some by their beginning, so a date or a sample rate may follow.
    const std::tuple<const char*, bool, vexmora::storage::StorageFileCategory> cases[] = {
        { "Analysis.ASD", true, vexmora::storage::StorageFileCategory::analysis },
        { "ALIGNED-x.wav", false, vexmora::storage::StorageFileCategory::committed },
        { "ALIGNED-x.wav", true, vexmora::storage::StorageFileCategory::unverified },
        { "prepared.wav", false, vexmora::storage::StorageFileCategory::recovery },
        { "prepared-dub.aif", false, vexmora::storage::StorageFileCategory::recovery },
        { "edit-recovery.json", false, vexmora::storage::StorageFileCategory::recovery },
        { "group.json", false, vexmora::storage::StorageFileCategory::recovery },
        { "Group-Cleared-20261213-101500-2.json", false, vexmora::storage::StorageFileCategory::recovery },
        { "recovery-cleared-20261213-101500.json", true, vexmora::storage::StorageFileCategory::unverified },
        { "m4l-export.wav", false, vexmora::storage::StorageFileCategory::workingSource },
        { "Session-Host-Rate-48000.wav", false, vexmora::storage::StorageFileCategory::workingSource },
        { "notes.txt", false, vexmora::storage::StorageFileCategory::unknown },
    };
    for (auto [name, unverified, expected] : cases)
        EXPECT_EQ (vexmora::storage::classifyStorageFile (name, unverified), expected) << name;
}

TEST (LiveFolders, CommitDestinationOnDisk)
{
    TempFolder temp;
    auto storage = temp / "Music/Vexmora";
    // Neither the storage nor this folder is created here; the checks below only compare the path
    // that is returned.
    auto fallback = storage.getChildFile ("sessions/s1-k");
    // Stands in for the real log. The callback holds it by reference, so it is cleared before each
    // new case and log[0] is then that case's first line.
    juce::StringArray log;
    auto append = [&] (const juce::String& line) { log.add (line); };

    auto project = temp / "Projects/Song Project";
    ASSERT_TRUE (project.createDirectory()); // a saved Set's folder exists
    // Song.als itself is never written: the folder around it is what has to exist.
    auto chosen = vexmora::storage::chooseCommitDestination (project.getChildFile ("Song.als").getFullPathName(), fallback, "ALIGN", storage, {}, append);
    EXPECT_EQ (chosen, project.getChildFile ("Samples/Imported"));
    // The call has made the folder as well as named it, so the caller can write into it at once.
    EXPECT_TRUE (chosen.isDirectory());
    // Joining with "|" also proves that there was one line only. The line feed in front is part of
    // the message.
    EXPECT_EQ (log.joinIntoString ("|"), "\nALIGN: committed audio goes to the Live Project's media folder. The Set is saved, so Live's own reference graph can govern this.");

    log.clear();
    // The third argument only labels the log line, which is why EDIT appears there in place of
    // ALIGN.
    EXPECT_EQ (vexmora::storage::chooseCommitDestination ("", fallback, "EDIT", storage, {}, append), fallback);
    EXPECT_EQ (log[0], "\nEDIT: committed audio stays in Vexmora storage. The Set has not been saved, so it has no project folder.");

    // A file where the media folder belongs: it cannot be created, the audio stays in storage.
    auto blocked = temp / "Projects/Blocked";
    // Writing this file also gives the project a folder. Without one, the log would name the
    // missing folder instead of the media folder that could not be made.
    writeText (blocked.getChildFile ("Samples"), "a file");
    log.clear();
    EXPECT_EQ (vexmora::storage::chooseCommitDestination (blocked.getChildFile ("Song.als").getFullPathName(), fallback, "ALIGN", storage, {}, append), fallback);
    EXPECT_EQ (log[0], "\nALIGN: could not create the project's media folder; committed audio stays in Vexmora storage.");

    // A Set saved inside the storage (not below the fallback) creates nothing there.
    log.clear();
    auto inside = storage.getChildFile ("Elsewhere/Song.als");
    EXPECT_EQ (vexmora::storage::chooseCommitDestination (inside.getFullPathName(), fallback, "ALIGN", storage, {}, append), fallback);
    // Staying in storage has to be decided before any media folder is created beside the Set.
    EXPECT_FALSE (storage.getChildFile ("Elsewhere/Samples").exists());
}

// Every path below the folder, folders and files alike.
static juce::StringArray everythingBelow (const juce::File& folder)
{
    juce::StringArray paths;
    // Walks all levels and takes hidden entries along, so a stray folder or temporary file shows
    // up in the comparison.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        paths.add (entry.getFile().getRelativePathFrom (folder));
    // A directory is listed in no fixed order, so two listings can be compared only once they are
    // sorted.
    paths.sort (false);
    return paths;
}

// The Set path comes from the device: committed audio goes only into a Set folder that exists,
// and nothing but its media folders is ever made.
TEST (LiveFolders, DeviceNamedSetFoldersThatDoNotExistOrWanderKeepTheAudioInStorage)
{
    TempFolder temp;
    const auto storage = temp / "Music/Vexmora";
    const auto fallback = storage.getChildFile ("sessions/s1-k");
    // Made before the first listing, so that its creation can never look like a side effect of the
    // call.
    ASSERT_TRUE (fallback.createDirectory());
    const auto real = temp / "Projects/Real Project";
    ASSERT_TRUE (real.createDirectory());
    const auto root = temp.path().getFullPathName();

    struct Case
    {
        const char* name;
        juce::String setPath;
        // True when the audio may go into the Set's folder, false when the fallback must be
        // returned.
        bool intoSet;
    };
    // The odd paths are joined as plain text because getChildFile would resolve ".." and "." and
    // the case would be lost. Two of them lead to a folder that does exist and are still turned
    // down: the path has to name the folder directly.
    const Case cases[] = {
        { "missing folders", root + "/never/existed/Song.als", false },
        { "missing folders stepped back out of", root + "/never/existed/../Song.als", false },
        { "an existing folder reached through ..", root + "/Projects/Real Project/../Real Project/Song.als", false },
        { "a . segment", root + "/Projects/Real Project/./Song.als", false },
        { "a missing Set folder beside a real one", root + "/Projects/Gone Project/Song.als", false },
        { "the existing Set folder", real.getChildFile ("Song.als").getFullPathName(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Taken anew for each row, so what an earlier row made does not count against a later one.
        const auto before = everythingBelow (temp.path());
        juce::StringArray log;
        const auto chosen = vexmora::storage::chooseCommitDestination (c.setPath, fallback, "ALIGN", storage, {}, [&] (const juce::String& l) { log.add (l); });
        // Not const, since the accepted row takes its expected folders out before the comparison.
        auto after = everythingBelow (temp.path());
        if (c.intoSet)
        {
            EXPECT_EQ (chosen, real.getChildFile ("Samples/Imported"));
            EXPECT_TRUE (chosen.isDirectory());
            // Two folders may be new, Samples and Samples/Imported. With both taken out, anything
            // else that was made still shows as a difference.
            after.removeString (real.getChildFile ("Samples").getRelativePathFrom (temp.path()));
            after.removeString (chosen.getRelativePathFrom (temp.path()));
        }
        else
        {
            EXPECT_EQ (chosen, fallback);
            // All rejected rows give this same line, including those whose folder exists but is
            // reached through "." or "..".
            EXPECT_EQ (log.joinIntoString ("|"), "\nALIGN: the Set's folder does not exist; committed audio stays in Vexmora storage.");
        }
        EXPECT_EQ (after, before); // nothing else was made
    }
}
