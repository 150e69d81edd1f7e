/*
 * Records failed checks under one lock, keeping the first one's text, and tracks per thread
 * whether rendering is under way.
 */
#include "arahost/host-checks.h"

namespace vexmora::arahost
{
namespace
{
// A depth, not a flag: when a nested scope ends, the outer one's mark stays.
thread_local int renderThreadDepth = 0;
}

void HostChecks::fail (const juce::String& text)
{
    std::lock_guard<std::mutex> guard (lock);
    if (count++ == 0)
        first = text;
}

int HostChecks::failures() const
{
    std::lock_guard<std::mutex> guard (lock);
    return count;
}

juce::String HostChecks::firstFailure() const
{
    std::lock_guard<std::mutex> guard (lock);
    return first;
}

HostChecks::RenderThreadScope::RenderThreadScope() { ++renderThreadDepth; }
HostChecks::RenderThreadScope::~RenderThreadScope() { --renderThreadDepth; }
bool HostChecks::onRenderThread() { return renderThreadDepth > 0; }
} // namespace vexmora::arahost
