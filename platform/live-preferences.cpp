#include "platform/live-preferences.h"

#include "platform/bounded-file-read.h"
#include "platform/durable-file.h"
#include "platform/user-folders.h"
#include "platform/xml-scan.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vexmora::platform
{
juce::File abletonPreferencesRoot()
{
    return userApplicationDataFolder().getChildFile ("Ableton");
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
    std::sort (candidates.begin(), candidates.end(), [] (const LibraryCfgCandidate& a, const LibraryCfgCandidate& b) { return a.folderName.compareNatural (b.folderName) < 0; });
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
// The first UserLibrary element and the Value attributes of the ProjectPath and ProjectName
// elements at any depth inside it; the scan stops at that element's end (or at an empty one).
class UserLibraryHandler final : public XmlScanHandler
{
public:
    bool startElement (std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& attributes,
                       bool isEmptyElement) override
    {
        if (depth == 0)
        {
            if (name != "UserLibrary")
                return true;
            if (isEmptyElement)
                return false; // an empty UserLibrary element names no library
            depth = 1;
            return true;
        }
        if (name == "ProjectPath" || name == "ProjectName")
            for (const auto& [attribute, value] : attributes)
                if (attribute == "Value")
                {
                    (name == "ProjectPath" ? entry.projectPath : entry.projectName) = juce::String::fromUTF8 (value.data(), (int) value.size());
                    break;
                }
        if (! isEmptyElement)
            ++depth;
        return true;
    }

    bool endElement (std::string_view) override
    {
        if (depth == 0)
            return true;
        if (--depth == 0)
        {
            closed = true;
            return false;
        }
        return true;
    }

    UserLibraryEntry entry;
    bool closed = false;

private:
    size_t depth = 0; // 1 inside UserLibrary itself
};

// Library.cfg nests a few levels; nothing real comes near this.
constexpr size_t maxLibraryCfgDepth = 256;
} // namespace

UserLibraryEntry readUserLibraryEntry (const juce::String& libraryCfgText)
{
    // Everything up to the end of the library must be well-formed, so no value is half-decoded;
    // what follows is not looked at, so a file cut short after it still names its library.
    UserLibraryHandler handler;
    const auto scan = scanXml ({ libraryCfgText.toRawUTF8(), libraryCfgText.getNumBytesAsUTF8() }, maxLibraryCfgDepth, handler);
    if (scan != XmlScan::stopped || ! handler.closed)
        return {};
    return handler.entry;
}

juce::String readLibraryCfgText (const juce::File& libraryCfg)
{
    juce::String text;
    if (readRegularTextFile (libraryCfg, maxLibraryCfgBytes, text) != FileReadOutcome::read)
        return {};
    return text;
}

bool isPlainFolderName (const juce::String& name)
{
    // One folder directly inside the project path: "..", "a/../.." or an absolute name would
    // send whatever is written there anywhere on the disk. Both separators count, since the
    // file may come from Windows. Blank means ASCII blanks, the same on every system.
    return ! name.containsOnly (" \t\n\v\f\r") && name != "." && name != ".." && ! name.containsAnyOf ("/\\")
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
        auto library = userLibraryFromLibraryCfg (readLibraryCfgText (candidates[(size_t) picked].libraryCfg));
        if (library != juce::File())
            return library;
    }
    return documentsFolder.getChildFile ("Ableton").getChildFile ("User Library");
}

juce::File findUserLibrary()
{
    return findUserLibrary (abletonPreferencesRoot(), userDocumentsFolder());
}
} // namespace vexmora::platform
