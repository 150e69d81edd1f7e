#pragma once

#include "storage/live-folders.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

// What the storage folder holds, by category, for the Troubleshooting page. Nothing here
// deletes or changes a file. Free functions without shared state: any thread (the window calls
// them on the message thread; the walk is bounded by its entry limit).

namespace vexmora::storage
{
constexpr std::uint64_t storageInventoryEntryLimit = 200000;

struct StorageCategoryFigures
{
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

struct StorageInventoryScan
{
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFiles = 0;
    std::map<int, StorageCategoryFigures> categories; // keyed by StorageFileCategory's number
    std::uint64_t unfinishedFolders = 0;              // folders whose recovery record did not finish
    bool partial = false;                             // the walk stopped at its entry limit
};

// Walks the tree below root (no folder links followed, unreadable folders skipped), examining
// at most entryLimit entries, files and folders alike.
StorageInventoryScan scanStorageInventory (const juce::File& root, std::uint64_t entryLimit = storageInventoryEntryLimit);

// Whether the folder's "recovery.json" says an operation did not finish: missing is finished;
// empty, above 1 MiB or unreadable is unfinished; otherwise the first state word found decides.
bool recoveryNeedsAttention (const juce::File& recoveryFile);

juce::String storageCategoryName (StorageFileCategory category);
juce::String storageCategoryExplanation (StorageFileCategory category);
} // namespace vexmora::storage
