// Ends the session for one running program as Windows does when the user logs off or shuts the
// computer down, and says what the program did:
//   vexmora-session-end logoff|shutdown IMAGE_NAME
// 1. The program's top-level windows, shown or hidden, are found by its executable's file name.
// 2. Each is sent WM_QUERYENDSESSION (wParam 0; lParam ENDSESSION_LOGOFF at log-off, 0 at
//    shut-down) and has 5 s to answer, the time Windows gives a program before it offers to end
//    it.
// 3. When every window answered TRUE, each is sent WM_ENDSESSION (wParam TRUE, the same lParam),
//    again with 5 s; otherwise each is sent WM_ENDSESSION with wParam FALSE and the session stays.
// 4. Once the last WM_ENDSESSION has returned, a program that still runs is ended
//    (TerminateProcess), as Windows ends it.
// One line per step on standard output: "query WINDOW answered N", "end WINDOW returned after
// N ms" (or "end WINDOW did not return within 5000 ms"), then "ended on its own after N ms",
// "terminated" or "session stays". Exit code 0 when the session ended, 1 when the program kept it,
// 2 when no such program runs, 64 on a usage error.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
constexpr UINT answerLimitMs = 5000;

DWORD processNamed (const wchar_t* image)
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof (entry);
    DWORD found = 0;
    for (BOOL more = ::Process32FirstW (snapshot, &entry); more && found == 0; more = ::Process32NextW (snapshot, &entry))
        if (::_wcsicmp (entry.szExeFile, image) == 0)
            found = entry.th32ProcessID;
    ::CloseHandle (snapshot);
    return found;
}

struct Windows
{
    DWORD pid;
    std::vector<HWND> list;
};

BOOL CALLBACK addWindowOf (HWND window, LPARAM found)
{
    auto* windows = reinterpret_cast<Windows*> (found);
    DWORD pid = 0;
    ::GetWindowThreadProcessId (window, &pid);
    if (pid == windows->pid)
        windows->list.push_back (window);
    return TRUE;
}
} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW (::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3 || (std::wcscmp (argv[1], L"logoff") != 0 && std::wcscmp (argv[1], L"shutdown") != 0))
    {
        std::fputs ("usage: vexmora-session-end logoff|shutdown IMAGE_NAME\n", stderr);
        return 64;
    }
    const LPARAM reason = std::wcscmp (argv[1], L"logoff") == 0 ? (LPARAM) ENDSESSION_LOGOFF : 0;
    Windows windows { processNamed (argv[2]), {} };
    HANDLE process = windows.pid != 0 ? ::OpenProcess (SYNCHRONIZE | PROCESS_TERMINATE, FALSE, windows.pid) : nullptr;
    if (process == nullptr)
    {
        std::puts ("no such program");
        return 2;
    }
    ::EnumWindows (addWindowOf, reinterpret_cast<LPARAM> (&windows));

    bool mayEnd = true;
    for (auto window : windows.list)
    {
        DWORD_PTR answer = 0;
        if (::SendMessageTimeoutW (window, WM_QUERYENDSESSION, 0, reason, SMTO_NORMAL, answerLimitMs, &answer) == 0)
        {
            std::printf ("query %p did not answer within %u ms\n", (void*) window, answerLimitMs);
            mayEnd = false;
            continue;
        }
        std::printf ("query %p answered %d\n", (void*) window, (int) answer);
        mayEnd = mayEnd && answer != FALSE;
    }
    const auto start = ::GetTickCount64();
    for (auto window : windows.list)
    {
        DWORD_PTR answer = 0;
        const auto sent = ::GetTickCount64();
        if (::SendMessageTimeoutW (window, WM_ENDSESSION, mayEnd ? TRUE : FALSE, reason, SMTO_NORMAL, answerLimitMs, &answer) != 0)
            std::printf ("end %p returned after %llu ms\n", (void*) window, (unsigned long long) (::GetTickCount64() - sent));
        else if (::WaitForSingleObject (process, 0) == WAIT_OBJECT_0)
            std::printf ("end %p: the program ended while it was told\n", (void*) window);
        else
            std::printf ("end %p did not return within %u ms\n", (void*) window, answerLimitMs);
    }
    int code = 0;
    if (! mayEnd)
    {
        std::puts ("session stays");
        code = 1;
    }
    else if (::WaitForSingleObject (process, 0) == WAIT_OBJECT_0)
        std::printf ("ended on its own after %llu ms\n", (unsigned long long) (::GetTickCount64() - start));
    else
    {
        ::TerminateProcess (process, 0);
        ::WaitForSingleObject (process, 10000);
        std::puts ("terminated");
    }
    ::CloseHandle (process);
    std::fflush (stdout);
    return code;
}
