#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Live's windows and the menus of its main window, seen from another process. On Windows this
// is window enumeration and the menu calls; elsewhere Live has no menu bar we can reach, and a
// scripted fake stands in for tests.
namespace juce
{
class String;
class var;
} // namespace juce

namespace vexmora::platform
{
// Reads a snapshot's JSON text with the caller's bounded reader (this layer has none).
using SnapshotJsonReader = juce::var (*) (const juce::String& text);

// All calls may come from any thread; an implementation keeps its own state safe.
class LiveHost
{
public:
    // One top-level window of some process. `window` is an opaque handle, valid only for the
    // host that returned it.
    struct Window
    {
        std::uintptr_t window = 0;
        int pid = 0;
        bool visible = false;
        bool hasMenuBar = false;
    };

    // One item of a menu as the system keeps it: the raw text (accelerator after a TAB, "&"
    // mnemonics) and its command id (0 for a submenu or a separator).
    struct MenuItem
    {
        std::string text;
        unsigned commandId = 0;
        bool greyed = false;
        bool disabled = false;
    };

    virtual ~LiveHost() = default;

    // The visible and hidden top-level windows, in the system's order.
    virtual std::vector<Window> topLevelWindows() = 0;
    // The executable's full path; empty when the process cannot be read.
    virtual std::string processImagePath (int pid) = 0;
    // The raw creation time in 100-nanosecond units since 1601-01-01 UTC; nothing when unreadable.
    virtual std::optional<std::uint64_t> processCreationTicks (int pid) = 0;
    // The process owning the foreground window; 0 when none.
    virtual int foregroundProcess() = 0;
    // The texts of the menu bar's items, by position.
    virtual std::vector<std::string> menuBarItems (std::uintptr_t window) = 0;
    // Asks the window to update the states of one menu-bar submenu without showing it. False
    // when the window did not answer in time (the menu is then read as it is).
    virtual bool refreshSubmenu (std::uintptr_t window, int position) = 0;
    // The items of the menu bar's submenu at `position`; nothing when there is no such submenu.
    virtual std::optional<std::vector<MenuItem>> submenuItems (std::uintptr_t window, int position) = 0;
    // Posts a menu command to the window without waiting for it. False when it could not be posted.
    virtual bool postMenuCommand (std::uintptr_t window, unsigned commandId) = 0;
};

// This system's host: on Linux Live's process is found by the executable-name rule, but no
// window of it offers a menu bar we can read, so Live always counts as not found.
// For tests only (never set outside them; both read once, as the program starts): when
// VEXMORA_TEST_LIVE_HOST_FILE names a file, the host is instead the snapshot host over that
// file; else when VEXMORA_TEST_LIVE_MENU_FILE names one, it is the native host that takes menu
// items from that file (makeNativeLiveHostWithPublishedMenus). Both are read with readJson.
LiveHost& systemLiveHost (SnapshotJsonReader readJson);

// This system's own host, without the test override.
std::unique_ptr<LiveHost> makeNativeLiveHost();

// For tests under Wine. Wine keeps a menu's items in the memory of the process that made the
// menu: for another process's window GetMenu answers with the menu's handle, but the items read
// as none (GetMenuItemCount -1, GetSubMenu null, GetMenuItemInfoW false), while messages sent or
// posted to the window arrive as on Windows. A pretend Live running as a process of its own
// therefore writes its menus, keyed by their handles, to a file, and this host is the native one
// in every call but one: the items of a menu handle come from that file. The window list, the
// processes, the refresh messages (with the real submenu handle) and the posted command all go
// through the system. The file, one JSON object, rewritten whole whenever a menu changes:
//   {"menus":[{"menu":65596,"items":[{"text":"&Edit","id":0,"greyed":false,"disabled":false,
//                                      "separator":false,"submenu":65598}, ...]}, ...]}
// A menu the file does not name, or a file that is missing or unreadable, has no items. On
// Linux, where no menu bar is reachable at all, this is the native host.
std::unique_ptr<LiveHost> makeNativeLiveHostWithPublishedMenus (const std::string& menusPath, SnapshotJsonReader readJson);

// A host whose windows, processes and menus are those of a snapshot file that a test's pretend
// Live writes (and rewrites whenever it changes). Menu commands posted to it are appended, one
// JSON line each ({"window":W,"commandId":C}), to the file's name + ".posted", for the pretend
// Live to perform. The snapshot, one JSON object:
//   {"revision":"3","foreground":4242,
//    "processes":[{"pid":4242,"image":"C:\\...\\Ableton Live 12 Suite.exe","creationTicks":"1330..."}],
//    "windows":[{"window":16,"pid":4242,"visible":true,"menuBar":true,"hung":false,
//                "menus":[{"title":"&Edit","reads":[[{"text":"&Undo\tCtrl+Z","id":101,"greyed":false,"disabled":false}]]}]}]}
// A submenu's k-th read since the revision last changed gets reads[k] (the last one once they
// run out), so a snapshot can show a menu that changes between two looks. A file that is
// missing or unreadable shows no windows at all.
std::unique_ptr<LiveHost> makeSnapshotLiveHost (const std::string& snapshotPath, SnapshotJsonReader readJson);
} // namespace vexmora::platform
