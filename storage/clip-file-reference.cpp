/*
 * Turns a path text into an existing file, or an empty one when nothing certain is found. A drive
 * path without separators goes to a recursive walk from the drive's root, other text only to the
 * absolute path check. The walk reports through a shared result list and budget, which decide
 * afterwards whether its answer counts.
 */
#include "storage/clip-file-reference.h"

#include "core/plain-text.h"
#include "platform/path-rules.h"

namespace vexmora::storage
{
namespace
{
bool isAsciiLetter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

ClipPathRules hostClipPathRules()
{
    return { vexmora::platform::isAbsolutePathHere, vexmora::platform::driveRootFolder };
}

bool isSeparatorlessDrivePath (const juce::String& text)
{
    // At least three characters, so a bare "C:" with nothing to search for is refused.
    return text.length() >= 3 && isAsciiLetter (text[0]) && text[1] == ':' && ! text.containsChar ('/') && ! text.containsChar ('\\');
}

juce::File resolveClipFileReference (const juce::String& pathText)
{
    return resolveClipFileReference (pathText, hostClipPathRules());
}

juce::File resolveClipFileReference (const juce::String& pathText, const ClipPathRules& rules)
{
    const auto text = core::text::trimmed (pathText);
    if (isSeparatorlessDrivePath (text))
    {
        const auto base = rules.driveRoot ? rules.driveRoot (text.substring (0, 2)) : juce::File();
        if (base == juce::File() || ! base.isDirectory())
            return {};
        juce::Array<juce::File> results;
        int budget = 4000;
        findFileBySeparatorlessPath (base, text.substring (2), results, budget);
        // A lone match counts only if the walk was not cut short: with the budget below 0, a
        // second match may lie in a folder never listed.
        return results.size() == 1 && budget >= 0 ? results.getFirst() : juce::File();
    }

    if (rules.isAbsolutePath && rules.isAbsolutePath (text))
    {
        juce::File file (text);
        if (file.existsAsFile())
            return file;
    }
    return {};
}

void findFileBySeparatorlessPath (const juce::File& folder, const juce::String& remainder, juce::Array<juce::File>& results, int& budget)
{
    if (results.size() >= 2)
        return;
    if (--budget < 0)
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::yes))
    {
        const auto& file = entry.getFile();
        const auto name = file.getFileName();
        if (entry.isDirectory())
        {
            // "UsersMusicsong.wav" loses "Users", then "Music", and "song.wav" is left to match a
            // file. The folder name must be strictly shorter, so that something remains for the
            // file; the shrinking remainder also ends the walk through looping links.
            if (name.length() < remainder.length() && remainder.startsWithIgnoreCase (name))
                findFileBySeparatorlessPath (file, remainder.substring (name.length()), results, budget);
        }
        else if (name.equalsIgnoreCase (remainder))
        {
            results.add (file);
        }

        if (results.size() >= 2 || budget < 0)
            break;
    }
}
} // namespace vexmora::storage
