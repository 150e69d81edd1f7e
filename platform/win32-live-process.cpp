#include "platform/live-process.h"

#include "platform/win32-windows.h"

#include <tlhelp32.h>

#include <mutex>

namespace vexmora::platform
{
namespace
{
// The process last checked, by a handle opened for waiting only: while it is open the id
// cannot pass to another process, so one wait answers whether that very process still runs.
struct RememberedProcess
{
    std::mutex lock;
    int pid = 0;
    win32::Handle handle;
};

RememberedProcess& remembered()
{
    static RememberedProcess r;
    return r;
}

juce::String imageFileName (HANDLE process)
{
    wchar_t path[MAX_PATH + 1] {};
    DWORD length = MAX_PATH;
    if (! ::QueryFullProcessImageNameW (process, 0, path, &length))
        return {};
    return win32::fromWide (path, length).fromLastOccurrenceOf ("\\", false, false);
}
} // namespace

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> result;
    win32::Handle snapshot (::CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0));
    if (! snapshot.valid())
        return result;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof (entry);
    for (BOOL more = ::Process32FirstW (snapshot.get(), &entry); more; more = ::Process32NextW (snapshot.get(), &entry))
    {
        entry.szExeFile[MAX_PATH - 1] = 0;
        result.push_back ({ (int) entry.th32ProcessID, win32::fromWide (entry.szExeFile, wcslen (entry.szExeFile)) });
    }
    return result;
}

bool processStillRunning (int pid)
{
    if (pid <= 0)
        return false;
    auto& r = remembered();
    std::lock_guard guard (r.lock);
    if (r.pid != pid)
    {
        r.handle.reset (::OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) pid));
        r.pid = r.handle.valid() ? pid : 0;
        // Between the walk and this first look the id may already belong to another program.
        if (r.pid == 0 || ! isLiveExecutableName (imageFileName (r.handle.get())))
        {
            r.handle.reset();
            r.pid = 0;
            return false;
        }
    }
    if (::WaitForSingleObject (r.handle.get(), 0) == WAIT_TIMEOUT)
        return true;
    r.handle.reset();
    r.pid = 0;
    return false;
}
} // namespace vexmora::platform
