/*
 * Inspects and clicks windows through Win32 calls, working on raw handles whose windows may close
 * at any moment. The tree keeps just its root handle and asks the system afresh about each window,
 * so one that has gone shows up as an empty optional, a false or a default state. Both
 * enumerations pass the address of a local variable to a callback as an LPARAM and read that
 * variable once the system call has returned.
 */
#include "platform/window-system.h"

#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>

namespace vexmora::platform
{
void prepareWindowSystem()
{
    // Nothing to prepare: every Windows session has its window manager.
}

namespace
{
HWND hwnd (WindowHandle window) { return static_cast<HWND> (window); }

juce::String classNameOf (HWND window)
{
    // A failed call returns 0 and becomes an empty string; otherwise the length leaves out the
    // terminator.
    wchar_t name[256] {};
    const int length = ::GetClassNameW (window, name, 256);
    return length > 0 ? win32::fromWide (name, (size_t) length) : juce::String();
}

BOOL CALLBACK collectWindow (HWND window, LPARAM list)
{
    // The list is the vector local to descendants(), still alive here because EnumChildWindows
    // returns only after the last callback.
    reinterpret_cast<std::vector<HWND>*> (list)->push_back (window);
    return TRUE;
}

// The windows below a root through the system's own calls. Holds only the root's handle, so it
// stays sound after any of the windows has gone.
class SystemWindowTree final : public WindowTree
{
public:
    explicit SystemWindowTree (HWND r) : rootWindow (r) {}

    WindowHandle root() const override { return rootWindow; }

    std::optional<ScreenRect> rootRect() override { return rectOf (rootWindow); }

    std::vector<WindowFacts> descendants() override
    {
        // Handles are gathered first and questioned afterwards. A window destroyed in between
        // keeps its entry, with no rect, false flags and an empty class name.
        std::vector<HWND> windows;
        if (::IsWindow (rootWindow))
            ::EnumChildWindows (rootWindow, collectWindow, reinterpret_cast<LPARAM> (&windows)); // every level
        std::vector<WindowFacts> facts;
        facts.reserve (windows.size());
        for (auto* window : windows)
            facts.push_back ({ window, ::GetDlgCtrlID (window), rectOf (window), ::IsWindowVisible (window) != FALSE,
                               ::IsWindowEnabled (window) != FALSE, classNameOf (window) });
        return facts;
    }

    WindowState state (WindowHandle window) override
    {
        // The default state has all three flags false, so usable() is false for a window that has
        // gone.
        if (window == nullptr || ! ::IsWindow (hwnd (window)))
            return {};
        return { true, ::IsWindowVisible (hwnd (window)) != FALSE, ::IsWindowEnabled (hwnd (window)) != FALSE };
    }

    std::optional<ScreenRect> clientRect (WindowHandle window) override
    {
        RECT r {};
        if (window == nullptr || ! ::GetClientRect (hwnd (window), &r))
            return std::nullopt;
        return ScreenRect { r.left, r.top, r.right, r.bottom };
    }

    std::optional<juce::Point<int>> screenToClient (WindowHandle window, juce::Point<int> point) override
    {
        POINT p { point.x, point.y };
        if (window == nullptr || ! ::ScreenToClient (hwnd (window), &p))
            return std::nullopt;
        return juce::Point<int> ((int) p.x, (int) p.y);
    }

    // IsChild is false for the root itself.
    bool isBelowRoot (WindowHandle window) override { return window != nullptr && ::IsChild (rootWindow, hwnd (window)) != FALSE; }

    bool post (WindowHandle window, MouseMessage message, juce::Point<int> clientPoint) override
    {
        // Each coordinate travels as 16 bits: x = -5 is sent as 0xFFFB, which a receiver reading
        // signed halves turns back into -5.
        const auto position = MAKELPARAM ((std::uint16_t) clientPoint.x, (std::uint16_t) clientPoint.y);
        const UINT kind = message == MouseMessage::move ? WM_MOUSEMOVE : message == MouseMessage::leftButtonDown ? WM_LBUTTONDOWN
                                                                                                                 : WM_LBUTTONUP;
        const WPARAM keys = message == MouseMessage::leftButtonDown ? MK_LBUTTON : 0;
        // The null check matters: PostMessageW with a null window would queue the message to the
        // calling thread itself.
        return window != nullptr && ::PostMessageW (hwnd (window), kind, keys, position) != FALSE;
    }

private:
    static std::optional<ScreenRect> rectOf (HWND window)
    {
        RECT r {};
        if (window == nullptr || ! ::GetWindowRect (window, &r))
            return std::nullopt;
        return ScreenRect { r.left, r.top, r.right, r.bottom };
    }

    // Not owned: the tree never destroys the window.
    HWND rootWindow;
};

BOOL CALLBACK findOwnDialog (HWND window, LPARAM found)
{
    // Stays 0 when the call fails, which does not match this process's id.
    DWORD pid = 0;
    ::GetWindowThreadProcessId (window, &pid);
    if (pid != ::GetCurrentProcessId() || ! ::IsWindowVisible (window) || classNameOf (window) != "#32770")
        return TRUE;
    *reinterpret_cast<bool*> (found) = true;
    return FALSE; // the first one decides
}
} // namespace

std::shared_ptr<WindowTree> systemWindowTree (WindowHandle root)
{
    return root != nullptr ? std::make_shared<SystemWindowTree> (hwnd (root)) : nullptr;
}

WindowHandle hostedEditorWindow (juce::Component& editor)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // JUCE's VST3 hosting attaches the plug-in's view to the window of an HWNDComponent it puts
    // inside the editor.
    for (auto* child : editor.getChildren())
        if (auto* holder = dynamic_cast<juce::HWNDComponent*> (child))
            return holder->getHWND();
    // Only direct children are searched; an HWNDComponent nested deeper is not found.
    return nullptr;
}

bool isOwnDialogOpen()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // EnumWindows returns FALSE both on failure and when the callback stops it, so the answer is
    // taken from this flag instead.
    bool found = false;
    ::EnumWindows (findOwnDialog, reinterpret_cast<LPARAM> (&found));
    return found;
}
} // namespace vexmora::platform
