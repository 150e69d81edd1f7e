#pragma once

// What the host checks of a plug-in's use of the host controllers and of its own model: readers
// created and destroyed on the document's thread, never read on a render thread, one thread per
// reader at a time. A failure is counted and the first one kept as text for the engine's tests
// and diagnostics; nothing stops.
//
// Threads: any. The count and the first text are guarded by their own lock; the render-thread
// mark is per thread.

#include <juce_core/juce_core.h>

#include <mutex>

namespace vexmora::arahost
{
class HostChecks
{
public:
    void fail (const juce::String& text);
    int failures() const;
    juce::String firstFailure() const;

    // Marks the calling thread as a render thread for the life of the object.
    struct RenderThreadScope
    {
        RenderThreadScope();
        ~RenderThreadScope();
        RenderThreadScope (const RenderThreadScope&) = delete;
        RenderThreadScope& operator= (const RenderThreadScope&) = delete;
    };
    static bool onRenderThread();

private:
    mutable std::mutex lock;
    int count = 0;
    juce::String first;
};
} // namespace vexmora::arahost
