#include "core/json-text.h"

#include <charconv>
#include <string_view>
#include <cmath>
#include <cstring>

namespace vexmora::json
{
juce::String formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    char buffer[400];
    auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 15);
    if (result.ec != std::errc())
        return "null";

    std::string text (buffer, result.ptr);
    if (auto dot = text.find ('.'); dot != std::string::npos)
    {
        auto last = text.find_last_not_of ('0');
        text.erase (last == dot ? dot : last + 1);
    }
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
// Bounds checked before JUCE's reader sees a text: size, nesting depth, text after the value and
// the number forms JUCE's reader overflows on ("-" not followed by a digit reads the next
// character as a digit; long integer and exponent runs overflow its accumulators).

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isStructural (char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"' || c == '\''; }

size_t skipSpace (const char* s, size_t n, size_t i)
{
    while (i < n && isSpace (s[i]))
        ++i;
    return i;
}

// JUCE accumulates the integer part in 64 bits and the exponent in 32 bits without checks.
constexpr int maxExponentDigits = 9;

// Moves past a run of digits; false when it is longer than allowed.
bool countDigits (const char* s, size_t n, size_t& j, int allowed)
{
    int digits = 0;
    for (; j < n && isDigit (s[j]); ++j)
        if (++digits > allowed)
            return false;
    return true;
}

// True when the first value of the text is within bounds and only white space follows it.
// An integer run JUCE's 64-bit accumulator holds: at most maxDigits digits, and a run of 19
// digits (allowed only when maxDigits is 19) no larger than the int64 maximum.
bool integerRunFits (const char* s, size_t n, size_t& j, int maxDigits)
{
    const size_t start = j;
    if (! countDigits (s, n, j, maxDigits))
        return false;
    return j - start < 19 || std::string_view (s + start, 19) <= std::string_view ("9223372036854775807");
}

bool scanFirstValue (const char* s, size_t n, int maxIntegerDigits)
{
    size_t j = skipSpace (s, n, 0);
    if (j == n)
        return false;

    int depth = 0;
    // Members of each open object so far; -1 for an array.
    int members[maxParseDepth + 1] = {};
    for (;;)
    {
        if (j >= n)
            return false; // an unterminated container

        const char c = s[j];
        if (c == '"' || c == '\'')
        {
            ++j;
            bool closed = false;
            while (j < n)
            {
                if (s[j] == '\\')
                    j += 2;
                else if (s[j++] == c)
                {
                    closed = true;
                    break;
                }
            }
            if (! closed)
                return false;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > maxParseDepth)
                return false;
            members[depth] = c == '{' ? 0 : -1;
            ++j;
        }
        else if (c == '}' || c == ']')
        {
            if (--depth < 0)
                return false;
            ++j;
        }
        else if (c == '-' || isDigit (c))
        {
            if (c == '-')
            {
                j = skipSpace (s, n, j + 1);
                if (j >= n || ! isDigit (s[j]))
                    return false;
            }
            if (! integerRunFits (s, n, j, maxIntegerDigits))
                return false;
            if (j < n && s[j] == '.')
                while (++j < n && isDigit (s[j])) {}
            if (j < n && (s[j] == 'e' || s[j] == 'E'))
            {
                if (++j < n && (s[j] == '+' || s[j] == '-'))
                    ++j;
                if (! countDigits (s, n, j, maxExponentDigits))
                    return false;
            }
        }
        else if (c == ':')
        {
            // Each member of an object has exactly one colon at the object's own level.
            if (depth > 0 && members[depth] >= 0 && ++members[depth] > maxParseMembers)
                return false;
            ++j;
        }
        else if (isSpace (c) || c == ',')
            ++j;
        else
        {
            while (j < n && ! isSpace (s[j]) && ! isStructural (s[j]))
                ++j;
        }

        if (depth == 0)
            break;
    }

    return skipSpace (s, n, j) == n;
}
} // namespace

juce::var parseBounded (const juce::String& text, size_t maxBytes, int maxIntegerDigits)
{
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > maxBytes)
        return {};

    const char* raw = text.toRawUTF8();
    if (! scanFirstValue (raw, bytes, juce::jlimit (1, 19, maxIntegerDigits)))
        return {};

    const size_t first = skipSpace (raw, bytes, 0);
    if (raw[first] == '{' || raw[first] == '[')
    {
        juce::var result;
        if (juce::JSON::parse (text, result).failed())
            return {};
        return result;
    }
    return juce::JSON::fromString (text);
}

bool writeStateFile (const juce::File& target, const juce::var& object, juce::String* error)
{
    return replaceFileAtomically (target, toOneLine (object) + "\r\n", error);
}
} // namespace vexmora::json
