#pragma once

#include <juce_core/juce_core.h>

// Text the program trims the same way on every system. JUCE's trim asks the C library's wide
// whitespace test, whose wide character on Windows holds 16 bits: a character beyond them whose
// low bits are a blank (U+2000B, U+20020 and their like, which begin many CJK names) is cut off
// there. Free function without shared state: any thread.
namespace vexmora::core::text
{
// The text without the spaces, tabs, line ends, vertical tabs and form feeds at either end.
juce::String trimmed (const juce::String& text);

// The text without those blanks at its end.
juce::String trimmedEnd (const juce::String& text);

// Text from UTF-8 bytes: a plain char* is read as ASCII by juce::String.
inline juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace vexmora::core::text
