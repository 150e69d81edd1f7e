#include "platform/window-system-errors.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace vexmora::platform
{
namespace
{
std::atomic<int> errorsSeen { 0 };

// Xlib's handler signature: int (*) (Display*, XErrorEvent*); both stay opaque here.
using ErrorHandler = int (*) (void*, void*);
using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

int ignoreError (void*, void*)
{
    ++errorsSeen;
    return 0;
}
} // namespace

void keepWindowSystemErrorsNonFatal()
{
    static juce::DynamicLibrary x11;
    if (x11.getNativeHandle() == nullptr && ! x11.open ("libX11.so.6"))
        return;
    auto set = (SetErrorHandler) x11.getFunction ("XSetErrorHandler");
    auto fatalDefault = (ErrorHandler) x11.getFunction ("_XDefaultError");
    if (set == nullptr)
        return;
    const auto previous = set (ignoreError);
    if (previous != nullptr && previous != fatalDefault && previous != ignoreError)
        set (previous); // someone (JUCE in an application) handles them already
}

int windowSystemErrorsSeen() { return errorsSeen.load(); }
} // namespace vexmora::platform
