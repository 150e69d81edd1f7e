#include "storage/live-folders.h"

#include "platform/platform.h"

#include <unistd.h>

namespace
{
std::string toStd (const juce::String& s) { return s.toStdString(); }

std::string lowerAscii (std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return s;
}

bool startsWith (const std::string& s, const std::string& prefix) { return s.compare (0, prefix.size(), prefix) == 0; }
bool endsWith (const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Key equal to, or inside, the folder's key.
bool isPathAtOrInside (const std::string& path, const std::string& folder)
{
    return ! folder.empty() && (normalisePathKey (path) == normalisePathKey (folder) || isPathInside (path, folder));
}
} // namespace

char preferredPathSeparator (const std::string& path)
{
    return (path.find ('\\') != std::string::npos && path.find ('/') == std::string::npos) ? '\\' : '/';
}

std::string joinPath (const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return {};
    std::string joined = folder;
    if (joined.back() != '/' && joined.back() != '\\')
        joined += preferredPathSeparator (folder);
    return joined + name;
}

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
    return last.size() > 12 && endsWith (last, "temp project");
}

ProjectFolderClassification classifyProjectFolder (const std::string& setPath, const std::string& fallbackFolder,
                                                   const std::vector<std::string>& ownFolders, const std::string& storageRoot)
{
    ProjectFolderClassification c;
    c.destinationFolder = fallbackFolder;

    if (setPath.empty())
    {
        c.reason = "The Set has not been saved, so it has no project folder.";
        return c;
    }
    const auto lastSeparator = setPath.find_last_of ("/\\");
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

    const char s = preferredPathSeparator (setPath);
    c.staysInStorage = false;
    c.projectFolder = folder;
    c.destinationFolder = folder + s + "Samples" + s + "Imported";
    c.reason = "The Set is saved, so Live's own reference graph can govern this.";
    return c;
}

std::string decodeXmlEntities (const std::string& text)
{
    static const std::pair<const char*, const char*> entities[] = {
        { "&quot;", "\"" }, { "&apos;", "'" }, { "&lt;", "<" }, { "&gt;", ">" }, { "&amp;", "&" },
    };
    std::string result = text;
    for (auto [entity, replacement] : entities)
    {
        const std::string from (entity), to (replacement);
        for (size_t pos = result.find (from); pos != std::string::npos; pos = result.find (from, pos + to.size()))
            result.replace (pos, from.size(), to);
    }
    return result;
}

std::string readXmlValueAttribute (const std::string& section, const std::string& tagName)
{
    const auto start = section.find ("<" + tagName + " ");
    if (start == std::string::npos)
        return {};
    // Without a ">" the tag has no end, so the value may lie anywhere after its start.
    const auto end = section.find ('>', start);
    const auto value = section.find ("Value=\"", start);
    if (value == std::string::npos || (end != std::string::npos && value > end))
        return {};
    const auto from = value + 7;
    const auto close = section.find ('"', from);
    if (close == std::string::npos)
        return {};
    return decodeXmlEntities (section.substr (from, close - from));
}

std::string readLibraryCfg (const std::string& text)
{
    if (text.size() < 12)
        return {};
    const auto open = text.find ("<UserLibrary");
    if (open == std::string::npos)
        return {};
    const auto gt = text.find ('>', open);
    if (gt == std::string::npos || text[gt - 1] == '/')
        return {};
    const auto close = text.find ("</UserLibrary>", gt);
    if (close == std::string::npos)
        return {};
    const auto section = text.substr (gt, close - gt);
    const auto path = readXmlValueAttribute (section, "ProjectPath");
    const auto name = readXmlValueAttribute (section, "ProjectName");
    return (path.empty() || name.empty()) ? std::string() : joinPath (path, name);
}

std::vector<std::string> liveOwnFoldersFor (const std::string& documentsFolder, const std::vector<std::string>& libraries)
{
    std::vector<std::string> folders;
    const auto base = joinPath (documentsFolder, "Ableton");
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
    for (const auto& sub : abletonRoot.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (! sub.getFileName().matchesWildcard ("Live *", true))
            continue;
        auto cfg = sub.getChildFile ("Preferences").getChildFile ("Library.cfg");
        if (cfg.existsAsFile())
            libraries.push_back (readLibraryCfg (toStd (cfg.loadFileAsString())));
    }
    return liveOwnFoldersFor (toStd (documentsFolder.getFullPathName()), libraries);
}

std::vector<std::string> liveOwnFolders()
{
    return liveOwnFolders (vexmora::platform::abletonPreferencesRoot(),
                           juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}

StorageFileCategory classifyStorageFile (const std::string& fileName, bool folderIsUnverified)
{
    const auto name = lowerAscii (fileName);
    if (endsWith (name, ".asd"))
        return StorageFileCategory::analysis;
    if (folderIsUnverified)
        return StorageFileCategory::unverified;
    for (auto prefix : { "aligned-", "edited-", "committed-", "reverted-" })
        if (startsWith (name, prefix))
            return StorageFileCategory::committed;
    if (startsWith (name, "prepared-dub") || name == "prepared.wav" || name == "recovery.json" || name == "edit-recovery.json")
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
    if (! juce::File::isAbsolutePath (mediaPath))
    {
        appendLog ("\n" + label + ": could not create the project's media folder; committed audio stays in Vexmora storage.");
        return fallbackFolder;
    }
    juce::File media (mediaPath);
    if (! media.isDirectory() && ! media.createDirectory().wasOk())
    {
        appendLog ("\n" + label + ": could not create the project's media folder; committed audio stays in Vexmora storage.");
        return fallbackFolder;
    }
    if (::access (media.getFullPathName().toRawUTF8(), W_OK) == 0 && media.hasWriteAccess())
    {
        appendLog ("\n" + label + ": committed audio goes to the Live Project's media folder. " + reason);
        return media;
    }
    appendLog ("\n" + label + ": the project's media folder is not writable; committed audio stays in Vexmora storage.");
    return fallbackFolder;
}
