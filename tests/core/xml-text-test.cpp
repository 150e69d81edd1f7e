/*
 * Feeds a table of good and broken XML texts to a bounded parser and checks that it hands back a
 * document for the good ones and null for the rest. Each row carries its text and the expected
 * answer, and the loop names the row when the two disagree. Two direct reads after the table check
 * what the rows can't show: that references in an attribute are decoded, and that the caller's
 * size cap is applied exactly.
 */
#include "core/xml-text.h"

#include <gtest/gtest.h>

namespace
{
TEST (XmlText, OnlyWellFormedTextWithinTheDepthReachesJucesReader)
{
    // Builds depth openers and as many closers, so nested (64) and nested (65) are both balanced
    // and differ in depth alone; the limit lies between them.
    const auto nested = [] (int depth) { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };
    struct Case
    {
        const char* what;
        juce::String text;
        bool read;
    };
    const Case cases[] = {
        { "document", "<?xml version=\"1.0\"?>\r\n<!-- c --><r a=\"1 &amp; &#x41; &lt;2>\" b='x'><c/>text<![CDATA[<not/> & markup]]></r>\n", true },
        { "document type", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", true },
        { "64 levels", nested (64), true },
        { "65 levels", nested (65), false },
        { "100,000 levels", juce::String::repeatedString ("<a>", 100000), false },
        { "unknown entity", "<r>&foo;</r>", false },
        { "entity of the document's own type", "<!DOCTYPE r [<!ENTITY a \"x\">]><r>&a;</r>", false },
        { "bare ampersand in an attribute", "<r a=\"A & B; C\"/>", false },
        { "reference to no character", "<r>&#0;</r>", false },
        { "mismatched end tag", "<r><a></b></r>", false },
        { "unclosed", "<r><a/>", false },
        { "second root", "<r/><s/>", false },
        { "text outside the root", "x<r/>", false },
        { "attribute named twice", "<r a=\"1\" a=\"2\"/>", false },
        { "attributes without space", "<r a=\"1\"b=\"2\"/>", false },
        { "unterminated comment", "<r/><!-- ", false },
        { "processing instructions around the root", "<?a?><r/><?b x?>", true },
        { "processing instruction between texts", "<r>x<?p?>x</r>", false },
        { "declaration inside an element", "<r><c/><?xml version=\"1.0\"?>;</r>", false },
        { "internal subset", "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA \"x\">]><r/>", true },
        { "quoted \">\" ending the document type early for JUCE",
          "<!DOCTYPE r [<!ENTITY e \">\">" + juce::String::repeatedString ("<a>", 100000) + "]><r/>", false },
        { "quoted \"<\" in the document type", "<!DOCTYPE r SYSTEM \"a<b\"><r/>", false },
        // An opener's own characters never end it, for JUCE neither: "<?>" runs to the next
        // "?>", here hiding an inner instruction JUCE loops on.
        { "instruction of no name hiding an inner one", "<?><r><!--?><a><?"
                                                        "?>--></r>",
          false },
        { "comment opened by \"<!-->\"", "<r><!--><a>--></r>", true },
        { "empty", "", false },
    };
    for (const auto& c : cases)
    {
        // The cap of 1 << 20 is 1,048,576, while the longest rows hold little over 300,000
        // characters, so no row is refused for its size.
        const auto xml = vexmora::core::xml::parseBounded (c.text, 1 << 20);
        EXPECT_EQ (xml != nullptr, c.read) << c.what;
    }
    // &#x41; is code point 65, the letter A, so the value must come back as "1 & A".
    const auto read = vexmora::core::xml::parseBounded ("<r a=\"1 &amp; &#x41;\"/>", 100);
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getStringAttribute ("a"), "1 & A");
    // The text has 10 characters, one more than the cap of 9.
    EXPECT_EQ (vexmora::core::xml::parseBounded ("<r a=\"1\"/>", 9), nullptr); // above the size cap
}
} // namespace
