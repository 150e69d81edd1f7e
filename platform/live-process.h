#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// Whether Ableton Live runs on this machine. Under Wine the Windows executable name is what
// the process shows, so the one name rule serves both systems.
namespace vexmora::platform
{
struct ProcessEntry
{
    int pid = 0;
    juce::String executableName; // file name only, for example "Ableton Live 12 Suite.exe"
};

// True when the executable file name starts with "Ableton Live" and ends with ".exe", both
// ignoring case.
bool isLiveExecutableName (const juce::String& fileName);

// Finds Live once by a full walk of the process list and afterwards by a cheap check on the
// remembered process, until it exits. Both the walk and the check are injectable for tests.
// No lock: one thread at a time (its owner's).
class LiveProcessWatch
{
public:
    using Lister = std::function<std::vector<ProcessEntry>()>;
    using StillRunning = std::function<bool (int pid)>;

    // onlyName, when not empty, is the one executable file name that counts as Live.
    LiveProcessWatch (Lister lister, StillRunning stillRunning, juce::String onlyName = {});
    bool isLiveRunning();
    int rememberedPid() const { return remembered; }

private:
    Lister lister;
    StillRunning stillRunning;
    juce::String onlyName;
    int remembered = 0;
};

// The system's process list and the check on one remembered process (any thread).
std::vector<ProcessEntry> listProcesses();
bool processStillRunning (int pid);

// The program's one watch over the system's processes. Any thread, one call at a time (a call
// waits for one in progress): the walk can take seconds, so the program makes it on a thread of
// its own, never on the message thread. A program started by a test watches for the one file
// name in liveExecutableVariable instead: a Live another test runs beside it (under Wine, seen
// on Linux too) is not its Live.
constexpr const char* liveExecutableVariable = "VEXMORA_TEST_LIVE_EXECUTABLE";
bool isLiveRunning();
} // namespace vexmora::platform
