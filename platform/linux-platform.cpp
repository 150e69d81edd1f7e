/*
 * Gathers the Linux side of several desktop services: detecting a running Live, raising the
 * program's windows, real-time thread priority, quitting, theme choice and locating the Ableton
 * User Library. Live detection remembers the pid it found and lists all processes only when that
 * one no longer passes its check. The library search collects the Library.cfg files, picks one,
 * reads the folder from its XML and falls back to a default under Documents. The window functions
 * go through JUCE and belong on its message thread.
 */
#include "platform/platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace vexmora::platform
{
//---------------------------------------------------------------------------------------------
bool isLiveExecutableName (const juce::String& fileName)
{
    // Both ends must match, so "Ableton Live 11 Suite.exe" passes while "Ableton Index.exe" does
    // not.
    return fileName.startsWithIgnoreCase ("Ableton Live") && fileName.endsWithIgnoreCase (".exe");
}

LiveProcessWatch::LiveProcessWatch (Lister l, StillRunning s) : lister (std::move (l)), stillRunning (std::move (s)) {}

// Checking one pid costs far less than walking the whole process list, so the remembered one is
// tried first. 0 stands for none remembered, which fits because no listed process has that pid.
bool LiveProcessWatch::isLiveRunning()
{
    if (remembered != 0)
    {
        if (stillRunning (remembered))
            return true;
        remembered = 0;
    }

    for (const auto& p : lister())
    {
        if (isLiveExecutableName (p.executableName))
        {
            remembered = p.pid;
            return true;
        }
    }
    return false;
}

namespace
{
juce::String fileNameOfCommand (const juce::String& command)
{
    // A Windows path under Wine uses backslashes; a native one uses slashes.
    auto cut = juce::jmax (command.lastIndexOfChar ('/'), command.lastIndexOfChar ('\\'));
    return command.substring (cut + 1);
}
} // namespace

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> result;
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return result;

    while (auto* entry = ::readdir (proc))
    {
        const juce::String name (entry->d_name);
        if (! name.containsOnly ("0123456789"))
            continue;

        // A process can end between the directory read and this open; it is then skipped.
        juce::FileInputStream in (juce::File ("/proc/" + name + "/cmdline"));
        if (! in.openedOk())
            continue;
        juce::MemoryBlock block;
        in.readIntoMemoryBlock (block, 4096);
        if (block.isEmpty())
            continue;
        // The first NUL-terminated argument is the program.
        auto* data = static_cast<const char*> (block.getData());
        auto length = (size_t) std::find (data, data + block.getSize(), '\0') - (size_t) data;
        result.push_back ({ name.getIntValue(), fileNameOfCommand (juce::String::fromUTF8 (data, (int) length)) });
    }
    ::closedir (proc);
    return result;
}

bool processStillRunning (int pid)
{
    if (pid <= 0)
        return false;
    // A zombie or a reused pid that is no longer Live both count as gone.
    auto status = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (status.isEmpty())
        return false;
    auto afterName = status.fromLastOccurrenceOf (")", false, false).trimStart();
    if (afterName.startsWithChar ('Z') || afterName.startsWithChar ('X'))
        return false;
    auto cmd = juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString();
    return isLiveExecutableName (fileNameOfCommand (cmd.upToFirstOccurrenceOf (juce::String::charToString (0), false, false)));
}

bool isLiveRunning()
{
    // Static, so that the remembered pid lasts from one call to the next.
    static LiveProcessWatch watch (listProcesses, processStillRunning);
    return watch.isLiveRunning();
}

//---------------------------------------------------------------------------------------------
void bringOwnWindowToFront()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
    {
        // Only the first window that is showing and has a native peer is raised; the loop ends
        // there.
        auto* w = juce::TopLevelWindow::getTopLevelWindow (i);
        if (w != nullptr && w->isShowing() && w->getPeer() != nullptr)
        {
            if (auto* peer = w->getPeer(); peer->isMinimised())
                peer->setMinimised (false);
            w->toFront (true);
            return;
        }
    }
}

void takeApplicationFocusDeferred()
{
    // Queued, so the raise happens after the message now being handled has finished.
    juce::MessageManager::callAsync ([] { bringOwnWindowToFront(); });
}

// Null means whichever own window comes first; a handle that no peer owns does nothing.
void bringWindowToFront (void* nativeWindowHandle)
{
    if (nativeWindowHandle == nullptr)
    {
        bringOwnWindowToFront();
        return;
    }
    // Only our own windows can be raised here: find the peer that owns the handle.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        if (peer != nullptr && peer->getNativeHandle() == nativeWindowHandle)
        {
            if (peer->isMinimised())
                peer->setMinimised (false);
            peer->toFront (true);
            return;
        }
    }
}

void configureProcessTiming() {}

// Switches the calling thread to real-time scheduling for the lifetime of the object. The old
// policy and priority are read first, as the destructor needs them to switch back. The system may
// refuse the change, typically for lack of rights; the thread then carries on as it was.
ProAudioScope::ProAudioScope()
{
    sched_param current {};
    if (pthread_getschedparam (pthread_self(), &previousPolicy, &current) != 0)
        return;
    previousPriority = current.sched_priority;

    sched_param wanted {};
    // Linux's lowest FIFO priority is 1, so this asks for 11.
    wanted.sched_priority = juce::jmax (1, sched_get_priority_min (SCHED_FIFO) + 10);
    wasEntered = pthread_setschedparam (pthread_self(), SCHED_FIFO, &wanted) == 0;
}

// Acts on the calling thread, so the object must be destroyed on the thread that created it.
ProAudioScope::~ProAudioScope()
{
    if (! wasEntered)
        return;
    sched_param previous {};
    previous.sched_priority = previousPriority;
    pthread_setschedparam (pthread_self(), previousPolicy, &previous);
}

void terminateSelf (unsigned int exitCode)
{
    // _exit skips exit handlers, static destructors and stdio flushing, so buffered output is
    // written here first. The parent sees only the low 8 bits of the code: 256 arrives as 0.
    std::fflush (nullptr);
    ::_exit ((int) exitCode);
}

namespace
{
// Negative means ask the system, 1 forces light, and other values from 0 up force dark.
std::atomic<int> themeOverride { -1 };
}

bool systemUsesLightTheme()
{
    if (auto forced = themeOverride.load(); forced >= 0)
        return forced == 1;
    return ! juce::Desktop::getInstance().isDarkModeActive();
}

void setSystemUsesLightThemeOverride (int value)
{
    themeOverride = value;
}

//---------------------------------------------------------------------------------------------
bool isWindowsAbsolutePath (const juce::String& path)
{
    // "C:\Music" passes by its second character and "\\nas\share" by its first; "/home/a" fails
    // both tests.
    return path.startsWithChar ('\\') || (path.length() >= 2 && path[1] == ':');
}

// The latest modification time wins. On a tie the folder name decides by natural order, where
// "Live 11.3.10" beats "Live 11.3.9" because 10 is above 9. A full tie keeps the earlier entry,
// and an empty list gives -1.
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

juce::File abletonPreferencesRoot()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Ableton");
}

// Only the picked file is read: if it yields no library, older ones are not tried and the default
// folder is returned. That default is not checked for existence.
juce::File findUserLibrary (const juce::File& abletonRoot, const juce::File& documentsFolder)
{
    std::vector<LibraryCfgCandidate> candidates;
    for (const auto& folder : abletonRoot.findChildFiles (juce::File::findDirectories, false, "Live *"))
    {
        auto cfg = folder.getChildFile ("Preferences").getChildFile ("Library.cfg");
        if (cfg.existsAsFile())
            candidates.push_back ({ folder.getFileName(), cfg, cfg.getLastModificationTime() });
    }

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

namespace
{
// Tests the element itself before its children, so the result is the first match in document order
// at any depth.
const juce::XmlElement* findFirstDepthFirst (const juce::XmlElement& element, const juce::String& name)
{
    if (element.hasTagName (name))
        return &element;
    for (auto* child : element.getChildIterator())
        if (auto* found = findFirstDepthFirst (*child, name))
            return found;
    return nullptr;
}
} // namespace

// An empty File stands for each way of failing: unreadable XML, a missing element or value, or a
// folder that is not there.
juce::File userLibraryFromLibraryCfg (const juce::String& libraryCfgText)
{
    auto xml = juce::parseXML (libraryCfgText);
    if (xml == nullptr)
        return {};

    auto* userLibrary = findFirstDepthFirst (*xml, "UserLibrary");
    if (userLibrary == nullptr)
        return {};

    juce::String projectPath, projectName;
    // The two values sit two levels below UserLibrary, inside its children. If several children
    // carry one, the last wins.
    for (auto* child : userLibrary->getChildIterator())
    {
        if (auto* p = child->getChildByName ("ProjectPath"))
            projectPath = p->getStringAttribute ("Value");
        if (auto* n = child->getChildByName ("ProjectName"))
            projectName = n->getStringAttribute ("Value");
    }

    if (projectPath.isEmpty() || projectName.isEmpty())
        return {};
    if (! (isWindowsAbsolutePath (projectPath) || juce::File::isAbsolutePath (projectPath)))
        return {};
    // A Windows path cannot name a folder on this machine; only native paths are checked.
    if (! juce::File::isAbsolutePath (projectPath))
        return {};
    // juce::File expects an absolute path, so the check above has to come first.
    juce::File folder (projectPath);
    if (! folder.isDirectory())
        return {};
    // "/home/a/Music" with "User Library" gives "/home/a/Music/User Library". Only the parent
    // folder was checked, so the result itself may not exist.
    return folder.getChildFile (projectName);
}
} // namespace vexmora::platform
