/*
 * Pins down which texts the JSON reader accepts, what values it builds from them, and how those
 * values convert to integers and strings. Grammar and conversion rules are tables walked by a
 * loop, so a new rule is usually one more row. Parsed trees are flattened by canonicalJson and
 * compared as single strings, while the conversion tables build most values by hand. The last test
 * feeds generated texts through the reader and parses the canonical form of accepted ones again.
 */
#include "discovery/json-reader.h"
#include "json-test-support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using vexmora::discovery::JsonReader;
using vexmora::discovery::JsonValue;
using vexmora::test::canonicalJson;

namespace
{
// One row of the grammar table. A row that expects rejection leaves value empty, because the loop
// compares it only when parsing was both expected to succeed and did.
struct GrammarCase
{
    std::string text;
    bool ok;
    std::string value; // canonical form when ok
};

// Wraps inner in depth containers. Objects need a key at each level, so nested ('{', '}', 2, "1")
// gives {"k":{"k":1}}, while arrays just repeat the bracket. A depth of 0 returns inner unchanged.
std::string nested (char open, char close, int depth, const std::string& inner)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open == '{' ? std::string ("{\"k\":") : std::string (1, open);
    text += inner;
    for (int i = 0; i < depth; ++i)
        text.push_back (close);
    return text;
}

// Bypasses the reader, so the tables can also hold infinity and NaN, which JSON cannot spell.
JsonValue numberValue (double d)
{
    JsonValue v;
    v.kind = JsonValue::Kind::number;
    v.number = d;
    return v;
}

JsonValue stringValue (const std::string& s)
{
    JsonValue v;
    v.kind = JsonValue::Kind::string;
    v.text = s;
    return v;
}

// A failed parse is reported but does not stop the caller, which goes on with whatever value the
// result holds. ASSERT_TRUE is no option here, since it needs a function returning void.
JsonValue parsedOrFail (const std::string& text)
{
    auto result = JsonReader::parseDocument (text);
    EXPECT_TRUE (result.ok) << text;
    return result.value;
}
} // namespace

TEST (JsonReader, grammarTable)
{
    // The limit counts containers, not the scalar inside them: maxDepth brackets around 1 still
    // parse, and one more is rejected. Taking the number from JsonReader keeps these rows on the
    // boundary if the limit changes.
    const std::string deepArrayOk = nested ('[', ']', JsonReader::maxDepth, "1");
    const std::string deepArrayBad = nested ('[', ']', JsonReader::maxDepth + 1, "1");
    const std::string deepObjectOk = nested ('{', '}', JsonReader::maxDepth, "1");
    const std::string deepObjectBad = nested ('{', '}', JsonReader::maxDepth + 1, "1");

    const std::vector<GrammarCase> cases {
        // documents and white space
        { "  {\"a\": 1}  ", true, "{\"a\":1}" },
        { "{\"a\": 1} x", false, "" },
        { "\v\f\r\n\t 7 \r\n", true, "7" },
        { "", false, "" },
        { "   ", false, "" },
        { "1 2", false, "" },
        // keywords
        { "true", true, "true" },
        { "false", true, "false" },
        { "null", true, "null" },
        { "nullx", false, "" },
        { "nul", false, "" },
        { "tru", false, "" },
        { "fals", false, "" },
        { "True", false, "" },
        { "[true,false,null]", true, "[true,false,null]" },
        // numbers
        { "-0.5", true, "-0.5" },
        { "3.", true, "3" },
        { "-.5", true, "-0.5" },
        { "007", true, "7" },
        { "1.25", true, "1.25" },
        { "1e3", false, "" },
        { "1E3", false, "" },
        { "-", false, "" },
        { ".", false, "" },
        { "-.", false, "" },
        { ".5", false, "" },
        { "+1", false, "" },
        { "1.2.3", false, "" },
        { "[-]", false, "" },
        { "[3.]", true, "[3]" },
        { std::string (400, '9'), false, "" },              // out of range
        { "0." + std::string (400, '0') + "1", false, "" }, // underflows
        // strings
        { "\"\"", true, "\"\"" },
        { "\"abc\"", true, "\"abc\"" },
        { "\"\\u00e9\"", true, "\"\xc3\xa9\"" },
        { "\"\\ud83c\\udfb5 \\uD83D\\uDC39\"", true, "\"\xf0\x9f\x8e\xb5 \xf0\x9f\x90\xb9\"" }, // a pair is one character
        { "\"\\ud83c\"", true, "\"?\"" },                                                       // a lone or reversed surrogate is one '?'
        { "\"\\udfb5\\ud83c\"", true, "\"??\"" },
        { "\"\\ud83cx\\ud83c\\u0041\"", true, "\"?x?A\"" },
        { "\"\\u0000\"", true, "\"?\"" },
        { "\"\\uzzzz\"", true, "\"?\"" },
        { "\"\\u12\"x\"", true, "\"?\"" }, // the four bytes are skipped unread
        { "\"\\u12\"", false, "" },
        { "\"\\x\"", false, "" },
        { "\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", true, "\"\\\"/\\\\\\x08\\x0c\\x0a\\x0d\\x09\"" },
        { "\"abc", false, "" },
        { "\"abc\\", false, "" },
        { std::string ("\"a\x01") + "\t\xc3\xa9\"", true, "\"a\\x01\\x09\xc3\xa9\"" },
        // arrays
        { "[]", true, "[]" },
        { "[ ]", true, "[]" },
        { "[1, 2]", true, "[1,2]" },
        { "[1, 2,]", false, "" },
        { "[,1]", false, "" },
        { "[1 2]", false, "" },
        { "[1", false, "" },
        { "[1,", false, "" },
        { "[", false, "" },
        { "[[],[[]]]", true, "[[],[[]]]" },
        { "[\"a\":1]", false, "" },
        // objects
        { "{}", true, "{}" },
        { "{ }", true, "{}" },
        { "{\"a\":1,\"a\":2}", true, "{\"a\":1}" },
        { "{\"a\":1,}", false, "" },
        { "{\"a\":1 \"b\":2}", false, "" },
        { "{\"a\" 1}", false, "" },
        { "{\"a\":}", false, "" },
        { "{\"a\"", false, "" },
        { "{\"a\":", false, "" },
        { "{", false, "" },
        { "{1:2}", false, "" },
        { "{a:1}", false, "" },
        { "{\"a\":1,", false, "" },
        { "{ \"a\" : [ 1 , { \"b\" : null } ] , \"c\" : \"d\" }", true, "{\"a\":[1,{\"b\":null}],\"c\":\"d\"}" },
        // depth limit
        { deepArrayOk, true, nested ('[', ']', JsonReader::maxDepth, "1") },
        { deepArrayBad, false, "" },
        { deepObjectOk, true, nested ('{', '}', JsonReader::maxDepth, "1") },
        { deepObjectBad, false, "" },
        { std::string (64 * 1024, '['), false, "" },
    };

    for (const auto& c : cases)
    {
        const auto result = JsonReader::parseDocument (c.text);
        // A mismatch does not end the loop, so one run reports every wrong row. The message is cut
        // to 80 bytes because some rows are thousands of bytes long.
        EXPECT_EQ (result.ok, c.ok) << c.text.substr (0, 80);
        if (c.ok && result.ok)
        {
            EXPECT_EQ (canonicalJson (result.value), c.value) << c.text.substr (0, 80);
        }
    }
}

TEST (JsonReader, readsOnlyTheGivenBytesOfAnUnterminatedBuffer)
{
    // The digits after the given length are bait: reading past two bytes would give 123 or 1234
    // instead of 12.
    const char buffer[] = { '1', '2', '3', '4' };
    const auto result = JsonReader::parseDocument (buffer, 2);
    ASSERT_TRUE (result.ok);
    EXPECT_EQ (result.value.number, 12.0);

    // The array ends where the last letter of null would be, so matching the keyword must check
    // the remaining length before comparing four bytes.
    const char keyword[] = { 'n', 'u', 'l' };
    EXPECT_FALSE (JsonReader::parseDocument (keyword, sizeof (keyword)).ok);
}

TEST (JsonReader, duplicateKeysKeepTheFirstValueAndAreRemembered)
{
    const auto value = parsedOrFail ("{\"a\":1,\"b\":true,\"a\":2}");
    // Must be an ASSERT, as the next line dereferences the pointer.
    ASSERT_NE (value.member ("a"), nullptr);
    EXPECT_EQ (value.member ("a")->number, 1.0);
    EXPECT_TRUE (value.hadDuplicateKey);
    // Both keys are listed, yet the answer is false: a repeated key alone makes hasOnlyKeys fail.
    EXPECT_FALSE (value.hasOnlyKeys ({ "a", "b" }));
}

TEST (JsonReader, memberAndHasOnlyKeys)
{
    const auto object = parsedOrFail ("{\"a\":1,\"b\":[2]}");
    const auto array = parsedOrFail ("[{\"a\":1}]");
    const auto text = parsedOrFail ("\"a\"");

    EXPECT_NE (object.member ("b"), nullptr);
    EXPECT_EQ (object.member ("c"), nullptr);
    // The key exists in an object inside the array, but member does not search elements. Values
    // that are not objects give null.
    EXPECT_EQ (array.member ("a"), nullptr);
    EXPECT_EQ (text.member ("a"), nullptr);

    // The list is an upper bound: c may be absent from the object, but a key outside the list
    // makes the result false.
    EXPECT_TRUE (object.hasOnlyKeys ({ "a", "b", "c" }));
    EXPECT_FALSE (object.hasOnlyKeys ({ "a" }));
    EXPECT_FALSE (array.hasOnlyKeys ({ "a" }));
    EXPECT_TRUE (parsedOrFail ("{}").hasOnlyKeys ({}));
}

TEST (JsonReader, asInt64Table)
{
    JsonValue boolean;
    boolean.kind = JsonValue::Kind::boolean;
    boolean.boolean = true;

    struct Case
    {
        const char* label;
        JsonValue value;
        std::optional<std::int64_t> expected;
    };
    // Numbers are cut toward zero, so -7.9 gives -7. The range is lopsided: -2^63 fits, but 2^63
    // is one above the largest int64, and that largest value converted to double rounds up to
    // 2^63, so a bound check written with <= would let it through. Strings may start with white
    // space or a plus sign, but nothing may follow the digits, not even a zero byte.
    const std::vector<Case> cases {
        { "7.9", numberValue (7.9), 7 },
        { "-7.9", numberValue (-7.9), -7 },
        { "-0.5", numberValue (-0.5), 0 },
        { "2^62", numberValue (4611686018427387904.0), 4611686018427387904LL },
        { "-2^63", numberValue (-9223372036854775808.0), std::numeric_limits<std::int64_t>::min() },
        { "2^63", numberValue (9223372036854775808.0), std::nullopt },
        { "1e300", numberValue (1e300), std::nullopt },
        { "-1e300", numberValue (-1e300), std::nullopt },
        { "inf", numberValue (std::numeric_limits<double>::infinity()), std::nullopt },
        { "nan", numberValue (std::nan ("")), std::nullopt },
        { "\"42\"", stringValue ("42"), 42 },
        { "\" 42\"", stringValue (" 42"), 42 },
        { "\"\\t\\n-42\"", stringValue ("\t\n-42"), -42 },
        { "\"+5\"", stringValue ("+5"), 5 },
        { "\"42 \"", stringValue ("42 "), std::nullopt },
        { "\"\"", stringValue (""), std::nullopt },
        { "\" \"", stringValue (" "), std::nullopt },
        { "\"-\"", stringValue ("-"), std::nullopt },
        { "\"0x10\"", stringValue ("0x10"), std::nullopt },
        { "\"4.5\"", stringValue ("4.5"), std::nullopt },
        { "\"4\\0\"", stringValue (std::string ("4\0", 2)), std::nullopt },
        { "\"max\"", stringValue ("9223372036854775807"), std::numeric_limits<std::int64_t>::max() },
        { "\"max+1\"", stringValue ("9223372036854775808"), std::nullopt },
        { "\"min\"", stringValue ("-9223372036854775808"), std::numeric_limits<std::int64_t>::min() },
        { "\"min-1\"", stringValue ("-9223372036854775809"), std::nullopt },
        { "true", boolean, std::nullopt },
        { "null", JsonValue(), std::nullopt },
        { "[1]", parsedOrFail ("[1]"), std::nullopt },
        { "{}", parsedOrFail ("{}"), std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (JsonValue::asInt64 (&c.value), c.expected) << c.label;
    // A null pointer is valid input, so the result of member can be passed on without checking
    // whether the key was there.
    EXPECT_EQ (JsonValue::asInt64 (nullptr), std::nullopt);
}

TEST (JsonReader, asStringTable)
{
    struct Case
    {
        const char* label;
        JsonValue value;
        std::optional<std::string> expected;
    };
    // Numbers come out as whole numbers cut toward zero, so -0.5 becomes 0 without a sign, and
    // 1e300, beyond the int64 range, gives nothing. An empty string is still a value, distinct
    // from no result.
    const std::vector<Case> cases {
        { "12.0", numberValue (12.0), "12" },
        { "2.7", numberValue (2.7), "2" },
        { "-2.7", numberValue (-2.7), "-2" },
        { "-0.5", numberValue (-0.5), "0" },
        { "1e300", numberValue (1e300), std::nullopt },
        { "\"abc\"", stringValue ("abc"), "abc" },
        { "\"\"", stringValue (""), "" },
        { "null", JsonValue(), std::nullopt },
        { "true", parsedOrFail ("true"), std::nullopt },
        { "[]", parsedOrFail ("[]"), std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (JsonValue::asString (&c.value), c.expected) << c.label;
    EXPECT_EQ (JsonValue::asString (nullptr), std::nullopt);
}

// Random texts built from JSON's own bytes and from arbitrary bytes: the reader must never
// crash (the sanitizer build runs this), and whatever it accepts must read back the same.
TEST (JsonReader, randomTextsNeverCrashAndAcceptedTextsReadBackTheSame)
{
    // The fixed seed makes each run generate the same texts, so a failure can be repeated.
    std::mt19937 random (20261212);
    const std::string alphabet = "[]{}\",:0123456789.-+ \t\ntrueflsn\\ubx\x01\xc3\xa9";
    int accepted = 0;
    int rejected = 0;

    for (int round = 0; round < 20000; ++round)
    {
        std::string text;
        const int length = (int) (random() % 48);
        // About one byte in eight is arbitrary and the rest come from the alphabet; purely random
        // bytes would hardly ever form an accepted text.
        for (int i = 0; i < length; ++i)
            text.push_back (random() % 8 == 0 ? (char) (random() % 256) : alphabet[random() % alphabet.size()]);

        const auto result = JsonReader::parseDocument (text);
        if (! result.ok)
        {
            ++rejected;
            continue;
        }
        ++accepted;
        // The canonical form writes control bytes as \x, which the reader rightly rejects.
        const auto canonical = canonicalJson (result.value);
        // This also skips strings holding a backslash followed by x, whose escaped form contains
        // the same two characters. That only loses a few round trips.
        if (canonical.find ("\\x") == std::string::npos)
        {
            const auto again = JsonReader::parseDocument (canonical);
            ASSERT_TRUE (again.ok) << text;
            EXPECT_EQ (canonicalJson (again.value), canonicalJson (result.value)) << text;
        }
    }

    // Guards against an empty success: if nearly all texts fell on one side, the loop would prove
    // little about the other.
    EXPECT_GT (accepted, 100);
    EXPECT_GT (rejected, 100);
}
