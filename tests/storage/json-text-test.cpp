/*
 * Checks how numbers and values become JSON text, how text is parsed back within fixed bounds, and
 * how JSON files are replaced and read on disk. Most tests run a table of inputs and compare the
 * result with an exact text or with part of a refusal's reason. The writer also serves as the
 * yardstick for the reader: a parsed value is turned back into one line of JSON and compared as
 * text. A refusal shows up as a void value together with a reason. The file tests work in a
 * temporary folder, and the last test feeds the reader random texts from a fixed seed.
 */
#include "core/json-file.h"
#include "core/json-text.h"
#include "support/test-support.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{
struct NumberCase
{
    double value;
    const char* text;
};

TEST (JsonNumber, WritesAtMostFifteenDecimalsAndIntegersPlain)
{
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so rounding to fifteen decimals gives 0.3,
    // while 1e-16 rounds to nothing and 1e-15 is the smallest step still shown. 999999999999999872
    // is the largest double below 1e18 (doubles are 128 apart there), so that row and the next pin
    // the exact point where exponent form takes over. Minus zero loses its sign, and values JSON
    // has no number for become null.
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
        { 999999999999999872.0, "999999999999999872" },
        { 1e18, "1e+18" },
        { -1.5e20, "-1.5e+20" },
        { 1e99, "1e+99" },
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::core::json::formatNumber (c.value), juce::String (c.text)) << c.value;
}

// The bounded reader refuses integer parts beyond the int64 range: whatever the writer writes,
// it reads back as the same value.
TEST (JsonNumber, WrittenNumbersReadBackTheSame)
{
    // Values on both sides of 1e18, where the writer changes to exponent form. Written plain, the
    // largest double would have 309 integer digits, far beyond int64, and the reader would refuse
    // it.
    for (const double value : { 0.5, 9007199254740992.0, 999999999999999872.0, 1e18, -1.5e20, 1e99, 1.2345678901234567e+300,
                                std::numeric_limits<double>::max(), -std::numeric_limits<double>::max() })
    {
        juce::String problem;
        // Wrapped in an array so that isArray() tells a refused text from one that was read with a
        // wrong value.
        const auto read = vexmora::core::json::parseBounded ("[" + vexmora::core::json::formatNumber (value) + "]", 1024, problem);
        ASSERT_TRUE (read.isArray()) << value << ": " << problem;
        // Exact equality is meant: the text must carry enough digits to give back the same double.
        // The cast is needed because a plain integer such as 9007199254740992 is read as an int64,
        // not as a double.
        EXPECT_EQ ((double) read[0], value) << vexmora::core::json::formatNumber (value);
    }
}

TEST (JsonText, OneLineLayoutKeepsKeyOrderAndEscapes)
{
    // The object is reference counted and belongs to the juce::var made from it below, so it is
    // not deleted here. The keys are set out of alphabetical order so that a writer that sorted
    // them would fail.
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("z", 1);
    obj->setProperty ("a", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \"q\"\n")));
    obj->setProperty ("n", juce::Array<juce::var> { 0.5, true, juce::var() });
    // A double with a whole value is written without a decimal point, so 2.0 comes out as 2.
    obj->setProperty ("d", 2.0);
    EXPECT_EQ (vexmora::core::json::toOneLine (juce::var (obj)),
               juce::String ("{\"z\": 1, \"a\": \"caf\\u00e9 \\\"q\\\"\\n\", \"n\": [0.5, true, null], \"d\": 2}"));
}

TEST (StateFile, ReplacesWholeAndKeepsOldFileWhenWriteFails)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    vexmora::test::TempFolder temp;
    auto file = temp / "state.json";
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("version", 1);
    // Puts the old file in place: 14 characters of JSON and one CRLF, 16 bytes in all and so below
    // the limit of 64 set later.
    ASSERT_TRUE (vexmora::core::json::writeStateFile (file, juce::var (obj)));
    EXPECT_EQ (file.loadFileAsString(), juce::String ("{\"version\": 1}\r\n"));

    // A file-size limit makes the write fail part-way (as a full disk would, even for root):
    // the old file stays as it was and no temporary file is left behind.
    juce::String error;
    // Starts as true so that the check below passes only if the call itself reported failure.
    bool written = true;
    {
        // The block ends this object's life before the checks run. 64 bytes is far less than the
        // 4096 to be written, so the write has to stop part-way.
        vexmora::test::FileSizeLimit limit (64);
        // Without a working limit the write would simply succeed and the rest of the test would
        // say nothing about failure.
        ASSERT_TRUE (limit.isActive());
        written = vexmora::core::json::replaceFileAtomically (file, juce::String::repeatedString ("x", 4096), &error);
    }
    EXPECT_FALSE (written);
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (file.loadFileAsString(), juce::String ("{\"version\": 1}\r\n"));
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}
// Goes through CharPointer_UTF8 because juce::String built straight from a char pointer expects
// plain ASCII.
juce::String utf8 (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); }

// One text for the bounded reader and what must come of it.
struct ParseCase
{
    const char* what;
    // A juce::String rather than a char pointer, since several rows are built at run time.
    juce::String text;
    const char* expected;     // one-line JSON of the value, or nullptr for a refusal
    // Looked at only for refusals; rows that are accepted must leave the reason empty.
    const char* problem = ""; // part of the refusal's reason
};

TEST (JsonText, BoundedReaderReadsJsonAndRefusesWhatIsBeyondItsBounds)
{
    // A depth of 2 gives "[[]]": the innermost array is empty and the brackets balance.
    const auto nested = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };
    juce::String manyMembers = "{";
    // The <= is deliberate: names k0 to k1024 make 1025 members, one more than the bound.
    for (int k = 0; k <= vexmora::core::json::maxParseMembers; ++k)
        manyMembers << (k > 0 ? "," : "") << "\"k" << k << "\":" << k;
    manyMembers << "}";
    // Names spread over small objects, each within the member bound: count names and "same".
    const auto namesIn = [] (int count) {
        // Each object brings one name of its own and shares "same", so count objects hold count +
        // 1 different names. With 4096 objects that is 4097, one too many, though no object has
        // more than two members.
        juce::StringArray objects;
        for (int k = 0; k < count; ++k)
            objects.add ("{\"n" + juce::String (k) + "\":0,\"same\":1}");
        return "[" + objects.joinIntoString (",") + "]";
    };
    // Kept in a named string because the table stores only the pointer from c_str(); a temporary
    // would be gone before the loop reads it.
    const auto levels64 = nested (64).toStdString();

    const ParseCase cases[] = {
        { "object", "{\"a\": 1, \"b\": [1, 2.5, \"x\", true, null], \"c\": {}}", "{\"a\": 1, \"b\": [1, 2.5, \"x\", true, null], \"c\": {}}" },
        { "scalar at top", " 42 ", "42" },
        { "string at top", "\"text\"", "\"text\"" },
        { "escapes", R"("q\" b\\ s\/ n\n t\t")", R"("q\" b\\ s/ n\n t\t")" },
        { "BMP escape", R"("caf\u00e9")", "\"caf\\u00e9\"" },
        { "escaped surrogate pair is one character", R"(["\ud83c\udfb5", "\uD83D\uDC39"])", "[\"\\ud83c\\udfb5\", \"\\ud83d\\udc39\"]" },
        { "raw UTF-8 beyond the BMP", utf8 ("\"\xf0\x9f\x8e\xb5\""), "\"\\ud83c\\udfb5\"" },
        { "lone high surrogate", R"("\ud83c")", nullptr, "surrogate" },
        { "high surrogate before text", R"("\ud83cx")", nullptr, "surrogate" },
        { "lone low surrogate", R"("\udfb5")", nullptr, "surrogate" },
        { "reversed pair", R"("\udfb5\ud83c")", nullptr, "surrogate" },
        { "two high surrogates", R"("\ud83c\ud83c")", nullptr, "surrogate" },
        { "escaped NUL", R"("a\u0000b")", nullptr, "U+0000" },
        { "short unicode escape", R"("\u00e")", nullptr, "not JSON" },
        { "non-hex unicode escape", R"("\u00eg")", nullptr, "not JSON" },
        { "64 levels", nested (64), levels64.c_str() },
        { "65 levels", nested (65), nullptr, "nested deeper than 64" },
        { "100000 open brackets", juce::String::repeatedString ("[", 100000), nullptr, "nested deeper than 64" },
        { "100000 open braces", juce::String::repeatedString ("{\"a\":", 100000), nullptr, "nested deeper than 64" },
        { "too many members", manyMembers, nullptr, "more than 1024 members" },
        { "one name more", namesIn (vexmora::core::json::maxParseNames), nullptr, "more than 4096 different member names" },
        { "int", "2147483647", "2147483647" },
        { "int64 maximum", "9223372036854775807", "9223372036854775807" },
        { "int64 beyond", "9223372036854775808", nullptr, "not JSON" },
        { "twenty digits", "12345678901234567890", nullptr, "not JSON" },
        { "fraction and exponent", "[-0.5, 3., 1e3, 2E-2]", "[-0.5, 3, 1000, 0.02]" },
        { "exponent of ten digits", "1e1234567890", nullptr, "not JSON" },
        { "beyond the double range, as JUCE's reader reads it", "[1e400, -1e999, 1.5e-123456789, 0.001e-400]", "[null, null, 0, 0]" },
        { "exponent without digits", "1e", nullptr, "not JSON" },
        { "sign without digits", "[-x]", nullptr, "not JSON" },
        { "text after the value", "{\"a\": 1} x", nullptr, "not JSON" },
        { "unterminated", "{\"a\": [1, 2}", nullptr, "not JSON" },
        { "unterminated string", "[\"abc", nullptr, "not JSON" },
        { "empty", "  ", nullptr, "not JSON" },
        { "null alone", "null", nullptr, "only null" },
        { "member without a name", "{\"\": 1}", nullptr, "without a name" },
        { "key not a string", "{a: 1}", nullptr, "not JSON" },
        { "later key wins", "{\"a\": 1, \"a\": 2}", "{\"a\": 2}" },
        // Kept as JUCE's reader reads them.
        { "comma before the closing bracket", "[1, 2,]", "[1, 2]" },
        { "single quotes", "['x']", "[\"x\"]" },
        { "space after the sign", "[- 5]", "[-5]" },
    };
    for (const auto& c : cases)
    {
        juce::String problem;
        // The cap of 16 MiB keeps size out of these results: the longest row, 100000 times five
        // characters, is about 500 kB.
        const auto value = vexmora::core::json::parseBounded (c.text, 16 * 1024 * 1024, problem);
        if (c.expected == nullptr)
        {
            // Void can stand for refusal because a text holding only null is refused too, with a
            // reason of its own.
            EXPECT_TRUE (value.isVoid()) << c.what;
            EXPECT_TRUE (problem.contains (c.problem)) << c.what << ": " << problem;
        }
        else
        {
            EXPECT_EQ (vexmora::core::json::toOneLine (value), juce::String (c.expected)) << c.what;
            EXPECT_TRUE (problem.isEmpty()) << c.what << ": " << problem;
        }
    }

    // At the name bound the text is read whole.
    const auto allNames = vexmora::core::json::parseBounded (namesIn (vexmora::core::json::maxParseNames - 1), 16 * 1024 * 1024);
    // 4095 objects hold 4095 names of their own and "same", which is exactly 4096.
    ASSERT_TRUE (allNames.isArray());
    EXPECT_EQ (allNames.getArray()->size(), vexmora::core::json::maxParseNames - 1);
    // Index 4094 is the last object, so the names added right at the bound are shown to be usable.
    EXPECT_EQ ((int) allNames[4094]["n4094"], 0);
    EXPECT_EQ ((int) allNames[4094]["same"], 1);

    // Integers are typed as JUCE's reader types them.
    EXPECT_TRUE (vexmora::core::json::parseBounded ("2147483647", 100).isInt());
    // 2147483647 is the largest 32-bit int; one more moves the value to int64.
    EXPECT_TRUE (vexmora::core::json::parseBounded ("2147483648", 100).isInt64());
    // Typed as int64 although the value would just fit a 32-bit int.
    EXPECT_TRUE (vexmora::core::json::parseBounded ("-2147483648", 100).isInt64());
    // A decimal point makes the value a double even when it is whole.
    EXPECT_TRUE (vexmora::core::json::parseBounded ("2.0", 100).isDouble());
    // Too large an exponent gives infinity with its sign kept, not a refusal.
    EXPECT_EQ ((double) vexmora::core::json::parseBounded ("-1e400", 100), -std::numeric_limits<double>::infinity());
    // The integer part has 19 digits and still fits int64; the exponent then brings it down to
    // exactly 1.2.
    EXPECT_EQ ((double) vexmora::core::json::parseBounded ("1200000000000000000e-18", 100), 1.2);
    // The size cap counts UTF-8 bytes; fewer integer digits may be asked for.
    EXPECT_TRUE (vexmora::core::json::parseBounded (utf8 ("\"\xc3\xa9\""), 3).isVoid());
    // Two quotes and a character of two bytes make 4 bytes, so a cap of 4 accepts the text and 3
    // refuses it, although it is only three characters long.
    EXPECT_EQ (vexmora::core::json::parseBounded (utf8 ("\"\xc3\xa9\""), 4).toString(), utf8 ("\xc3\xa9"));
    // Five digits against a third argument of 4.
    EXPECT_TRUE (vexmora::core::json::parseBounded ("12345", 100, 4).isVoid());
}

TEST (JsonText, NamesFromEveryPlaneSurviveTheWriterAndTheReader)
{
    const char* names[] = {
        "Guide \xf0\x9f\x8e\xa4",                                            // emoji
        "\xf0\xa0\x80\x8b\xf0\xa9\xb8\xbd",                                  // CJK extension B
        "Cafe\xcc\x81 n\xcc\x83",                                            // combining marks
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a", // right-to-left
        "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4 \"q\" \\ /\t",         // joined emoji and escapes
    };
    for (const auto* name : names)
    {
        // The same text is used as key and as value, so both ways through the writer and the
        // reader are covered.
        auto* object = new juce::DynamicObject();
        object->setProperty (juce::Identifier (utf8 (name)), utf8 (name));
        const auto text = vexmora::core::json::toOneLine (juce::var (object));
        const auto back = vexmora::core::json::parseBounded (text, 4096);
        ASSERT_TRUE (back.isObject()) << text;
        // Compared as std::string, byte for byte: an e followed by a combining accent must not
        // come back as the single composed character.
        EXPECT_EQ (back[juce::Identifier (utf8 (name))].toString().toStdString(), std::string (name)) << text;
    }
}

TEST (JsonText, FilesAreReadOnlyWhenRegularAndWithinTheCap)
{
    vexmora::test::TempFolder temp;
    using Outcome = vexmora::core::json::JsonFile::Outcome;
    vexmora::test::writeText (temp / "ok.json", "{\"a\": 1}");
    // 1 + 600 * 2 + 2 = 1203 bytes: valid JSON, but over the cap of 1024.
    vexmora::test::writeText (temp / "big.json", "[" + juce::String::repeatedString ("1,", 600) + "1]");
    vexmora::test::writeText (temp / "deep.json", juce::String::repeatedString ("[", 100000));
    // Opening a FIFO for reading normally waits for a writer, so a reader that did not look at the
    // kind of file first could hang here.
    const bool hasFifo = vexmora::test::makeFifo (temp / "fifo.json");
    ASSERT_TRUE ((temp / "folder.json").createDirectory().wasOk());
    ASSERT_TRUE ((temp / "empty.json").create().wasOk());
    const char latin1[] = "{\"a\": \"caf\xe9\"}";
    // The size less one leaves out the terminating zero. Byte e9 would begin a sequence of three
    // bytes in UTF-8, and the quote after it cannot continue one.
    ASSERT_TRUE ((temp / "latin1.json").replaceWithData (latin1, sizeof (latin1) - 1));
    // A little-endian byte-order mark, then "{}" with two bytes to each character.
    const unsigned char utf16[] = { 0xff, 0xfe, '{', 0, '}', 0 };
    ASSERT_TRUE ((temp / "utf16.json").replaceWithData (utf16, sizeof (utf16)));
    // A byte-order mark and nothing after it: refused, and nothing read past the file's end.
    const unsigned char markOnly[] = { 0xef, 0xbb, 0xbf };
    ASSERT_TRUE ((temp / "mark-only.json").replaceWithData (markOnly, sizeof (markOnly)));

    // At this cap deep.json is refused for its size; its depth is tested further down. An absent
    // file has an outcome of its own and no problem text, so callers can tell it from a refused
    // one.
    const std::tuple<const char*, Outcome, const char*> cases[] = {
        { "ok.json", Outcome::read, "" },
        { "absent.json", Outcome::missing, "" },
        { "big.json", Outcome::refused, "is larger than 1024 bytes" },
        { "deep.json", Outcome::refused, "is larger than 1024 bytes" },
        { "fifo.json", Outcome::refused, "is not a regular file" },
        { "folder.json", Outcome::refused, "is not a regular file" },
        { "empty.json", Outcome::refused, "is empty" },
        { "latin1.json", Outcome::refused, "is not UTF-8 text" },
        { "utf16.json", Outcome::read, "" },
        { "mark-only.json", Outcome::refused, "is not JSON (at byte 0)" },
    };
    for (const auto& [name, outcome, problem] : cases)
    {
        if (juce::String (name) == "fifo.json" && ! hasFifo)
            continue;
        const auto file = vexmora::core::json::readJsonFile (temp / name, 1024);
        EXPECT_EQ (file.outcome, outcome) << name;
        EXPECT_EQ (file.problem, juce::String (problem)) << name;
        // Both readable files hold an object, so a value must be there exactly when the outcome is
        // read.
        EXPECT_EQ (file.value.isObject(), outcome == Outcome::read) << name;
    }
    // With a cap of 1 MiB the 100000 bytes pass the size check and the depth bound is what refuses
    // them.
    const auto deep = vexmora::core::json::readJsonFile (temp / "deep.json", 1 << 20);
    EXPECT_EQ (deep.outcome, Outcome::refused);
    EXPECT_EQ (deep.problem, juce::String ("is nested deeper than 64 levels"));
    // The problem texts have no subject, so that a file name can go before them and the
    // consequence after them in one sentence.
    EXPECT_EQ (vexmora::core::json::setAsideLine (temp / "deep.json", deep.problem, "it was ignored"),
               "deep.json is nested deeper than 64 levels, so it was ignored.");
}
// Random texts of JSON's own pieces and of arbitrary bytes: the reader never crashes (the
// sanitizer build runs this), and what it accepts is written and read back the same.
TEST (JsonText, RandomTextsNeverCrashAndAcceptedValuesReadBackTheSame)
{
    // Whole tokens and broken halves of escapes, so that random joins give valid JSON as well as
    // near misses such as a lone surrogate.
    const char* pieces[] = { "{", "}", "[", "]", ",", ":", "\"", "'", "\\", "\\u", "d83c", "dfb5", "00e9", "\\ud83c\\udfb5", "-", "0",
                             "12", "2.5", "e", "E+", "1e400", "true", "false", "null", " ", "\n", "\"k\"", "\xc3\xa9", "\xf0\x9f\x8e\xb5" };
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    juce::Random random (20261212);
    int accepted = 0;
    for (int round = 0; round < 50000; ++round)
    {
        // Up to 23 pieces. About one in ten is a single random byte from 1 to 255, never zero, so
        // invalid UTF-8 turns up as well.
        std::string text;
        const int length = random.nextInt (24);
        for (int i = 0; i < length; ++i)
            text += random.nextInt (10) == 0 ? std::string (1, (char) (1 + random.nextInt (255)))
                                             : std::string (pieces[random.nextInt ((int) std::size (pieces))]);
        const auto value = vexmora::core::json::parseBounded (juce::String::fromUTF8 (text.data(), (int) text.size()), 4096);
        if (value.isVoid())
            continue;
        ++accepted;
        const auto written = vexmora::core::json::toOneLine (value);
        // The cap is larger here because escapes can make the written text longer than the input:
        // a two-byte character becomes six.
        const auto again = vexmora::core::json::parseBounded (written, 1 << 20);
        // Numbers beyond the double range are written as null, which reads as nothing at the top.
        if (! written.contains ("null"))
        {
            // A value without null must be readable again, and writing it a second time must give
            // the same text.
            ASSERT_FALSE (again.isVoid()) << text << " -> " << written;
            EXPECT_EQ (vexmora::core::json::toOneLine (again), written) << text;
        }
    }
    // Guards against an empty success: if nearly every text were refused, the round trip above
    // would hardly be tested.
    EXPECT_GT (accepted, 500);
}
} // namespace
