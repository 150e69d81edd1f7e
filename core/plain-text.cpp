#include "core/plain-text.h"

namespace vexmora::core::text
{
namespace
{
bool isBlank (juce::juce_wchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

juce::String upToTrailingBlanks (juce::String::CharPointerType start)
{
    auto end = start.findTerminatingNull();
    auto last = end;
    while (last != start && isBlank (*--last))
        end = last;
    return juce::String (start, end);
}
} // namespace

juce::String trimmed (const juce::String& text)
{
    auto start = text.getCharPointer();
    while (! start.isEmpty() && isBlank (*start))
        ++start;
    return upToTrailingBlanks (start);
}

juce::String trimmedEnd (const juce::String& text) { return upToTrailingBlanks (text.getCharPointer()); }
} // namespace vexmora::core::text
