#include "core/json-text.h"
#include "support/test-support.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
struct NumberCase
{
    double value;
    const char* text;
};

TEST (JsonNumber, WritesAtMostFifteenDecimalsAndIntegersPlain)
{
    const NumberCase cases[] = {
        { 4.0, "4" },
        { 0.1 + 0.2, "0.3" },
        { 1e-16, "0" },
        { 9007199254740992.0, "9007199254740992" },
        { -0.0, "0" },
        { std::nan (""), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { -2.5, "-2.5" },
        { 1e-15, "0.000000000000001" },
        { 48000.0, "48000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::json::formatNumber (c.value), juce::String (c.text)) << c.value;
}

TEST (JsonText, OneLineLayoutKeepsKeyOrderAndEscapes)
{
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("z", 1);
    obj->setProperty ("a", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \"q\"\n")));
    obj->setProperty ("n", juce::Array<juce::var> { 0.5, true, juce::var() });
    obj->setProperty ("d", 2.0);
    EXPECT_EQ (vexmora::json::toOneLine (juce::var (obj)),
               juce::String ("{\"z\": 1, \"a\": \"caf\\u00e9 \\\"q\\\"\\n\", \"n\": [0.5, true, null], \"d\": 2}"));
}

TEST (StateFile, ReplacesWholeAndKeepsOldFileWhenWriteFails)
{
    vexmora::test::TempFolder temp;
    auto file = temp / "state.json";
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("version", 1);
    ASSERT_TRUE (vexmora::json::writeStateFile (file, juce::var (obj)));
    EXPECT_EQ (file.loadFileAsString(), juce::String ("{\"version\": 1}\r\n"));

    // A file-size limit makes the write fail part-way (as a full disk would, even for root):
    // the old file stays as it was and no temporary file is left behind.
    juce::String error;
    bool written = true;
    {
        vexmora::test::FileSizeLimit limit (64);
        ASSERT_TRUE (limit.isActive());
        written = vexmora::json::replaceFileAtomically (file, juce::String::repeatedString ("x", 4096), &error);
    }
    EXPECT_FALSE (written);
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (file.loadFileAsString(), juce::String ("{\"version\": 1}\r\n"));
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}
} // namespace
