/*
 * Sums bytes and file counts under a storage root by category, and turns the categories into text
 * for display. For each folder that directly holds a file it examines, the scan asks
 * recoveryNeedsAttention for a verdict and passes it with the file's name to classifyStorageFile,
 * so one unfinished record can affect how all its neighbours are counted. The running state lives
 * in the scan's own locals and result.
 */
#include "storage/storage-inventory.h"

#include "platform/bounded-file-read.h"

#include <string>

namespace vexmora::storage
{
namespace
{
constexpr juce::int64 maxRecoveryRecordBytes = 1048576;

// The quotes are part of the search, so "committed" cannot match inside a longer word such as
// "uncommitted".
bool containsQuoted (const std::string& text, const char* word)
{
    return text.find ("\"" + std::string (word) + "\"") != std::string::npos;
}
} // namespace

bool recoveryNeedsAttention (const juce::File& recoveryFile)
{
    if (! recoveryFile.exists())
        return false;
    // Anything but a regular, non-empty file of record size needs a look (a FIFO is not waited on).
    juce::MemoryBlock bytes;
    if (vexmora::platform::readRegularFile (recoveryFile, (size_t) maxRecoveryRecordBytes, bytes) != vexmora::platform::FileReadOutcome::read
        || bytes.isEmpty())
        return true;
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());

    // A plain search, no parsing: a record too damaged to parse still tells its state.
    for (const char* word : { "uncertain", "pendingCommit", "pendingRevert" })
        if (containsQuoted (text, word))
            return true;
    // Reached only when no unfinished word occurs anywhere, so a text holding both "committed" and
    // "uncertain" counts as unfinished whatever their order.
    for (const char* word : { "committed", "reverted", "prepared", "recovered" })
        if (containsQuoted (text, word))
            return false;
    return true;
}

StorageInventoryScan scanStorageInventory (const juce::File& root, std::uint64_t entryLimit)
{
    StorageInventoryScan scan;
    if (! root.isDirectory())
        return scan;

    std::map<juce::String, bool> folderUnfinished;
    std::uint64_t visited = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        // With a limit of 3, the fourth entry sets partial and is not counted, while a tree of
        // exactly 3 entries ends complete.
        if (++visited > entryLimit)
        {
            scan.partial = true;
            break;
        }
        const auto file = entry.getFile();
        if (entry.isDirectory() || file.isSymbolicLink())
            continue;

        // The verdict is kept by folder path, so recovery.json is looked at once however many
        // files the folder holds, and unfinishedFolders rises at most once for it. A folder is
        // judged by its own record, not its parent's: a file in "dub-2" goes by the record in
        // "dub-2".
        const auto folder = file.getParentDirectory();
        auto known = folderUnfinished.find (folder.getFullPathName());
        if (known == folderUnfinished.end())
        {
            const bool unfinished = recoveryNeedsAttention (folder.getChildFile ("recovery.json"));
            known = folderUnfinished.emplace (folder.getFullPathName(), unfinished).first;
            if (unfinished)
                ++scan.unfinishedFolders;
        }

        const auto size = entry.getFileSize();
        // A negative size would turn into a huge number in the unsigned sums.
        if (size < 0)
            continue;
        const auto category = classifyStorageFile (file.getFileName().toStdString(), known->second);
        auto& figures = scan.categories[static_cast<int> (category)];
        figures.bytes += (std::uint64_t) size;
        ++figures.files;
        scan.totalBytes += (std::uint64_t) size;
        ++scan.totalFiles;
    }
    return scan;
}

juce::String storageCategoryName (StorageFileCategory category)
{
    // There is no default label, so a compiler can warn when a category is added without a text
    // here.
    switch (category)
    {
        case StorageFileCategory::committed: return "Committed audio";
        case StorageFileCategory::recovery: return "Recovery copies";
        case StorageFileCategory::unverified: return "Unverified operations";
        case StorageFileCategory::workingSource: return "Working sources";
        case StorageFileCategory::analysis: return "Analysis files";
        case StorageFileCategory::unknown: break;
    }
    return "Unknown";
}

juce::String storageCategoryExplanation (StorageFileCategory category)
{
    switch (category)
    {
        case StorageFileCategory::committed: return "Kept: older Sets and Live backups may still play these.";
        case StorageFileCategory::recovery: return "Kept: these restore your original if an edit goes wrong.";
        case StorageFileCategory::unverified: return "Kept: an operation did not finish verifying.";
        case StorageFileCategory::workingSource: return "Kept: working copies of the audio you assigned.";
        case StorageFileCategory::analysis: return "Waveform caches Live and Vexmora regenerate.";
        case StorageFileCategory::unknown: break;
    }
    return "Kept: not enough information to say what these are.";
}
} // namespace vexmora::storage
