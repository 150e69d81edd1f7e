#include "core/plain-text.h"

#include <gtest/gtest.h>

namespace
{
juce::String utf8 (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); }

// Only ASCII blanks go, on every system: characters beyond 16 bits whose low bits are a blank stay.
TEST (PlainText, TrimmingTakesOnlyBlanksFromTheEnds)
{
    const struct
    {
        const char* text;
        const char* expected;
        const char* expectedAtEnd; // trimmed at its end only
    } cases[] = {
        { " \t\r\n\v\fDub 2 \r\n", "Dub 2", " \t\r\n\v\fDub 2" },
        { "\xf0\xa0\x80\x8b\xf0\xa9\xb8\xbd \xe4\xb8\xad\xe6\x96\x87", "\xf0\xa0\x80\x8b\xf0\xa9\xb8\xbd \xe4\xb8\xad\xe6\x96\x87",
          "\xf0\xa0\x80\x8b\xf0\xa9\xb8\xbd \xe4\xb8\xad\xe6\x96\x87" }, // U+2000B first
        { " \xf0\xa0\x80\xa0 take \xf0\xa0\x80\x8d\n", "\xf0\xa0\x80\xa0 take \xf0\xa0\x80\x8d",
          " \xf0\xa0\x80\xa0 take \xf0\xa0\x80\x8d" }, // U+20020, U+2000D at the ends
        { "a  b", "a  b", "a  b" },
        { " \t ", "", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (vexmora::core::text::trimmed (utf8 (c.text)).toStdString(), std::string (c.expected)) << c.text;
        EXPECT_EQ (vexmora::core::text::trimmedEnd (utf8 (c.text)).toStdString(), std::string (c.expectedAtEnd)) << c.text;
    }
}
} // namespace
