#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Files that must survive a crash or a full disk whole or not at all, and the few file facts
// that JUCE does not give to the precision the storage needs. Free functions with no shared
// state: any thread may call them.
namespace vexmora::platform
{
// Replaces the file whole: the bytes go to a new hidden file in the same folder, are written
// completely and synced to disk, and that file is then renamed over the target (and the folder
// synced, so the new name survives a crash too). The folder is
// created when missing. On any failure the old file stays as it was, no temporary file is
// left, and the result is false with a reason in error (when given).
bool replaceFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error = nullptr);

// Makes the bytes already written to the file durable. Some file systems report a failed write
// only here, so a rename over an original must never follow a file whose sync failed.
bool syncFileToDisk (const juce::File& file);

// Asks the system to start writing the bytes already written to the file to the disk, without
// waiting for them, so that a later syncFileToDisk has less left to wait for. It makes nothing
// durable by itself. False when the file cannot be opened or the system refuses.
bool startWritingToDisk (const juce::File& file);

// Moves the source over the target in one step (the target is replaced when it exists) and
// syncs the target's folder. Both must be on the same volume; a failure leaves both as they were.
bool renameFile (const juce::File& source, const juce::File& target);

enum class ExclusiveCreate
{
    created, // the file did not exist and is now an empty file of this caller
    alreadyExists,
    failed // anything else: a missing or read-only folder, a name the system refuses, ...
};

// Creates the file empty only when nothing of that name exists yet, as one step: of two
// callers racing for one name exactly one gets created.
ExclusiveCreate createFileExclusively (const juce::File& file);

// Last modification time in milliseconds since 1970-01-01 UTC, to the precision the file system
// keeps (JUCE reads whole seconds here); 0 when the file cannot be examined.
juce::int64 modificationTimeMs (const juce::File& file);

// True when the folder exists and this process may create files in it.
bool isWritableFolder (const juce::File& folder);
} // namespace vexmora::platform
