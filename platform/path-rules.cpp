/*
 * Normalises paths purely as text and builds the Windows comparison on that form.
 */
#include "platform/path-rules.h"

namespace vexmora::platform
{
juce::String lexicalPathForm (const juce::String& path, juce::juce_wchar separator)
{
    const auto sep = juce::String::charToString (separator);
    juce::String prefix;
    auto rest = path;
    // The drive goes into the prefix so that ".." can never remove it: "C:\a\..\..\b" becomes
    // "C:\b".
    if (separator == '\\' && rest.length() >= 2 && rest[1] == ':')
    {
        prefix = rest.substring (0, 2);
        rest = rest.substring (2);
    }
    int leading = 0;
    while (leading < rest.length() && rest[leading] == separator)
        ++leading;
    // A Windows share starts with two separators; one is the root anywhere else.
    for (int i = 0; i < juce::jmin (leading, separator == '\\' ? 2 : 1); ++i)
        prefix += sep;

    juce::StringArray parts, kept;
    parts.addTokens (rest.substring (leading), sep, {});
    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;
        // A ".." that is itself kept cannot be cancelled by the next one, so the relative
        // "../../a" stays whole.
        if (part == ".." && ! kept.isEmpty() && kept[kept.size() - 1] != "..")
            kept.remove (kept.size() - 1);
        else if (part != ".." || prefix.isEmpty()) // above a root is that root
            kept.add (part);
    }
    return prefix + kept.joinIntoString (sep);
}

bool exceedsWindowsFolderPathLimit (const juce::String& path)
{
    // Bytes halved give UTF-16 units, so a character outside the basic plane counts as two.
    return juce::CharPointer_UTF16::getBytesRequiredFor (path.getCharPointer()) / 2 > 247;
}

bool isSameWindowsPath (const juce::String& a, const juce::String& b)
{
    const auto form = [] (const juce::String& p) { return lexicalPathForm (p.replaceCharacter ('/', '\\'), '\\'); };
    const auto left = form (a);
    // Testing one side is enough: a text equal to an absolute path apart from case is absolute
    // too. Empty or relative paths therefore never match, even themselves.
    return isWindowsAbsolutePath (left) && left.equalsIgnoreCase (form (b));
}
} // namespace vexmora::platform
