#pragma once

#include "platform/live-host.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>

// A pretend Live with one main window and an Edit menu, keeping a small Set of clips with files.
// Posting its Consolidate command writes a new consolidated file for the selected clip and puts
// "Undo Consolidate" on top of its Undo list. Switches make it fail the ways a real Live can.
// Every call may come from any thread (one lock).
namespace vexmora::standins
{
class FakeLiveHost final : public platform::LiveHost
{
public:
    static constexpr unsigned consolidateCommandId = 0x9C41;
    static constexpr unsigned undoCommandId = 101;

    explicit FakeLiveHost (juce::File setFolder);

    // The Set: a clip and its file, and the clip selected in the arrangement (none: Consolidate greyed).
    void addClip (const std::string& clipId, const juce::File& file);
    void select (const std::string& clipId);
    std::string selectedClip() const;
    juce::File clipFile (const std::string& clipId) const;

    // Switches.
    void setRunningCount (int count);            // 0: Live not running; 2: not unique
    void setConsolidateOffered (bool offered);   // false: the Edit menu lacks Consolidate
    void setUndoText (std::string text);         // overrides the top Undo item's text
    void setCreationTicks (std::uint64_t ticks); // raw FILETIME-like value
    void restart();                              // same pid, new creation time
    void setPostRefused (bool refused);
    void setConsolidateText (std::string text);  // the Consolidate item's text ("Conso&lidate\tCtrl+J")
    void setConsolidateWritesEmpty (bool empty); // true: Consolidate leaves an empty file (a full disk)

    // Live's own Undo, as the device calls it through Live's API: the top entry is taken back
    // (a Consolidate puts its clip's earlier file back). False when there is nothing to undo.
    bool undoLast();
    // One entry of the Undo list: its title, and for a Consolidate the clip and its earlier file.
    struct UndoEntry
    {
        std::string title;
        std::string clipId;
        juce::File previous;
    };
    std::vector<UndoEntry> undoEntries() const;
    void setUndoEntries (std::vector<UndoEntry> entries);
    // Runs before each read of the Edit menu's items, with the number of reads so far.
    void onMenuRead (std::function<void (FakeLiveHost&, int)> hook);

    int pid() const { return 4242; }
    // Its main window, the one with the menu bar (0 while Live is not running).
    std::uintptr_t mainWindow();
    int consolidateCount() const;
    std::vector<std::string> undoList() const;
    // The file the last Consolidate wrote; none before.
    juce::File lastConsolidatedFile() const;

    std::vector<platform::LiveHost::Window> topLevelWindows() override;
    std::string processImagePath (int pid) override;
    std::optional<std::uint64_t> processCreationTicks (int pid) override;
    int foregroundProcess() override;
    std::vector<std::string> menuBarItems (std::uintptr_t window) override;
    bool refreshSubmenu (std::uintptr_t window, int position) override;
    std::optional<std::vector<platform::LiveHost::MenuItem>> submenuItems (std::uintptr_t window, int position) override;
    bool postMenuCommand (std::uintptr_t window, unsigned commandId) override;

private:
    mutable std::recursive_mutex lock;
    juce::File setFolder;
    std::map<std::string, juce::File> clips;
    std::string selected;
    int runningCount = 1;
    bool consolidateOffered = true;
    std::string undoTextOverride;
    std::uint64_t creationTicks = 134'100'000'000'000'000ull; // a creation time in 2026
    bool postRefused = false;
    std::function<void (FakeLiveHost&, int)> menuReadHook;
    int menuReads = 0;
    int consolidations = 0;
    std::vector<UndoEntry> undo;
    std::string consolidateText = "Conso&lidate\tCtrl+J";
    bool writesEmpty = false;
    juce::File lastConsolidated;
};
} // namespace vexmora::standins
