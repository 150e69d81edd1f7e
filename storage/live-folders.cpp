/*
 * Decides which folder receives committed audio and sorts storage files into categories by name.
 * classifyProjectFolder works on path texts alone: it keeps audio in the fallback folder unless
 * the Set lies outside Live's own folders and this program's storage. chooseCommitDestination
 * takes that answer, checks it against the disk and falls back again if a check fails. Paths are
 * compared through normalisePathKey, while the paths handed back keep their original spelling. The
 * list of Live's own folders is built separately by liveOwnFolders and passed in by the caller.
 */
#include "storage/live-folders.h"

#include "platform/durable-file.h"
#include "platform/user-folders.h"
#include "platform/live-preferences.h"

namespace vexmora::storage
{
namespace
{
std::string toStd (const juce::String& s) { return s.toStdString(); }

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay intact and no locale plays
// a part. Accented letters that differ in case therefore stay different.
std::string lowerAscii (std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return s;
}

// A "." or ".." between separators (either kind).
bool hasDotSegment (const std::string& path)
{
    // "/a/../b" splits into "", "a", ".." and is caught; "/a/my..set" is not, because only a whole
    // segment counts.
    size_t start = 0;
    while (start <= path.size())
    {
        const auto end = path.find_first_of ("/\\", start);
        const auto segment = path.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "." || segment == "..")
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool startsWith (const std::string& s, const std::string& prefix) { return s.compare (0, prefix.size(), prefix) == 0; }
bool endsWith (const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Key equal to, or inside, the folder's key.
bool isPathAtOrInside (const std::string& path, const std::string& folder)
{
    // The test for an empty folder has to come first: "" and "/" both normalise to an empty key
    // and would otherwise count as equal.
    return ! folder.empty() && (normalisePathKey (path) == normalisePathKey (folder) || isPathInside (path, folder));
}
} // namespace

char preferredPathSeparator (const std::string& path)
{
    // "C:\\Sets" gives a backslash; a path with both kinds, or with neither, gives a slash.
    return (path.find ('\\') != std::string::npos && path.find ('/') == std::string::npos) ? '\\' : '/';
}

std::string joinPath (const std::string& folder, const std::string& name)
{
    // An empty folder gives an empty result and not the bare name, which would read as a relative
    // path. liveOwnFoldersFor relies on this.
    if (folder.empty())
        return {};
    std::string joined = folder;
    if (joined.back() != '/' && joined.back() != '\\')
        joined += preferredPathSeparator (folder);
    return joined + name;
}

// The key is for comparing only: "C:\\Sets\\" becomes "c:/sets", which may not open on a
// case-sensitive disk. Segments such as ".." are not resolved here, which is why
// chooseCommitDestination looks for them itself.
std::string normalisePathKey (const std::string& path)
{
    std::string key = lowerAscii (path);
    for (auto& c : key)
        if (c == '\\')
            c = '/';
    while (! key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

bool isPathInside (const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    const auto a = normalisePathKey (path);
    const auto b = normalisePathKey (folder);
    // The character after the prefix must be a separator, so "/a/sets2" is not inside "/a/sets".
    // The size test comes first: it keeps that index in range and means a folder is not inside
    // itself.
    return b.size() < a.size() && startsWith (a, b) && a[b.size()] == '/';
}

bool isLiveTemporaryProject (const std::string& folder, const std::vector<std::string>& ownFolders)
{
    for (const auto& own : ownFolders)
        if (! own.empty() && isPathAtOrInside (folder, own))
            return true;

    const auto key = normalisePathKey (folder);
    const auto slash = key.find_last_of ('/');
    const auto last = slash == std::string::npos ? key : key.substr (slash + 1);
    // "temp project" has 12 characters, so the name needs something in front of it: "Live Temp
    // Project" counts, a folder called just "Temp Project" does not.
    return last.size() > 12 && endsWith (last, "temp project");
}

ProjectFolderClassification classifyProjectFolder (const std::string& setPath, const std::string& fallbackFolder,
                                                   const std::vector<std::string>& ownFolders, const std::string& storageRoot)
{
    ProjectFolderClassification c;
    // staysInStorage starts as true, so an early return below needs to set only its reason to keep
    // the audio in the fallback folder.
    c.destinationFolder = fallbackFolder;

    if (setPath.empty())
    {
        c.reason = "The Set has not been saved, so it has no project folder.";
        return c;
    }
    const auto lastSeparator = setPath.find_last_of ("/\\");
    // A separator at position 0, as in "/Song.als", would leave an empty folder name.
    if (lastSeparator == std::string::npos || lastSeparator == 0)
    {
        c.reason = "The Set's location could not be read.";
        return c;
    }
    const auto folder = setPath.substr (0, lastSeparator);
    if (isLiveTemporaryProject (folder, ownFolders))
    {
        c.reason = "The Set is in one of Live's own temporary locations.";
        return c;
    }
    if (isPathAtOrInside (folder, storageRoot) || isPathInside (folder, fallbackFolder))
    {
        c.reason = "The Live source is inside Vexmora's own storage.";
        return c;
    }

    // The separator follows the Set's own path: "/m/Song/Song.als" leads to
    // "/m/Song/Samples/Imported", and "C:\\m\\Song.als" to "C:\\m\\Samples\\Imported".
    const char s = preferredPathSeparator (setPath);
    c.staysInStorage = false;
    c.projectFolder = folder;
    c.destinationFolder = folder + s + "Samples" + s + "Imported";
    c.reason = "The Set is saved, so Live's own reference graph can govern this.";
    return c;
}

std::string readLibraryCfg (const std::string& text)
{
    const auto entry = vexmora::platform::readUserLibraryEntry (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (entry.projectPath.isEmpty() || entry.projectName.isEmpty())
        return {};
    return joinPath (toStd (entry.projectPath), toStd (entry.projectName));
}

std::vector<std::string> liveOwnFoldersFor (const std::string& documentsFolder, const std::vector<std::string>& libraries)
{
    std::vector<std::string> folders;
    const auto base = joinPath (documentsFolder, "Ableton");
    // Without a documents folder the base is empty and both fixed entries are left out.
    if (! base.empty())
    {
        folders.push_back (joinPath (base, "User Library"));
        folders.push_back (joinPath (base, "Live Recordings"));
    }
    for (const auto& lib : libraries)
        if (! lib.empty())
            folders.push_back (lib);
    return folders;
}

std::vector<std::string> liveOwnFolders (const juce::File& abletonRoot, const juce::File& documentsFolder)
{
    std::vector<std::string> libraries;
    for (const auto& candidate : vexmora::platform::findLibraryCfgFiles (abletonRoot))
        libraries.push_back (readLibraryCfg (toStd (vexmora::platform::readLibraryCfgText (candidate.libraryCfg))));
    return liveOwnFoldersFor (toStd (documentsFolder.getFullPathName()), libraries);
}

std::vector<std::string> liveOwnFolders()
{
    return liveOwnFolders (vexmora::platform::abletonPreferencesRoot(),
                           vexmora::platform::userDocumentsFolder());
}

StorageFileCategory classifyStorageFile (const std::string& fileName, bool folderIsUnverified)
{
    // The order of the tests decides. "committed-1.wav.asd" is analysis although its prefix
    // matches, and in an unverified folder every file but an .asd is unverified, whatever its name
    // promises. Upper and lower case count alike.
    const auto name = lowerAscii (fileName);
    if (endsWith (name, ".asd"))
        return StorageFileCategory::analysis;
    if (folderIsUnverified)
        return StorageFileCategory::unverified;
    for (auto prefix : { "aligned-", "edited-", "committed-", "reverted-" })
        if (startsWith (name, prefix))
            return StorageFileCategory::committed;
    // ALIGN's records, also those the user cleared (moved aside as "recovery-cleared-<time>.json"
    // and "group-cleared-<time>.json"), are kept with the originals they protect.
    if (startsWith (name, "prepared-dub") || name == "prepared.wav" || name == "recovery.json" || name == "edit-recovery.json"
        || name == "group.json" || startsWith (name, "recovery-cleared-") || startsWith (name, "group-cleared-"))
        return StorageFileCategory::recovery;
    if (name == "guide.wav" || name == "dub.wav" || name == "format.json" || startsWith (name, "session-host-rate")
        || startsWith (name, "m4l-"))
        return StorageFileCategory::workingSource;
    return StorageFileCategory::unknown;
}

juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label,
                                    const juce::File& storageRoot, const std::vector<std::string>& ownFolders,
                                    const std::function<void (const juce::String&)>& appendLog)
{
    // Each way out of this function writes exactly one log line, and the media folder is returned
    // only after the last check.
    const auto c = classifyProjectFolder (toStd (setPath), toStd (fallbackFolder.getFullPathName()), ownFolders,
                                          toStd (storageRoot.getFullPathName()));
    const auto reason = juce::String::fromUTF8 (c.reason.c_str());
    if (c.staysInStorage)
    {
        appendLog ("\n" + label + ": committed audio stays in Vexmora storage. " + reason);
        return fallbackFolder;
    }

    // Only native paths name folders on this machine.
    const auto mediaPath = juce::String::fromUTF8 (c.destinationFolder.c_str());
    const auto projectPath = juce::String::fromUTF8 (c.projectFolder.c_str());
    // Both texts are checked before a juce::File is made from them, since juce::File expects an
    // absolute path. A Windows path fails this test on other systems.
    if (! juce::File::isAbsolutePath (mediaPath) || ! juce::File::isAbsolutePath (projectPath))
    {
        appendLog ("\n" + label + ": could not create the project's media folder; committed audio stays in Vexmora storage.");
        return fallbackFolder;
    }
    // The Set's path comes from the device: audio goes only into a Set folder that exists, named
    // plainly (no "." or ".." that could lead out of it or past the checks above), and only the
    // media folders inside it are ever made.
    if (hasDotSegment (c.projectFolder) || ! juce::File (projectPath).isDirectory())
    {
        appendLog ("\n" + label + ": the Set's folder does not exist; committed audio stays in Vexmora storage.");
        return fallbackFolder;
    }
    juce::File media (mediaPath);
    // createDirectory also makes missing parents. The Set's folder is known to exist by now, so at
    // most "Samples" and "Imported" are new.
    if (! media.isDirectory() && ! media.createDirectory().wasOk())
    {
        appendLog ("\n" + label + ": could not create the project's media folder; committed audio stays in Vexmora storage.");
        return fallbackFolder;
    }
    // Existing is not enough: a folder that was there before may refuse writes, for instance on a
    // read-only volume.
    if (vexmora::platform::isWritableFolder (media))
    {
        appendLog ("\n" + label + ": committed audio goes to the Live Project's media folder. " + reason);
        return media;
    }
    appendLog ("\n" + label + ": the project's media folder is not writable; committed audio stays in Vexmora storage.");
    return fallbackFolder;
}
} // namespace vexmora::storage
