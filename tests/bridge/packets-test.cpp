/*
 * Checks the text and byte layer under the bridge: finding the command text in a datagram,
 * decoding UTF-8, building OSC messages and reading whole numbers from JSON values. Small helpers
 * assemble datagrams byte by byte with OSC's padding and byte order, and tables pair them with the
 * text expected back. The expected bytes are made independently of the code that builds messages,
 * so a mistake there can't hide on both sides.
 */
#include "bridge/bridge-packets.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error in
// the braces. The cast keeps one byte of each.
std::string bytes (std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back (static_cast<char> (v));
    return out;
}

// OSC ends a string with at least one NUL and pads it to a multiple of four. ",s" takes 4 bytes,
// while "/cmd", already four long, takes 8.
std::string oscString (const std::string& text)
{
    std::string out = text;
    out.push_back ('\0');
    while (out.size() % 4 != 0)
        out.push_back ('\0');
    return out;
}

std::string bigEndian (juce::int64 value)
{
    // Going through int32 keeps the low 32 bits in two's complement, so -5 becomes FF FF FF FB.
    // The shifts then work on an unsigned value.
    const auto v = static_cast<juce::uint32> (static_cast<juce::int32> (value));
    return bytes ({ static_cast<int> ((v >> 24) & 0xFF), static_cast<int> ((v >> 16) & 0xFF),
                    static_cast<int> ((v >> 8) & 0xFF), static_cast<int> (v & 0xFF) });
}

// The tags and the values are not checked against each other, which lets a test announce three
// integers and supply only two.
std::string intMessage (const std::string& tags, std::initializer_list<juce::int64> values)
{
    std::string out = oscString ("/cmd") + oscString ("," + tags);
    for (auto v : values)
        out += bigEndian (v);
    return out;
}

// The datagram is a std::string with a length of its own, because OSC padding puts NULs in the
// middle of it.
struct ExtractCase
{
    const char* name;
    std::string datagram;
    juce::String expected;
};

TEST (PacketText, FindsTheCommandTextInEveryDatagramForm)
{
    const std::string sArg = oscString ("/cmd") + oscString (",s") + oscString ("  {\"cmd\":\"ping\"}\n ");
    // The JSON is 11 bytes long with no NUL after it, so the argument has to end where the
    // datagram ends.
    const std::string withoutTerminator = oscString ("/cmd") + oscString (",s") + "{\"cmd\":\"x\"}";
    const std::string noArguments = oscString ("/cmd") + oscString (",s");
    const std::string noTags = oscString ("/cmd") + "{\"a\":1}";

    // A string argument is trimmed and integers are read as code points without trimming. Other
    // input is cut from its first opening to its last closing brace, or kept whole and trimmed
    // when there is no such pair. The mixed tags ",if" take that way: the bytes 0 0 0 7B 0 0 0 7D
    // hold both braces, and with the NULs between them dropped "{}" remains.
    const ExtractCase cases[] = {
        { "empty", "", "" },
        { "plain", "{\"v\":1}", "{\"v\":1}" },
        { "garbage around plain", "garbage {\"v\":1,\"cmd\":\"ping\"} tail", "{\"v\":1,\"cmd\":\"ping\"}" },
        { "white space only", " \t\r\n  ", "" },
        { "no braces", "  hello ", "hello" },
        { "closing brace before opening", "} x {", "} x {" },
        { "OSC string argument trimmed", sArg, "{\"cmd\":\"ping\"}" },
        { "OSC string without its NUL", withoutTerminator, "{\"cmd\":\"x\"}" },
        { "OSC string tag but no argument bytes", noArguments, "/cmd,s" },
        { "OSC address without type tags", noTags, "{\"a\":1}" },
        { "OSC integers, not trimmed", intMessage ("iii", { 123, 125, 10 }), "{}\n" },
        { "OSC integers: zero, negatives, surrogates and too large dropped",
          intMessage ("iiiiiii", { 123, 0, -5, 0xD800, 0xDFFF, 0x110000, 125 }), "{}" },
        { "OSC integers truncated: only whole arguments count", intMessage ("iii", { 123, 125 }) + bytes ({ 0, 0 }), "{}" },
        { "OSC integers: astral code point kept", intMessage ("i", { 0x1F600 }), juce::String::charToString (0x1F600) },
        { "OSC mixed tags fall back to the braces", intMessage ("if", { 123, 125 }), "{}" },
        { "invalid UTF-8 inside plain JSON", "{\"n\":\"\xff\"}", juce::String ("{\"n\":\"") + juce::String::charToString (0xFFFD) + "\"}" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (vexmora::bridge::extractJsonFromPacket (c.datagram.data(), static_cast<int> (c.datagram.size())), c.expected) << c.name;

    // A null pointer with a length and a negative length both give an empty text, so neither is
    // read from.
    EXPECT_EQ (vexmora::bridge::extractJsonFromPacket (nullptr, 5), juce::String());
    EXPECT_EQ (vexmora::bridge::extractJsonFromPacket ("{}", -1), juce::String());
}

TEST (PacketText, DecodesUtf8WithoutTrustingIt)
{
    const auto fffd = juce::String::charToString (0xFFFD);
    // A malformed sequence becomes one replacement character as a whole, not one per byte: F4 90
    // 80 80 gives a single U+FFFD. Text after it survives, as the z behind the lone continuation
    // byte shows. The NUL case passes its length because a plain literal would end at the NUL.
    const struct
    {
        const char* name;
        std::string input;
        juce::String expected;
    } cases[] = {
        { "two-byte", "\xc3\xbc", juce::String::charToString (0xFC) },
        { "four-byte", "\xf0\x9f\x98\x80", juce::String::charToString (0x1F600) },
        { "truncated at the end", "a\xe2\x82", "a" + fffd },
        { "overlong NUL", "\xc0\x80", fffd },
        { "surrogate", "\xed\xa0\x80", fffd },
        { "above U+10FFFF", "\xf4\x90\x80\x80", fffd },
        { "lone continuation", "\x80z", fffd + "z" },
        { "NUL dropped", std::string ("a\0b", 3), "ab" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::bridge::decodeUtf8Lossy (c.input.data(), c.input.size()), c.expected) << c.name;
}

TEST (PacketText, BuildsRepliesByteForByte)
{
    const auto datagram = vexmora::bridge::buildReplyDatagram ("{}");
    // The address "/r" and the tags ",s" take four bytes each. The text is "j:{}", exactly four
    // long, so its end needs four NULs, which makes 16 bytes.
    const std::string expected = bytes ({ 0x2F, 0x72, 0, 0, 0x2C, 0x73, 0, 0, 0x6A, 0x3A, 0x7B, 0x7D, 0, 0, 0, 0 });
    EXPECT_EQ (std::string (datagram.begin(), datagram.end()), expected);

    // An address whose length is a multiple of 4 still gets its NUL: four of them.
    const auto message = vexmora::bridge::buildOscMessage ("/abc", juce::String::fromUTF8 ("\xc3\xbc"));
    EXPECT_EQ (std::string (message.begin(), message.end()), oscString ("/abc") + oscString (",s") + oscString ("\xc3\xbc"));
    EXPECT_EQ (oscString ("/abc").size(), 8u);

    // What the bridge sends it can read back.
    const auto json = juce::String::fromUTF8 ("{\"name\":\"Caf\xc3\xa9\"}");
    const auto round = vexmora::bridge::buildReplyDatagram (json);
    // The "j:" prefix comes back too, because a string argument is returned as it stands and not
    // cut down to its braces.
    EXPECT_EQ (vexmora::bridge::extractJsonFromPacket (round.data(), static_cast<int> (round.size())), "j:" + json);
}

// A missing value reads as 0 and succeeds, so callers can't tell it from a zero by the result
// alone. Digits in a string count as a number; fractions, NaN and values beyond the integer range
// are refused.
TEST (PacketText, ReadsUntrustedNumbers)
{
    const struct
    {
        juce::var value;
        bool ok;
        juce::int64 expected;
    } numbers[] = {
        { juce::var(), true, 0 },
        { juce::var (50000), true, 50000 },
        { juce::var (-1), true, -1 },
        { juce::var (1.0e300), false, 0 },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), false, 0 },
        { juce::var (2.5), false, 0 },
        { juce::var ("47154"), true, 47154 },
        { juce::var ("port"), false, 0 },
    };
    for (const auto& n : numbers)
    {
        // The start value differs from all expected ones, so a success that forgot to write the
        // result would be noticed. After a failure the result is not checked.
        juce::int64 out = 12345;
        EXPECT_EQ (vexmora::bridge::readWholeNumber (n.value, out), n.ok) << n.value.toString();
        if (n.ok)
        {
            EXPECT_EQ (out, n.expected) << n.value.toString();
        }
    }
}
} // namespace
