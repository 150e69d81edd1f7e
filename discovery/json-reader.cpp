/*
 * Parses a byte buffer into a tree of JsonValue by recursive descent and offers typed reads on the
 * result. parseDocument makes a reader whose cursor the parse methods share. parseValue looks at
 * one byte and hands over to the method for that kind, and arrays and objects call it again for
 * their children. A false from a parse method ends the whole parse, with the cursor and the
 * partial output left as they are.
 */
#include "discovery/json-reader.h"

#include "core/json-text.h"
#include "platform/c-locale-number.h"

#include <cmath>

namespace vexmora::discovery
{
namespace
{
// Only the "C" locale's white space, whatever locale the process runs in.
bool isCWhitespace (unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit (unsigned char c) { return c >= '0' && c <= '9'; }

// strtoll in base 10 over a byte string, "C" locale: optional leading white space and sign,
// then digits to the very end; overflow is nothing.
std::optional<std::int64_t> parseWholeInteger (const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isCWhitespace ((unsigned char) text[i]))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Text that is only white space or only a sign has no digits and gives nothing.
    if (i >= text.size())
        return std::nullopt;

    // Accumulate as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = INT64_MIN;
    for (; i < text.size(); ++i)
    {
        const auto c = (unsigned char) text[i];
        if (! isDigit (c))
            return std::nullopt;
        const int digit = c - '0';
        // Asks beforehand whether value * 10 - digit would drop below the lowest value. At
        // -922337203685477580 a further 8 passes and lands exactly on the lowest value; for a 9
        // the bound is -922337203685477579, so it is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }

    if (negative)
        return value;
    // 9223372036854775808 without a minus arrives here; its positive form does not fit in 64 bits,
    // so negating would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}
} // namespace

const JsonValue* JsonValue::member (std::string_view key) const
{
    if (kind != Kind::object)
        return nullptr;
    const auto found = members.find (std::string (key));
    return found == members.end() ? nullptr : &found->second;
}

bool JsonValue::hasOnlyKeys (std::initializer_list<std::string_view> allowed) const
{
    // Repeats need their own flag, since members holds just one entry per key. The flag covers
    // this object only, not objects nested in it.
    if (kind != Kind::object || hadDuplicateKey)
        return false;

    for (const auto& [key, value] : members)
    {
        bool known = false;
        for (const auto name : allowed)
            known = known || key == name;
        if (! known)
            return false;
    }
    return true;
}

std::optional<std::int64_t> JsonValue::asInt64 (const JsonValue* value)
{
    if (value == nullptr)
        return std::nullopt;

    if (value->kind == Kind::number)
    {
        // Casting a double outside the 64-bit range is undefined, so such values give nothing.
        const double d = value->number;
        // The upper bound is 2^63, which a double holds exactly while the largest 64-bit integer
        // it does not; hence >= above and < below.
        if (! std::isfinite (d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t> (d);
    }

    // Strings are stricter than numbers: the number 12.5 gives 12, but the string "12.5" gives
    // nothing, and so does "12 " with a trailing space.
    if (value->kind == Kind::string && ! value->text.empty())
        return parseWholeInteger (value->text);

    return std::nullopt;
}

std::optional<std::string> JsonValue::asString (const JsonValue* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->kind == Kind::string)
        return value->text;
    // Goes through asInt64, so 3.7 becomes "3" and a number beyond 64 bits gives nothing.
    if (value->kind == Kind::number)
        if (const auto integer = asInt64 (value))
            return std::to_string (*integer);
    return std::nullopt;
}

//---------------------------------------------------------------------------------------------
JsonParseResult JsonReader::parseDocument (const char* data, std::size_t size)
{
    JsonParseResult result;
    if (data == nullptr && size > 0)
        return result;

    JsonReader reader (data, size);
    if (! reader.parseValue (result.value, 0))
        return result;
    reader.skipWhitespace();
    // Anything left after the value fails the document: for "1 2" the cursor stops at the 2.
    result.ok = reader.atEnd();
    return result;
}

void JsonReader::skipWhitespace()
{
    while (! atEnd() && isCWhitespace ((unsigned char) data[cursor]))
        ++cursor;
}

bool JsonReader::matchKeyword (std::string_view word)
{
    // The length is compared first so that the view stays inside the buffer. What follows the word
    // is not looked at: in "truex" the keyword matches and the caller then fails on the x.
    if (size - cursor < word.size() || std::string_view (data + cursor, word.size()) != word)
        return false;
    cursor += word.size();
    return true;
}

bool JsonReader::parseValue (JsonValue& out, int depth)
{
    // Clears whatever the caller passed in, so the null case below has nothing to set and the
    // false case can leave the flag alone.
    out = JsonValue();
    skipWhitespace();
    if (atEnd())
        return false;

    const char c = data[cursor];
    if (c == '"')
    {
        out.kind = JsonValue::Kind::string;
        return parseString (out.text);
    }
    // A leading plus is not let through, so "+5" is refused here although parseNumber could scan
    // the sign.
    if (c == '-' || isDigit ((unsigned char) c))
        return parseNumber (out);
    // depth counts the enclosing containers. The outermost array or object gets 1, so 64 nested
    // levels parse and the 65th fails.
    if (c == '[')
        return parseArray (out, depth + 1);
    if (c == '{')
        return parseObject (out, depth + 1);
    if (c == 't' && matchKeyword ("true"))
    {
        out.kind = JsonValue::Kind::boolean;
        out.boolean = true;
        return true;
    }
    if (c == 'f' && matchKeyword ("false"))
    {
        out.kind = JsonValue::Kind::boolean;
        return true;
    }
    if (c == 'n' && matchKeyword ("null"))
        return true;
    return false;
}

// Scans a sign, digits and an optional fraction, then converts exactly that slice. An exponent is
// not part of the scan: for 1e5 the cursor stops at the e, where the caller fails.
bool JsonReader::parseNumber (JsonValue& out)
{
    const auto start = cursor;
    if (! atEnd() && (data[cursor] == '+' || data[cursor] == '-'))
        ++cursor;

    int digits = 0;
    while (! atEnd() && isDigit ((unsigned char) data[cursor]))
    {
        ++cursor;
        ++digits;
    }

    if (! atEnd() && data[cursor] == '.')
    {
        ++cursor;
        while (! atEnd() && isDigit ((unsigned char) data[cursor]))
        {
            ++cursor;
            ++digits;
        }
    }

    // Digits on both sides of the point are counted together, so only a number with none at all,
    // such as "-" or "-.", is refused here.
    if (digits == 0)
        return false;

    const auto value = platform::decimalInCLocale (std::string (data + start, cursor - start));
    if (! value)
        return false;

    out.kind = JsonValue::Kind::number;
    out.number = *value;
    return true;
}

// Appends to out, so callers pass an empty string. Bytes outside escapes are copied as they stand,
// without a check of their encoding.
bool JsonReader::parseString (std::string& out)
{
    if (atEnd() || data[cursor] != '"')
        return false;
    ++cursor;

    for (;;)
    {
        if (atEnd())
            return false;

        const char c = data[cursor++];
        if (c == '"')
            return true;
        if (c != '\\')
        {
            out.push_back (c);
            continue;
        }

        if (atEnd())
            return false;
        switch (data[cursor++])
        {
            case '"': out.push_back ('"'); break;
            case '/': out.push_back ('/'); break;
            case '\\': out.push_back ('\\'); break;
            case 'b': out.push_back ('\b'); break;
            case 'f': out.push_back ('\f'); break;
            case 'n': out.push_back ('\n'); break;
            case 'r': out.push_back ('\r'); break;
            case 't': out.push_back ('\t'); break;
            case 'u':
            {
                // A character (an escaped surrogate pair is one); an escape that names none, or
                // names U+0000, stands for one '?' and its four bytes are skipped unread.
                if (size - cursor < 4)
                    return false;
                // The cursor is not moved here; this relies on readUnicodeEscape moving it past
                // the escape. That call gets the whole buffer because a surrogate pair reaches
                // beyond the first four bytes.
                juce::uint32 character = 0;
                if (core::json::readUnicodeEscape ({ data, size }, cursor, character) == core::json::UnicodeEscape::character && character != 0)
                    core::json::appendUtf8 (out, character);
                else
                    out.push_back ('?');
                break;
            }
            default:
                return false;
        }
    }
}

bool JsonReader::parseArray (JsonValue& out, int depth)
{
    if (depth > maxDepth)
        return false;

    ++cursor; // '['
    out.kind = JsonValue::Kind::array;
    skipWhitespace();
    if (atEnd())
        return false;
    if (data[cursor] == ']')
    {
        ++cursor;
        return true;
    }

    for (;;)
    {
        JsonValue item;
        if (! parseValue (item, depth))
            return false;
        out.items.push_back (std::move (item));

        skipWhitespace();
        if (atEnd())
            return false;
        const char c = data[cursor++];
        if (c == ']')
            return true;
        // After a comma another value must follow: "[1,]" fails in the next parseValue, which
        // finds the bracket.
        if (c != ',' || atEnd())
            return false;
    }
}

bool JsonReader::parseObject (JsonValue& out, int depth)
{
    if (depth > maxDepth)
        return false;

    ++cursor; // '{'
    out.kind = JsonValue::Kind::object;
    skipWhitespace();
    if (atEnd())
        return false;
    if (data[cursor] == '}')
    {
        ++cursor;
        return true;
    }

    for (;;)
    {
        skipWhitespace();
        std::string key;
        if (! parseString (key))
            return false;

        skipWhitespace();
        if (atEnd() || data[cursor] != ':')
            return false;
        ++cursor;

        JsonValue value;
        if (! parseValue (value, depth))
            return false;

        // A repeated key does not fail the parse. Its value has been read in full to move the
        // cursor on, then it is dropped and the flag tells hasOnlyKeys.
        if (out.members.count (key) != 0)
            out.hadDuplicateKey = true;
        else
            out.members.emplace (std::move (key), std::move (value));

        skipWhitespace();
        if (atEnd())
            return false;
        const char c = data[cursor++];
        if (c == '}')
            return true;
        // "{"a":1,}" fails on the next round, where parseString finds no opening quote.
        if (c != ',' || atEnd())
            return false;
    }
}
} // namespace vexmora::discovery
