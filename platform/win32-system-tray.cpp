#include "platform/system-tray.h"

#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shellapi.h>
#include <thread>

namespace vexmora::platform
{
namespace
{
std::atomic<int> trayOverride { -1 };
}

bool systemTrayAvailable()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (const int forced = trayOverride.load(); forced >= 0)
        return forced == 1;
    // The taskbar owns the notification area; without it (a bare session) an icon has nowhere to go.
    return ::FindWindowW (L"Shell_TrayWnd", nullptr) != nullptr;
}

void setSystemTrayAvailableOverride (int value)
{
    trayOverride = value;
}

void removeTrayIconAtExit (void* nativeWindowHandle, int limitMs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (nativeWindowHandle == nullptr)
        return;
    struct Removal
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto removal = std::make_shared<Removal>();
    const auto window = static_cast<HWND> (nativeWindowHandle);
    // The icon as JUCE made it: on this window, with the window's handle as its id. The call
    // waits on the tray's host; a thread of its own carries it, which the program does not wait
    // for beyond the limit (the host takes the request all the same).
    std::thread ([removal, window] {
        NOTIFYICONDATAW icon {};
        icon.cbSize = sizeof (icon);
        icon.hWnd = window;
        icon.uID = (UINT) (UINT_PTR) window;
        ::Shell_NotifyIconW (NIM_DELETE, &icon);
        const std::lock_guard<std::mutex> guard (removal->lock);
        removal->finished = true;
        removal->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard (removal->lock);
    removal->done.wait_for (guard, std::chrono::milliseconds (juce::jmax (0, limitMs)), [&] { return removal->finished; });
}

int systemSmallIconSize()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The per-DPI calls exist from Windows 10 1607 on: looked up, with the process-wide metric before.
    using MetricForDpi = int (WINAPI*) (int, UINT);
    using SystemDpi = UINT (WINAPI*)();
    int size = 0;
    if (auto* user = ::GetModuleHandleW (L"user32.dll"))
    {
        auto metric = reinterpret_cast<MetricForDpi> (reinterpret_cast<void*> (::GetProcAddress (user, "GetSystemMetricsForDpi")));
        auto dpi = reinterpret_cast<SystemDpi> (reinterpret_cast<void*> (::GetProcAddress (user, "GetDpiForSystem")));
        if (metric != nullptr && dpi != nullptr)
            size = metric (SM_CXSMICON, dpi());
    }
    if (size <= 0)
        size = ::GetSystemMetrics (SM_CXSMICON);
    return size < 16 ? 16 : size;
}
} // namespace vexmora::platform
