/*
 * Checks how a clip's stored file reference is turned back into a file on disk. An absolute path
 * counts only if the file exists, while a drive path that lost its separators is resolved by
 * walking folders from the drive's root and matching their names against the text. The tests build
 * small trees in a scratch folder and pass rules that map C: to it, so the walk needs no real
 * drive. A missing, relative or ambiguous reference must give an empty juce::File.
 */
#include "storage/clip-file-reference.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>

using namespace vexmora::test::audio;

namespace
{
//---------------------------------------------------------------------------------------------
// Clip file references

vexmora::storage::ClipPathRules rulesWithDrive (const juce::File& root)
{
    vexmora::storage::ClipPathRules rules = vexmora::storage::hostClipPathRules();
    // The root is captured by value, so the rules stay usable after the caller's file object is
    // gone. Another letter gives an empty file, which stands for a drive that does not exist.
    rules.driveRoot = [root] (const juce::String& drive) { return drive.equalsIgnoreCase ("C:") ? root : juce::File(); };
    return rules;
}

TEST (AudioClipReference, RecognisesDrivePathsThatLostTheirSeparators)
{
    // A drive is one ASCII letter and a colon with text after it: d:x is enough, C: alone leaves
    // nothing to walk, and the two-byte letter in the last row does not count.
    const std::pair<const char*, bool> cases[] = {
        { "C:UsersMusicsong.wav", true },
        { "d:x", true },
        { "C:", false },
        { "C:\\Users\\song.wav", false },
        { "C:/Users/song.wav", false },
        { "1:abc", false },
        { "/home/song.wav", false },
        { "\xc3\xa9:abc", false },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (vexmora::storage::isSeparatorlessDrivePath (juce::String::fromUTF8 (text)), expected) << text;
}

TEST (AudioClipReference, WalksFromTheDriveRootToTheOneMatchingFile)
{
    Scratch dir;
    const auto song = dir / "Users/Music/song.wav";
    song.create();
    (dir / "Users/Other/song.wav").create();
    (dir / "Usersx/song.wav").create();
    const auto rules = rulesWithDrive (dir.path());

    // Blanks and a line break around the reference are ignored, and the next check shows that
    // letter case is too.
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("  C:UsersMusicsong.wav \n", rules), song);
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("c:usersmusicSONG.WAV", rules), song);
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("C:UsersMusicnone.wav", rules), juce::File());
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("D:UsersMusicsong.wav", rules), juce::File()); // no such drive

    // A second folder layout that runs together to the same text makes the reference ambiguous.
    (dir / "UsersMusic/song.wav").create();
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("C:UsersMusicsong.wav", rules), juce::File());

    // On this platform drive letters name nothing.
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("C:UsersMusicsong.wav"), juce::File());
}

TEST (AudioClipReference, AbsolutePathsMustExistAndRelativeOnesGiveNothing)
{
    Scratch dir;
    const auto song = dir / "song.wav";
    song.create();
    EXPECT_EQ (vexmora::storage::resolveClipFileReference (song.getFullPathName()), song);
    EXPECT_EQ (vexmora::storage::resolveClipFileReference (" " + song.getFullPathName() + "\t"), song);
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ((dir / "absent.wav").getFullPathName()), juce::File());
    EXPECT_EQ (vexmora::storage::resolveClipFileReference (dir.path().getFullPathName()), juce::File()); // a folder
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("song.wav"), juce::File());
    EXPECT_EQ (vexmora::storage::resolveClipFileReference ("~/song.wav"), juce::File());
    EXPECT_EQ (vexmora::storage::resolveClipFileReference (""), juce::File());
}

TEST (AudioClipReference, TheWalkCountsFolderListingsAgainstItsBudget)
{
    Scratch dir;
    (dir / "a/b/c.wav").create();
    // The walk lists three folders: the root, a and a/b. A budget of 3 ends at 0 with the file
    // found, 2 runs down to -1 and finds nothing, and 100 leaves 97.
    const std::pair<int, int> cases[] = { { 3, 1 }, { 2, 0 }, { 100, 1 } };
    for (const auto& [budget, found] : cases)
    {
        juce::Array<juce::File> results;
        int left = budget;
        vexmora::storage::findFileBySeparatorlessPath (dir.path(), "abc.wav", results, left);
        EXPECT_EQ (results.size(), found) << budget;
        EXPECT_EQ (left, juce::jmax (-1, budget - 3)) << budget;
    }
}

TEST (AudioClipReference, AWalkThatExhaustsItsBudgetGivesNothing)
{
    // Every folder name is a prefix of the reference, so the walk lists every folder.
    Scratch dir;
    const juce::String as = juce::String::repeatedString ("a", 140);
    const struct
    {
        int width;
        bool found;
    } cases[] = { { 20, true }, { 70, false } }; // 1 + 20 + 400 listings; 1 + 70 + 4900 listings
    for (const auto& c : cases)
    {
        const auto root = dir / juce::String (c.width);
        for (int i = 1; i <= c.width; ++i)
            for (int j = 1; j <= c.width; ++j)
                ASSERT_TRUE (root.getChildFile (as.substring (0, i)).getChildFile (as.substring (0, j)).createDirectory().wasOk());
        // Folder names are 1 to width letters long, so only the widest folder inside the widest
        // one uses up all 2 * width letters. The match is unique, so the empty result at width 70
        // comes from the budget and not from ambiguity.
        const auto song = root.getChildFile (as.substring (0, c.width)).getChildFile (as.substring (0, c.width)).getChildFile ("song.wav");
        const auto reference = "C:" + as.substring (0, 2 * c.width) + "song.wav";
        song.create();
        EXPECT_EQ (vexmora::storage::resolveClipFileReference (reference, rulesWithDrive (root)), c.found ? song : juce::File()) << c.width;
    }
}
} // namespace
