/*
 * Checks how a storage scan turns into the words and rows a user reads: headline, detail line,
 * category rows and unfinished EDIT changes. Each test hands makeStorageModel a scan built by
 * hand, next to whether the folder exists, the known unfinished changes and a flag for an EDIT
 * result that could not be recorded. The expected texts are compared word for word, so rewording
 * the model means changing them here too.
 */
#include "shell/storage-inventory-model.h"

#include <gtest/gtest.h>

namespace
{
const juce::String dot (juce::CharPointer_UTF8 ("\xc2\xb7"));
}

TEST (StorageInventoryModel, MissingAndEmptyFolders)
{
    const auto missing = vexmora::shell::makeStorageModel (false, {}, {}, true);
    EXPECT_FALSE (missing.available);
    EXPECT_EQ (missing.explanation, "Vexmora has not created its storage folder yet.");
    // The flag is true here, yet no unfinished change is listed: a missing folder outweighs it.
    EXPECT_TRUE (missing.headline.isEmpty() && missing.unfinishedChanges.isEmpty());

    const auto empty = vexmora::shell::makeStorageModel (true, {}, {}, false);
    EXPECT_TRUE (empty.available);
    EXPECT_EQ (empty.headline, "0 bytes  " + dot + "  0 files");
    EXPECT_TRUE (empty.detail.isEmpty());
    EXPECT_TRUE (empty.categories.empty());
    EXPECT_EQ (empty.explanation, "Older Sets and Ableton backups can still play audio the current Set no longer uses, so nothing here is deleted.");
}

TEST (StorageInventoryModel, RowsDetailAndEditLines)
{
    vexmora::storage::StorageInventoryScan scan;
    // 1536 / 1024 gives the "1.5 KB" of the headline. The categories add up to 1100, so the
    // headline takes the scan's own total.
    scan.totalBytes = 1536;
    scan.totalFiles = 1;
    scan.partial = true;
    scan.unfinishedFolders = 1;
    scan.categories[static_cast<int> (vexmora::storage::StorageFileCategory::analysis)] = { 100, 1 };
    scan.categories[static_cast<int> (vexmora::storage::StorageFileCategory::committed)] = { 100, 1 };
    scan.categories[static_cast<int> (vexmora::storage::StorageFileCategory::unverified)] = { 900, 2 };
    // A category without bytes or files gets no row, so four entries give three rows.
    scan.categories[static_cast<int> (vexmora::storage::StorageFileCategory::unknown)] = { 0, 0 };

    auto m = vexmora::shell::makeStorageModel (true, scan, {}, true);
    EXPECT_EQ (m.headline, "1.5 KB  " + dot + "  1 files  (partial: the folder is unusually large)");
    EXPECT_EQ (m.detail, "1 operation did not finish verifying. Its files are kept.");
    ASSERT_EQ (m.categories.size(), 3u);
    // Rows run from largest to smallest, so the 900 bytes come first although that category was
    // not filled first.
    EXPECT_EQ (m.categories[0].name, "Unverified operations");
    EXPECT_TRUE (m.categories[0].highlighted);
    EXPECT_EQ (m.categories[0].explanation, "Kept: an operation did not finish verifying.");
    EXPECT_EQ (m.categories[1].name, "Committed audio") << "equal sizes keep the category order";
    EXPECT_EQ (m.categories[2].name, "Analysis files");
    EXPECT_FALSE (m.categories[1].highlighted);
    EXPECT_EQ (m.unfinishedChanges, juce::StringArray ("An EDIT result in this session could not be recorded (every clip)"));

    scan.unfinishedFolders = 3;
    // The flag is still true, but a change that is listed by name takes the place of the "every
    // clip" line.
    m = vexmora::shell::makeStorageModel (true, scan, { "Lead (EDIT)" }, true);
    EXPECT_EQ (m.detail, "3 operations did not finish verifying. Their files are kept.");
    EXPECT_EQ (m.unfinishedChanges, juce::StringArray ("Lead (EDIT)"));
}
