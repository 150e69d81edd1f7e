#include "platform/live-host.h"

#include "platform/win32-windows.h"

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

// The item's text as the menu keeps it ("&Undo\tCtrl+Z"); empty for a separator or bitmap item.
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

win32::Handle openForQuery (int pid)
{
    return win32::Handle (pid > 0 ? ::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) pid) : nullptr);
}

BOOL CALLBACK addWindow (HWND window, LPARAM list)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId (window, &pid);
    reinterpret_cast<std::vector<HostWindow>*> (list)->push_back (
        { reinterpret_cast<std::uintptr_t> (window), (int) pid, ::IsWindowVisible (window) != FALSE, ::GetMenu (window) != nullptr });
    return TRUE;
}

// The windows and menus of any process of this session, through the system's window and menu
// calls. Stateless; any thread (menu reads are answered by the window's own thread).
class WindowsLiveHost final : public LiveHost
{
public:
    std::vector<HostWindow> topLevelWindows() override
    {
        std::vector<HostWindow> windows;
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
        const auto bar = ::IsWindow (windowOf (window)) ? ::GetMenu (windowOf (window)) : nullptr;
        const int count = bar != nullptr ? ::GetMenuItemCount (bar) : 0;
        for (int i = 0; i < count; ++i)
            titles.push_back (itemText (bar, (UINT) i));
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
                                                   MAKELPARAM (position, 0), SMTO_ABORTIFHUNG, menuRefreshLimitMs, &answer) != 0;
        const bool closed = ::SendMessageTimeoutW (windowOf (window), WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM> (submenu), 0,
                                                   SMTO_ABORTIFHUNG, menuRefreshLimitMs, &answer) != 0;
        return opened && closed;
    }

    std::optional<std::vector<HostMenuItem>> submenuItems (std::uintptr_t window, int position) override
    {
        const auto submenu = submenuAt (window, position);
        if (submenu == nullptr)
            return std::nullopt;
        std::vector<HostMenuItem> items;
        const int count = ::GetMenuItemCount (submenu);
        for (int i = 0; i < count; ++i)
        {
            MENUITEMINFOW info {};
            info.cbSize = sizeof (info);
            info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE;
            if (! ::GetMenuItemInfoW (submenu, (UINT) i, TRUE, &info))
            {
                items.push_back ({});
                continue;
            }
            const bool command = info.hSubMenu == nullptr && (info.fType & MFT_SEPARATOR) == 0;
            items.push_back ({ itemText (submenu, (UINT) i), command ? info.wID : 0u, (info.fState & MF_GRAYED) != 0,
                               (info.fState & MF_DISABLED) != 0 });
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
    static HMENU submenuAt (std::uintptr_t window, int position)
    {
        if (position < 0 || ! ::IsWindow (windowOf (window)))
            return nullptr;
        const auto bar = ::GetMenu (windowOf (window));
        return bar != nullptr ? ::GetSubMenu (bar, position) : nullptr;
    }
};
} // namespace

std::unique_ptr<LiveHost> makeNativeLiveHost()
{
    return std::make_unique<WindowsLiveHost>();
}
} // namespace vexmora::platform
