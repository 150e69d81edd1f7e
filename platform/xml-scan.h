#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// XML from outside the program (a preference file, a plug-in's state) read as a stream of
// markup, left to right in one pass and without recursion: the open elements are a stack of
// names. Used to read a file directly, or to check a text before a recursive reader sees it.
// No state between calls: any thread.
namespace vexmora::platform
{
class XmlScanHandler
{
public:
    virtual ~XmlScanHandler() = default;

    // Attribute values come with their entities and character references replaced. An empty
    // element ("<a/>") has no endElement call. Returning false ends the scan early (the result
    // is then stopped).
    virtual bool startElement (std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& attributes,
                               bool isEmptyElement) = 0;
    virtual bool endElement (std::string_view name) = 0;
    // A processing instruction ("<?name ...?>") inside an element; one before or after the root
    // element is skipped without a call.
    virtual bool innerProcessingInstruction() { return true; }
    // The document type declaration, from "<!DOCTYPE" to its closing ">" (quotes and the
    // brackets of an internal subset honoured).
    virtual bool documentType (std::string_view /*declaration*/) { return true; }
};

enum class XmlScan
{
    complete, // one root element, every element closed, nothing but markup around it
    stopped,  // the handler ended the scan; everything before was well-formed
    malformed // not XML up to where the scan got: an unknown entity, a stray "&" or "<", a
              // mismatched or missing end tag, an unterminated comment, or elements nested
              // deeper than maxDepth
};

// The five predefined entities and character references are known; a document type
// declaration is skipped, its internal subset included.
XmlScan scanXml (std::string_view xml, size_t maxDepth, XmlScanHandler& handler);
} // namespace vexmora::platform
