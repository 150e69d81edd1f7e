#include "platform/termination-signals.h"

#include "platform/termination-count.h"
#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <atomic>
#include <juce_events/juce_events.h>
#include <cwchar>
#include <map>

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

// One end of the session (log-off, shut-down) reaches each top-level window of the process in
// turn, first with the question whether the session may end, then with the answer. The first
// question of a round is put to the program once, and every window gives its answer, until the
// session's end or its staying is told; a round nobody ends counts as over after this long.
// Without the program's own answer (watchSessionEnd), the question is a termination request and
// the session may end. Message thread only.
constexpr ULONGLONG sessionRoundMs = 60000;
ULONGLONG sessionQueryAtMs = 0; // when the open round's first question came; 0: none open
LRESULT sessionAnswer = TRUE;
bool sessionEnding = false;
std::function<bool()> sessionMayEnd; // set once at start
std::function<void()> sessionEndCallback;

LRESULT answerSessionQuery()
{
    const auto now = ::GetTickCount64();
    if (sessionQueryAtMs == 0 || now - sessionQueryAtMs >= sessionRoundMs)
    {
        sessionQueryAtMs = now;
        if (sessionMayEnd)
        {
            sessionAnswer = sessionMayEnd() ? TRUE : FALSE;
        }
        else
        {
            noteRequest();
            sessionAnswer = TRUE;
        }
    }
    return sessionAnswer;
}

void sessionEnds (bool ending)
{
    sessionQueryAtMs = 0;
    if (! ending || sessionEnding)
        return;
    sessionEnding = true;
    // The system ends the process as soon as it has told the windows: the program's end runs now.
    if (sessionEndCallback)
        sessionEndCallback();
    else
        noteRequest();
}

// Our own window for the end of the session and close requests, top level but never shown (a
// message-only window would get neither); its procedure is the one below.
HWND sessionWindow = nullptr;

// Every other top-level window of the message thread (JUCE's, a plug-in's) is subclassed as it
// is made, so that the end of the session goes to the one answer above and never to the
// window's own procedure: JUCE's asks the application to quit once per window, which made one
// log-off two quit requests, the second quitting past the question the first asked, while the
// first window's answer kept the session.
// JUCE's hidden message window is a top-level window too, so a close request (taskkill without
// /F sends WM_CLOSE to every top-level window of the process) would reach DefWindowProc and
// destroy it, and with it every posted call and timer of the message thread, the quit included.
// It takes the request as ours instead, as our own window does (a close request is a polite
// request as well; the window stays). Message thread only.
std::map<HWND, WNDPROC> guardedWindows;
HWND juceMessageWindow = nullptr;
HHOOK windowCreationHook = nullptr;

// A window whose close button hides it (the main window). The system menu's Close (the close
// button, Alt+F4, the taskbar) comes first as a system command, which JUCE answers by posting the
// close message; a close message without one just before it is the system's request to end the
// program (taskkill, the Task Manager): it is noted as such, and the window handles it while
// systemCloseInProgress says so. Only the windows named are told apart: a plug-in may well close
// a window of its own with a bare close message. Message thread only.
constexpr ULONGLONG userCloseMs = 2000;        // from the system command to its posted close message
std::map<HWND, ULONGLONG> closeWatchedWindows; // the window, and when its system menu's Close came
int systemCloseDepth = 0;

// True for a close message to a watched window that its system menu's Close did not ask for.
bool isSystemClose (HWND window, UINT message, WPARAM wParam)
{
    const auto watched = closeWatchedWindows.find (window);
    if (watched == closeWatchedWindows.end())
        return false;
    if (message == WM_SYSCOMMAND && (wParam & 0xfff0) == SC_CLOSE)
        watched->second = ::GetTickCount64();
    if (message != WM_CLOSE)
        return false;
    const bool byUser = watched->second != 0 && ::GetTickCount64() - watched->second < userCloseMs;
    watched->second = 0;
    return ! byUser;
}

LRESULT CALLBACK guardedWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return answerSessionQuery();
    if (message == WM_ENDSESSION)
    {
        sessionEnds (wParam != 0);
        return 0;
    }
    if (message == WM_CLOSE && (window == sessionWindow || window == juceMessageWindow))
    {
        noteCloseMessage();
        return 0;
    }
    const auto found = guardedWindows.find (window);
    if (found == guardedWindows.end())
        return ::DefWindowProcW (window, message, wParam, lParam);
    const bool systemClose = isSystemClose (window, message, wParam);
    if (systemClose)
    {
        noteCloseMessage();
        ++systemCloseDepth;
    }
    const auto result = ::CallWindowProcW (found->second, window, message, wParam, lParam);
    if (systemClose)
        --systemCloseDepth;
    if (message == WM_NCDESTROY)
    {
        guardedWindows.erase (window);
        closeWatchedWindows.erase (window);
    }
    return result;
}

void guardWindow (HWND window)
{
    if (window == sessionWindow || guardedWindows.count (window) != 0)
        return;
    if (const auto original = reinterpret_cast<WNDPROC> (
            ::SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (guardedWindowProc))))
        guardedWindows[window] = original;
}

BOOL CALLBACK guardExistingWindow (HWND window, LPARAM)
{
    wchar_t title[16] {};
    if (::GetWindowTextW (window, title, 16) > 0 && std::wcscmp (title, L"JUCEWindow") == 0 && juceMessageWindow == nullptr)
        juceMessageWindow = window;
    guardWindow (window);
    return TRUE;
}

// Each top-level window the message thread makes, as it is made.
LRESULT CALLBACK guardNewWindow (int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND)
    {
        const auto* creation = reinterpret_cast<const CBT_CREATEWNDW*> (lParam)->lpcs;
        if (creation != nullptr && (creation->style & WS_CHILD) == 0)
            guardWindow (reinterpret_cast<HWND> (wParam));
    }
    return ::CallNextHookEx (windowCreationHook, code, wParam, lParam);
}

void createSessionWindow()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = guardedWindowProc;
    windowClass.hInstance = ::GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"VexmoraSessionEnd";
    ::RegisterClassW (&windowClass);
    sessionWindow = ::CreateWindowExW (WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       windowClass.hInstance, nullptr);
}
} // namespace

void watchTerminationRequests (std::function<void()> onRequest)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    requestCallback = std::move (onRequest);
    ::SetConsoleCtrlHandler (noteConsoleEvent, TRUE);
    createSessionWindow();
    ::EnumThreadWindows (::GetCurrentThreadId(), guardExistingWindow, 0);
    windowCreationHook = ::SetWindowsHookExW (WH_CBT, guardNewWindow, nullptr, ::GetCurrentThreadId());
}

void watchSessionEnd (std::function<bool()> mayEnd, std::function<void()> onEnd)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    sessionMayEnd = std::move (mayEnd);
    sessionEndCallback = std::move (onEnd);
}

void watchWindowCloses (void* nativeWindowHandle)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto window = static_cast<HWND> (nativeWindowHandle);
    // A window of the message thread is guarded from its making on (once the watch has begun).
    if (window != nullptr && guardedWindows.count (window) != 0 && closeWatchedWindows.count (window) == 0)
        closeWatchedWindows[window] = 0;
}

bool systemCloseInProgress()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return systemCloseDepth > 0;
}
} // namespace vexmora::platform
