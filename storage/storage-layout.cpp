/*
 * Decides where storage lives and what its folders and files are called, creates the base folders,
 * claims unused file names and removes session folders that hold nothing to recover. Session ids
 * and keys pass through safeStorageName before they become a folder name, and sessionFolderName
 * joins them for both lookup and pruning. Pruning judges a folder by file names alone, so the
 * names built here and those tested in sessionFolderHasRecoveryWork have to change together.
 */
#include "storage/storage-layout.h"

#include "core/json-text.h"
#include "core/plain-text.h"
#include "platform/durable-file.h"
#include "platform/regular-file.h"
#include "platform/user-folders.h"

namespace vexmora::storage
{
StorageLayout::StorageLayout (juce::File root) : rootFolder (root == juce::File() ? defaultStorageRoot() : root) {}

juce::File storageRootIn (const juce::File& musicFolder)
{
    auto legacy = musicFolder.getChildFile ("Corvane");
    auto current = musicFolder.getChildFile ("Vexmora");
    // The older folder is used only while nothing at all stands at the current name; once the
    // current folder exists, even empty, it wins.
    return (legacy.isDirectory() && ! current.exists()) ? legacy : current;
}

juce::File defaultStorageRoot()
{
    return storageRootIn (vexmora::platform::userMusicFolder());
}

juce::File applicationSettingsFolder()
{
    auto appData = vexmora::platform::userApplicationDataFolder();
    auto legacy = appData.getChildFile ("Corvane");
    auto current = appData.getChildFile ("Vexmora");
    // Here the files inside decide, not the folder's existence: an empty current folder does not
    // hide older settings, and the current one is chosen when both or neither hold a file.
    auto holdsCatalogState = [] (const juce::File& folder) {
        return folder.getChildFile ("integration-settings.json").existsAsFile()
               || folder.getChildFile ("discovery-cache.json").existsAsFile();
    };
    return (holdsCatalogState (legacy) && ! holdsCatalogState (current)) ? legacy : current;
}

// "../My take 1" becomes "Mytake1": dots, slashes and spaces are dropped, so the result is a
// single path component and is never empty.
juce::String safeStorageName (const juce::String& text)
{
    juce::String kept;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            kept << juce::String::charToString (c);
    }
    return kept.isEmpty() ? juce::String ("session") : kept;
}

juce::File StorageLayout::sessionsFolder() const { return rootFolder.getChildFile ("sessions"); }
juce::File StorageLayout::editFolder() const { return sessionsFolder().getChildFile ("edit"); }
juce::File StorageLayout::exportAlignedFile() const { return rootFolder.getChildFile ("out").getChildFile ("aligned.wav"); }
juce::File StorageLayout::diagnosticsFolder() const { return rootFolder.getChildFile ("diagnostics"); }

juce::File StorageLayout::editSessionFolder (const juce::String& name, const juce::String& firstSuffix,
                                             const juce::String& secondSuffix) const
{
    auto folderName = safeStorageName (name.isEmpty() ? juce::String ("edit-session") : name);
    // Each suffix is added on its own account, so a second one without a first follows the name
    // directly.
    if (firstSuffix.isNotEmpty())
        folderName << "-" << safeStorageName (firstSuffix);
    if (secondSuffix.isNotEmpty())
        folderName << "-" << safeStorageName (secondSuffix);
    return editFolder().getChildFile (folderName);
}

// Id "s.1" with key "k 2" gives "s1-k2". An empty key adds no hyphen, while a key made up only of
// dropped characters adds "-session".
juce::String StorageLayout::sessionFolderName (const juce::String& sessionId, const juce::String& key)
{
    auto name = safeStorageName (sessionId);
    if (key.isNotEmpty())
        name << "-" << safeStorageName (key);
    return name;
}

juce::File StorageLayout::sessionFolder (const juce::String& sessionId, const juce::String& key) const
{
    return sessionsFolder().getChildFile (sessionFolderName (sessionId, key));
}

// Dub 3 gives "dub-3"; 1, 0 and negative numbers give the session folder itself. Pruning finds the
// Dub folders by this prefix.
juce::File StorageLayout::dubFolderIn (const juce::File& sessionFolder, int dubNumber)
{
    return dubNumber <= 1 ? sessionFolder : sessionFolder.getChildFile ("dub-" + juce::String (dubNumber));
}

// "aif" and ".aif" both give "prepared-dub.aif". The fixed start of the name is what makes pruning
// keep a folder that holds such a file.
juce::String StorageLayout::preparedDubFileName (const juce::String& extension)
{
    auto ext = core::text::trimmed (extension);
    if (ext.isEmpty())
        ext = ".wav";
    else if (! ext.startsWithChar ('.'))
        ext = "." + ext;
    return "prepared-dub" + ext;
}

// Stops at the first folder that cannot be created; those made before it stay.
bool StorageLayout::ensureFolders() const
{
    for (auto name : { "in", "out", "sessions", "Backups" })
        if (vexmora::platform::createFolder (rootFolder.getChildFile (name)) != vexmora::platform::FileFailure::none)
            return false;
    return true;
}

// Looks only at files directly in the folder, so a Dub's subfolder needs a call of its own.
bool sessionFolderHasRecoveryWork (const juce::File& folder)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        auto name = f.getFileName();
        // A record the user cleared is kept as well ("recovery-cleared-...", "group-cleared-...").
        if (name == "recovery.json" || name == "group.json" || name.startsWithIgnoreCase ("prepared-dub")
            || name.startsWithIgnoreCase ("aligned-") || name.startsWith ("recovery-cleared-") || name.startsWith ("group-cleared-"))
            return true;
    }
    return false;
}

// Deletes whole folders, so each test below is a reason to keep one. A folder with just
// "guide.wav" and "dub.wav" goes; one with a record or a prepared file stays.
void StorageLayout::pruneAbandonedSessions (const juce::String& sessionId, const juce::String& key) const
{
    const auto current = sessionFolderName (sessionId, key);
    const auto sessions = sessionsFolder();
    if (! sessions.isDirectory())
        return;

    // The edit folder lies inside the sessions folder and would otherwise be a candidate for
    // deletion itself.
    const auto edit = editFolder().getFullPathName();
    for (const auto& folder : sessions.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (folder.getFileName() == current || folder.getFullPathName().equalsIgnoreCase (edit))
            continue;
        if (sessionFolderHasRecoveryWork (folder))
            continue;

        bool keep = false;
        // Dub 2 and up keep their records one level down, so a session folder that looks empty of
        // recovery work may still hold some there.
        for (const auto& sub : folder.findChildFiles (juce::File::findDirectories, false, "*"))
            if (sub.getFileName().startsWith ("dub-") && sessionFolderHasRecoveryWork (sub))
            {
                keep = true;
                break;
            }
        if (! keep)
            folder.deleteRecursively();
    }
}

juce::String StorageLayout::describeInventory() const
{
    auto in = rootFolder.getChildFile ("in");
    auto presence = [] (const juce::File& f) { return f.existsAsFile() ? " (present)" : " (missing)"; };
    juce::String text;
    text << "Root: " << rootFolder.getFullPathName() << "\n"
         << "Input:  " << in.getFullPathName() << "\n"
         << "Output: " << rootFolder.getChildFile ("out").getFullPathName() << "\n"
         << "Sessions: " << sessionsFolder().getFullPathName() << "\n"
         << "Backups: " << rootFolder.getChildFile ("Backups").getFullPathName() << "\n"
         << "Guide:  " << in.getChildFile ("guide.wav").getFullPathName() << presence (in.getChildFile ("guide.wav")) << "\n"
         << "Dub:    " << in.getChildFile ("dub.wav").getFullPathName() << presence (in.getChildFile ("dub.wav")) << "\n"
         << "Export: " << exportAlignedFile().getFullPathName();
    return text;
}

// Local time, with the largest unit first, so the texts sort by time. Two calls within the same
// second give the same text.
juce::String storageTimeStamp (juce::Time when)
{
    return when.formatted ("%Y%m%d-%H%M%S");
}

// Creating the file is itself the test for a free name, so two callers cannot be given the same
// one. Prefix "take" and suffix ".wav" try "take.wav", then "take(2).wav", up to number 99999. The
// file exists when it is returned; an empty File means that none was claimed.
juce::File claimFirstFreeFile (const juce::File& folder, const juce::String& prefix, const juce::String& suffix)
{
    if (vexmora::platform::createFolder (folder) != vexmora::platform::FileFailure::none)
        return {};
    for (int n = 1; n < 100000; ++n)
    {
        auto candidate = folder.getChildFile (n == 1 ? prefix + suffix : prefix + "(" + juce::String (n) + ")" + suffix);
        switch (vexmora::platform::createFileExclusively (candidate))
        {
            case vexmora::platform::ExclusiveCreate::created: return candidate;
            // This leaves only the switch, so the loop goes on to the next number; any other
            // failure ends the search at once.
            case vexmora::platform::ExclusiveCreate::alreadyExists: break;
            case vexmora::platform::ExclusiveCreate::failed: return {};
        }
    }
    return {};
}
} // namespace vexmora::storage
