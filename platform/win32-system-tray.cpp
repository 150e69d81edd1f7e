#include "platform/system-tray.h"

#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <atomic>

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

int systemSmallIconSize()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The per-DPI calls exist from Windows 10 1607 on: looked up, with the process-wide metric before.
    using MetricForDpi = int (WINAPI*) (int, UINT);
    using SystemDpi = UINT (WINAPI*) ();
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
