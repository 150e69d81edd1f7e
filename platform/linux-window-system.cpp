#include "platform/window-system.h"

#include "platform/linux-xlib.h"

#include <initializer_list>

namespace vexmora::platform
{
void prepareWindowSystem()
{
    // The connection stays open for the life of the process: an X server that loses its last
    // client resets and forgets every atom created meanwhile.
    static XlibCalls x;
    static Display* display = nullptr;
    if (display != nullptr || ! x.complete())
        return;
    display = x.openDisplay (nullptr);
    if (display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING" })
        x.internAtom (display, name, False);
    x.flush (display);
}
} // namespace vexmora::platform
