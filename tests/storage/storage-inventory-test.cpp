/*
 * Builds small storage trees with known byte counts and checks how a scan sorts, counts and limits
 * them. Recovery records are tested on their own first, because their state decides whether a
 * folder counts as unfinished. The tree tests then compare per-category figures with overall
 * totals, and finally make sure that linked folders add nothing.
 */
#include "storage/storage-inventory.h"

#include "support/test-support.h"

#include <gtest/gtest.h>

using vexmora::test::TempFolder;
using vexmora::test::writeText;

namespace
{
// Creates missing parent folders, so a test can name a deep path directly. A failed assertion here
// returns from this helper only; the calling test carries on.
void writeBytes (const juce::File& file, size_t count)
{
    file.getParentDirectory().createDirectory();
    // A JUCE file stream opens an existing file at its end, so without the deletion a second call
    // would append instead of giving exactly count bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::MemoryBlock block (count, true);
    out.write (block.getData(), block.getSize());
}

// A category without files may have no map entry, so absence is turned into default figures
// instead of dereferencing the end iterator.
vexmora::storage::StorageCategoryFigures figures (const vexmora::storage::StorageInventoryScan& scan, vexmora::storage::StorageFileCategory c)
{
    const auto it = scan.categories.find (static_cast<int> (c));
    return it == scan.categories.end() ? vexmora::storage::StorageCategoryFigures() : it->second;
}
} // namespace

TEST (StorageInventoryScan, RecoveryRecordStates)
{
    TempFolder temp;
    const auto record = temp / "recovery.json";
    EXPECT_FALSE (vexmora::storage::recoveryNeedsAttention (record)) << "no record at all";

    // A quoted finished state is enough even when the text is not valid JSON, as the last two rows
    // show. "committed-ish" does not match, and "uncertain" anywhere outweighs a committed state.
    const std::vector<std::pair<const char*, bool>> cases {
        { R"({"state":"committed"})", false },
        { R"({"state":"reverted"})", false },
        { R"({"state":"prepared"})", false },
        { R"({"state":"recovered"})", false },
        { R"({"state":"pendingCommit"})", true },
        { R"({"state":"pendingRevert"})", true },
        { R"({"state":"committed","note":"uncertain"})", true },
        { R"({"state":"committed-ish"})", true },
        { "not json at all \"reverted\"", false },
        { R"({"state":"committed")", false },
    };
    for (const auto& [text, unfinished] : cases)
    {
        writeText (record, text);
        EXPECT_EQ (vexmora::storage::recoveryNeedsAttention (record), unfinished) << text;
    }

    // An empty record needs attention, unlike a missing one, which was checked first.
    writeBytes (record, 0);
    EXPECT_TRUE (vexmora::storage::recoveryNeedsAttention (record)) << "empty";

    // Exactly 1 MiB is still read; one byte more counts as unfinished unread.
    juce::String big = "{\"state\":\"committed\"}";
    // The JSON text is 21 characters long, so 1048555 spaces pad it to exactly 1048576 bytes; all
    // of it is ASCII, one byte a character.
    big += juce::String::repeatedString (" ", 1048576 - big.length());
    writeText (record, big);
    EXPECT_FALSE (vexmora::storage::recoveryNeedsAttention (record));
    // The state is still committed, so only the extra byte can change the answer.
    writeText (record, big + " ");
    EXPECT_TRUE (vexmora::storage::recoveryNeedsAttention (record));
}

TEST (StorageInventoryScan, FixtureTree)
{
    TempFolder temp;
    const auto root = temp / "storage";
    EXPECT_EQ (vexmora::storage::scanStorageInventory (root).totalFiles, 0u) << "a missing root is an empty result";

    ASSERT_TRUE (root.createDirectory());
    auto empty = vexmora::storage::scanStorageInventory (root);
    EXPECT_EQ (empty.totalFiles, 0u);
    // Categories get no zero-valued entries in advance.
    EXPECT_TRUE (empty.categories.empty());

    // A finished session, an unfinished one, and loose files.
    const auto done = root.getChildFile ("sessions/s1/lead");
    writeText (done.getChildFile ("recovery.json"), R"({"state":"committed"})");
    writeBytes (done.getChildFile ("aligned-dub.wav"), 1000);
    writeBytes (done.getChildFile ("guide.wav"), 300);
    // Analysis files are recognised whatever the case of their extension and whatever the state of
    // their folder: 50 bytes here and 20 from "Guide.wav.ASD" make the 70 expected below.
    writeBytes (done.getChildFile ("dub.wav.asd"), 50);
    const auto open = root.getChildFile ("sessions/s2/bass");
    writeText (open.getChildFile ("recovery.json"), R"({"state":"pendingCommit"})");
    writeBytes (open.getChildFile ("prepared-dub-1.wav"), 700);
    writeBytes (open.getChildFile ("Guide.wav.ASD"), 20);
    writeBytes (root.getChildFile ("notes.bin"), 5);

    const auto scan = vexmora::storage::scanStorageInventory (root);
    EXPECT_FALSE (scan.partial);
    EXPECT_EQ (scan.unfinishedFolders, 1u);
    EXPECT_EQ (figures (scan, vexmora::storage::StorageFileCategory::committed).bytes, 1000u);
    EXPECT_EQ (figures (scan, vexmora::storage::StorageFileCategory::workingSource).bytes, 300u);
    EXPECT_EQ (figures (scan, vexmora::storage::StorageFileCategory::analysis).bytes, 70u);
    EXPECT_EQ (figures (scan, vexmora::storage::StorageFileCategory::analysis).files, 2u);
    EXPECT_EQ (figures (scan, vexmora::storage::StorageFileCategory::recovery).files, 1u) << "the finished record itself";
    EXPECT_EQ (figures (scan, vexmora::storage::StorageFileCategory::unverified).files, 2u) << "the open record and its prepared Dub";
    EXPECT_EQ (figures (scan, vexmora::storage::StorageFileCategory::unknown).bytes, 5u);
    EXPECT_EQ (scan.totalFiles, 8u);
    // The session folders hold 1371 and 745 bytes, including records of 21 and 25 bytes, and the
    // loose file adds 5. Changing a record's text changes this sum.
    EXPECT_EQ (scan.totalBytes, 2121u); // every file once, the two records included

    // The limit counts folders as well as files.
    const auto limited = vexmora::storage::scanStorageInventory (root, 3);
    EXPECT_TRUE (limited.partial);
    // An upper bound rather than an exact count, because folders visited on the way use up part of
    // the limit. The tree has 5 folders and 8 files, so 3 entries cannot cover it.
    EXPECT_LE (limited.totalFiles, 3u);
}

#if ! defined(_WIN32) // an ordinary Windows process cannot make a symbolic link
TEST (StorageInventoryScan, ALinkToAFolderOutsideIsNotFollowed)
{
    TempFolder temp;
    const auto root = temp / "storage";
    writeBytes (root.getChildFile ("sessions/s1/lead/guide.wav"), 300);
    const auto outside = temp / "outside";
    writeBytes (outside.getChildFile ("huge.wav"), 100000);
    // JUCE calls this on the link's target and passes the place where the link goes. One link sits
    // at the root and one inside a session, so both depths are covered.
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("link"), true));
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("sessions/s1/inner-link"), true));

    const auto scan = vexmora::storage::scanStorageInventory (root);
    // Passing over a link does not make the scan incomplete.
    EXPECT_FALSE (scan.partial);
    EXPECT_EQ (scan.totalFiles, 1u);
    // Following even one link would add 100000 bytes, and the links themselves are not counted as
    // files either.
    EXPECT_EQ (scan.totalBytes, 300u);
}
#endif
