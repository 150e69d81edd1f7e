#include "platform/window-system.h"

#include "platform/linux-xlib.h"
#include "platform/thread-check.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

std::shared_ptr<WindowTree> systemWindowTree (WindowHandle)
{
    return nullptr; // X lists a plug-in's windows, not its controls: those are asked in-process
}

WindowHandle hostedEditorWindow (juce::Component&)
{
    return nullptr;
}

bool isOwnDialogOpen()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        if (window != nullptr && window->isShowing()
            && (dynamic_cast<juce::DialogWindow*> (window) != nullptr || dynamic_cast<juce::AlertWindow*> (window) != nullptr))
            return true;
    }
    return false;
}
} // namespace vexmora::platform
