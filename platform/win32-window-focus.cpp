#include "platform/window-focus.h"

#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexmora::platform
{
namespace
{
// Windows lets a process take the foreground only under its rules; the program first allows
// itself, then restores and raises the window.
void raise (HWND window)
{
    ::AllowSetForegroundWindow (::GetCurrentProcessId());
    ::ShowWindow (window, SW_RESTORE);
    ::SetForegroundWindow (window);
}
} // namespace

void bringOwnWindowToFront()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
    {
        auto* w = juce::TopLevelWindow::getTopLevelWindow (i);
        auto* peer = w != nullptr && w->isShowing() ? w->getPeer() : nullptr;
        if (peer != nullptr && peer->getNativeHandle() != nullptr)
        {
            raise (static_cast<HWND> (peer->getNativeHandle()));
            return;
        }
    }
}

void takeApplicationFocusDeferred()
{
    juce::MessageManager::callAsync ([] { bringOwnWindowToFront(); });
}

void bringWindowToFront (void* nativeWindowHandle)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (nativeWindowHandle == nullptr)
    {
        bringOwnWindowToFront();
        return;
    }
    const auto window = static_cast<HWND> (nativeWindowHandle);
    if (! ::IsWindow (window))
        return;
    if (::IsIconic (window))
        ::ShowWindow (window, SW_RESTORE);
    if (::SetForegroundWindow (window) && ::GetForegroundWindow() == window)
        return;

    // Another thread owns the foreground: share its input state for a moment, so the calls count
    // as coming from the foreground's thread.
    const auto foreground = ::GetForegroundWindow();
    const auto ownThread = ::GetCurrentThreadId();
    const auto foregroundThread = foreground != nullptr ? ::GetWindowThreadProcessId (foreground, nullptr) : 0;
    const bool attached = foregroundThread != 0 && foregroundThread != ownThread
                          && ::AttachThreadInput (ownThread, foregroundThread, TRUE);
    ::BringWindowToTop (window);
    ::SetForegroundWindow (window);
    ::SetActiveWindow (window);
    if (attached)
        ::AttachThreadInput (ownThread, foregroundThread, FALSE);
}
} // namespace vexmora::platform
