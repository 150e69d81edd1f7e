#include "platform/live-preferences.h"

#include "platform/durable-file.h"

#include <algorithm>
#include <memory>

namespace vexmora::platform
{
juce::File abletonPreferencesRoot()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Ableton");
}

std::vector<LibraryCfgCandidate> findLibraryCfgFiles (const juce::File& abletonRoot)
{
    std::vector<LibraryCfgCandidate> candidates;
    for (const auto& folder : abletonRoot.findChildFiles (juce::File::findDirectories, false, "*"))
    {
        if (! folder.getFileName().matchesWildcard ("Live *", true))
            continue;
        auto cfg = folder.getChildFile ("Preferences").getChildFile ("Library.cfg");
        if (cfg.existsAsFile())
            candidates.push_back ({ folder.getFileName(), cfg, juce::Time (modificationTimeMs (cfg)) });
    }
    std::sort (candidates.begin(), candidates.end(), [] (const LibraryCfgCandidate& a, const LibraryCfgCandidate& b)
               { return a.folderName.compareNatural (b.folderName) < 0; });
    return candidates;
}

int pickLibraryCfg (const std::vector<LibraryCfgCandidate>& candidates)
{
    int best = -1;
    for (int i = 0; i < (int) candidates.size(); ++i)
    {
        if (best < 0)
        {
            best = i;
            continue;
        }
        const auto& c = candidates[(size_t) i];
        const auto& b = candidates[(size_t) best];
        if (c.modified > b.modified
            || (c.modified == b.modified && c.folderName.compareNatural (b.folderName) > 0))
            best = i;
    }
    return best;
}

namespace
{
const juce::XmlElement* findFirstDepthFirst (const juce::XmlElement& element, const juce::String& name)
{
    if (element.hasTagName (name))
        return &element;
    for (auto* child : element.getChildIterator())
        if (auto* found = findFirstDepthFirst (*child, name))
            return found;
    return nullptr;
}

void collectEntry (const juce::XmlElement& element, UserLibraryEntry& entry)
{
    for (auto* child : element.getChildIterator())
    {
        if (child->hasTagName ("ProjectPath"))
            entry.projectPath = child->getStringAttribute ("Value");
        else if (child->hasTagName ("ProjectName"))
            entry.projectName = child->getStringAttribute ("Value");
        collectEntry (*child, entry);
    }
}

// The first <UserLibrary ...>...</UserLibrary> of the text on its own, for a file that does
// not parse as a whole.
std::unique_ptr<juce::XmlElement> parseUserLibrarySection (const juce::String& text)
{
    const juce::String openTag ("<UserLibrary"), closeTag ("</UserLibrary>");
    for (int open = text.indexOf (openTag); open >= 0; open = text.indexOf (open + 1, openTag))
    {
        const auto next = text[open + openTag.length()];
        if (next == '/')
            return nullptr; // the first UserLibrary is an empty element
        if (next != '>' && ! juce::CharacterFunctions::isWhitespace (next))
            continue; // a longer name that only starts with UserLibrary
        const int close = text.indexOf (open, closeTag);
        if (close < 0)
            return nullptr;
        return juce::parseXML (text.substring (open, close + closeTag.length()));
    }
    return nullptr;
}
} // namespace

UserLibraryEntry readUserLibraryEntry (const juce::String& libraryCfgText)
{
    auto xml = juce::parseXML (libraryCfgText);
    if (xml == nullptr)
        xml = parseUserLibrarySection (libraryCfgText);
    UserLibraryEntry entry;
    if (xml != nullptr)
        if (auto* userLibrary = findFirstDepthFirst (*xml, "UserLibrary"))
            collectEntry (*userLibrary, entry);
    return entry;
}

bool isPlainFolderName (const juce::String& name)
{
    // One folder directly inside the project path: "..", "a/../.." or an absolute name would
    // send whatever is written there anywhere on the disk. Both separators count, since the
    // file may come from Windows.
    return name.trim().isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\")
        && ! name.containsChar (0);
}

juce::File userLibraryFromLibraryCfg (const juce::String& libraryCfgText)
{
    const auto entry = readUserLibraryEntry (libraryCfgText);
    if (entry.projectPath.isEmpty() || entry.projectName.isEmpty())
        return {};
    // Only an absolute path of this system can name a folder here (a Windows path cannot).
    if (! juce::File::isAbsolutePath (entry.projectPath))
        return {};
    if (! isPlainFolderName (entry.projectName))
        return {};
    juce::File folder (entry.projectPath);
    if (! folder.isDirectory())
        return {};
    return folder.getChildFile (entry.projectName);
}

juce::File findUserLibrary (const juce::File& abletonRoot, const juce::File& documentsFolder)
{
    const auto candidates = findLibraryCfgFiles (abletonRoot);
    if (auto picked = pickLibraryCfg (candidates); picked >= 0)
    {
        auto library = userLibraryFromLibraryCfg (candidates[(size_t) picked].libraryCfg.loadFileAsString());
        if (library != juce::File())
            return library;
    }
    return documentsFolder.getChildFile ("Ableton").getChildFile ("User Library");
}

juce::File findUserLibrary()
{
    return findUserLibrary (abletonPreferencesRoot(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}
} // namespace vexmora::platform
