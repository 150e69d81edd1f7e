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
} // namespace vexmora::platform
