#include "core/plain-text.h"

namespace vexmora::text
{
namespace
{
bool isBlank (juce::juce_wchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
} // namespace

juce::String trimmed (const juce::String& text)
{
    auto start = text.getCharPointer();
    while (! start.isEmpty() && isBlank (*start))
        ++start;
    auto end = start.findTerminatingNull();
    auto last = end;
    while (last != start && isBlank (*--last))
        end = last;
    return juce::String (start, end);
}
} // namespace vexmora::text
