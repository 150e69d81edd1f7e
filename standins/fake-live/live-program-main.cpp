// The stand-in Live as a Windows program of its own, built as "Ableton Live 12 Suite.exe": a
// visible main window with a real menu bar over a Set description, and a hidden helper window
// without one, as Live has. The Edit menu is the pretend Live's (fake-live-host.h) for the Set as
// it is now, brought up to date when the window is asked to (WM_INITMENUPOPUP, as a program that
// reads the menu asks) and whenever the Set file changes; a posted Consolidate (WM_COMMAND) is
// carried out on the Set. Wine keeps a menu's items in the process that made it, so every change
// of the menus is also written, keyed by the menus' handles, to the file that the program under
// test reads under Wine (platform/live-host.h). Each message a test asks about (the refreshes,
// the commands) is appended to the log as a line. One thread: the main thread runs the window.
//   "Ableton Live 12 Suite.exe" SET_FILE [--menus FILE] [--log FILE]
#include "standins/device/set-description.h"
#include "standins/device/warped-part.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

namespace
{
constexpr UINT_PTR setWatchTimer = 1;
constexpr UINT setWatchIntervalMs = 100;

juce::String handleText (const void* handle)
{
    return "0x" + juce::String::toHexString ((juce::pointer_sized_int) handle);
}

class LiveProgram
{
public:
    juce::File setFile, menusFile, logFile;
    HWND window = nullptr;
    HMENU bar = nullptr, edit = nullptr;

    void log (const juce::String& line)
    {
        if (logFile != juce::File())
            logFile.appendText (line + "\n", false, false, "\n");
    }

    // Builds the menu bar of the pretend Live's titles, each with its submenu.
    bool makeMenuBar()
    {
        device::SetDescription set;
        const auto live = read (set);
        if (live == nullptr)
            return false;
        bar = ::CreateMenu();
        const auto titles = live->menuBarItems (live->mainWindow());
        for (size_t position = 0; position < titles.size(); ++position)
        {
            const auto popup = ::CreatePopupMenu();
            ::AppendMenuW (bar, MF_POPUP, reinterpret_cast<UINT_PTR> (popup), juce::String (titles[position]).toWideCharPointer());
            if (position == editPosition)
                edit = popup;
        }
        showEditMenu (*live);
        return edit != nullptr;
    }

    // The Set as it is now: Live's Edit menu follows its selection and Undo list.
    void refresh()
    {
        device::SetDescription set;
        if (const auto live = read (set))
        {
            showEditMenu (*live);
            publish();
        }
    }

    void perform (unsigned commandId)
    {
        device::SetDescription set;
        const auto live = read (set);
        if (live == nullptr)
        {
            log ("command-not-performed the Set could not be read");
            return;
        }
        const auto before = live->consolidateCount();
        live->postMenuCommand (live->mainWindow(), commandId);
        juce::String error;
        if (live->consolidateCount() != before)
        {
            if (keepLiveInSet (set, *live, error))
                log ("consolidated " + live->lastConsolidatedFile().getFullPathName());
            else
                log ("consolidate-not-kept " + error);
        }
        showEditMenu (*live);
        publish();
    }

    void watchSet()
    {
        const auto stamp = setFile.getLastModificationTime().toMilliseconds() ^ (setFile.getSize() << 20);
        if (stamp != setStamp)
        {
            setStamp = stamp;
            refresh();
        }
    }

private:
    static constexpr size_t editPosition = 1;
    juce::int64 setStamp = 0;

    // Null while the Set cannot be read (the device may be replacing it this moment): the menu
    // then stays as it was.
    std::unique_ptr<vexmora::standins::FakeLiveHost> read (device::SetDescription& set)
    {
        juce::String error;
        return set.load (setFile, error) ? device::liveOfSet (set) : nullptr;
    }

    void showEditMenu (vexmora::standins::FakeLiveHost& live)
    {
        const auto items = live.submenuItems (live.mainWindow(), (int) editPosition);
        if (! items)
            return;
        while (::GetMenuItemCount (edit) > 0)
            ::DeleteMenu (edit, 0, MF_BYPOSITION);
        for (const auto& item : *items)
        {
            if (item.text.empty() && item.commandId == 0)
                ::AppendMenuW (edit, MF_SEPARATOR, 0, nullptr);
            else
                ::AppendMenuW (edit, MF_STRING | (item.greyed ? MF_GRAYED : 0u) | (item.disabled ? MF_DISABLED : 0u), item.commandId,
                               juce::String::fromUTF8 (item.text.c_str()).toWideCharPointer());
        }
    }

    // The items of a menu as this process reads them with the system's own calls, and of each
    // submenu after it.
    static void addMenu (HMENU menu, juce::Array<juce::var>& menus, int depth)
    {
        juce::Array<juce::var> items;
        std::vector<HMENU> submenus;
        const int count = ::GetMenuItemCount (menu);
        for (int i = 0; i < count; ++i)
        {
            wchar_t text[256] {};
            MENUITEMINFOW info {};
            info.cbSize = sizeof (info);
            info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STRING;
            info.dwTypeData = text;
            info.cch = 255;
            if (! ::GetMenuItemInfoW (menu, (UINT) i, TRUE, &info))
                continue;
            juce::DynamicObject::Ptr item (new juce::DynamicObject());
            item->setProperty ("text", juce::String (text));
            item->setProperty ("id", (juce::int64) info.wID);
            item->setProperty ("greyed", (info.fState & MF_GRAYED) != 0);
            item->setProperty ("disabled", (info.fState & MF_DISABLED) != 0);
            item->setProperty ("separator", (info.fType & MFT_SEPARATOR) != 0);
            item->setProperty ("submenu", (juce::int64) reinterpret_cast<std::uintptr_t> (info.hSubMenu));
            items.add (juce::var (item.get()));
            if (info.hSubMenu != nullptr)
                submenus.push_back (info.hSubMenu);
        }
        juce::DynamicObject::Ptr entry (new juce::DynamicObject());
        entry->setProperty ("menu", (juce::int64) reinterpret_cast<std::uintptr_t> (menu));
        entry->setProperty ("items", items);
        menus.add (juce::var (entry.get()));
        if (depth < 4)
            for (auto submenu : submenus)
                addMenu (submenu, menus, depth + 1);
    }

    // Replaced whole: written beside the file, then renamed over it in one step (again while a
    // reader holds it). File::moveFileTo would delete the old file first, and a reader between
    // the two would find no menus at all.
    void publish()
    {
        if (menusFile == juce::File())
            return;
        juce::Array<juce::var> menus;
        addMenu (bar, menus, 0);
        juce::DynamicObject::Ptr root (new juce::DynamicObject());
        root->setProperty ("menus", menus);
        const auto writing = menusFile.getSiblingFile (menusFile.getFileName() + ".writing");
        if (! writing.replaceWithText (juce::JSON::toString (juce::var (root.get()), true)))
            return log ("menus-not-published");
        // A reader that has the file open holds the rename off for a moment: tried for 5 s.
        for (int attempt = 0; attempt < 500; ++attempt, ::Sleep (10))
            if (::MoveFileExW (writing.getFullPathName().toWideCharPointer(), menusFile.getFullPathName().toWideCharPointer(),
                               MOVEFILE_REPLACE_EXISTING)
                != FALSE)
                return;
        log ("menus-not-published");
    }
};

LiveProgram program;

LRESULT CALLBACK windowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
        case WM_INITMENUPOPUP:
            program.log ("init-menu-popup " + handleText (reinterpret_cast<void*> (wParam)) + " " + juce::String (LOWORD (lParam)));
            if (reinterpret_cast<HMENU> (wParam) == program.edit)
                program.refresh();
            return 0;
        case WM_UNINITMENUPOPUP:
            program.log ("uninit-menu-popup " + handleText (reinterpret_cast<void*> (wParam)));
            return 0;
        case WM_COMMAND:
            program.log ("command " + juce::String (LOWORD (wParam)));
            program.perform (LOWORD (wParam));
            return 0;
        case WM_TIMER:
            if (wParam == setWatchTimer)
                program.watchSet();
            return 0;
        case WM_DESTROY:
            if (window == program.window)
                ::PostQuitMessage (0);
            return 0;
        default:
            return ::DefWindowProcW (window, message, wParam, lParam);
    }
}

juce::StringArray arguments()
{
    juce::StringArray list;
    int count = 0;
    if (auto** wide = ::CommandLineToArgvW (::GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            list.add (juce::String (wide[i]));
        ::LocalFree (wide);
    }
    return list;
}
} // namespace

int main()
{
    const auto args = arguments();
    if (args.isEmpty())
    {
        std::fputs ("usage: \"Ableton Live 12 Suite.exe\" SET_FILE [--menus FILE] [--log FILE]\n", stderr);
        return 64;
    }
    program.setFile = juce::File (args[0]);
    for (int i = 1; i + 1 < args.size(); i += 2)
    {
        if (args[i] == "--menus")
            program.menusFile = juce::File (args[i + 1]);
        else if (args[i] == "--log")
            program.logFile = juce::File (args[i + 1]);
        else
        {
            std::fprintf (stderr, "unknown option %s\n", args[i].toRawUTF8());
            return 64;
        }
    }
    if (! program.makeMenuBar())
    {
        std::fprintf (stderr, "no Set description at %s\n", program.setFile.getFullPathName().toRawUTF8());
        return 1;
    }

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = ::GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"VexmoraStandinLive";
    ::RegisterClassW (&windowClass);
    // The helper first, so a reader meets a window of Live's without a menu bar before the main one.
    ::CreateWindowExW (0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, windowClass.hInstance, nullptr);
    const auto title = program.setFile.getParentDirectory().getFileName() + " - Ableton Live 12 Suite";
    program.window = ::CreateWindowExW (0, windowClass.lpszClassName, title.toWideCharPointer(), WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                                        nullptr, program.bar, windowClass.hInstance, nullptr);
    if (program.window == nullptr)
        return 1;
    ::ShowWindow (program.window, SW_SHOW);
    ::SetTimer (program.window, setWatchTimer, setWatchIntervalMs, nullptr);
    program.watchSet(); // publishes the menus as they are at start
    const auto line = "live: started pid=" + juce::String ((int) ::GetCurrentProcessId()) + " window=" + handleText (program.window)
                      + " edit=" + handleText (program.edit);
    program.log (line);
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);

    MSG message;
    while (::GetMessageW (&message, nullptr, 0, 0) > 0)
    {
        ::TranslateMessage (&message);
        ::DispatchMessageW (&message);
    }
    return 0;
}
