/*
 * Checks XML text in one pass and reports its elements to a handler. A loop alternates between the
 * text before the next "<", which is only validated, and one piece of markup, which moves the
 * shared cursor past itself. Start tags push their name on a stack and end tags must match its
 * top, so nesting costs no recursion. Any result but complete from a piece of markup ends the scan
 * at once, and the handler has by then received the calls for everything before it.
 */
#include "platform/xml-scan.h"

namespace vexmora::platform
{
namespace
{
bool isNameStart (char c)
{
    // Plain char may be signed, so bytes from 0x80 up would compare as negative. They are all
    // accepted, which lets UTF-8 names through without checking which characters they spell.
    const auto u = (unsigned char) c;
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void appendUtf8 (std::string& out, juce::uint32 c)
{
    // UTF-8 needs at most 4 bytes, so the zeroed buffer stays terminated and can be appended as a
    // C string. Code 0 would append nothing; decode() refuses it beforehand.
    char buffer[8] {};
    juce::CharPointer_UTF8 (buffer).write ((juce::juce_wchar) c);
    out += buffer;
}

// Text or an attribute value with its references replaced (into out, when given); false for
// a "<", an unknown entity or a reference to no character.
bool decode (std::string_view text, std::string* out)
{
    for (size_t k = 0; k < text.size();)
    {
        const char c = text[k];
        // Can only happen in an attribute value: run() cuts its text at the next "<".
        if (c == '<')
            return false;
        if (c != '&')
        {
            if (out != nullptr)
                out->push_back (c);
            ++k;
            continue;
        }
        const auto semicolon = text.find (';', k);
        if (semicolon == std::string_view::npos || semicolon - k > 12)
            return false;
        const auto entity = text.substr (k + 1, semicolon - k - 1);
        juce::uint32 code = 0;
        if (entity == "lt")
            code = '<';
        else if (entity == "gt")
            code = '>';
        else if (entity == "amp")
            code = '&';
        else if (entity == "quot")
            code = '"';
        else if (entity == "apos")
            code = '\'';
        else if (entity.size() > 1 && entity[0] == '#')
        {
            // Only a lower-case x marks hex. "&#x41;" has the digits "41", giving 4 * 16 + 1 = 65,
            // "A"; in "&#X41;" the X is taken as a decimal digit and refused.
            const bool hex = entity[1] == 'x';
            const auto digits = entity.substr (hex ? 2 : 1);
            if (digits.empty())
                return false;
            for (const char d : digits)
            {
                const int v = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) d) : (d >= '0' && d <= '9' ? d - '0' : -1);
                if (v < 0)
                    return false;
                code = code * (hex ? 16u : 10u) + (juce::uint32) v; // at most 8 hex digits fit the 12 characters
            }
            if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
                return false;
        }
        else
            return false;
        if (out != nullptr)
            appendUtf8 (*out, code);
        // Goes on behind the semicolon, so replaced text is not read again: "&amp;lt;" becomes the
        // four characters "&lt;", not "<".
        k = semicolon + 1;
    }
    return true;
}

class Scanner
{
public:
    Scanner (std::string_view xml, size_t depthLimit, XmlScanHandler& h) : s (xml), maxDepth (depthLimit), handler (h) {}

    XmlScan run()
    {
        bool rootSeen = false;
        while (i < s.size())
        {
            // Without a further "<" the rest of the input counts as text and gets the same checks
            // before the loop ends.
            const auto next = s.find ('<', i);
            const auto text = s.substr (i, (next == std::string_view::npos ? s.size() : next) - i);
            // Outside the root element only white space may stand between the markup.
            if (open.empty() && text.find_first_not_of (" \t\r\n") != std::string_view::npos)
                return XmlScan::malformed;
            if (! decode (text, nullptr))
                return XmlScan::malformed;
            if (next == std::string_view::npos)
                break;
            i = next;
            if (open.empty() && rootSeen && ! starts ("<!--") && ! starts ("<?"))
                return XmlScan::malformed; // a second root
            // Taken before markup(), which pushes the root's name and would make the stack
            // non-empty.
            const bool atTop = open.empty();
            const auto step = markup();
            if (step != XmlScan::complete)
                return step;
            // The stack alone can't tell that a root was read, since "<a/>" leaves it empty;
            // elementSeen does, and keeps a comment at the top from counting as the root.
            rootSeen = rootSeen || (atTop && elementSeen);
        }
        // Empty input, or input of comments alone, has no root and is malformed, as is an element
        // left open.
        return rootSeen && open.empty() ? XmlScan::complete : XmlScan::malformed;
    }

private:
    // Near the end substr gives a shorter view and the comparison fails. The cursor must never
    // pass s.size(), or substr throws.
    bool starts (std::string_view prefix) const { return s.substr (i, prefix.size()) == prefix; }
    void skipSpace()
    {
        while (i < s.size() && isSpace (s[i]))
            ++i;
    }
    // Moves past the opener at the cursor and then past the terminator; false when it never
    // comes. The terminator is looked for only after the whole opener, as JUCE's reader does:
    // "<?>" or "<!-->" open a construct, they do not close one.
    bool skipPast (std::string_view opener, std::string_view terminator)
    {
        const auto end = s.find (terminator, i + opener.size());
        if (end == std::string_view::npos)
            return false;
        i = end + terminator.size();
        return true;
    }
    // The name at the cursor as a view into the input; empty, with the cursor unmoved, when none
    // starts there.
    std::string_view name()
    {
        const auto start = i;
        if (i >= s.size() || ! isNameStart (s[i]))
            return {};
        while (i < s.size() && isNameChar (s[i]))
            ++i;
        return s.substr (start, i - start);
    }

    // One piece of markup at the cursor; complete means "go on".
    XmlScan markup()
    {
        elementSeen = false;
        if (starts ("<!--"))
            return skipPast ("<!--", "-->") ? XmlScan::complete : XmlScan::malformed;
        // The content skips decode(), so "<" and "&" may stand in it freely.
        if (starts ("<![CDATA["))
            return ! open.empty() && skipPast ("<![CDATA[", "]]>") ? XmlScan::complete : XmlScan::malformed;
        if (starts ("<?"))
        {
            if (! skipPast ("<?", "?>"))
                return XmlScan::malformed;
            return open.empty() || handler.innerProcessingInstruction() ? XmlScan::complete : XmlScan::stopped;
        }
        if (starts ("<!DOCTYPE"))
        {
            const auto start = i;
            if (! open.empty() || ! doctype())
                return XmlScan::malformed;
            return handler.documentType (s.substr (start, i - start)) ? XmlScan::complete : XmlScan::stopped;
        }
        if (starts ("</"))
            return endTag();
        return startTag();
    }

    bool doctype()
    {
        // An internal subset may hold ">" inside its brackets and quotes.
        int brackets = 0;
        // Steps over the 9 characters of "<!DOCTYPE". In [<!ENTITY b "]>">]> the quoted "]>" is
        // jumped over, the next ">" is ignored with one bracket open, and the last one ends the
        // declaration.
        for (i += 9; i < s.size(); ++i)
        {
            const char c = s[i];
            if (c == '"' || c == '\'')
            {
                const auto close = s.find (c, i + 1);
                if (close == std::string_view::npos)
                    return false;
                i = close;
            }
            else if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0)
            {
                // Returning skips the loop's own increment, so the cursor is moved past ">" here.
                ++i;
                return true;
            }
        }
        return false;
    }

    XmlScan endTag()
    {
        i += 2;
        const auto tag = name();
        skipSpace();
        // The empty test must come before back(), which is undefined on an empty vector; "</a>"
        // ahead of the root gets this far.
        if (tag.empty() || i >= s.size() || s[i] != '>' || open.empty() || open.back() != tag)
            return XmlScan::malformed;
        ++i;
        open.pop_back();
        return handler.endElement (tag) ? XmlScan::complete : XmlScan::stopped;
    }

    XmlScan startTag()
    {
        ++i;
        const auto tag = name();
        if (tag.empty())
            return XmlScan::malformed;

        // The handler gets this vector by reference, and the next start tag overwrites it.
        attributes.clear();
        for (;;)
        {
            // If no space was skipped and the tag does not end here, the cursor equals this value:
            // b="1"c="2" is refused, while "<a>" and "<a/>" leave the loop first.
            const auto before = i;
            skipSpace();
            if (i >= s.size())
                return XmlScan::malformed;
            if (s[i] == '>' || starts ("/>"))
                break;
            if (i == before)
                return XmlScan::malformed; // attributes are separated by white space
            const auto attribute = name();
            skipSpace();
            if (attribute.empty() || i >= s.size() || s[i] != '=')
                return XmlScan::malformed;
            ++i;
            skipSpace();
            if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
                return XmlScan::malformed;
            // Looks for the same quote that opened the value, so the other kind may appear inside.
            const auto close = s.find (s[i], i + 1);
            if (close == std::string_view::npos)
                return XmlScan::malformed;
            std::string value;
            if (! decode (s.substr (i + 1, close - i - 1), &value))
                return XmlScan::malformed;
            i = close + 1;
            for (const auto& seen : attributes)
                if (seen.first == attribute)
                    return XmlScan::malformed; // an attribute named twice
            attributes.emplace_back (attribute, std::move (value));
        }

        elementSeen = true;
        const bool empty = starts ("/>");
        i += empty ? 2 : 1;
        if (! empty)
        {
            // With maxDepth 2, a third open element is refused, but an empty one at that level
            // passes because it never goes on the stack.
            if (open.size() >= maxDepth)
                return XmlScan::malformed;
            open.push_back (tag);
        }
        return handler.startElement (tag, attributes, empty) ? XmlScan::complete : XmlScan::stopped;
    }

    // Not owned. The names in open and attributes are views into this text, so it must stay alive
    // and unchanged during the scan.
    std::string_view s;
    size_t i = 0;
    size_t maxDepth;
    XmlScanHandler& handler;
    // Innermost element last; the size is the current depth.
    std::vector<std::string_view> open;
    std::vector<std::pair<std::string_view, std::string>> attributes;
    bool elementSeen = false; // the last markup was a start tag
};
} // namespace

XmlScan scanXml (std::string_view xml, size_t maxDepth, XmlScanHandler& handler)
{
    return Scanner (xml, maxDepth, handler).run();
}
} // namespace vexmora::platform
