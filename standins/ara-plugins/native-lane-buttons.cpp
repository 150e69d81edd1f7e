/*
 * Keeps a set of native Win32 child windows in step with the "button" entries of a control list
 * and turns a click on one into a call of the press callback. Each sync creates, moves or destroys
 * windows by control id; the window procedure finds its Button through the window's user data and
 * goes through the owner to the callback. Windows can only be destroyed by the thread that created
 * them, so sync, destroyAll and the destructor belong on one thread. On other platforms sync does
 * nothing.
 */
#include "native-lane-buttons.h"

#include <algorithm>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace vexmora::standins
{
struct NativeLaneButtons::Button
{
    NativeLaneButtons* owner = nullptr;
    int id = 0;
    std::wstring name;
    // Holds the HWND as a void pointer, so the struct also compiles without the Windows headers.
    void* window = nullptr;
    bool down = false;
};

#if defined(_WIN32)
namespace
{
// Looks the module up by an address inside it, so code in a DLL gets the DLL's handle and not the
// executable's. The reference count stays unchanged, so there is nothing to release.
HINSTANCE ownModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                        reinterpret_cast<LPCWSTR> (&ownModule), &module);
    return module;
}

const wchar_t* const className = L"VexmoraStandinLaneButton";

LRESULT CALLBACK buttonProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for messages that arrive during window creation, before sync has set the user data.
    auto* button = reinterpret_cast<NativeLaneButtons::Button*> (GetWindowLongPtrW (window, GWLP_USERDATA));
    switch (message)
    {
        case WM_LBUTTONDOWN:
            if (button != nullptr)
                button->down = true;
            return 0;
        case WM_LBUTTONUP:
            if (button != nullptr && button->down)
            {
                // Cleared before the call, and the button is not touched afterwards, so the
                // callback may lead to its removal.
                button->down = false;
                button->owner->pressControl (button->id);
            }
            return 0;
        case WM_PAINT:
        {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint (window, &paint);
            RECT area;
            GetClientRect (window, &area);
            FillRect (dc, &area, (HBRUSH) (COLOR_BTNFACE + 1));
            if (button != nullptr)
                DrawTextW (dc, button->name.c_str(), (int) button->name.size(), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            EndPaint (window, &paint);
            return 0;
        }
        default:
            return DefWindowProcW (window, message, wParam, lParam);
    }
}

bool registerClass()
{
    WNDCLASSW type {};
    type.lpfnWndProc = buttonProc;
    type.hInstance = ownModule();
    type.hCursor = LoadCursorW (nullptr, (LPCWSTR) IDC_ARROW);
    type.lpszClassName = className;
    return RegisterClassW (&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// UTF-16 never needs more units than UTF-8 has bytes, so the text's size is enough room: "é" takes
// 2 bytes, converts to 1 unit and the result shrinks to 1.
std::wstring wide (const std::string& text)
{
    std::wstring result (text.size(), L'\0');
    const int length = MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), (int) result.size());
    result.resize ((size_t) std::max (0, length));
    return result;
}
} // namespace
#endif

NativeLaneButtons::NativeLaneButtons (std::function<void (int)> p) : press (std::move (p))
{}

NativeLaneButtons::~NativeLaneButtons()
{
    destroyAll();
}

void NativeLaneButtons::pressControl (int id)
{
    if (press)
        press (id);
}

void NativeLaneButtons::destroyAll()
{
#if defined(_WIN32)
    for (auto& button : buttons)
        if (button->window != nullptr)
            DestroyWindow (static_cast<HWND> (button->window)); // posted messages for it go with it
#endif
    // Freed only after the windows are gone, since their user data points here.
    buttons.clear();
}

void NativeLaneButtons::sync (void* parentWindow, int originX, int originY, const std::vector<platform::ara::AutomationControl>& controls)
{
#if defined(_WIN32)
    static const bool registered = registerClass();
    // Child windows belong to one parent, so a new parent means starting over; a null parent just
    // removes them all.
    if (parentWindow != parent)
    {
        destroyAll();
        parent = parentWindow;
    }
    if (parent == nullptr || ! registered)
        return;
    for (auto& c : controls)
    {
        if (c.kind != "button")
            continue;
        auto found = std::find_if (buttons.begin(), buttons.end(), [&c] (auto& b) { return b->id == c.id; });
        if (found == buttons.end())
        {
            auto button = std::make_unique<Button>();
            button->owner = this;
            button->id = c.id;
            button->name = wide (c.name);
            auto window = CreateWindowExW (0, className, button->name.c_str(), WS_CHILD, originX + c.x, originY + c.y, c.width,
                                           c.height, static_cast<HWND> (parent), reinterpret_cast<HMENU> ((INT_PTR) c.id),
                                           ownModule(), nullptr);
            // The unlisted button is dropped here, so the next sync tries again.
            if (window == nullptr)
                continue;
            SetWindowLongPtrW (window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (button.get()));
            button->window = window;
            found = buttons.insert (buttons.end(), std::move (button));
        }
        auto window = static_cast<HWND> ((*found)->window);
        SetWindowPos (window, HWND_TOP, originX + c.x, originY + c.y, c.width, c.height, SWP_NOACTIVATE);
        EnableWindow (window, c.enabled ? TRUE : FALSE);
        ShowWindow (window, SW_SHOWNA);
    }
    // A control that left the list takes its window with it.
    for (auto it = buttons.begin(); it != buttons.end();)
    {
        // With windows for 1, 2 and 3 and buttons 1 and 3 listed, only 2 is destroyed.
        const bool listed = std::any_of (controls.begin(), controls.end(), [&it] (auto& c) { return c.kind == "button" && c.id == (*it)->id; });
        if (listed)
        {
            ++it;
            continue;
        }
        DestroyWindow (static_cast<HWND> ((*it)->window));
        it = buttons.erase (it);
    }
#else
    (void) parentWindow;
    (void) originX;
    (void) originY;
    (void) controls;
#endif
}
} // namespace vexmora::standins
