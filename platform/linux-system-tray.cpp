#include "platform/system-tray.h"

#include "platform/thread-check.h"

#include "platform/linux-xlib.h"

#include <atomic>
#include <cstdio>

namespace vexmora::platform
{
namespace
{
std::atomic<int> trayOverride { -1 };

} // namespace

bool systemTrayAvailable()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (const int forced = trayOverride.load(); forced >= 0)
        return forced == 1;

    // A tray host owns the selection "_NET_SYSTEM_TRAY_S<screen>" (the freedesktop tray protocol).
    XlibCalls x;
    if (! x.complete())
        return false;
    Display* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return false;
    char name[64];
    std::snprintf (name, sizeof (name), "_NET_SYSTEM_TRAY_S%d", x.defaultScreen (display));
    const Atom selection = x.internAtom (display, name, False);
    const bool owned = selection != None && x.getSelectionOwner (display, selection) != None;
    x.closeDisplay (display);
    return owned;
}

void setSystemTrayAvailableOverride (int value)
{
    trayOverride = value;
}

void removeTrayIconAtExit (void*, int)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The icon is a window of the program's own X connection: it goes with the process.
}

int systemSmallIconSize()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return 16; // tray hosts here scale the image themselves
}
} // namespace vexmora::platform
