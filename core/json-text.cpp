/*
 * Writes JUCE values as one line of JSON and reads bounded JSON text back into values. The writer
 * walks the value recursively, while the reader makes one pass over the UTF-8 bytes with a stack
 * of open containers. Its parts share a cursor and a failure text: the first failure recorded
 * stands, and parse then gives a void value whatever was read so far. parseBounded checks the size
 * before the reader starts, and writeStateFile joins the writer to the atomic file replacement.
 */
#include "core/json-text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexmora::core::json
{
// Plain notation with up to 15 decimal places. A whole double loses its fraction, so 2.0 is
// written as 2 and comes back from the reader as an int. JSON has no infinity or NaN, hence null
// for those.
juce::String formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    char buffer[400];
    // The reader refuses an integer part beyond the int64 range: a value that large is written
    // in exponent form, the shortest that reads back as the same double.
    if (std::abs (value) >= 1e18)
    {
        // 1e18 becomes "1e+18": its integer part is a single digit, which passes the reader's
        // digit limit.
        const auto shortest = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific);
        return shortest.ec == std::errc() ? juce::String (std::string (buffer, shortest.ptr)) : juce::String ("null");
    }
    auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 15);
    if (result.ec != std::errc())
        return "null";

    std::string text (buffer, result.ptr);
    if (auto dot = text.find ('.'); dot != std::string::npos)
    {
        // Cuts the zeros at the end, and the dot too when nothing stands after it:
        // 2.500000000000000 becomes 2.5, and 3.000000000000000 becomes 3.
        auto last = text.find_last_not_of ('0');
        text.erase (last == dot ? dot : last + 1);
    }
    // Negative zero ends up here, and so does a negative value too small for 15 places, such as
    // -1e-16.
    if (text == "-0")
        text = "0";
    return juce::String (text);
}

juce::String quote (const juce::String& text)
{
    juce::String escaped = juce::JSON::escapeString (text);
    return "\"" + escaped + "\"";
}

namespace
{
// Calls itself once per level of nesting. Members come out in the order in which the object's
// property set holds them, and a value of no listed kind, such as binary data, is written as null.
void write (juce::MemoryOutputStream& out, const juce::var& v)
{
    if (v.isString())
        out << quote (v.toString());
    else if (v.isVoid())
        out << "null";
    else if (v.isUndefined())
        out << "undefined";
    else if (v.isBool())
        out << (static_cast<bool> (v) ? "true" : "false");
    else if (v.isDouble())
        out << formatNumber (static_cast<double> (v));
    else if (v.isInt() || v.isInt64())
        out << juce::String (static_cast<juce::int64> (v));
    else if (auto* array = v.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ", ";
            write (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = v.getDynamicObject())
    {
        out << '{';
        const auto& props = object->getProperties();
        for (int i = 0; i < props.size(); ++i)
        {
            if (i > 0)
                out << ", ";
            out << quote (props.getName (i).toString()) << ": ";
            write (out, props.getValueAt (i));
        }
        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toOneLine (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value);
    return out.toUTF8();
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text, juce::String* error)
{
    const char* utf8 = text.toRawUTF8();
    return replaceFileAtomically (target, utf8, std::strlen (utf8), error);
}

namespace
{
// Takes the most significant digit first, so "00e9" gives 0xE9. After a bad digit the cursor still
// moves past all four places, but not past the end of the text, so a caller that carries on
// resumes behind the whole escape.
bool readHex4 (std::string_view text, size_t& cursor, juce::uint32& unit)
{
    unit = 0;
    for (int k = 0; k < 4; ++k, ++cursor)
    {
        if (cursor >= text.size())
            return false;
        // The cast through unsigned char keeps a byte of 0x80 or more from turning negative where
        // char is signed.
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[cursor]);
        if (digit < 0)
        {
            cursor += (size_t) (4 - k);
            cursor = std::min (cursor, text.size());
            return false;
        }
        unit = (unit << 4) | (juce::uint32) digit;
    }
    return true;
}

bool isHighSurrogate (juce::uint32 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate (juce::uint32 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
} // namespace

// Expects the cursor on the first hex digit, just after the "u", and sets character only when it
// returns UnicodeEscape::character. A surrogate pair becomes one character: D83D and DE00 give
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
UnicodeEscape readUnicodeEscape (std::string_view text, size_t& cursor, juce::uint32& character)
{
    juce::uint32 unit = 0;
    if (! readHex4 (text, cursor, unit))
        return UnicodeEscape::notHex;
    if (isLowSurrogate (unit))
        return UnicodeEscape::loneSurrogate;
    if (isHighSurrogate (unit))
    {
        // Only a whole low half after it completes the pair; anything else is left unread.
        auto next = cursor + 2;
        juce::uint32 low = 0;
        // Reads ahead with next, so a failed attempt leaves the cursor right after the high half.
        // The cursor is at most the text's size here, so substr cannot throw.
        if (text.substr (cursor, 2) != "\\u" || ! readHex4 (text, next, low) || ! isLowSurrogate (low))
            return UnicodeEscape::loneSurrogate;
        cursor = next;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    character = unit;
    return UnicodeEscape::character;
}

// The first byte carries the length and the top bits, each further byte six bits more: U+20AC
// becomes E2 82 AC. Surrogates are not checked for here; readUnicodeEscape does not hand them out
// as characters.
void appendUtf8 (std::string& out, juce::uint32 c)
{
    if (c < 0x80)
        out.push_back ((char) c);
    else if (c < 0x800)
    {
        out.push_back ((char) (0xC0 | (c >> 6)));
        out.push_back ((char) (0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back ((char) (0xE0 | (c >> 12)));
        out.push_back ((char) (0x80 | ((c >> 6) & 0x3F)));
        out.push_back ((char) (0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back ((char) (0xF0 | (c >> 18)));
        out.push_back ((char) (0x80 | ((c >> 12) & 0x3F)));
        out.push_back ((char) (0x80 | ((c >> 6) & 0x3F)));
        out.push_back ((char) (0x80 | (c & 0x3F)));
    }
}

namespace
{
// JSON text to JUCE values without recursion: the open arrays and objects are a stack of
// frames, so no input can exhaust the thread's stack, and the text is read once, left to right.
class BoundedReader
{
public:
    // The bytes are not copied, so text must outlive the reader. More than 19 integer digits would
    // break parseNumber's overflow check, which is why parseBounded clamps the number first.
    BoundedReader (const char* text, size_t size, int maxIntegerDigits)
        : s (text), n (size), maxDigits (maxIntegerDigits) {}

    juce::var parse (juce::String& problem)
    {
        auto result = parseDocument();
        // The failure text decides, not the value: a void value is also what a plain null gives.
        if (! failure.isEmpty())
        {
            problem = failure;
            return {};
        }
        return result;
    }

private:
    struct Frame
    {
        juce::var container;
        bool isObject = false;
        juce::Identifier key; // of the member whose value is being read
        // Counts names as they are read, so a repeated name counts again although the object keeps
        // only its last value.
        int members = 0;
    };

    // JUCE accumulates the integer part in 64 bits and the exponent in 32 bits; neither of
    // those limits may be reached by the files it reads elsewhere.
    static constexpr int maxExponentDigits = 9;

    // Wider than JSON's own white space, which has no vertical tab or form feed.
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    bool atEnd() const { return i >= n; }
    void skipSpace()
    {
        while (i < n && isSpace (s[i]))
            ++i;
    }

    juce::var fail (const juce::String& why)
    {
        // Keeps the first reason, so a precise one, such as a lone surrogate inside a string,
        // survives the general syntax error that callers report on their way out.
        if (failure.isEmpty())
            failure = why;
        return {};
    }
    juce::var syntaxError() { return fail ("is not JSON (at byte " + juce::String ((juce::uint64) i) + ")"); }

    // The outer loop starts a value, the inner one hands finished values to their containers. For
    // [1, {"a": 2}] the bracket pushes a frame and 1 is added to it; after the comma the brace
    // pushes a second frame and closeIfEmpty reads the key; 2 is stored under "a"; the closing
    // brace makes the object the current value, which the inner loop adds to the array; the
    // closing bracket empties the stack, and the array is returned.
    juce::var parseDocument()
    {
        std::vector<Frame> stack;
        juce::var value;

        for (;;)
        {
            // A value starts here.
            skipSpace();
            if (atEnd())
                return syntaxError();

            const char c = s[i];
            if (c == '{' || c == '[')
            {
                // Tested before the push, so exactly maxParseDepth containers may be open at once.
                if ((int) stack.size() >= maxParseDepth)
                    return fail ("is nested deeper than " + juce::String (maxParseDepth) + " levels");
                ++i;
                Frame frame;
                frame.isObject = c == '{';
                frame.container = frame.isObject ? juce::var (new juce::DynamicObject()) : juce::var (juce::Array<juce::var>());
                stack.push_back (std::move (frame));
                skipSpace();
                // An empty container is already a complete value and goes on to the inner loop as
                // a scalar does.
                if (! closeIfEmpty (stack, value))
                {
                    if (! failure.isEmpty())
                        return {};
                    continue; // the first element or member follows
                }
            }
            else if (! parseScalar (value))
                return syntaxError();

            // A value is complete: hand it to its container, and close as many as end here.
            for (;;)
            {
                if (stack.empty())
                {
                    // The outermost value is complete, so nothing but white space may follow it.
                    skipSpace();
                    if (! atEnd())
                        return syntaxError();
                    return value;
                }

                auto& top = stack.back();
                if (top.isObject)
                    top.container.getDynamicObject()->setProperty (top.key, value);
                else
                    top.container.getArray()->add (value);

                skipSpace();
                if (atEnd())
                    return syntaxError();
                const char next = s[i++];
                if (next == ',')
                {
                    skipSpace();
                    // JUCE's reader lets a comma stand before the closing bracket.
                    if (closeIfEmpty (stack, value))
                        continue;
                    if (! failure.isEmpty())
                        return {};
                    // Back to the outer loop for the next value; for an object, its key has been
                    // read already.
                    break;
                }
                if (next == (top.isObject ? '}' : ']'))
                {
                    // The container has to be moved out before pop_back destroys the frame that
                    // top refers to.
                    value = std::move (top.container);
                    stack.pop_back();
                    continue;
                }
                // Steps back so that the error names the unexpected byte and not the one after it.
                --i;
                return syntaxError();
            }
        }
    }

    // With the cursor after "{", "[" or a comma: closes the top container when its closing
    // bracket comes now (value is then the container); otherwise, for an object, reads the
    // next member's key and colon. False when a value is to follow (or on a failure).
    bool closeIfEmpty (std::vector<Frame>& stack, juce::var& value)
    {
        auto& top = stack.back();
        if (! atEnd() && s[i] == (top.isObject ? '}' : ']'))
        {
            ++i;
            value = std::move (top.container);
            stack.pop_back();
            return true;
        }
        if (! top.isObject)
            return false;

        juce::String key;
        // parseString would take either kind of quote, so the test here is what limits names to
        // double quotes.
        if (atEnd() || s[i] != '"' || ! parseString (key))
        {
            syntaxError();
            return false;
        }
        // JUCE does not allow an Identifier made from an empty string.
        if (key.isEmpty())
        {
            fail ("has an object member without a name");
            return false;
        }
        if (++top.members > maxParseMembers)
        {
            fail ("has an object of more than " + juce::String (maxParseMembers) + " members");
            return false;
        }
        skipSpace();
        if (atEnd() || s[i] != ':')
        {
            syntaxError();
            return false;
        }
        ++i;
        // Each name goes to JUCE's pool once per text: a name seen before is taken from here.
        auto known = names.find (key);
        if (known == names.end())
        {
            // Only a new name is held against the limit; once it is reached, names seen before
            // still pass.
            if ((int) names.size() >= maxParseNames)
            {
                fail ("has more than " + juce::String (maxParseNames) + " different member names");
                return false;
            }
            known = names.emplace (key, juce::Identifier (key)).first;
        }
        top.key = known->second;
        return false;
    }

    // Needs a byte at the cursor. When it returns false a precise failure may already be recorded;
    // the caller's syntax error covers the other cases.
    bool parseScalar (juce::var& value)
    {
        const char c = s[i];
        if (c == '"' || c == '\'')
        {
            juce::String text;
            if (! parseString (text))
                return false;
            value = text;
            return true;
        }
        if (c == '-' || isDigit (c))
            return parseNumber (value);
        if (matchWord ("true"))
            value = true;
        else if (matchWord ("false"))
            value = false;
        else if (matchWord ("null"))
            value = juce::var();
        else
            return false;
        return true;
    }

    bool matchWord (std::string_view word)
    {
        // What follows the word is not looked at: "truex" matches here, and parseDocument then
        // refuses the x. The cursor never passes n, so the subtraction cannot wrap.
        if (n - i < word.size() || std::string_view (s + i, word.size()) != word)
            return false;
        i += word.size();
        return true;
    }

    // A "\u" escape (the cursor after the "u").
    bool parseUnicodeEscape (std::string& out)
    {
        juce::uint32 character = 0;
        // Passes the whole text, not the rest of it, so that i keeps its meaning as an offset from
        // the start.
        switch (readUnicodeEscape ({ s, n }, i, character))
        {
            case UnicodeEscape::notHex:
                return false;
            case UnicodeEscape::loneSurrogate:
                fail ("holds a lone or reversed surrogate escape");
                return false;
            case UnicodeEscape::character:
                break;
        }
        // A zero character would end the juce::String early and lose the text after it.
        if (character == 0)
        {
            fail ("holds the escaped character U+0000");
            return false;
        }
        appendUtf8 (out, character);
        return true;
    }

    bool parseString (juce::String& result)
    {
        // The character that opens the string must close it, so the other kind of quote may stand
        // inside unescaped. Going byte by byte is sound in UTF-8: the bytes of a longer character
        // are all 0x80 or above and cannot be mistaken for a quote or a backslash.
        const char quote = s[i++];
        std::string out;
        for (;;)
        {
            if (atEnd())
                return false;
            const char c = s[i++];
            if (c == quote)
                break;
            if (c != '\\')
            {
                out.push_back (c);
                continue;
            }
            if (atEnd())
                return false;
            const char e = s[i++];
            switch (e)
            {
                case 'a': out.push_back ('\a'); break;
                case 'b': out.push_back ('\b'); break;
                case 'f': out.push_back ('\f'); break;
                case 'n': out.push_back ('\n'); break;
                case 'r': out.push_back ('\r'); break;
                case 't': out.push_back ('\t'); break;
                case 'u':
                    if (! parseUnicodeEscape (out))
                        return false;
                    break;
                default: out.push_back (e); break; // '"', '\'', '\\', '/' and, as JUCE reads them, any other
            }
        }
        result = juce::String::fromUTF8 (out.data(), (int) out.size());
        return true;
    }

    // Moves past a run of digits; false when it is longer than allowed.
    bool digitRun (int allowed, int& count)
    {
        count = 0;
        // When the run is too long, the cursor stays on the first digit too many, which is where
        // the syntax error then points.
        for (; i < n && isDigit (s[i]); ++i)
            if (++count > allowed)
                return false;
        return true;
    }

    // For a number out of the double range ("<digits>[.<digits>][e<sign><digits>]"): true when
    // it is too large rather than too close to zero. Such numbers are hundreds of decimal
    // places away from 1, so the place of the first significant digit decides.
    static bool overflows (const std::string& number)
    {
        const auto e = number.find ('e');
        const auto mantissa = number.substr (0, e);
        const auto point = mantissa.find ('.');
        const auto integerDigits = (long long) (point == std::string::npos ? mantissa.size() : point);
        const auto first = mantissa.find_first_not_of ("0.");
        // With no digit but zeros the number is zero, whatever its exponent.
        if (first == std::string::npos)
            return false;
        // The power of ten of the first significant digit: 2 for 123.4 (3 - 0 - 1) and -3 for
        // 0.001 (1 - 4). The subtracted 1 falls away behind the point, because the point itself
        // takes up an index. So 0.001e400 gives 397 and is too large, while 1e-400 gives -400 and
        // is too small.
        const auto firstPlace = integerDigits - (long long) first - ((point != std::string::npos && first > point) ? 0 : 1);
        const long long exponent = e == std::string::npos ? 0 : std::stoll (number.substr (e + 1));
        return firstPlace + exponent > 0;
    }

    // Collects the number in text without its sign and in a form that std::from_chars accepts; the
    // sign is applied at the end. Leading zeros are allowed but count towards the digit limit.
    bool parseNumber (juce::var& value)
    {
        bool negative = false;
        if (s[i] == '-')
        {
            negative = true;
            ++i;
            skipSpace(); // JUCE's reader allows white space after the sign
        }
        const size_t integerStart = i;
        int integerDigits = 0;
        if (atEnd() || ! isDigit (s[i]) || ! digitRun (maxDigits, integerDigits))
            return false;
        const std::string_view integerPart (s + integerStart, (size_t) integerDigits);
        // Both texts have 19 digits, so comparing them as text orders them as numbers. The sign
        // plays no part, so -9223372036854775808 is refused too.
        if (integerDigits == 19 && integerPart > std::string_view ("9223372036854775807"))
            return false;

        bool isDouble = false;
        std::string text (integerPart);
        if (i < n && s[i] == '.')
        {
            ++i;
            isDouble = true;
            const size_t fractionStart = i;
            while (i < n && isDigit (s[i]))
                ++i;
            // A point without digits after it is accepted but not copied: "1." gives the double 1,
            // and "1.e5" is converted as "1e5".
            if (i > fractionStart)
                text.append ("." + std::string (s + fractionStart, i - fractionStart));
        }
        if (i < n && (s[i] == 'e' || s[i] == 'E'))
        {
            ++i;
            isDouble = true;
            text.push_back ('e');
            if (i < n && (s[i] == '+' || s[i] == '-'))
                text.push_back (s[i++]);
            const size_t exponentStart = i;
            int exponentDigits = 0;
            // At least one digit must follow the "e", and the upper bound keeps the exponent
            // within what std::stoll can hold in overflows.
            if (! digitRun (maxExponentDigits, exponentDigits) || exponentDigits == 0)
                return false;
            text.append (s + exponentStart, (size_t) exponentDigits);
        }

        if (isDouble)
        {
            double d = 0;
            // Independent of the locale, so the decimal separator is a point on every system. Out
            // of range, it does not say in which direction, so overflows decides.
            const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), d, std::chars_format::general);
            if (error == std::errc::result_out_of_range)
                d = overflows (text) ? std::numeric_limits<double>::infinity() : 0.0; // as JUCE's reader and strtod give them
            else if (error != std::errc() || end != text.data() + text.size())
                return false;
            value = negative ? -d : d;
            return true;
        }

        // Cannot overflow: the checks above leave at most 9223372036854775807, which can also be
        // negated.
        juce::int64 magnitude = 0;
        for (const char digit : integerPart)
            magnitude = magnitude * 10 + (digit - '0');
        // The choice of type below goes by the magnitude, so 2147483647 becomes an int, but
        // -2147483648 an int64 although an int could hold it.
        const auto signedValue = negative ? -magnitude : magnitude;
        // As JUCE's reader: an int unless the magnitude needs more than 31 bits.
        value = (magnitude >> 31) != 0 ? juce::var (signedValue) : juce::var ((int) signedValue);
        return true;
    }

    const char* s;
    size_t n;
    // Offset of the next byte to read, at most n.
    size_t i = 0;
    int maxDigits;
    juce::String failure;
    std::unordered_map<juce::String, juce::Identifier> names;
};
} // namespace

juce::var parseBounded (const juce::String& text, size_t maxBytes, juce::String& problem, int maxIntegerDigits)
{
    // Cleared first, because reader.parse writes it only on failure and it is tested again below.
    problem.clear();
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > maxBytes)
    {
        problem = "is larger than " + juce::String ((juce::uint64) maxBytes) + " bytes";
        return {};
    }
    BoundedReader reader (text.toRawUTF8(), bytes, juce::jlimit (1, 19, maxIntegerDigits));
    auto value = reader.parse (problem);
    // Without a failure, only the document "null" gives a void value; naming that as a problem
    // lets callers treat an empty problem as proof of a usable value.
    if (problem.isEmpty() && value.isVoid())
        problem = "holds only null";
    return value;
}

// Drops the reason: a void result stands for a refused text as well as for one that holds only
// null.
juce::var parseBounded (const juce::String& text, size_t maxBytes, int maxIntegerDigits)
{
    juce::String problem;
    return parseBounded (text, maxBytes, problem, maxIntegerDigits);
}

bool writeStateFile (const juce::File& target, const juce::var& object, juce::String* error)
{
    // The reader skips white space after the outermost value, so the line end does no harm when
    // the file is read back.
    return replaceFileAtomically (target, toOneLine (object) + "\r\n", error);
}
} // namespace vexmora::core::json
