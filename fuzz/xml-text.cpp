// XML from outside (Live's preferences, a plug-in's state): the one-pass scan, and the bounded
// reader that hands a checked text to JUCE's recursive one.

#include "fuzz-target.h"
#include "core/xml-text.h"
#include "platform/xml-scan.h"

#include <cstdlib>

namespace
{
// Counts the depth as the scan reports it: it must never pass the bound it was given, and every
// end tag must close an open element.
struct DepthCheck final : vexmora::platform::XmlScanHandler
{
    size_t depth = 0, deepest = 0;

    bool startElement (std::string_view, const std::vector<std::pair<std::string_view, std::string>>&, bool isEmptyElement) override
    {
        if (! isEmptyElement)
            deepest = std::max (deepest, ++depth);
        return true;
    }
    bool endElement (std::string_view) override
    {
        if (depth == 0)
            std::abort();
        --depth;
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr size_t maxDepth = 16;
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    DepthCheck check;
    const auto scan = vexmora::platform::scanXml (bytes, maxDepth, check);
    if (check.deepest > maxDepth || (scan == vexmora::platform::XmlScan::complete && check.depth != 0))
        std::abort();

    if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) size))
    {
        const auto text = juce::String::fromUTF8 (bytes.data(), (int) size);
        if (const auto root = vexmora::core::xml::parseBounded (text, 1 << 20, maxDepth))
            root->toString(); // JUCE's writer recurses too: the bound must hold for it
    }
    return 0;
}
