#include "core/xml-text.h"

#include "platform/xml-scan.h"

namespace vexmora::xml
{
namespace
{
struct AcceptEverything final : platform::XmlScanHandler
{
    bool startElement (std::string_view, const std::vector<std::pair<std::string_view, std::string>>&, bool) override { return true; }
    bool endElement (std::string_view) override { return true; }
};
} // namespace

std::unique_ptr<juce::XmlElement> parseBounded (const juce::String& text, size_t maxBytes, size_t maxDepth)
{
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > maxBytes)
        return nullptr;
    AcceptEverything handler;
    if (platform::scanXml ({ text.toRawUTF8(), bytes }, maxDepth, handler) != platform::XmlScan::complete)
        return nullptr;
    // JUCE's parser recurses per element: the scan above has bounded the depth of this very text.
    return juce::parseXML (text);
}
} // namespace vexmora::xml
