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

bool isSameFilePath (const juce::String& a, const juce::String& b)
{
    // Names that differ in case are different files here.
    return isAbsolutePathHere (a) && isAbsolutePathHere (b) && lexicalPathForm (a, '/') == lexicalPathForm (b, '/');
}
} // namespace vexmora::platform
