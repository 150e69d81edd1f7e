// vexmora-button-window LOG [--dub-id N] [--disable-dub] [--hide-on-move] [--seconds N]
//
// Shows a top-level window of the standard dialog class (800 x 480, no frame) holding three
// child buttons in a left column, as the older alignment editor lays out its lane column: the
// Guide lane's Capture (control id 1001) at 20, 60; Play (1010) at 20, 250; the Dub lane's
// Capture (1002, or N) at 20, 290; each 90 x 24. LOG gets "ready <window handle in decimal>"
// once the window shows, then one line per mouse message a button receives:
// "<control id> move|down|up <wParam> <x> <y>". --disable-dub disables the Dub lane's button;
// --hide-on-move makes a button hide itself when it receives a mouse move. The program ends
// after N seconds (60 by default), or when its window is asked to close.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{
FILE* logFile = nullptr;
bool hideOnMove = false;
WNDPROC dialogProc = nullptr;

void record (const char* line)
{
    std::fputs (line, logFile);
    std::fputc ('\n', logFile);
    std::fflush (logFile);
}

LRESULT CALLBACK buttonProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const char* name = message == WM_MOUSEMOVE ? "move" : message == WM_LBUTTONDOWN ? "down"
                                                      : message == WM_LBUTTONUP     ? "up"
                                                                                    : nullptr;
    if (name == nullptr)
        return DefWindowProcW (window, message, wParam, lParam);
    char line[128];
    std::snprintf (line, sizeof line, "%d %s %llu %d %d", GetDlgCtrlID (window), name, (unsigned long long) wParam,
                   (int) (short) LOWORD (lParam), (int) (short) HIWORD (lParam));
    record (line);
    if (message == WM_MOUSEMOVE && hideOnMove)
        ShowWindow (window, SW_HIDE);
    return 0;
}

LRESULT CALLBACK topProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE || message == WM_TIMER)
    {
        PostQuitMessage (0);
        return 0;
    }
    return CallWindowProcW (dialogProc, window, message, wParam, lParam);
}
} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW (GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2)
    {
        std::fputs ("usage: vexmora-button-window LOG [--dub-id N] [--disable-dub] [--hide-on-move] [--seconds N]\n", stderr);
        return 64;
    }
    int dubId = 1002, seconds = 60;
    bool disableDub = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::wstring option = argv[i];
        if (option == L"--dub-id" && i + 1 < argc)
            dubId = std::wcstol (argv[++i], nullptr, 10);
        else if (option == L"--seconds" && i + 1 < argc)
            seconds = std::wcstol (argv[++i], nullptr, 10);
        else if (option == L"--disable-dub")
            disableDub = true;
        else if (option == L"--hide-on-move")
            hideOnMove = true;
    }
    logFile = _wfopen (argv[1], L"w");
    if (logFile == nullptr)
        return 1;

    const HINSTANCE instance = GetModuleHandleW (nullptr);
    WNDCLASSW type {};
    type.lpfnWndProc = buttonProc;
    type.hInstance = instance;
    type.lpszClassName = L"VexmoraRecordingButton";
    if (RegisterClassW (&type) == 0)
        return 1;

    // The standard dialog class, as a plug-in's dialog resource makes; its closing ends the program.
    HWND top = CreateWindowExW (0, L"#32770", L"Vexmora button window", WS_POPUP, 100, 100, 800, 480, nullptr, nullptr, instance, nullptr);
    if (top == nullptr)
        return 1;
    dialogProc = reinterpret_cast<WNDPROC> (SetWindowLongPtrW (top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (topProc)));
    struct Button
    {
        int id, y;
        const wchar_t* name;
    };
    for (const Button& b : { Button { 1001, 60, L"Capture" }, Button { 1010, 250, L"Play" }, Button { dubId, 290, L"Capture" } })
    {
        HWND button = CreateWindowExW (0, type.lpszClassName, b.name, WS_CHILD | WS_VISIBLE, 20, b.y, 90, 24, top,
                                       reinterpret_cast<HMENU> ((INT_PTR) b.id), instance, nullptr);
        if (button == nullptr)
            return 1;
        if (b.id == dubId && disableDub)
            EnableWindow (button, FALSE);
    }
    ShowWindow (top, SW_SHOWNA);
    SetTimer (top, 1, (UINT) seconds * 1000u, nullptr);

    char ready[64];
    std::snprintf (ready, sizeof ready, "ready %llu", (unsigned long long) reinterpret_cast<UINT_PTR> (top));
    record (ready);

    MSG message;
    while (GetMessageW (&message, nullptr, 0, 0) > 0)
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
    }
    std::fclose (logFile);
    return 0;
}
