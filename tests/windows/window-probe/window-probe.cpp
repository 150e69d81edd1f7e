// What a user of the Windows program sees of its windows, for the tests that run it under Wine.
// One request per run, its findings on standard output:
//   vexmora-window-probe windows IMAGE
//       the visible top-level windows of processes named IMAGE (for example Vexmora.exe), one
//       line each: "window <title>|<iconic 0/1>|<foreground 0/1>"; "none" when there is none;
//       then what holds the foreground: "foreground <title>|<class>|<image>", or "foreground none"
//   vexmora-window-probe foreground-changes SECONDS
//       for SECONDS, each change of the foreground as it is seen (every 10 ms): "<ms> foreground
//       <title>|<class>|<image> <process id>:<thread id>", or "<ms> foreground none"; a window that
//       takes the foreground for a moment and goes with its process shows here
//   vexmora-window-probe decoy SECONDS
//       a window of its own, brought to the front ("decoy shown"), kept for SECONDS
//   vexmora-window-probe without-console SECONDS PROGRAM [ARGUMENTS...]
//       starts PROGRAM with no standard handles and no console to attach to, as the Start menu
//       or Explorer does; a message box it shows within SECONDS is read ("message <title>|<text>")
//       and answered with OK; then "exit <code>" (or "exit none" when it did not end)
//   vexmora-window-probe close IMAGE SECONDS
//       asks every process named IMAGE to close as taskkill (without /F) does, a close message to
//       each of its top-level windows, and waits at most SECONDS for them to end: "ended after
//       <ms> ms, exit <code>" (one line a process), or "not ended"; "none" when none runs
//   vexmora-window-probe processes IMAGE
//       how many processes named IMAGE run
//   vexmora-window-probe texts TITLE TEXT SECONDS
//       waits at most SECONDS for a visible top-level window whose title holds TITLE and whose
//       controls' texts hold TEXT (a dialog page, a message box), and prints its texts: "title
//       <title>", then "control <class>|<text>|<checked 0/1>" for each control ("none" at the limit)
//   vexmora-window-probe click TITLE TEXT SECONDS BUTTON [CHECK 0/1]...
//       the same window, then sets each named check box as given and clicks the button (names
//       without their "&"); "clicked" or "none"
//   vexmora-window-probe desktop
//       connects to the desktop (Wine starts its desktop process for it, if none runs), prints
//       "desktop ready" once that process has stayed 2 s, and stays until the prefix's wineserver
//       ends it, which keeps that desktop process up as long (and starts it again if it goes)
//   vexmora-window-probe crashing-child SECONDS
//       starts itself to crash (an access violation nothing handles) and waits at most SECONDS
//       for that child's end: "exit <code in hex> after <ms> ms", or "not ended"
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string utf8 (const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = ::WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string result ((size_t) length, '\0');
    ::WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring windowText (HWND window)
{
    wchar_t text[1024] {};
    ::GetWindowTextW (window, text, 1024);
    return text;
}

std::wstring imageName (DWORD processId)
{
    std::wstring name;
    if (auto process = ::OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId))
    {
        wchar_t path[MAX_PATH * 2] {};
        DWORD length = MAX_PATH * 2;
        if (::QueryFullProcessImageNameW (process, 0, path, &length))
        {
            name = path;
            name = name.substr (name.find_last_of (L"\\/") + 1);
        }
        ::CloseHandle (process);
    }
    return name;
}

struct Search
{
    std::wstring image;
    DWORD processId = 0;
    std::wstring windowClass;
    std::vector<HWND> found;
};

BOOL CALLBACK collect (HWND window, LPARAM parameter)
{
    auto& search = *reinterpret_cast<Search*> (parameter);
    if (! ::IsWindowVisible (window))
        return TRUE;
    DWORD owner = 0;
    ::GetWindowThreadProcessId (window, &owner);
    if (search.processId != 0 && owner != search.processId)
        return TRUE;
    if (! search.image.empty() && _wcsicmp (imageName (owner).c_str(), search.image.c_str()) != 0)
        return TRUE;
    if (! search.windowClass.empty())
    {
        wchar_t name[64] {};
        ::GetClassNameW (window, name, 64);
        if (search.windowClass != name)
            return TRUE;
    }
    search.found.push_back (window);
    return TRUE;
}

// "<title>|<class>|<image>" of a window, with the ids of its process and thread.
std::string identity (HWND window, DWORD& process, DWORD& thread)
{
    wchar_t className[128] {};
    ::GetClassNameW (window, className, 128);
    process = 0;
    thread = ::GetWindowThreadProcessId (window, &process);
    return utf8 (windowText (window)) + "|" + utf8 (className) + "|" + utf8 (imageName (process));
}

int listWindows (const wchar_t* image)
{
    Search search;
    search.image = image;
    ::EnumWindows (collect, reinterpret_cast<LPARAM> (&search));
    const auto foreground = ::GetForegroundWindow();
    for (auto window : search.found)
        std::printf ("window %s|%d|%d\n", utf8 (windowText (window)).c_str(), ::IsIconic (window) ? 1 : 0, window == foreground ? 1 : 0);
    if (search.found.empty())
        std::printf ("none\n");
    if (foreground == nullptr)
    {
        std::printf ("foreground none\n");
        return 0;
    }
    DWORD process = 0, thread = 0;
    std::printf ("foreground %s\n", identity (foreground, process, thread).c_str());
    return 0;
}

int foregroundChanges (int seconds)
{
    const auto started = ::GetTickCount64();
    HWND last = nullptr;
    bool first = true;
    while (::GetTickCount64() - started < (ULONGLONG) seconds * 1000)
    {
        const auto foreground = ::GetForegroundWindow();
        if (first || foreground != last)
        {
            const auto at = (unsigned long long) (::GetTickCount64() - started);
            if (foreground == nullptr)
                std::printf ("%llu foreground none\n", at);
            else
            {
                DWORD process = 0, thread = 0;
                const auto text = identity (foreground, process, thread);
                std::printf ("%llu foreground %s %lu:%lu\n", at, text.c_str(), process, thread);
            }
            std::fflush (stdout);
            last = foreground;
            first = false;
        }
        ::Sleep (10);
    }
    return 0;
}

LRESULT CALLBACK decoyProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcW (window, message, wParam, lParam);
}

int decoy (int seconds)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = decoyProc;
    windowClass.hInstance = ::GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"VexmoraTestDecoy";
    ::RegisterClassW (&windowClass);
    auto window = ::CreateWindowExW (0, windowClass.lpszClassName, L"Vexmora test decoy", WS_OVERLAPPEDWINDOW, 50, 50, 300, 200,
                                     nullptr, nullptr, windowClass.hInstance, nullptr);
    ::ShowWindow (window, SW_SHOW);
    ::SetForegroundWindow (window);
    std::printf ("decoy shown, foreground %d\n", ::GetForegroundWindow() == window ? 1 : 0);
    std::fflush (stdout);
    const auto end = ::GetTickCount64() + (ULONGLONG) seconds * 1000;
    while (::GetTickCount64() < end)
    {
        MSG message;
        while (::PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW (&message);
        ::Sleep (10);
    }
    return 0;
}

BOOL CALLBACK collectStaticText (HWND child, LPARAM parameter)
{
    wchar_t name[32] {};
    ::GetClassNameW (child, name, 32);
    if (_wcsicmp (name, L"Static") == 0)
    {
        auto& text = *reinterpret_cast<std::wstring*> (parameter);
        const auto part = windowText (child);
        if (! part.empty())
            text += (text.empty() ? L"" : L" ") + part;
    }
    return TRUE;
}

std::wstring withoutAmpersands (std::wstring text)
{
    std::wstring result;
    for (auto c : text)
        if (c != L'&')
            result += c;
    return result;
}

struct Control
{
    HWND window;
    std::wstring className, text;
};

BOOL CALLBACK collectControl (HWND child, LPARAM parameter)
{
    wchar_t name[64] {};
    ::GetClassNameW (child, name, 64);
    reinterpret_cast<std::vector<Control>*> (parameter)->push_back ({ child, name, withoutAmpersands (windowText (child)) });
    return TRUE;
}

std::vector<Control> controlsOf (HWND window)
{
    std::vector<Control> controls;
    ::EnumChildWindows (window, collectControl, reinterpret_cast<LPARAM> (&controls));
    return controls;
}

BOOL CALLBACK collectAny (HWND window, LPARAM parameter)
{
    if (::IsWindowVisible (window))
        reinterpret_cast<std::vector<HWND>*> (parameter)->push_back (window);
    return TRUE;
}

// The first visible top-level window whose title holds title and whose controls hold text.
HWND findWindowWithText (const std::wstring& title, const std::wstring& text, int seconds)
{
    const auto end = ::GetTickCount64() + (ULONGLONG) seconds * 1000;
    do
    {
        std::vector<HWND> windows;
        ::EnumWindows (collectAny, reinterpret_cast<LPARAM> (&windows));
        for (auto window : windows)
        {
            if (windowText (window).find (title) == std::wstring::npos)
                continue;
            for (const auto& control : controlsOf (window))
                if (::IsWindowVisible (control.window) && control.text.find (text) != std::wstring::npos)
                    return window;
        }
        ::Sleep (100);
    } while (::GetTickCount64() < end);
    return nullptr;
}

bool isChecked (HWND control)
{
    return ::SendMessageW (control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int printTexts (const wchar_t* title, const wchar_t* text, int seconds)
{
    const auto window = findWindowWithText (title, text, seconds);
    if (window == nullptr)
    {
        std::printf ("none\n");
        return 1;
    }
    std::printf ("title %s\n", utf8 (windowText (window)).c_str());
    for (const auto& control : controlsOf (window))
        if (::IsWindowVisible (control.window) && ! control.text.empty())
            std::printf ("control %s|%s|%d\n", utf8 (control.className).c_str(), utf8 (control.text).c_str(), isChecked (control.window) ? 1 : 0);
    return 0;
}

int click (const wchar_t* title, const wchar_t* text, int seconds, const std::wstring& button, int checks, wchar_t** checkArguments)
{
    const auto window = findWindowWithText (title, text, seconds);
    if (window == nullptr)
    {
        std::printf ("none\n");
        return 1;
    }
    const auto controls = controlsOf (window);
    for (int i = 0; i + 1 < checks; i += 2)
        for (const auto& control : controls)
            if (control.text == checkArguments[i] && isChecked (control.window) != (checkArguments[i + 1][0] == L'1'))
                ::SendMessageW (control.window, BM_CLICK, 0, 0);
    for (const auto& control : controls)
        if (::IsWindowVisible (control.window) && control.text == button && ::IsWindowEnabled (control.window))
        {
            // Posted: the click may end the dialog, and with it the answer.
            ::PostMessageW (control.window, BM_CLICK, 0, 0);
            std::printf ("clicked\n");
            return 0;
        }
    std::printf ("none\n");
    return 1;
}

std::vector<DWORD> processesNamed (const wchar_t* image)
{
    std::vector<DWORD> found;
    const auto snapshot = ::CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof (entry);
    for (bool more = ::Process32FirstW (snapshot, &entry); more; more = ::Process32NextW (snapshot, &entry))
        if (_wcsicmp (entry.szExeFile, image) == 0)
            found.push_back (entry.th32ProcessID);
    ::CloseHandle (snapshot);
    return found;
}

BOOL CALLBACK askToClose (HWND window, LPARAM processId)
{
    DWORD owner = 0;
    ::GetWindowThreadProcessId (window, &owner);
    if (owner == (DWORD) processId)
        ::PostMessageW (window, WM_CLOSE, 0, 0);
    return TRUE;
}

int closeProcesses (const wchar_t* image, int seconds)
{
    std::vector<HANDLE> running;
    for (auto id : processesNamed (image))
        if (auto process = ::OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id))
            running.push_back (process);
    if (running.empty())
    {
        std::printf ("none\n");
        return 1;
    }
    LARGE_INTEGER frequency, start, now;
    ::QueryPerformanceFrequency (&frequency);
    ::QueryPerformanceCounter (&start);
    for (auto process : running)
        ::EnumWindows (askToClose, (LPARAM)::GetProcessId (process));
    int failures = 0;
    for (auto process : running)
    {
        if (::WaitForSingleObject (process, (DWORD) seconds * 1000) != WAIT_OBJECT_0)
        {
            std::printf ("not ended\n");
            ++failures;
        }
        else
        {
            ::QueryPerformanceCounter (&now);
            DWORD code = 0;
            ::GetExitCodeProcess (process, &code);
            std::printf ("ended after %.1f ms, exit %lu\n", 1000.0 * (double) (now.QuadPart - start.QuadPart) / (double) frequency.QuadPart, code);
        }
        ::CloseHandle (process);
    }
    return failures == 0 ? 0 : 1;
}

int withoutConsole (int seconds, int argc, wchar_t** argv)
{
    std::wstring commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine += (i > 0 ? L" \"" : L"\"") + std::wstring (argv[i]) + L"\"";
    // No console of ours for the program to attach to, and no standard handles to hand it.
    std::fflush (stdout);
    ::FreeConsole();
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info {};
    if (! ::CreateProcessW (argv[0], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    {
        std::printf ("could not start %s (%lu)\n", utf8 (argv[0]).c_str(), ::GetLastError());
        return 2;
    }
    ::CloseHandle (info.hThread);
    const auto end = ::GetTickCount64() + (ULONGLONG) seconds * 1000;
    bool answered = false;
    while (::GetTickCount64() < end && ::WaitForSingleObject (info.hProcess, 50) == WAIT_TIMEOUT)
    {
        if (answered)
            continue;
        Search search;
        search.processId = info.dwProcessId;
        search.windowClass = L"#32770";
        ::EnumWindows (collect, reinterpret_cast<LPARAM> (&search));
        if (search.found.empty())
            continue;
        const auto box = search.found.front();
        std::wstring text;
        ::EnumChildWindows (box, collectStaticText, reinterpret_cast<LPARAM> (&text));
        std::printf ("message %s|%s\n", utf8 (windowText (box)).c_str(), utf8 (text).c_str());
        ::PostMessageW (box, WM_COMMAND, MAKEWPARAM (IDOK, BN_CLICKED), 0);
        answered = true;
    }
    DWORD code = 0;
    if (::WaitForSingleObject (info.hProcess, 0) == WAIT_OBJECT_0 && ::GetExitCodeProcess (info.hProcess, &code))
        std::printf ("exit %lu\n", code);
    else
        std::printf ("exit none\n");
    ::CloseHandle (info.hProcess);
    return 0;
}
// Wine starts its desktop process from the first program that needs the desktop, and that process
// keeps the program's standard error; it ends about a second after the last other program has left
// the desktop. A test runner waits for the end of a test's output, so a test program that happened
// to start it seemed not to end while other tests used windows. Started first, for this program,
// with no output to hold, it serves the whole run. The desktop process that a program just before
// this one started may already be closing: ready only once the desktop window has outlived that
// second, and a new one is asked for whenever it is gone.
HWND connectDesktop()
{
    // A thread keeps the desktop window it was first given; a new thread asks afresh.
    HWND desktop = nullptr;
    std::thread ([&desktop] { desktop = ::GetDesktopWindow(); }).join();
    return desktop;
}

int holdDesktop()
{
    HWND desktop = nullptr;
    ULONGLONG since = 0;
    bool ready = false;
    for (;;)
    {
        if (desktop == nullptr || ! ::IsWindow (desktop))
        {
            desktop = connectDesktop();
            since = ::GetTickCount64();
        }
        if (! ready && desktop != nullptr && ::GetTickCount64() - since > 2000)
        {
            std::printf ("desktop ready\n");
            std::fflush (stdout);
            ready = true;
        }
        ::Sleep (100);
    }
}
[[noreturn]] void crash()
{
    ::SetErrorMode (0); // whatever this process inherited, a crash goes where the system sends it
    *static_cast<volatile int*> (nullptr) = 1;
    __builtin_unreachable();
}

int crashingChild (int seconds)
{
    wchar_t self[MAX_PATH] {};
    ::GetModuleFileNameW (nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring (self) + L"\" crash";
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION info {};
    if (! ::CreateProcessW (self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    {
        std::printf ("could not start %s (%lu)\n", utf8 (self).c_str(), ::GetLastError());
        return 2;
    }
    ::CloseHandle (info.hThread);
    const auto started = ::GetTickCount64();
    DWORD code = 0;
    if (::WaitForSingleObject (info.hProcess, (DWORD) seconds * 1000) == WAIT_OBJECT_0 && ::GetExitCodeProcess (info.hProcess, &code))
        std::printf ("exit 0x%08lX after %llu ms\n", code, ::GetTickCount64() - started);
    else
    {
        std::printf ("not ended\n");
        ::TerminateProcess (info.hProcess, 1);
    }
    ::CloseHandle (info.hProcess);
    return 0;
}
} // namespace

int wmain (int argc, wchar_t** argv)
{
    const std::wstring request = argc > 1 ? argv[1] : L"";
    if (request == L"windows" && argc == 3)
        return listWindows (argv[2]);
    if (request == L"decoy" && argc == 3)
        return decoy (_wtoi (argv[2]));
    if (request == L"foreground-changes" && argc == 3)
        return foregroundChanges (_wtoi (argv[2]));
    if (request == L"without-console" && argc >= 4)
        return withoutConsole (_wtoi (argv[2]), argc - 3, argv + 3);
    if (request == L"close" && argc == 4)
        return closeProcesses (argv[2], _wtoi (argv[3]));
    if (request == L"processes" && argc == 3)
    {
        std::printf ("%d\n", (int) processesNamed (argv[2]).size());
        return 0;
    }
    if (request == L"texts" && argc == 5)
        return printTexts (argv[2], argv[3], _wtoi (argv[4]));
    if (request == L"click" && argc >= 6)
        return click (argv[2], argv[3], _wtoi (argv[4]), argv[5], argc - 6, argv + 6);
    if (request == L"desktop" && argc == 2)
        return holdDesktop();
    if (request == L"crash" && argc == 2)
        crash();
    if (request == L"crashing-child" && argc == 3)
        return crashingChild (_wtoi (argv[2]));
    std::fprintf (stderr, "usage: vexmora-window-probe windows IMAGE | foreground-changes SECONDS | decoy SECONDS | without-console SECONDS PROGRAM [ARGUMENTS...]"
                          " | close IMAGE SECONDS | processes IMAGE | texts TITLE TEXT SECONDS | click TITLE TEXT SECONDS BUTTON [CHECK 0/1]..."
                          " | desktop | crash | crashing-child SECONDS\n");
    return 64;
}
