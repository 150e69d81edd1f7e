#include "platform/termination-signals.h"

#include "platform/termination-count.h"
#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <atomic>
#include <juce_events/juce_events.h>
#include <cwchar>

namespace vexmora::platform
{
namespace
{
// Set once at start, before any request can be noted; read by the noting threads.
std::function<void()> requestCallback;

void noteRequest()
{
    countTerminationRequest(); // from the console's handler thread or a window procedure
    if (requestCallback)
        juce::MessageManager::callAsync (requestCallback);
}

// One close request (taskkill without /F) reaches each top-level window of the process in turn,
// from another process, so the message thread may take the first before the next arrives: close
// messages this close together are one request, or a request that only asks would also answer.
constexpr ULONGLONG sameCloseRequestMs = 1000;
std::atomic<ULONGLONG> lastCloseMessageMs { 0 };


void noteCloseMessage()
{
    const auto now = ::GetTickCount64();
    const auto previous = lastCloseMessageMs.exchange (now);
    if (previous == 0 || now - previous >= sameCloseRequestMs)
        noteRequest();
}

// The console's events (Ctrl+C, Ctrl+Break, its window closed, log-off, shut-down). Windows ends
// the process soon after the handler returns for the last three, so the handler gives the
// program's own quit path the few seconds Windows allows before it returns.
BOOL WINAPI noteConsoleEvent (DWORD event)
{
    noteRequest();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep (4500);
    return TRUE;
}

// The end of the session and close requests reach every top-level window, also a hidden one:
// ours only notes them.
LRESULT CALLBACK sessionWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
    {
        noteRequest();
        return TRUE;
    }
    if (message == WM_ENDSESSION && wParam != 0)
    {
        noteRequest();
        return 0;
    }
    if (message == WM_CLOSE)
    {
        // A close request (taskkill without /F, a test) is a polite request as well; the window stays.
        noteCloseMessage();
        return 0;
    }
    return ::DefWindowProcW (window, message, wParam, lParam);
}

// JUCE's hidden message window is a top-level window too, so a close request (taskkill without
// /F sends WM_CLOSE to every top-level window of the process) would reach DefWindowProc and
// destroy it, and with it every posted call and timer of the message thread, the quit included.
// It takes the request as ours instead.
WNDPROC juceMessageWindowProc = nullptr;

LRESULT CALLBACK guardedMessageWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE)
    {
        noteCloseMessage();
        return 0;
    }
    return ::CallWindowProcW (juceMessageWindowProc, window, message, wParam, lParam);
}

BOOL CALLBACK guardJuceMessageWindow (HWND window, LPARAM)
{
    wchar_t title[16] {};
    if (::GetWindowTextW (window, title, 16) > 0 && std::wcscmp (title, L"JUCEWindow") == 0 && juceMessageWindowProc == nullptr)
        juceMessageWindowProc = reinterpret_cast<WNDPROC> (
            ::SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (guardedMessageWindowProc)));
    return TRUE;
}

// A shown window's close messages. The system menu's Close (the close button, Alt+F4, the
// taskbar) comes first as a system command, which JUCE answers by posting the close message; a
// close message without one before it is the system's request to end the program.
constexpr const wchar_t* watchedCloseProperty = L"VexmoraWatchedCloses";
constexpr ULONGLONG userCloseMs = 2000; // from the system command to its posted close message
ULONGLONG userCloseTick = 0;
int systemCloseDepth = 0;

LRESULT CALLBACK watchedWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto previous = reinterpret_cast<WNDPROC> (::GetPropW (window, watchedCloseProperty));
    if (message == WM_SYSCOMMAND && (wParam & 0xfff0) == SC_CLOSE)
        userCloseTick = ::GetTickCount64();
    if (message == WM_CLOSE)
    {
        const bool byUser = userCloseTick != 0 && ::GetTickCount64() - userCloseTick < userCloseMs;
        userCloseTick = 0;
        if (! byUser)
        {
            noteCloseMessage();
            ++systemCloseDepth;
            const auto result = ::CallWindowProcW (previous, window, message, wParam, lParam);
            --systemCloseDepth;
            return result;
        }
    }
    if (message == WM_NCDESTROY)
    {
        ::SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (previous));
        ::RemovePropW (window, watchedCloseProperty);
    }
    return ::CallWindowProcW (previous, window, message, wParam, lParam);
}

void createSessionWindow()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = ::GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"VexmoraSessionEnd";
    ::RegisterClassW (&windowClass);
    // Top level but never shown: a message-only window would not get the session broadcast.
    ::CreateWindowExW (WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                       windowClass.hInstance, nullptr);
}
} // namespace

void watchTerminationRequests (std::function<void()> onRequest)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    requestCallback = std::move (onRequest);
    ::SetConsoleCtrlHandler (noteConsoleEvent, TRUE);
    createSessionWindow();
    ::EnumThreadWindows (::GetCurrentThreadId(), guardJuceMessageWindow, 0);
}

void watchWindowCloses (void* nativeWindowHandle)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto window = static_cast<HWND> (nativeWindowHandle);
    if (window == nullptr || ::GetPropW (window, watchedCloseProperty) != nullptr)
        return;
    auto* previous = reinterpret_cast<WNDPROC> (::SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (watchedWindowProc)));
    ::SetPropW (window, watchedCloseProperty, reinterpret_cast<HANDLE> (previous));
}

bool systemCloseInProgress()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return systemCloseDepth > 0;
}
} // namespace vexmora::platform
