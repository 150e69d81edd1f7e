#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// Where committed audio goes, Live's own folders, and the categories of storage files.
// The path helpers work on UTF-8 paths and treat both separators alike. Free functions with no
// shared state: any thread (chooseCommitDestination writes only through its appendLog).

namespace vexmora::storage
{
struct ProjectFolderClassification
{
    bool staysInStorage = true;
    std::string projectFolder;
    std::string destinationFolder;
    std::string reason;
};

enum class StorageFileCategory
{
    committed = 0,
    recovery = 1,
    unverified = 2,
    workingSource = 3,
    analysis = 4,
    unknown = 5
};

// storageRoot is the program's whole storage folder: a Set saved anywhere inside it keeps its
// committed audio in the caller's fallback folder rather than growing Samples/Imported there.
ProjectFolderClassification classifyProjectFolder (const std::string& setPath, const std::string& fallbackFolder,
                                                   const std::vector<std::string>& liveOwnFolders,
                                                   const std::string& storageRoot);

// Documents/Ableton/User Library, Documents/Ableton/Live Recordings, then the library of every
// installed Live version's Library.cfg; read anew on every call.
std::vector<std::string> liveOwnFolders();
std::vector<std::string> liveOwnFolders (const juce::File& abletonPreferencesRoot, const juce::File& documentsFolder);
std::vector<std::string> liveOwnFoldersFor (const std::string& documentsFolder, const std::vector<std::string>& libraries);

// The User Library a Library.cfg names (platform/live-preferences.h reads it), joined as
// joinPath joins; empty unless both its path and its name are given. Not checked on disk: the
// paths are compared as texts with the Set paths Live reports.
std::string readLibraryCfg (const std::string& text);

char preferredPathSeparator (const std::string& path);
std::string joinPath (const std::string& folder, const std::string& name);
std::string normalisePathKey (const std::string& path);
bool isPathInside (const std::string& path, const std::string& folder);
bool isLiveTemporaryProject (const std::string& folder, const std::vector<std::string>& liveOwnFolders);

StorageFileCategory classifyStorageFile (const std::string& fileName, bool folderIsUnverified);

// The decision behind MainWindow::chooseCommitDestination: returns the folder for committed
// audio and hands each log line ("\n" + label + ": ...") to appendLog.
juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label,
                                    const juce::File& storageRoot, const std::vector<std::string>& ownFolders,
                                    const std::function<void (const juce::String&)>& appendLog);
} // namespace vexmora::storage
