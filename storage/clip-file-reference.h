#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Clip file references as the device reports them: a path text that may have lost its
// separators on the way ("C:UsersMusicsong.wav"). Free functions: any thread.

namespace vexmora::storage
{
// The path rules to resolve by: which texts are absolute paths, and the root folder of a
// drive ("C:"), empty where there are no drive letters.
struct ClipPathRules
{
    std::function<bool (const juce::String&)> isAbsolutePath;
    std::function<juce::File (const juce::String& drive)> driveRoot;
};

// The rules of the system the program runs on.
ClipPathRules hostClipPathRules();

// A drive letter and ":" followed by at least one character and no "/" or "\" at all: a drive
// path whose separators were lost.
bool isSeparatorlessDrivePath (const juce::String& text);

// The existing absolute file the text names, or the single file that a separatorless drive
// path names after a walk of at most 4000 folder listings; otherwise an empty file.
juce::File resolveClipFileReference (const juce::String& pathText);
juce::File resolveClipFileReference (const juce::String& pathText, const ClipPathRules& rules);

// Walks below the folder for files whose folder and file names, run together, equal the
// remainder (letter case ignored). Stops at the second match or when the budget of folder
// listings runs out.
void findFileBySeparatorlessPath (const juce::File& folder, const juce::String& remainder, juce::Array<juce::File>& results, int& budget);
} // namespace vexmora::storage
