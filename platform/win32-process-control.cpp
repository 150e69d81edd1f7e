#include "platform/process-control.h"

#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <mmsystem.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <thread>

namespace vexmora::platform
{
namespace
{
// The process power-throttling state as SetProcessInformation takes it (ProcessPowerThrottling).
struct PowerThrottlingState
{
    ULONG version;
    ULONG controlMask;
    ULONG stateMask;
};
constexpr int processPowerThrottlingClass = 4;
constexpr ULONG executionSpeedThrottling = 0x1, ignoreTimerResolution = 0x4;

using SetProcessInformationCall = BOOL (WINAPI*) (HANDLE, int, LPVOID, DWORD);

DWORD parentProcessId()
{
    win32::Handle snapshot (::CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0));
    if (! snapshot.valid())
        return 0;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof (entry);
    const auto self = ::GetCurrentProcessId();
    for (BOOL more = ::Process32FirstW (snapshot.get(), &entry); more; more = ::Process32NextW (snapshot.get(), &entry))
        if (entry.th32ProcessID == self)
            return entry.th32ParentProcessID;
    return 0;
}

ULONGLONG creationTime (HANDLE process)
{
    FILETIME created {}, exited {}, kernel {}, user {};
    if (! ::GetProcessTimes (process, &created, &exited, &kernel, &user))
        return 0;
    return ((ULONGLONG) created.dwHighDateTime << 32) | created.dwLowDateTime;
}
} // namespace

juce::StringArray programArguments (int, char**)
{
    juce::StringArray arguments;
    int count = 0;
    if (auto** wide = ::CommandLineToArgvW (::GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (wide[i]));
        ::LocalFree (wide);
    }
    return arguments;
}

ProcessTimingResults configureProcessTiming()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    ProcessTimingResults results;
    // Looked up at run time: older systems lack the call, and a missing import would stop the start.
    if (auto* kernel = ::GetModuleHandleW (L"kernel32.dll"))
    {
        if (auto set = reinterpret_cast<SetProcessInformationCall> (
                reinterpret_cast<void*> (::GetProcAddress (kernel, "SetProcessInformation"))))
        {
            results.powerThrottlingCallFound = true;
            PowerThrottlingState state { 1, executionSpeedThrottling | ignoreTimerResolution, 0 };
            results.powerThrottlingOff = set (::GetCurrentProcess(), processPowerThrottlingClass, &state, sizeof (state)) != FALSE;
            results.powerThrottlingError = results.powerThrottlingOff ? 0 : ::GetLastError();
        }
    }
    results.timerPeriodSet = ::timeBeginPeriod (1) == TIMERR_NOERROR; // for the life of the process; never ended
    return results;
}

void terminateSelf (unsigned int exitCode)
{
    std::fflush (nullptr);
    ::TerminateProcess (::GetCurrentProcess(), exitCode);
    for (;;)
        ::Sleep (INFINITE);
}

void endAtOnceOnCrash()
{
    ::SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter ([] (EXCEPTION_POINTERS* exception) -> LONG {
        ::TerminateProcess (::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
}

bool endWhenParentEnds()
{
    // The parent normally holds this process in a job that ends it; a watcher covers a parent
    // that started it without one. A pid reused by a younger process is not our parent.
    // No parent at all (id 0 is never a process that starts others: a start from outside
    // Windows, as from a Unix shell under Wine) leaves nothing to outlive.
    const auto parentId = parentProcessId();
    if (parentId == 0)
        return true;
    HANDLE parent = ::OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId);
    if (parent == nullptr)
        return false;
    const auto parentBorn = creationTime (parent);
    if (::WaitForSingleObject (parent, 0) != WAIT_TIMEOUT || parentBorn == 0 || parentBorn > creationTime (::GetCurrentProcess()))
    {
        ::CloseHandle (parent);
        return false;
    }
    std::thread ([parent] {
        ::WaitForSingleObject (parent, INFINITE);
        ::TerminateProcess (::GetCurrentProcess(), 1);
    }).detach();
    return true;
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t> (::GetCurrentProcessId()); }

long peakResidentKiB()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof (counters);
    if (! ::GetProcessMemoryInfo (::GetCurrentProcess(), &counters, sizeof (counters)))
        return 0;
    return (long) (counters.PeakWorkingSetSize / 1024);
}
} // namespace vexmora::platform
