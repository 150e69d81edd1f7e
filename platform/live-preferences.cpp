#include "platform/live-preferences.h"

#include "platform/bounded-file-read.h"
#include "platform/durable-file.h"

#include <algorithm>
#include <string>
#include <string_view>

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
// Library.cfg read as a stream of XML markup, left to right and without recursion: open
// elements are a stack of names. Everything up to the end of the first UserLibrary element
// must be well-formed XML (an unknown entity, a stray "&" or "<", a mismatched end tag makes
// the file unreadable, so no value is ever half-decoded); what follows that element is not
// looked at, so a file cut short after it still names its library.
class LibraryCfgScanner
{
public:
    explicit LibraryCfgScanner (std::string_view xml) : s (xml) {}

    UserLibraryEntry scan()
    {
        UserLibraryEntry entry;
        while (i < s.size())
        {
            const auto next = s.find ('<', i);
            if (! checkText (s.substr (i, (next == std::string_view::npos ? s.size() : next) - i)))
                return {};
            if (next == std::string_view::npos)
                return {}; // the text ended before the UserLibrary element did
            i = next;
            const auto step = markup (entry);
            if (step == Step::broken)
                return {};
            if (step == Step::done)
                return entry;
        }
        return {};
    }

private:
    enum class Step { more, done, broken };

    static constexpr size_t maxDepth = 256;

    static bool isNameStart (char c)
    {
        const auto u = (unsigned char) c;
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
    }
    static bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    bool starts (std::string_view prefix) const { return s.substr (i, prefix.size()) == prefix; }
    void skipSpace()
    {
        while (i < s.size() && isSpace (s[i]))
            ++i;
    }
    // Moves past the terminator; false when it never comes.
    bool skipPast (std::string_view terminator)
    {
        const auto end = s.find (terminator, i);
        if (end == std::string_view::npos)
            return false;
        i = end + terminator.size();
        return true;
    }
    std::string_view name()
    {
        const auto start = i;
        if (i >= s.size() || ! isNameStart (s[i]))
            return {};
        while (i < s.size() && isNameChar (s[i]))
            ++i;
        return s.substr (start, i - start);
    }

    static void appendUtf8 (std::string& out, juce::uint32 c)
    {
        char buffer[8] {};
        juce::CharPointer_UTF8 (buffer).write ((juce::juce_wchar) c);
        out += buffer;
    }

    // The five predefined entities and character references; anything else is refused.
    static bool decode (std::string_view text, std::string* out)
    {
        for (size_t k = 0; k < text.size();)
        {
            const char c = text[k];
            if (c == '<')
                return false;
            if (c != '&')
            {
                if (out != nullptr)
                    out->push_back (c);
                ++k;
                continue;
            }
            const auto semicolon = text.find (';', k);
            if (semicolon == std::string_view::npos || semicolon - k > 12)
                return false;
            const auto entity = text.substr (k + 1, semicolon - k - 1);
            juce::uint32 code = 0;
            if (entity == "lt") code = '<';
            else if (entity == "gt") code = '>';
            else if (entity == "amp") code = '&';
            else if (entity == "quot") code = '"';
            else if (entity == "apos") code = '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                const bool hex = entity[1] == 'x';
                const auto digits = entity.substr (hex ? 2 : 1);
                if (digits.empty())
                    return false;
                for (const char d : digits)
                {
                    const int v = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) d) : (d >= '0' && d <= '9' ? d - '0' : -1);
                    if (v < 0)
                        return false;
                    code = code * (hex ? 16u : 10u) + (juce::uint32) v;
                }
                if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
                    return false;
            }
            else
                return false;
            if (out != nullptr)
                appendUtf8 (*out, code);
            k = semicolon + 1;
        }
        return true;
    }

    bool checkText (std::string_view text) const { return decode (text, nullptr); }

    Step markup (UserLibraryEntry& entry)
    {
        if (starts ("<!--"))
            return skipPast ("-->") ? Step::more : Step::broken;
        if (starts ("<![CDATA["))
            return skipPast ("]]>") ? Step::more : Step::broken;
        if (starts ("<?"))
            return skipPast ("?>") ? Step::more : Step::broken;
        if (starts ("<!DOCTYPE"))
            return doctype() ? Step::more : Step::broken;
        if (starts ("</"))
            return endTag();
        return startTag (entry);
    }

    bool doctype()
    {
        // An internal subset may hold ">" inside its brackets and quotes.
        int brackets = 0;
        for (i += 9; i < s.size(); ++i)
        {
            const char c = s[i];
            if (c == '"' || c == '\'')
            {
                const auto close = s.find (c, i + 1);
                if (close == std::string_view::npos)
                    return false;
                i = close;
            }
            else if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0)
            {
                ++i;
                return true;
            }
        }
        return false;
    }

    Step endTag()
    {
        i += 2;
        const auto tag = name();
        skipSpace();
        if (tag.empty() || i >= s.size() || s[i] != '>' || open.empty() || open.back() != tag)
            return Step::broken;
        ++i;
        open.pop_back();
        return userLibraryDepth > 0 && open.size() < userLibraryDepth ? Step::done : Step::more;
    }

    Step startTag (UserLibraryEntry& entry)
    {
        ++i;
        const auto tag = name();
        if (tag.empty())
            return Step::broken;
        const bool isUserLibrary = userLibraryDepth == 0 && tag == "UserLibrary";
        const bool inside = userLibraryDepth > 0;
        const bool wanted = inside && (tag == "ProjectPath" || tag == "ProjectName");

        bool valueSeen = false;
        for (;;)
        {
            const auto before = i;
            skipSpace();
            if (i >= s.size())
                return Step::broken;
            if (s[i] == '>' || starts ("/>"))
                break;
            if (i == before)
                return Step::broken; // attributes are separated by white space
            const auto attribute = name();
            skipSpace();
            if (attribute.empty() || i >= s.size() || s[i] != '=')
                return Step::broken;
            ++i;
            skipSpace();
            if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
                return Step::broken;
            const auto close = s.find (s[i], i + 1);
            if (close == std::string_view::npos)
                return Step::broken;
            const auto raw = s.substr (i + 1, close - i - 1);
            i = close + 1;
            std::string value;
            if (! decode (raw, &value))
                return Step::broken;
            if (wanted && attribute == "Value" && ! valueSeen)
            {
                valueSeen = true;
                (tag == "ProjectPath" ? entry.projectPath : entry.projectName) = juce::String::fromUTF8 (value.data(), (int) value.size());
            }
        }

        if (starts ("/>"))
        {
            i += 2;
            // An empty UserLibrary element names no library.
            return isUserLibrary ? Step::done : Step::more;
        }
        ++i;
        if (open.size() >= maxDepth)
            return Step::broken;
        open.push_back (tag);
        if (isUserLibrary)
            userLibraryDepth = open.size();
        return Step::more;
    }

    std::string_view s;
    size_t i = 0;
    std::vector<std::string_view> open;
    size_t userLibraryDepth = 0; // of the UserLibrary element once it is open
};
} // namespace

UserLibraryEntry readUserLibraryEntry (const juce::String& libraryCfgText)
{
    return LibraryCfgScanner ({ libraryCfgText.toRawUTF8(), libraryCfgText.getNumBytesAsUTF8() }).scan();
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
        auto library = userLibraryFromLibraryCfg (readLibraryCfgText (candidates[(size_t) picked].libraryCfg));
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
