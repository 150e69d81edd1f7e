/*
 * Raises one of the program's own JUCE windows, restoring it first if minimised: the first showing
 * one, or the one that owns a given native handle.
 */
#include "platform/window-focus.h"

#include "platform/thread-check.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexmora::platform
{
void bringOwnWindowToFront()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
    {
        auto* w = juce::TopLevelWindow::getTopLevelWindow (i);
        // Without a peer there is no native window to restore or raise, so the search moves on.
        if (w != nullptr && w->isShowing() && w->getPeer() != nullptr)
        {
            if (auto* peer = w->getPeer(); peer->isMinimised())
                peer->setMinimised (false);
            w->toFront (true);
            return;
        }
    }
}

void takeApplicationFocusDeferred()
{
    // The work runs later from the message loop, so the caller returns first and the
    // message-thread assert holds whichever thread asked.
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
    // Only our own windows can be raised here: find the peer that owns the handle.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        // A handle that matches no peer raises nothing.
        if (peer != nullptr && peer->getNativeHandle() == nativeWindowHandle)
        {
            if (peer->isMinimised())
                peer->setMinimised (false);
            peer->toFront (true);
            return;
        }
    }
}
} // namespace vexmora::platform
