#pragma once

// The display, and other code's windows as the system shows them: the windows inside a hosted
// plug-in's editor (found by their shape and class, clicked with posted mouse messages) and this
// process's dialogs.

#include "platform/screen-rect.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <vector>

namespace juce
{
class Component;
}

namespace vexmora::platform
{
// Creates the window-manager atoms (WM_PROTOCOLS and the like) on a display that has none yet,
// as a bare X server without a window manager (Xvfb) starts. JUCE only looks them up, and sets
// a window's protocols with a missing atom otherwise, an X error that ends a program without
// JUCE's own error handler. Call before JUCE opens its display, on the main thread; harmless
// without a display.
void prepareWindowSystem();

// A window by the system's handle (an HWND on Windows). The handle of a window that has gone
// answers as no window; it is never dereferenced.
using WindowHandle = void*;

struct WindowFacts
{
    WindowHandle handle = nullptr;
    int controlId = 0;              // the child window's id (0 when it has none)
    std::optional<ScreenRect> rect; // nothing when it could not be read
    bool visible = false;           // shown, and every window above it too
    bool enabled = false;
    juce::String className;
};

struct WindowState
{
    bool exists = false, visible = false, enabled = false;
    bool usable() const { return exists && visible && enabled; }
};

enum class MouseMessage
{
    move,           // no button held
    leftButtonDown, // with the left button held
    leftButtonUp
};

// The windows inside one root window (a plug-in editor's). Threads: the system's tree (below)
// may be asked from any thread; another tree says what it allows.
class WindowTree
{
public:
    virtual ~WindowTree() = default;

    virtual WindowHandle root() const = 0;
    // The root's rectangle on screen; nothing when it cannot be read (the window is gone).
    virtual std::optional<ScreenRect> rootRect() = 0;
    // Every window below the root, all levels, in the system's order.
    virtual std::vector<WindowFacts> descendants() = 0;
    // Whether the window (the root or one below it) still exists, shows and takes input.
    virtual WindowState state (WindowHandle window) = 0;
    // The window's client area (left and top 0); nothing when it cannot be read.
    virtual std::optional<ScreenRect> clientRect (WindowHandle window) = 0;
    // A point on screen in the window's client coordinates; nothing when the window is gone.
    virtual std::optional<juce::Point<int>> screenToClient (WindowHandle window, juce::Point<int> point) = 0;
    // Whether the window lies below the root, at any level.
    virtual bool isBelowRoot (WindowHandle window) = 0;
    // Queues one mouse message for the window at a point of its client area (each coordinate
    // kept to 16 bits, as the message carries it); false when it could not be queued. Never
    // waits for the window's owner.
    virtual bool post (WindowHandle window, MouseMessage message, juce::Point<int> clientPoint) = 0;
};

// The system's windows below root; null for a null root, and in a build whose system lists no
// other code's windows (Linux: a hosted editor's controls are reached in-process, platform/ara).
std::shared_ptr<WindowTree> systemWindowTree (WindowHandle root);

// The native window that holds a hosted plug-in's editor view (the window JUCE's VST3 hosting
// attaches the view to); null where the editor has none. Message thread.
WindowHandle hostedEditorWindow (juce::Component& editor);

// Whether a dialog of this process shows. On Windows: a visible top-level window of this
// process of the standard dialog class "#32770" (message boxes, file dialogs, a plug-in's
// dialog resources). Elsewhere: a JUCE dialog or alert window of this program on the desktop
// (a plug-in's own JUCE keeps its windows out of sight). Message thread.
bool isOwnDialogOpen();
} // namespace vexmora::platform
