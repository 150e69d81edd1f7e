/*
 * Turns one storage scan into display texts: a headline with total size and file count, a sentence
 * on unfinished folders, and a row for each category that holds files. When there is no root
 * folder the model goes back early with an explanation alone. The category rows are filtered and
 * sorted in a copy, so the caller's scan stays as it was.
 */
#include "shell/storage-inventory-model.h"

#include "shell/diagnostics-logs.h"

#include <algorithm>

namespace vexmora::shell
{
namespace
{
juce::String sizeText (std::uint64_t bytes)
{
    return juce::String (formatByteSize (bytes));
}
} // namespace

vexmora::ui::StorageModel makeStorageModel (bool rootIsFolder, const storage::StorageInventoryScan& scan, const juce::StringArray& editChanges,
                                            bool unrecordedEditResult)
{
    vexmora::ui::StorageModel model;
    if (! rootIsFolder)
    {
        model.explanation = "Vexmora has not created its storage folder yet.";
        return model;
    }

    model.available = true;
    // The separator goes through CharPointer_UTF8 because juce::String expects plain char literals
    // to be ASCII.
    model.headline = sizeText (scan.totalBytes) + "  " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) + "  "
                     + juce::String ((juce::uint64) scan.totalFiles) + " files";
    if (scan.partial)
        model.headline << "  (partial: the folder is unusually large)";

    // The count picks the grammar: 1 and 2 need different sentences, and 0 leaves detail at its
    // default.
    if (scan.unfinishedFolders == 1)
        model.detail = "1 operation did not finish verifying. Its files are kept.";
    else if (scan.unfinishedFolders > 1)
        model.detail = juce::String ((juce::uint64) scan.unfinishedFolders) + " operations did not finish verifying. Their files are kept.";

    model.explanation = "Older Sets and Ableton backups can still play audio the current Set no longer uses, so nothing here is deleted.";

    // Largest first; the map's number order stays for equal sizes.
    std::vector<std::pair<int, storage::StorageCategoryFigures>> rows (scan.categories.begin(), scan.categories.end());
    // The test is on files, not bytes, so a category holding one file of 0 bytes still gets a row.
    rows.erase (std::remove_if (rows.begin(), rows.end(), [] (const auto& r) { return r.second.files == 0; }), rows.end());
    std::stable_sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
    for (const auto& [number, figures] : rows)
    {
        const auto category = static_cast<storage::StorageFileCategory> (number);
        vexmora::ui::StorageCategory row;
        row.name = storage::storageCategoryName (category);
        row.size = sizeText (figures.bytes);
        row.explanation = storage::storageCategoryExplanation (category);
        row.highlighted = category == storage::StorageFileCategory::unverified;
        model.categories.push_back (row);
    }

    model.unfinishedChanges = editChanges;
    // This line stands in for missing records, so it must be tested after the records are known to
    // be empty.
    if (editChanges.isEmpty() && unrecordedEditResult)
        model.unfinishedChanges.add ("An EDIT result in this session could not be recorded (every clip)");
    return model;
}
} // namespace vexmora::shell
