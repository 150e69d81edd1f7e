#include "platform/path-rules.h"

namespace vexmora::platform
{
bool isAbsolutePathHere (const juce::String& path)
{
    return path.startsWithChar ('/');
}

juce::File driveRootFolder (const juce::String&)
{
    return {}; // no drive letters here
}
} // namespace vexmora::platform
