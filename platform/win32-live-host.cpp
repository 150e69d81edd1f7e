#include "platform/live-host.h"

#include "platform/bounded-file-read.h"
#include "platform/win32-windows.h"

#include <functional>

namespace vexmora::platform
{
namespace
{
// Live hung or slow: a refresh message gives up after this long.
constexpr UINT menuRefreshLimitMs = 250;

HWND windowOf (std::uintptr_t window) { return reinterpret_cast<HWND> (window); }

std::string utf8 (const wchar_t* text, size_t length)
{
    return win32::fromWide (text, length).toStdString();
}

// One item of a menu as the system keeps it.
struct MenuEntry
{
    std::string text; // "&Undo\tCtrl+Z"; empty for a separator or a bitmap item
    unsigned id = 0;
    bool greyed = false;
    bool disabled = false;
    bool separator = false;
    HMENU submenu = nullptr;
};

// The items of a menu by position; nothing when the handle names no menu this reader can see.
using MenuReader = std::function<std::optional<std::vector<MenuEntry>> (HMENU menu)>;

std::string itemText (HMENU menu, UINT position)
{
    MENUITEMINFOW info {};
    info.cbSize = sizeof (info);
    info.fMask = MIIM_STRING;
    if (! ::GetMenuItemInfoW (menu, position, TRUE, &info) || info.cch == 0)
        return {};
    std::wstring text (info.cch + 1, L'\0');
    info.dwTypeData = text.data();
    info.cch = (UINT) text.size();
    if (! ::GetMenuItemInfoW (menu, position, TRUE, &info))
        return {};
    return utf8 (text.c_str(), info.cch);
}

// The system's own menu calls. Windows answers them for any process's menu; Wine only for the
// calling process's own (another's has no items there).
std::optional<std::vector<MenuEntry>> systemMenuItems (HMENU menu)
{
    const int count = menu != nullptr ? ::GetMenuItemCount (menu) : -1;
    if (count < 0)
        return std::nullopt;
    std::vector<MenuEntry> entries;
    for (int i = 0; i < count; ++i)
    {
        MENUITEMINFOW info {};
        info.cbSize = sizeof (info);
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE;
        MenuEntry entry;
        if (::GetMenuItemInfoW (menu, (UINT) i, TRUE, &info))
        {
            entry.text = itemText (menu, (UINT) i);
            entry.id = info.wID;
            entry.greyed = (info.fState & MF_GRAYED) != 0;
            entry.disabled = (info.fState & MF_DISABLED) != 0;
            entry.separator = (info.fType & MFT_SEPARATOR) != 0;
            entry.submenu = info.hSubMenu;
        }
        entries.push_back (std::move (entry));
    }
    return entries;
}

// A published menu file is a few kilobytes.
constexpr size_t maxPublishedMenusBytes = 1 << 20;

// The items of the menus that their own process wrote to a file (see live-host.h), read afresh
// on every call.
MenuReader publishedMenuItems (const std::string& path, SnapshotJsonReader readJson)
{
    const juce::File file (juce::String::fromUTF8 (path.c_str()));
    return [file, readJson] (HMENU menu) -> std::optional<std::vector<MenuEntry>> {
        juce::String text;
        if (menu == nullptr || readRegularTextFile (file, maxPublishedMenusBytes, text) != FileReadOutcome::read)
            return std::nullopt;
        const auto published = readJson (text);
        if (const auto* menus = published["menus"].getArray())
        {
            for (const auto& m : *menus)
            {
                if ((juce::int64) m["menu"] != (juce::int64) reinterpret_cast<std::uintptr_t> (menu))
                    continue;
                std::vector<MenuEntry> entries;
                if (const auto* items = m["items"].getArray())
                    for (const auto& i : *items)
                        entries.push_back ({ i["text"].toString().toStdString(), (unsigned) (juce::int64) i["id"], (bool) i["greyed"],
                                             (bool) i["disabled"], (bool) i["separator"],
                                             reinterpret_cast<HMENU> ((std::uintptr_t) (juce::int64) i["submenu"]) });
                return entries;
            }
        }
        return std::nullopt;
    };
}

win32::Handle openForQuery (int pid)
{
    return win32::Handle (pid > 0 ? ::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) pid) : nullptr);
}

BOOL CALLBACK addWindow (HWND window, LPARAM list)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId (window, &pid);
    reinterpret_cast<std::vector<LiveHost::Window>*> (list)->push_back (
        { reinterpret_cast<std::uintptr_t> (window), (int) pid, ::IsWindowVisible (window) != FALSE, ::GetMenu (window) != nullptr });
    return TRUE;
}

// The windows and menus of any process of this session, through the system's window and menu
// calls (the items of a menu through the reader it is given). Stateless; any thread (menu
// reads are answered by the window's own thread).
class WindowsLiveHost final : public LiveHost
{
public:
    explicit WindowsLiveHost (MenuReader reader) : readMenu (std::move (reader)) {}

    std::vector<LiveHost::Window> topLevelWindows() override
    {
        std::vector<LiveHost::Window> windows;
        ::EnumWindows (addWindow, reinterpret_cast<LPARAM> (&windows));
        return windows;
    }

    std::string processImagePath (int pid) override
    {
        const auto process = openForQuery (pid);
        wchar_t path[MAX_PATH + 1] {};
        DWORD length = MAX_PATH;
        if (! process.valid() || ! ::QueryFullProcessImageNameW (process.get(), 0, path, &length))
            return {};
        return utf8 (path, length);
    }

    std::optional<std::uint64_t> processCreationTicks (int pid) override
    {
        const auto process = openForQuery (pid);
        FILETIME created {}, exited {}, kernel {}, user {};
        if (! process.valid() || ! ::GetProcessTimes (process.get(), &created, &exited, &kernel, &user))
            return std::nullopt;
        return ((std::uint64_t) created.dwHighDateTime << 32) | created.dwLowDateTime;
    }

    int foregroundProcess() override
    {
        DWORD pid = 0;
        if (const auto window = ::GetForegroundWindow())
            ::GetWindowThreadProcessId (window, &pid);
        return (int) pid;
    }

    std::vector<std::string> menuBarItems (std::uintptr_t window) override
    {
        std::vector<std::string> titles;
        if (const auto bar = readMenu (menuBarOf (window)))
            for (const auto& entry : *bar)
                titles.push_back (entry.text);
        return titles;
    }

    bool refreshSubmenu (std::uintptr_t window, int position) override
    {
        const auto submenu = submenuAt (window, position);
        if (submenu == nullptr)
            return false;
        // What the window does before showing the menu, and after closing it: the items' states
        // are brought up to date without anything appearing on screen.
        DWORD_PTR answer = 0;
        const bool opened = ::SendMessageTimeoutW (windowOf (window), WM_INITMENUPOPUP, reinterpret_cast<WPARAM> (submenu),
                                                   MAKELPARAM (position, 0), SMTO_ABORTIFHUNG, menuRefreshLimitMs, &answer)
                            != 0;
        const bool closed = ::SendMessageTimeoutW (windowOf (window), WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM> (submenu), 0,
                                                   SMTO_ABORTIFHUNG, menuRefreshLimitMs, &answer)
                            != 0;
        return opened && closed;
    }

    std::optional<std::vector<LiveHost::MenuItem>> submenuItems (std::uintptr_t window, int position) override
    {
        const auto entries = readMenu (submenuAt (window, position));
        if (! entries)
            return std::nullopt;
        std::vector<LiveHost::MenuItem> items;
        for (const auto& e : *entries)
        {
            const bool command = e.submenu == nullptr && ! e.separator;
            items.push_back ({ e.text, command ? e.id : 0u, e.greyed, e.disabled });
        }
        return items;
    }

    bool postMenuCommand (std::uintptr_t window, unsigned commandId) override
    {
        // Posted, never sent: the caller does not wait for Live to carry the command out.
        return ::IsWindow (windowOf (window))
               && ::PostMessageW (windowOf (window), WM_COMMAND, MAKEWPARAM (commandId & 0xffffu, 0), 0) != 0;
    }

private:
    static HMENU menuBarOf (std::uintptr_t window)
    {
        return ::IsWindow (windowOf (window)) ? ::GetMenu (windowOf (window)) : nullptr;
    }

    // The submenu of the menu bar's item at the position; none for a command item or no such item.
    HMENU submenuAt (std::uintptr_t window, int position) const
    {
        const auto bar = position >= 0 ? readMenu (menuBarOf (window)) : std::nullopt;
        return bar && position < (int) bar->size() ? (*bar)[(size_t) position].submenu : nullptr;
    }

    MenuReader readMenu;
};
} // namespace

std::unique_ptr<LiveHost> makeNativeLiveHost()
{
    return std::make_unique<WindowsLiveHost> (systemMenuItems);
}

std::unique_ptr<LiveHost> makeNativeLiveHostWithPublishedMenus (const std::string& menusPath, SnapshotJsonReader readJson)
{
    return std::make_unique<WindowsLiveHost> (publishedMenuItems (menusPath, readJson));
}
} // namespace vexmora::platform
