/*
 * Turns a parsed value into one string by walking it recursively, so that a test can compare a
 * whole tree with a literal. The output is meant for comparison: control bytes appear as \x
 * escapes, which are not JSON.
 */
#pragma once

#include "discovery/json-reader.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vexmora::test
{
// A canonical text of a parsed value (object keys sorted, numbers in shortest round-trip
// form), so that tests can compare whole values in one string.
inline std::string canonicalJson (const discovery::JsonValue& v)
{
    using discovery::JsonValue;
    switch (v.kind)
    {
        case JsonValue::Kind::boolean: return v.boolean ? "true" : "false";
        case JsonValue::Kind::number:
        {
            char buffer[64];
            // Seventeen significant digits tell any two different doubles apart, and %g drops
            // trailing zeros, so 0.5 stays 0.5.
            std::snprintf (buffer, sizeof (buffer), "%.17g", v.number);
            return buffer;
        }
        case JsonValue::Kind::string:
        {
            std::string out = "\"";
            for (const char c : v.text)
            {
                if (c == '"' || c == '\\')
                    out.push_back ('\\');
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would be escaped as control bytes, breaking UTF-8 text.
                if ((unsigned char) c < 0x20)
                {
                    char hex[8];
                    std::snprintf (hex, sizeof (hex), "\\x%02x", (unsigned char) c);
                    out += hex;
                    continue;
                }
                out.push_back (c);
            }
            return out + "\"";
        }
        case JsonValue::Kind::array:
        {
            std::string out = "[";
            for (size_t i = 0; i < v.items.size(); ++i)
                out += (i > 0 ? "," : "") + canonicalJson (v.items[i]);
            return out + "]";
        }
        case JsonValue::Kind::object:
        {
            std::vector<std::string> keys;
            for (const auto& m : v.members)
                keys.push_back (m.first);
            // Sorting makes the result independent of the order in which members are stored.
            std::sort (keys.begin(), keys.end());
            std::string out = "{";
            for (size_t i = 0; i < keys.size(); ++i)
                out += (i > 0 ? "," : "") + std::string ("\"") + keys[i] + "\":" + canonicalJson (v.members.at (keys[i]));
            return out + "}";
        }
        case JsonValue::Kind::null:
        default: return "null";
    }
}
} // namespace vexmora::test
