/*
 * Turns received datagrams into command text and outgoing text into OSC datagrams, keeping no
 * state between calls. On the way in, extractJsonFromPacket tries the OSC layouts first and then a
 * brace search, and text bytes pass through decodeUtf8Lossy. On the way out, buildReplyDatagram
 * goes through buildOscMessage, which appends three padded strings. readWholeNumber serves the
 * step after parsing, when a JSON field has to become an integer.
 */
#include "bridge/bridge-packets.h"

#include "core/plain-text.h"

#include <cstdint>
#include <cmath>
#include <cstring>

namespace vexmora::bridge
{
namespace
{
constexpr juce::juce_wchar replacementCharacter = 0xFFFD;

// Position after an OSC string that starts at `from`: past its NUL, on to a multiple of 4.
size_t skipOscString (const unsigned char* bytes, size_t size, size_t from)
{
    size_t nul = from;
    while (nul < size && bytes[nul] != 0)
        ++nul;
    // A NUL at index 2 gives 4 and one at index 4 gives 8. Without a NUL the result lies past the
    // size, so callers compare it with the size before reading there.
    return (nul + 4) & ~static_cast<size_t> (3);
}

size_t findByte (const unsigned char* bytes, size_t size, size_t from, unsigned char wanted)
{
    for (size_t i = from; i < size; ++i)
        if (bytes[i] == wanted)
            return i;
    // "Not found" is the size itself, so callers can use the result directly as an end position.
    return size;
}
} // namespace

juce::String decodeUtf8Lossy (const char* data, size_t size)
{
    juce::String text;
    if (data == nullptr || size == 0)
        return text;

    text.preallocateBytes (size + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    size_t i = 0;

    while (i < size)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            if (lead != 0)
                text += static_cast<juce::juce_wchar> (lead);
            ++i;
            continue;
        }

        // The lead byte sets how many continuation bytes must follow and the smallest code point
        // that needs this length; the latter exposes overlong forms.
        int extra = 0;
        juce::juce_wchar value = 0;
        juce::juce_wchar minimum = 0;
        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            value = lead & 0x1F;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            value = lead & 0x0F;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        else
        {
            // A stray continuation byte, or a lead of 0xF8 and above, costs one byte and gives one
            // replacement.
            text += replacementCharacter;
            ++i;
            continue;
        }

        int taken = 0;
        while (taken < extra && i + 1 + static_cast<size_t> (taken) < size
               && (bytes[i + 1 + static_cast<size_t> (taken)] & 0xC0) == 0x80)
        {
            value = (value << 6) | (bytes[i + 1 + static_cast<size_t> (taken)] & 0x3F);
            ++taken;
        }

        if (taken < extra)
        {
            // Truncated sequence: one replacement for the lead and the continuation bytes seen.
            text += replacementCharacter;
            // The byte that broke the sequence is not skipped: E2 82 41 gives one U+FFFD and then
            // "A".
            i += 1 + static_cast<size_t> (taken);
            continue;
        }

        i += 1 + static_cast<size_t> (extra);
        // C0 80 decodes to 0, below its minimum of 0x80, and ED A0 80 decodes to the surrogate
        // 0xD800. Each becomes one U+FFFD.
        if (value < minimum || ! isAcceptableCodePoint (value))
            text += replacementCharacter;
        else
            text += value;
    }

    return text;
}

bool isAcceptableCodePoint (juce::int64 value)
{
    return value > 0 && value <= 0x10FFFF && ! (value >= 0xD800 && value <= 0xDFFF);
}

juce::String extractJsonFromPacket (const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};

    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    const auto n = static_cast<size_t> (size);

    // Eight bytes is the least that a padded address and padded type tags can take.
    if (n >= 8 && bytes[0] == '/')
    {
        const size_t p = skipOscString (bytes, n, 0);
        if (p < n && bytes[p] == ',')
        {
            const size_t tagsEnd = findByte (bytes, n, p + 1, 0);
            const size_t argsStart = skipOscString (bytes, n, p);
            const auto* tags = bytes + p + 1;
            const size_t tagCount = tagsEnd - (p + 1);

            bool allInts = tagCount > 0;
            for (size_t t = 0; t < tagCount && allInts; ++t)
                allInts = tags[t] == 'i';

            if (allInts)
            {
                juce::String text;
                size_t at = argsStart;
                // Each argument is one big-endian code point: 00 00 00 7B adds "{". A packet
                // shorter than its tags promise yields only its complete arguments.
                for (size_t t = 0; t < tagCount && at + 4 <= n; ++t, at += 4)
                {
                    const auto raw = (static_cast<std::uint32_t> (bytes[at]) << 24)
                                     | (static_cast<std::uint32_t> (bytes[at + 1]) << 16)
                                     | (static_cast<std::uint32_t> (bytes[at + 2]) << 8)
                                     | static_cast<std::uint32_t> (bytes[at + 3]);
                    // An argument with its top bit set turns negative here and is then dropped.
                    const auto value = static_cast<std::int32_t> (raw);
                    if (isAcceptableCodePoint (value))
                        text += static_cast<juce::juce_wchar> (value);
                }
                return text;
            }

            if (tagCount > 0 && tags[0] == 's' && argsStart < n)
            {
                const size_t end = findByte (bytes, n, argsStart, 0);
                return core::text::trimmed (decodeUtf8Lossy (data + argsStart, end - argsStart));
            }
        }
    }

    // Raw bytes can be searched because no byte of a multi-byte UTF-8 character equals an ASCII
    // brace.
    const auto* first = static_cast<const unsigned char*> (std::memchr (bytes, '{', n));
    const unsigned char* last = nullptr;
    for (size_t i = n; i > 0; --i)
        if (bytes[i - 1] == '}')
        {
            last = bytes + i - 1;
            break;
        }

    if (first != nullptr && last != nullptr && last > first)
        return decodeUtf8Lossy (reinterpret_cast<const char*> (first), static_cast<size_t> (last - first + 1));

    // Without an ordered pair of braces the whole packet comes back trimmed, so callers must
    // expect text that is not JSON.
    return core::text::trimmed (decodeUtf8Lossy (data, n));
}

void appendOscString (std::vector<char>& bytes, const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    const size_t length = std::strlen (utf8);
    bytes.insert (bytes.end(), utf8, utf8 + length);
    bytes.push_back (0);
    // The padding counts the whole vector, so it must hold a multiple of 4 bytes on entry. "/r"
    // then takes 2 + 1 + 1 = 4 bytes.
    while (bytes.size() % 4 != 0)
        bytes.push_back (0);
}

std::vector<char> buildOscMessage (const juce::String& address, const juce::String& argument)
{
    std::vector<char> bytes;
    appendOscString (bytes, address);
    appendOscString (bytes, ",s");
    appendOscString (bytes, argument);
    return bytes;
}

std::vector<char> buildReplyDatagram (const juce::String& json)
{
    return buildOscMessage ("/r", "j:" + json);
}

bool readWholeNumber (const juce::var& value, juce::int64& out)
{
    if (value.isVoid() || value.isUndefined())
    {
        out = 0;
        return true;
    }
    if (value.isInt() || value.isInt64() || value.isBool())
    {
        // Integers bypass the double below, which would round large values beyond 2^53.
        out = static_cast<juce::int64> (value);
        return true;
    }
    double number = 0.0;
    if (value.isDouble())
        number = static_cast<double> (value);
    else if (value.isString())
    {
        const auto text = core::text::trimmed (value.toString());
        if (text.isEmpty() || ! text.containsOnly ("+-0123456789.eE"))
            return false;
        number = text.getDoubleValue();
    }
    else
        return false;

    // The limits sit just inside the int64 range, which keeps the cast defined. "1e3" gives 1000,
    // while "2.5" fails and leaves `out` untouched.
    if (! std::isfinite (number) || number != std::floor (number) || number < -9.2e18 || number > 9.2e18)
        return false;
    out = static_cast<juce::int64> (number);
    return true;
}
} // namespace vexmora::bridge
