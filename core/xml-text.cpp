#include "core/xml-text.h"

#include "platform/xml-scan.h"

namespace vexmora::core::xml
{
namespace
{
struct WhatJuceReads final : platform::XmlScanHandler
{
    bool startElement (std::string_view, const std::vector<std::pair<std::string_view, std::string>>&, bool) override { return true; }
    bool endElement (std::string_view) override { return true; }
    // JUCE's reader loops for ever on text after a processing instruction inside an element
    // ("<a>x<?p?>x</a>"), and keeps none of them anyway.
    bool innerProcessingInstruction() override { return false; }
    // JUCE's reader ends a document type declaration where its "<" and ">" balance, blind to
    // quotes and brackets: where that is before the real end, it would read the rest of the
    // declaration as elements this scan never checked (their depth included).
    bool documentType (std::string_view declaration) override
    {
        int open = 1;
        for (size_t k = 9; k < declaration.size(); ++k)
        {
            open += declaration[k] == '<' ? 1 : declaration[k] == '>' ? -1
                                                                      : 0;
            if (open == 0)
                return k + 1 == declaration.size();
        }
        return false;
    }
};
} // namespace

std::unique_ptr<juce::XmlElement> parseBounded (const juce::String& text, size_t maxBytes, size_t maxDepth)
{
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > maxBytes)
        return nullptr;
    WhatJuceReads handler;
    if (platform::scanXml ({ text.toRawUTF8(), bytes }, maxDepth, handler) != platform::XmlScan::complete)
        return nullptr;
    // JUCE's parser recurses per element: the scan above has bounded the depth of this very text.
    return juce::parseXML (text);
}
} // namespace vexmora::core::xml
