#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Live's preference folders and the User Library its "Library.cfg" names. One walk and one
// reader, shared by the device installer (which needs the one folder to copy into) and the
// storage (which needs every library Live knows, as path texts). Free functions with no state
// of their own: any thread.
namespace vexmora::platform
{
// <roaming application data>/"Ableton"
juce::File abletonPreferencesRoot();

struct LibraryCfgCandidate
{
    juce::String folderName; // "Live 12.1.5"
    juce::File libraryCfg;   // <folder>/Preferences/Library.cfg
    juce::Time modified;
};

// The "Library.cfg" of every installed Live version: each folder directly inside the root
// whose name matches "Live *" (letter case ignored, as Windows compares file names) and that
// holds "Preferences"/"Library.cfg" as a file. In natural order of the folder names, so the
// answer never depends on the order in which the system lists folders.
std::vector<LibraryCfgCandidate> findLibraryCfgFiles (const juce::File& abletonRoot);

// The newest Library.cfg; equal times are decided by the folder name (natural order, the
// highest Live version first). -1 for none.
int pickLibraryCfg (const std::vector<LibraryCfgCandidate>& candidates);

// The "Value" texts of the "ProjectPath" and "ProjectName" elements inside the first
// "UserLibrary" element (depth first), at any depth below it; a later one replaces an earlier
// one. The text is read as XML in one pass without recursion, up to the end of that element:
// anything before it that is not well-formed XML (an unknown entity such as "&foo;", a bare
// "&", a mismatched tag, nesting deeper than 256 elements) gives two empty texts, never a
// half-decoded one; a file cut short or damaged after it is still read. Either text may be empty.
struct UserLibraryEntry
{
    juce::String projectPath;
    juce::String projectName;
};
UserLibraryEntry readUserLibraryEntry (const juce::String& libraryCfgText);

// Library.cfg is a few kilobytes; a larger file is not read.
constexpr size_t maxLibraryCfgBytes = 1 << 20;

// The text of a Library.cfg, read only when it is a regular file of at most maxLibraryCfgBytes
// (a FIFO or device in its place is not waited on); empty otherwise.
juce::String readLibraryCfgText (const juce::File& libraryCfg);

// True when the name is one folder name (not ".", "..", nor anything with a path separator).
bool isPlainFolderName (const juce::String& name);

// The User Library folder a Library.cfg names for this machine: <ProjectPath>/<ProjectName>
// when both are non-empty, ProjectPath is an absolute path of an existing folder (the named
// library itself need not exist yet) and ProjectName is one plain folder name, so the library
// never lies outside ProjectPath; otherwise an empty File.
juce::File userLibraryFromLibraryCfg (const juce::String& libraryCfgText);

// The User Library that the newest Library.cfg names, else <Documents>/"Ableton"/"User Library".
juce::File findUserLibrary();
juce::File findUserLibrary (const juce::File& abletonRoot, const juce::File& documentsFolder);
} // namespace vexmora::platform
