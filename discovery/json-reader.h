#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A small strict reader for discovery's own state files. It works on the file's bytes, keeps
// strings as byte strings (a "\u" escape as the UTF-8 of its character, an escaped surrogate
// pair as one character, a lone surrogate as '?') and never throws: a malformed text is a
// plain "not ok".
//
// Threads: JsonValue is a plain value (any thread, one owner); a JsonReader lives inside one
// parseDocument call, so any number of threads may parse at once.
namespace vexmora::discovery
{
struct JsonValue
{
    enum class Kind : std::int32_t
    {
        null = 0,
        boolean = 1,
        number = 2,
        string = 3,
        object = 4,
        array = 5
    };

    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::unordered_map<std::string, JsonValue> members;
    std::vector<JsonValue> items;

    // The object named a key more than once (the first value was kept).
    bool hadDuplicateKey = false;

    // The member's value, or null when this is not an object or has no such member.
    const JsonValue* member (std::string_view key) const;

    // An object whose every key is in the allowed list, none named twice.
    bool hasOnlyKeys (std::initializer_list<std::string_view> allowed) const;

    // A number truncated toward zero (nothing when it does not fit in 64 bits), or a
    // non-empty string that is wholly a base-10 integer with optional leading white space
    // and sign. Nothing for any other kind or a null pointer.
    static std::optional<std::int64_t> asInt64 (const JsonValue* value);

    // A string's text, or the decimal text of a number's asInt64 value.
    static std::optional<std::string> asString (const JsonValue* value);
};

struct JsonParseResult
{
    JsonValue value;
    bool ok = false; // when false, value is to be ignored
};

class JsonReader
{
public:
    // Arrays and objects nested deeper than this make the parse fail instead of exhausting
    // the stack; discovery's files use three levels.
    static constexpr int maxDepth = 64;

    // ok only when the text is exactly one value, optionally surrounded by white space.
    static JsonParseResult parseDocument (const char* data, std::size_t size);
    static JsonParseResult parseDocument (std::string_view text) { return parseDocument (text.data(), text.size()); }

private:
    JsonReader (const char* d, std::size_t n) : data (d), size (n) {}

    bool parseValue (JsonValue& out, int depth);
    bool parseNumber (JsonValue& out);
    bool parseString (std::string& out);
    bool parseArray (JsonValue& out, int depth);
    bool parseObject (JsonValue& out, int depth);
    bool matchKeyword (std::string_view word);
    void skipWhitespace();
    bool atEnd() const { return cursor >= size; }

    const char* data;
    std::size_t size;
    std::size_t cursor = 0;
};
} // namespace vexmora::discovery
