#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// XML from outside the program as JUCE's elements. JUCE's reader recurses once per nesting
// level and so does an element's destructor, so a text reaches them only after a check in one
// pass without recursion (platform/xml-scan.h): well-formed and at most maxDepth deep. Free
// function without shared state: any thread.
namespace vexmora::core::xml
{
constexpr size_t maxParseDepth = 64;

// The root element, or nullptr for a text above maxBytes (UTF-8), nested deeper than
// maxDepth, not well-formed (an unknown entity included), with a processing instruction
// inside an element, or with a document type declaration whose "<" and ">" do not pair up
// (JUCE's reader would end it early).
std::unique_ptr<juce::XmlElement> parseBounded (const juce::String& text, size_t maxBytes, size_t maxDepth = maxParseDepth);
} // namespace vexmora::core::xml
