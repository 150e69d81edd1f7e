#pragma once

// Linux only, inside platform/: the few Xlib calls the platform files make.
#include <X11/Xlib.h>

#include <dlfcn.h>

namespace vexmora::platform
{
// Xlib is loaded at run time, as JUCE loads it, so the program links no X library.
struct XlibCalls
{
    void* library = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    int (*defaultScreen) (Display*) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    Window (*getSelectionOwner) (Display*, Atom) = nullptr;
    int (*flush) (Display*) = nullptr;

    XlibCalls()
    {
        // Never unloaded: Xlib keeps process-wide state (JUCE's own connection uses the same library).
        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr)
            return;
        openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (library, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (library, "XCloseDisplay"));
        defaultScreen = reinterpret_cast<decltype (defaultScreen)> (dlsym (library, "XDefaultScreen"));
        internAtom = reinterpret_cast<decltype (internAtom)> (dlsym (library, "XInternAtom"));
        getSelectionOwner = reinterpret_cast<decltype (getSelectionOwner)> (dlsym (library, "XGetSelectionOwner"));
        flush = reinterpret_cast<decltype (flush)> (dlsym (library, "XFlush"));
    }
    bool complete() const { return openDisplay && closeDisplay && defaultScreen && internAtom && getSelectionOwner && flush; }
};
} // namespace vexmora::platform
