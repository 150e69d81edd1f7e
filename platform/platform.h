#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The one seam between the program and the operating system services that JUCE does not
// offer in the form the program needs. This build has the Linux implementation; the rules
// that the Windows build follows (executable names, paths) are kept as pure functions.
namespace vexmora::platform
{
//---------------------------------------------------------------------------------------------
// Live's process
struct ProcessEntry
{
    int pid = 0;
    juce::String executableName; // file name only, for example "Ableton Live 12 Suite.exe"
};

// True when the executable file name starts with "Ableton Live" and ends with ".exe", both
// ignoring case (under Wine the Windows name is what the process shows).
bool isLiveExecutableName (const juce::String& fileName);

// Finds Live once by a full walk of the process list and afterwards by a cheap check on the
// remembered process, until it exits. Both the walk and the check are injectable for tests.
class LiveProcessWatch
{
public:
    using Lister = std::function<std::vector<ProcessEntry>()>;
    using StillRunning = std::function<bool (int pid)>;

    LiveProcessWatch (Lister lister, StillRunning stillRunning);
    bool isLiveRunning();
    int rememberedPid() const { return remembered; }

private:
    Lister lister;
    StillRunning stillRunning;
    int remembered = 0;
};

std::vector<ProcessEntry> listProcesses();   // /proc/*/cmdline, first argument's file name
bool processStillRunning (int pid);
bool isLiveRunning();                         // message thread only

//---------------------------------------------------------------------------------------------
// Windows, focus and timing
void bringOwnWindowToFront();
void takeApplicationFocusDeferred();
void bringWindowToFront (void* nativeWindowHandle);
void configureProcessTiming();                // no-op here

// The "Pro Audio" scheduling class of the calling thread: best effort, never fatal.
class ProAudioScope
{
public:
    ProAudioScope();
    ~ProAudioScope();
    bool entered() const { return wasEntered; }

private:
    bool wasEntered = false;
    int previousPolicy = 0;
    int previousPriority = 0;
};

// Ends the process at once with the code; no static destructor runs.
[[noreturn]] void terminateSelf (unsigned int exitCode);

// Light or dark app theme; tests can set the answer.
bool systemUsesLightTheme();
void setSystemUsesLightThemeOverride (int value); // -1 clears, 0 dark, 1 light

//---------------------------------------------------------------------------------------------
// Live's User Library
struct LibraryCfgCandidate
{
    juce::String folderName;   // "Live 12.1.5"
    juce::File libraryCfg;     // <folder>/Preferences/Library.cfg
    juce::Time modified;
};

// The newest Library.cfg; equal times are decided by the folder name (natural order, the
// highest Live version first), so the answer never depends on the listing order.
int pickLibraryCfg (const std::vector<LibraryCfgCandidate>& candidates);

// <roaming application data>/"Ableton"
juce::File abletonPreferencesRoot();
juce::File findUserLibrary();
juce::File findUserLibrary (const juce::File& abletonRoot, const juce::File& documentsFolder);
juce::File userLibraryFromLibraryCfg (const juce::String& libraryCfgText);

// Path rules of the Windows build, as pure functions.
bool isWindowsAbsolutePath (const juce::String& path); // starts with "\" or has ":" second
} // namespace vexmora::platform
