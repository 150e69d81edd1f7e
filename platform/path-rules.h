#pragma once

#include <juce_core/juce_core.h>

// Which texts name files on this system. The Windows rules are also kept as pure functions so
// that they hold (and are tested) on every system. Any thread.
namespace vexmora::platform
{
// Starts with "\" or has ":" as its second character.
inline bool isWindowsAbsolutePath (const juce::String& path)
{
    return path.startsWithChar ('\\') || (path.length() >= 2 && path[1] == ':');
}

// An absolute path by this system's rules.
bool isAbsolutePathHere (const juce::String& path);

// The root folder of a drive given as a letter and ":" ("C:"), or an empty File where the
// system has no drive letters.
juce::File driveRootFolder (const juce::String& drive);

// The path with "." and empty parts left out and each ".." taking the part before it with it
// ("a//b/./c/../d" is "a/b/d"), the leading separators kept; no file system is asked.
juce::String lexicalPathForm (const juce::String& path, juce::juce_wchar separator);

// A folder of this path cannot be made by Windows' plain file calls: more than 247 UTF-16 units
// (a folder's limit, which leaves room for a file name of 8.3 form below it; every longer part
// makes a longer path).
bool exceedsWindowsFolderPathLimit (const juce::String& path);

// Two absolute Windows paths name the same file: letters in either case, "/" read as "\",
// compared in their lexical form.
bool isSameWindowsPath (const juce::String& a, const juce::String& b);

// Two texts name the same file by this system's rules (on Windows, where Live may report a
// path in another case, without regard to case). A path that is empty or not absolute names
// no file here, so it is the same as nothing. The one test of path identity: every comparison of
// a path from Live, a record or a session goes through it.
bool isSameFilePath (const juce::String& a, const juce::String& b);
inline bool isSameFile (const juce::File& a, const juce::File& b)
{
    return isSameFilePath (a.getFullPathName(), b.getFullPathName());
}
} // namespace vexmora::platform
