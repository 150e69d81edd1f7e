/*
 * Imitates Live's windows, process ids and Edit menu from a few in-memory switches, while
 * consolidated clips are real files on disk. A caller goes from topLevelWindows to submenuItems,
 * takes the Consolidate item's id from there and hands it to postMenuCommand, which points the
 * clip at a new file and records an entry that undoLast can take back. The setters change what
 * later reads return, and the mutable state sits behind one recursive lock.
 */
#include "standins/fake-live/fake-live-host.h"

namespace vexmora::standins
{
namespace
{
// Main windows lie 0x100 apart from here (0x10, 0x110), each helper one above its main window. So
// (window - 0x10) % 0x100 is 0 for 0x110 but 1 for 0x111, which is how the menu methods tell them
// apart.
constexpr std::uintptr_t firstMainWindow = 0x10;
constexpr int secondPidOffset = 1;
} // namespace

FakeLiveHost::FakeLiveHost (juce::File folder) : setFolder (std::move (folder)) {}

void FakeLiveHost::addClip (const std::string& clipId, const juce::File& file)
{
    std::lock_guard guard (lock);
    clips[clipId] = file;
}

void FakeLiveHost::select (const std::string& clipId)
{
    std::lock_guard guard (lock);
    selected = clipId;
}

std::string FakeLiveHost::selectedClip() const
{
    std::lock_guard guard (lock);
    return selected;
}

std::uintptr_t FakeLiveHost::mainWindow()
{
    std::lock_guard guard (lock);
    return runningCount > 0 ? firstMainWindow : 0;
}

juce::File FakeLiveHost::clipFile (const std::string& clipId) const
{
    std::lock_guard guard (lock);
    auto found = clips.find (clipId);
    return found == clips.end() ? juce::File() : found->second;
}

void FakeLiveHost::setRunningCount (int count)
{
    std::lock_guard guard (lock);
    runningCount = count;
}
void FakeLiveHost::setConsolidateOffered (bool offered)
{
    std::lock_guard guard (lock);
    consolidateOffered = offered;
}
void FakeLiveHost::setUndoText (std::string text)
{
    std::lock_guard guard (lock);
    undoTextOverride = std::move (text);
}
void FakeLiveHost::setCreationTicks (std::uint64_t ticks)
{
    std::lock_guard guard (lock);
    creationTicks = ticks;
}
void FakeLiveHost::restart()
{
    std::lock_guard guard (lock);
    // One second in 100 ns units, so the unchanged pid shows another creation time. Clips keep
    // their consolidated files although the undo list is emptied.
    creationTicks += 10'000'000;
    undo.clear();
}
void FakeLiveHost::setPostRefused (bool refused)
{
    std::lock_guard guard (lock);
    postRefused = refused;
}
void FakeLiveHost::setConsolidateText (std::string text)
{
    std::lock_guard guard (lock);
    consolidateText = std::move (text);
}
void FakeLiveHost::setConsolidateWritesEmpty (bool empty)
{
    std::lock_guard guard (lock);
    writesEmpty = empty;
}
void FakeLiveHost::onMenuRead (std::function<void (FakeLiveHost&, int)> hook)
{
    std::lock_guard guard (lock);
    menuReadHook = std::move (hook);
}

int FakeLiveHost::consolidateCount() const
{
    std::lock_guard guard (lock);
    return consolidations;
}
std::vector<std::string> FakeLiveHost::undoList() const
{
    std::lock_guard guard (lock);
    std::vector<std::string> titles;
    for (const auto& entry : undo)
        titles.push_back (entry.title);
    return titles;
}

std::vector<FakeLiveHost::UndoEntry> FakeLiveHost::undoEntries() const
{
    std::lock_guard guard (lock);
    return undo;
}
void FakeLiveHost::setUndoEntries (std::vector<UndoEntry> entries)
{
    std::lock_guard guard (lock);
    undo = std::move (entries);
}

bool FakeLiveHost::undoLast()
{
    std::lock_guard guard (lock);
    if (undo.empty())
        return false;
    const auto entry = undo.back();
    undo.pop_back();
    // An entry without a clip or an earlier file is only popped. The consolidated file stays on
    // disk, and lastConsolidated still names it.
    if (! entry.clipId.empty() && entry.previous != juce::File())
        clips[entry.clipId] = entry.previous;
    return true;
}
juce::File FakeLiveHost::lastConsolidatedFile() const
{
    std::lock_guard guard (lock);
    return lastConsolidated;
}

std::vector<platform::LiveHost::Window> FakeLiveHost::topLevelWindows()
{
    std::lock_guard guard (lock);
    std::vector<platform::LiveHost::Window> windows;
    windows.push_back ({ 0x01, 77, true, true }); // another program's window
    // A runningCount of 2 gives 0x11 and 0x10 for pid 4242, then 0x111 and 0x110 for pid 4243.
    for (int i = 0; i < runningCount; ++i)
    {
        // Each Live has a hidden helper window and its main window with the menu bar.
        windows.push_back ({ firstMainWindow + 0x100 * (std::uintptr_t) i + 1, pid() + i * secondPidOffset, false, false });
        windows.push_back ({ firstMainWindow + 0x100 * (std::uintptr_t) i, pid() + i * secondPidOffset, true, true });
    }
    return windows;
}

std::string FakeLiveHost::processImagePath (int id)
{
    std::lock_guard guard (lock);
    if (id == 77)
        return "C:\\Windows\\explorer.exe";
    if (id >= pid() && id < pid() + runningCount)
        return "C:\\ProgramData\\Ableton\\Live 12 Suite\\Program\\Ableton Live 12 Suite.exe";
    return {};
}

std::optional<std::uint64_t> FakeLiveHost::processCreationTicks (int id)
{
    std::lock_guard guard (lock);
    // Instances differ by one tick: pid 4243 reports creationTicks + 1, and only while
    // runningCount is at least 2.
    if (id >= pid() && id < pid() + runningCount)
        return creationTicks + (std::uint64_t) (id - pid());
    return std::nullopt;
}

int FakeLiveHost::foregroundProcess()
{
    return pid();
}

std::vector<std::string> FakeLiveHost::menuBarItems (std::uintptr_t window)
{
    std::lock_guard guard (lock);
    // Window 0x01 is turned away too: the unsigned subtraction wraps and leaves a remainder of
    // 0xF1.
    if (runningCount <= 0 || (window - firstMainWindow) % 0x100 != 0)
        return {};
    return { "&File", "&Edit", "&Create", "&View", "&Options", "&Help" };
}

bool FakeLiveHost::refreshSubmenu (std::uintptr_t, int)
{
    return true;
}

std::optional<std::vector<platform::LiveHost::MenuItem>> FakeLiveHost::submenuItems (std::uintptr_t window, int position)
{
    std::function<void (FakeLiveHost&, int)> hook;
    int reads = 0;
    {
        std::lock_guard guard (lock);
        // Copied under the lock but called after its release, so the hook may change this host,
        // replace itself or wait for another thread that uses the host.
        hook = menuReadHook;
        // Counted before the position is checked, so other menus count as well: a first pass over
        // the six titles gives the hook 0 to 5, with Edit as 1.
        reads = menuReads++;
    }
    if (hook)
        hook (*this, reads);

    // Locked again only after the hook, so its changes already show in this read.
    std::lock_guard guard (lock);
    if (runningCount <= 0 || position != 1 || (window - firstMainWindow) % 0x100 != 0)
        return std::nullopt;

    std::vector<platform::LiveHost::MenuItem> items;
    std::string undoText = undo.empty() ? "Undo" : undo.back().title;
    // The override replaces the text alone; greying still follows the undo list.
    if (! undoTextOverride.empty())
        undoText = undoTextOverride;
    items.push_back ({ "&" + undoText + "\tCtrl+Z", undoCommandId, undo.empty(), false });
    items.push_back ({ "&Redo\tCtrl+Y", 102, true, false });
    items.push_back ({ "", 0, false, false });
    items.push_back ({ "Cu&t\tCtrl+X", 103, false, false });
    items.push_back ({ "&Copy\tCtrl+C", 104, false, false });
    // Listed even when Consolidate is not offered, and ahead of it, so a search for the bare word
    // would stop here. Posting this id changes nothing.
    items.push_back ({ "Consolidate Time to New Scene", 0x9C40, false, false });
    if (consolidateOffered)
        items.push_back ({ consolidateText, consolidateCommandId, selected.empty(), false });
    return items;
}

bool FakeLiveHost::postMenuCommand (std::uintptr_t window, unsigned commandId)
{
    std::lock_guard guard (lock);
    if (postRefused || runningCount <= 0 || (window - firstMainWindow) % 0x100 != 0)
        return false;
    if (commandId != (consolidateCommandId & 0xFFFFu) || ! consolidateOffered || selected.empty())
        return true; // Live ignores a command it does not offer now

    auto source = clips[selected];
    // Raised before the file is written, so a failed write still counts, and the new number goes
    // into the name: Bass.wav first becomes "Bass [consolidated 1].wav" in setFolder.
    ++consolidations;
    // Live renders a new file for the selection each time (a name of its own, never reused).
    auto target = setFolder.getNonexistentChildFile (source.getFileNameWithoutExtension() + " [consolidated "
                                                         + juce::String (consolidations) + "]",
                                                     source.getFileExtension(), false);
    // A new file, written now: a copy keeps its source's time on Windows.
    if (! (writesEmpty ? target.create().wasOk() : source.copyFileTo (target))
        || ! target.setLastModificationTime (juce::Time::getCurrentTime()))
        return true;
    // Reached only once the new file is written and dated. Otherwise the clip, undo list and
    // lastConsolidated stay as they were, although the post was accepted.
    undo.push_back ({ "Undo Consolidate", selected, source });
    clips[selected] = target;
    lastConsolidated = target;
    return true;
}
} // namespace vexmora::standins
