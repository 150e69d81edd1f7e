/*
 * Turns juce::var values into one-line JSON text, parses JSON under size and depth limits, and
 * replaces files by writing a temporary file and renaming it over the target. writeStateFile joins
 * the writing steps: toOneLine builds the text through write, quote and formatNumber, then
 * replaceFileAtomically puts it on disk. For reading, parseBounded has withinParseLimits scan the
 * text before juce::JSON sees it. The functions share no state.
 */
#include "storage/json-text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vexmora::json
{
juce::String formatNumber (double value)
{
    // JSON has no spelling for NaN or infinity.
    if (! std::isfinite (value))
        return "null";

    // The longest result is a sign, 309 digits, a point and 15 decimals: 326 characters, so every
    // finite double fits.
    char buffer[400];
    auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 15);
    if (result.ec != std::errc())
        return "null";

    std::string text (buffer, result.ptr);
    if (auto dot = text.find ('.'); dot != std::string::npos)
    {
        // 2.5 arrives as "2.500000000000000" and is cut to "2.5". For 4.0 the last character other
        // than a zero is the point itself, which goes too and leaves "4".
        auto last = text.find_last_not_of ('0');
        text.erase (last == dot ? dot : last + 1);
    }
    // Reached by negative zero and by negative values that round to zero at 15 decimals.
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

bool replaceFileAtomically (const juce::File& target, const void* data, size_t size, juce::String* error)
{
    auto fail = [error] (const juce::String& why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };

    auto folder = target.getParentDirectory();
    if (! folder.createDirectory())
        return fail ("the folder " + folder.getFullPathName() + " could not be created");

    // The temporary file sits beside the target because rename cannot move a file across file
    // systems.
    auto temp = folder.getNonexistentChildFile ("." + target.getFileName() + ".tmp", "", false);
    const auto tempPath = temp.getFullPathName().toStdString();
    // O_EXCL makes the open fail if another writer took the name since it was chosen, so two
    // writers never share a temporary file.
    int fd = ::open (tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail ("a temporary file could not be created in " + folder.getFullPathName());

    bool ok = true;
    auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    while (ok && written < size)
    {
        // write may take fewer bytes than asked, so the loop goes on from what was accepted. A
        // result of 0 counts as failure, or the loop could spin forever.
        auto n = ::write (fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += (size_t) n;
    }
    // The bytes must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    ok = ok && ::fsync (fd) == 0;
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = (::close (fd) == 0) && ok;

    if (ok && std::rename (tempPath.c_str(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    ::unlink (tempPath.c_str());
    return fail ("the file " + target.getFullPathName() + " could not be written");
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text, juce::String* error)
{
    const char* utf8 = text.toRawUTF8();
    return replaceFileAtomically (target, utf8, std::strlen (utf8), error);
}

bool withinParseLimits (const juce::String& text, size_t maxBytes, int maxDepth)
{
    if (text.getNumBytesAsUTF8() > maxBytes)
        return false;
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // With maxDepth 2, "[[1]]" passes and "[[[" stops here. Brackets inside strings are
            // not counted, and whether brackets match is left to the parser.
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

juce::var parseBounded (const juce::String& text, size_t maxBytes, int maxDepth)
{
    // A text over the limits and one that does not parse both give a void var; callers cannot tell
    // them apart.
    if (! withinParseLimits (text, maxBytes, maxDepth))
        return {};
    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}

bool writeStateFile (const juce::File& target, const juce::var& object, juce::String* error)
{
    return replaceFileAtomically (target, toOneLine (object) + "\r\n", error);
}
} // namespace vexmora::json
