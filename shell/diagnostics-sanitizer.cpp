#include "shell/diagnostics-sanitizer.h"

#include <algorithm>
#include <cctype>

namespace vexmora::shell
{
const char* const diagnosticsSanitizerFailureText =
    "[ERROR] Diagnostics export failed during privacy sanitization. Original text withheld to prevent personal data disclosure.";

namespace
{
using sv = std::string_view;
constexpr auto npos = sv::npos;

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isAlpha (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWordByte (char c) { return isAlpha (c) || isDigit (c) || c == '_' || static_cast<unsigned char> (c) >= 0x80; }

bool startsAt (sv s, size_t i, sv p) { return i <= s.size() && s.size() - i >= p.size() && s.compare (i, p.size(), p) == 0; }
bool startsWith (sv s, sv p) { return startsAt (s, 0, p); }
bool endsWith (sv s, sv p) { return s.size() >= p.size() && s.compare (s.size() - p.size(), p.size(), p) == 0; }

std::string trim (sv s)
{
    size_t b = 0, e = s.size();
    while (b < e && isSpace (s[b]))
        ++b;
    while (e > b && isSpace (s[e - 1]))
        --e;
    return std::string (s.substr (b, e - b));
}

size_t skipSpaces (sv s, size_t i)
{
    while (i < s.size() && isSpace (s[i]))
        ++i;
    return i;
}

// First index of the white-space run that ends at index last (inclusive).
size_t spaceRunStart (sv s, size_t last)
{
    while (last > 0 && isSpace (s[last - 1]))
        --last;
    return last;
}

std::string afterFirstColonTrimmed (sv line)
{
    const auto colon = line.find (':');
    return colon == npos ? std::string() : trim (line.substr (colon + 1));
}

// Positions [first, last] where a lazy group may end because the rest of the line matches there.
struct Span
{
    size_t first, last;
};

// A greedy white-space run [from, runEnd) of which at least minSpaces are taken, then a lazy group
// of at least minLength bytes that must end inside one of the spans (sorted, disjoint). Picks the
// group as a backtracking engine does: the longest run first, then the shortest group.
bool pickLazyGroup (size_t from, size_t runEnd, size_t minSpaces, size_t minLength, const std::vector<Span>& spans,
                    size_t& start, size_t& end)
{
    if (runEnd < from + minSpaces || spans.empty())
        return false;
    for (const auto& span : spans)
    {
        if (span.last >= runEnd + minLength)
        {
            start = runEnd;
            end = std::max (span.first, runEnd + minLength);
            return true;
        }
    }
    // Only a group that begins inside the run can still end in a span: give the run back byte by byte.
    const auto lastEnd = spans.back().last;
    if (lastEnd < from + minSpaces + minLength)
        return false;
    start = lastEnd - minLength;
    end = lastEnd;
    return true;
}

//---------------------------------------------------------------------------------------------
// "<before>Guide<after>" or "<before>Dub<after>" at the start of the line: returns the length of
// that head (0 when the line has neither) and the role word.
size_t roleHead (sv s, sv before, sv after, sv& role)
{
    for (sv word : { sv ("Guide"), sv ("Dub") })
    {
        if (startsWith (s, before) && startsAt (s, before.size(), word) && startsAt (s, before.size() + word.size(), after))
        {
            role = s.substr (before.size(), word.size());
            return before.size() + word.size() + after.size();
        }
    }
    return 0;
}

} // namespace
} // namespace vexmora::shell

namespace vexmora::shell::sanitizer_patterns
{
//---------------------------------------------------------------------------------------------
// Clip description: "Guide: <clip> on "<track>" @ <start> beats, <length> beats long [<file>]".
// Starts may be negative: a leading sign is accepted so that such lines are still recognised.
static size_t numberEnd (sv s, size_t i)
{
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    const auto digits = i;
    while (i < s.size() && (isDigit (s[i]) || s[i] == '.'))
        ++i;
    return i == digits ? npos : i;
}

// Whether the line from the quote at q on reads `" @ N beats, N beats long` up to its end,
// optionally followed by white space and a bracketed file name closing the line.
static bool clipTailAt (sv s, size_t q, sv& position, sv& audio)
{
    size_t i = q + 1;
    auto spaces = [&] {
        const auto j = skipSpaces (s, i);
        if (j == i)
            return false;
        i = j;
        return true;
    };
    auto literal = [&] (sv text) {
        if (! startsAt (s, i, text))
            return false;
        i += text.size();
        return true;
    };
    auto number = [&] {
        const auto j = numberEnd (s, i);
        if (j == npos)
            return false;
        i = j;
        return true;
    };
    if (! (spaces() && literal ("@") && spaces()))
        return false;
    const auto positionStart = i;
    if (! (number() && spaces() && literal ("beats,") && spaces() && number() && spaces() && literal ("beats long")))
        return false;
    position = s.substr (positionStart, i - positionStart);
    audio = {};
    if (i == s.size())
        return true;
    if (! spaces() || i >= s.size() || s[i] != '[' || s.back() != ']' || s.size() - 1 <= i)
        return false;
    audio = s.substr (i + 1, s.size() - 2 - i);
    return true;
}

// With a role the line must begin with "Guide:" or "Dub:"; without one, the whole line is a
// description whose clip name began on an earlier line.
bool matchClipDescription (sv s, bool withRole, ClipParts& m)
{
    m.role = {};
    const auto c = withRole ? roleHead (s, "", ":", m.role) : 0;
    if (withRole && c == 0)
        return false;

    struct Tail
    {
        size_t quote;
        sv position, audio;
    };
    std::vector<Tail> tails;
    for (auto q = s.find ('"', c); q != npos; q = s.find ('"', q + 1))
    {
        Tail t { q, {}, {} };
        if (clipTailAt (s, q, t.position, t.audio))
            tails.push_back (t);
    }
    if (tails.empty())
        return false;

    std::vector<Span> spans;
    std::vector<std::pair<size_t, size_t>> trackOfSpan; // track start, index into tails
    for (auto k = s.find ("on", c); k != npos; k = s.find ("on", k + 1))
    {
        if (k == 0 || ! isSpace (s[k - 1]))
            continue;
        const auto open = skipSpaces (s, k + 2);
        if (open == k + 2 || open >= s.size() || s[open] != '"')
            continue;
        const auto it = std::lower_bound (tails.begin(), tails.end(), open + 1,
                                          [] (const Tail& t, size_t pos) { return t.quote < pos; });
        if (it == tails.end())
            continue;
        spans.push_back ({ spaceRunStart (s, k - 1), k - 1 });
        trackOfSpan.emplace_back (open + 1, static_cast<size_t> (it - tails.begin()));
    }

    size_t start = 0, end = 0;
    if (! pickLazyGroup (c, skipSpaces (s, c), 0, 0, spans, start, end))
        return false;
    size_t spanIndex = 0;
    while (spans[spanIndex].last < end)
        ++spanIndex;
    const auto [trackStart, tailIndex] = trackOfSpan[spanIndex];
    const auto& tail = tails[tailIndex];
    m.clip = s.substr (start, end - start);
    m.track = s.substr (trackStart, tail.quote - trackStart);
    m.position = tail.position;
    m.audio = tail.audio;
    return true;
}

//---------------------------------------------------------------------------------------------
// "Converting Guide from <path> to <path>"
bool matchConversion (sv s, ConversionParts& m)
{
    const auto c = roleHead (s, "Converting ", " from", m.role);
    if (c == 0)
        return false;

    std::vector<Span> spans;
    for (auto k = s.find ("to", c); k != npos; k = s.find ("to", k + 1))
    {
        const auto after = k + 2;
        if (! isSpace (s[k - 1]) || after >= s.size() || ! isSpace (s[after]) || s.size() - after < 2)
            continue;
        spans.push_back ({ spaceRunStart (s, k - 1), k - 1 });
    }
    size_t start = 0, end = 0;
    if (! pickLazyGroup (c, skipSpaces (s, c), 1, 1, spans, start, end))
        return false;
    m.from = s.substr (start, end - start);
    auto target = skipSpaces (s, skipSpaces (s, end) + 2);
    if (target == s.size())
        target = s.size() - 1; // the target needs one byte: the run gives its last one back
    m.to = s.substr (target);
    return true;
}

//---------------------------------------------------------------------------------------------
// "Imported Guide -> <path> (<n> samples)"
bool matchImport (sv s, ImportParts& m)
{
    const auto c = roleHead (s, "Imported ", " ->", m.role);
    if (c == 0)
        return false;

    std::vector<Span> spans;
    size_t samplesStart = npos;
    if (endsWith (s, "samples)"))
    {
        const auto word = s.size() - 8;
        auto gap = word;
        while (gap > c && isSpace (s[gap - 1]))
            --gap;
        auto digits = gap;
        while (digits > c && isDigit (s[digits - 1]))
            --digits;
        if (gap < word && digits < gap && digits >= c + 2 && s[digits - 1] == '(' && isSpace (s[digits - 2]))
        {
            spans.push_back ({ spaceRunStart (s, digits - 2), digits - 2 });
            samplesStart = digits;
        }
    }
    spans.push_back ({ s.size(), s.size() });

    size_t start = 0, end = 0;
    if (! pickLazyGroup (c, skipSpaces (s, c), 1, 1, spans, start, end))
        return false;
    m.path = s.substr (start, end - start);
    m.samples = end < s.size() ? s.substr (samplesStart, s.size() - 1 - samplesStart) : sv {};
    return true;
}

//---------------------------------------------------------------------------------------------
// "[observed clip: path=<path> lengthBeats=...]": the first occurrence in the line.
bool findObservedClip (sv s, ObservedParts& m)
{
    const auto lastBracket = s.rfind (']');
    if (lastBracket == npos)
        return false;
    std::vector<Span> spans;
    for (auto k = s.find ("lengthBeats="); k != npos; k = s.find ("lengthBeats=", k + 1))
        if (k > 0 && isSpace (s[k - 1]) && lastBracket >= k + 12)
            spans.push_back ({ spaceRunStart (s, k - 1), k - 1 });
    if (spans.empty())
        return false;

    for (auto o = s.find ("[observed clip:"); o != npos; o = s.find ("[observed clip:", o + 1))
    {
        auto a = skipSpaces (s, o + 15);
        if (! startsAt (s, a, "path="))
            continue;
        a += 5;
        const auto it = std::lower_bound (spans.begin(), spans.end(), a + 1,
                                          [] (const Span& span, size_t pos) { return span.last < pos; });
        if (it == spans.end())
            return false; // later occurrences start even further right
        m.pathBegin = a;
        m.pathEnd = std::max (it->first, a + 1);
        return true;
    }
    return false;
}

//---------------------------------------------------------------------------------------------
// Rooted path beginnings: "/", "~/" (quoted paths only), "X:\", "X:/", "\\".
static size_t rootedPrefixLength (sv s, size_t i, bool allowHome)
{
    if (i >= s.size())
        return 0;
    if (s[i] == '/')
        return 1;
    if (allowHome && startsAt (s, i, "~/"))
        return 2;
    if (isAlpha (s[i]) && i + 2 < s.size() && s[i + 1] == ':' && (s[i + 2] == '\\' || s[i + 2] == '/'))
        return 3;
    if (startsAt (s, i, "\\\\"))
        return 2;
    return 0;
}

bool matchIndentedPath (sv s, sv& indent, sv& path)
{
    const auto i = skipSpaces (s, 0);
    if (i < 4)
        return false;
    const auto prefix = rootedPrefixLength (s, i, false);
    if (prefix == 0)
        return false;
    auto last = s.size();
    while (last > 0 && isSpace (s[last - 1]))
        --last;
    if (last < i + prefix + 1)
        return false;
    indent = s.substr (0, i);
    path = s.substr (i, last - i);
    return true;
}

// Folders that hold user names or volume names. The last four are this platform's own home and
// mount folders, which would otherwise pass through unchanged.
static size_t barePrefixLength (sv s, size_t g)
{
    static constexpr sv folders[] = { "/Users/", "/home/", "/Volumes/", "/private/", "/tmp/", "/var/",
                                      "/Library/", "/root/", "/media/", "/mnt/", "/run/" };
    if (g >= s.size())
        return 0;
    if (s[g] == '/')
    {
        for (auto folder : folders)
            if (startsAt (s, g, folder))
                return folder.size();
        return 0;
    }
    if (startsAt (s, g, "~/"))
        return 2;
    return rootedPrefixLength (s, g, false) > 1 ? rootedPrefixLength (s, g, false) : 0;
}

// Besides white space, brackets, "=" and quotes, a path also starts after ":", "," or ";", as in
// "files:/home/jane/a.wav,/home/jane/b.wav", which would otherwise pass through whole.
static bool isBareDelimiter (char c)
{
    return isSpace (c) || c == '(' || c == '[' || c == '<' || c == '=' || c == '\'' || c == '"' || c == ':' || c == ','
           || c == ';';
}

// A "file:" address (any case, not the end of a longer word) right in front of g names a file
// whatever form its path takes.
static bool followsFileScheme (sv s, size_t g, size_t from)
{
    if (g < from + 5 || g >= s.size() || isSpace (s[g]) || s[g] == '"' || s[g] == '\'')
        return false;
    if (g > from + 5 && (isAlpha (s[g - 6]) || isDigit (s[g - 6])))
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower (static_cast<unsigned char> (s[g - 5 + i])) != "file:"[i])
            return false;
    return true;
}

size_t findBarePathStart (sv s, size_t from)
{
    for (auto g = from; g < s.size(); ++g)
    {
        if ((g == from || isBareDelimiter (s[g - 1])) && barePrefixLength (s, g) > 0)
            return g;
        if (followsFileScheme (s, g, from))
            return g;
    }
    return npos;
}

// Where trailing "key=value" fields begin, peeled from the end of the text: the start of the white
// space in front of each field. Ascending. A bare path starting at g ends at the first one after g.
std::vector<size_t> trailingFieldStarts (sv s)
{
    std::vector<size_t> starts;
    auto end = s.size();
    while (end > 0 && isSpace (s[end - 1]))
        --end;
    while (end > 0)
    {
        auto word = end;
        while (word > 0 && ! isSpace (s[word - 1]))
            --word;
        const auto eq = s.find ('=', word);
        if (word == 0 || eq == npos || eq >= end || eq == word)
            break;
        if (s.substr (word, eq - word).find_first_of ("/\\") != npos)
            break;
        const auto runStart = spaceRunStart (s, word - 1);
        starts.push_back (runStart);
        end = runStart;
    }
    std::reverse (starts.begin(), starts.end());
    return starts;
}

} // namespace vexmora::shell::sanitizer_patterns

namespace vexmora::shell
{
namespace
{
using namespace sanitizer_patterns;

bool isPlaceholderKind (sv s, size_t i, size_t& length)
{
    static constexpr sv kinds[] = { "[PATH_", "[SET_", "[TRACK_", "[CLIP_", "[AUDIO_" };
    for (auto kind : kinds)
    {
        if (! startsAt (s, i, kind))
            continue;
        auto j = i + kind.size();
        const auto digits = j;
        while (j < s.size() && isDigit (s[j]))
            ++j;
        if (j > digits && j < s.size() && s[j] == ']')
        {
            length = j + 1 - i;
            return true;
        }
    }
    return false;
}

// The folder-safe form of a name used in session folder names: letters, digits, "-" and "_".
std::string folderSafeName (sv name)
{
    std::string safe;
    for (auto c : name)
        if (isAlpha (c) || isDigit (c) || c == '-' || c == '_')
            safe += c;
    return safe;
}

bool digitGlued (char inner, sv s, size_t dot, bool forward)
{
    // "1.5" is one number: a digit name must not match on either side of its decimal point.
    if (! isDigit (inner) || dot >= s.size() || s[dot] != '.')
        return false;
    if (forward)
        return dot + 1 < s.size() && isDigit (s[dot + 1]);
    return dot > 0 && isDigit (s[dot - 1]);
}

std::string nameToken (std::map<std::string, std::string>& map, std::uint64_t& counter, sv prefix, sv name)
{
    auto key = trim (name);
    if (key.empty())
        return {};
    if (auto it = map.find (key); it != map.end())
        return it->second;
    auto placeholder = std::string (prefix) + std::to_string (counter++) + "]";
    map.emplace (std::move (key), placeholder);
    return placeholder;
}

constexpr sv messagePrefixes[] = {
    "Could not find Guide file: ",
    "Could not find Dub file: ",
    "No read access for Guide file: ",
    "No read access for Dub file: ",
    "No write access for session folder: ",
    "Could not import Guide audio from ",
    "Could not import Dub audio from ",
    "Exported to ",
};

// Clip names may hold line breaks; a description is looked for across this many following lines.
constexpr size_t maxClipBlockLines = 64;

bool mayEndClipDescription (sv line)
{
    return endsWith (line, "beats long") || endsWith (line, "]");
}
} // namespace

using namespace sanitizer_patterns;

//---------------------------------------------------------------------------------------------
std::string DiagnosticsSanitizer::setToken (const std::string& name) { return nameToken (sets, nextSet, "[SET_", name); }
std::string DiagnosticsSanitizer::trackToken (const std::string& name) { return nameToken (tracks, nextTrack, "[TRACK_", name); }
std::string DiagnosticsSanitizer::clipToken (const std::string& name) { return nameToken (clips, nextClip, "[CLIP_", name); }
std::string DiagnosticsSanitizer::audioToken (const std::string& name) { return nameToken (audioFiles, nextAudio, "[AUDIO_", name); }

std::string DiagnosticsSanitizer::pathToken (const std::string& value)
{
    if (value.empty())
        return {};
    if (value == "/vxedit.v1")
        return value;
    sv v = value;
    bool quoted = false;
    if (v.size() > 1 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    {
        v = v.substr (1, v.size() - 2);
        quoted = true;
    }
    const auto path = trim (v);
    if (path.empty())
        return {};
    if (path == "/vxedit.v1")
        return value;

    std::string result;
    if (! root.empty() && path == root)
        result = "[PATH_1]";
    else if (! root.empty() && path.size() > root.size() && startsWith (path, root)
             && (path[root.size()] == '/' || path[root.size()] == '\\'))
        result = "[PATH_1]" + replaceSetNames (sv (path).substr (root.size()));
    else
        result = nameToken (paths, nextPath, "[PATH_", path);
    return quoted ? "\"" + result + "\"" : result;
}

void DiagnosticsSanitizer::rebuildSetNeedles()
{
    setNeedles.clear();
    for (const auto& [name, placeholder] : sets)
    {
        setNeedles.push_back ({ name, placeholder, false });
        auto safe = folderSafeName (name);
        if (! safe.empty() && safe != name)
            setNeedles.push_back ({ std::move (safe), placeholder, true });
    }
    std::stable_sort (setNeedles.begin(), setNeedles.end(),
                      [] (const SetNeedle& a, const SetNeedle& b) { return a.text.size() > b.text.size(); });
    setNeedlesBuiltFor = sets.size();
}

std::string DiagnosticsSanitizer::replaceSetNames (std::string_view text)
{
    if (sets.empty())
        return std::string (text);
    if (setNeedlesBuiltFor != sets.size())
        rebuildSetNeedles();

    bool firstByte[256] = {};
    for (const auto& needle : setNeedles)
        firstByte[static_cast<unsigned char> (needle.text.front())] = true;

    auto matchesAt = [&text] (const SetNeedle& needle, size_t i) {
        const auto& t = needle.text;
        if (! startsAt (text, i, t))
            return false;
        const auto after = i + t.size();
        if (i > 0 && isWordByte (t.front()) && isWordByte (text[i - 1]))
            return false;
        if (i > 0 && digitGlued (t.front(), text, i - 1, false))
            return false;
        if (after < text.size() && isWordByte (t.back()) && isWordByte (text[after]))
            return false;
        if (digitGlued (t.back(), text, after, true))
            return false;
        return ! needle.folderForm || (i > 0 && (text[i - 1] == '/' || text[i - 1] == '\\'));
    };

    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size();)
    {
        size_t placeholderLength = 0;
        if (isPlaceholderKind (text, i, placeholderLength))
        {
            out.append (text.substr (i, placeholderLength));
            i += placeholderLength;
            continue;
        }
        const SetNeedle* hit = nullptr;
        if (firstByte[static_cast<unsigned char> (text[i])])
            for (const auto& needle : setNeedles)
                if (matchesAt (needle, i))
                {
                    hit = &needle;
                    break;
                }
        if (hit != nullptr)
        {
            out += hit->placeholder;
            i += hit->text.size();
        }
        else
        {
            out += text[i++];
        }
    }
    return out;
}

std::string DiagnosticsSanitizer::labelledPath (const std::string& label, const std::string& line)
{
    const auto colon = line.find (':');
    if (colon == std::string::npos)
        return line;
    auto value = trim (sv (line).substr (colon + 1));
    std::string suffix;
    for (sv marker : { sv (" (present)"), sv (" (missing)") })
    {
        if (endsWith (value, marker))
        {
            suffix = marker;
            value = trim (sv (value).substr (0, value.size() - marker.size()));
            break;
        }
    }
    return label + pathToken (value) + suffix;
}

namespace
{
std::string rewriteClip (DiagnosticsSanitizer& d, const ClipParts& m)
{
    const auto track = d.trackToken (std::string (m.track));
    std::string out;
    if (! m.role.empty())
        out = std::string (m.role) + ": ";
    out += d.clipToken (std::string (m.clip)) + " on \"" + track + "\" @ " + std::string (m.position);
    if (! m.audio.empty())
        out += " [" + d.audioToken (std::string (m.audio)) + "]";
    return out;
}

bool isPresenceLabelled (sv s)
{
    const bool presence = s.find (" (present)") != npos || s.find (" (missing)") != npos;
    return presence && (startsWith (s, "Guide:  ") || startsWith (s, "Dub:    "));
}
} // namespace

std::string DiagnosticsSanitizer::sanitizeLine (const std::string& line)
{
    if (line.empty())
        return line;
    const sv s = line;
    auto labelled = [&s] (sv label) {
        return startsWith (s, label) && s.size() > label.size() && (s[label.size()] == ' ' || s[label.size()] == '\t');
    };
    auto rest = [&s] { return afterFirstColonTrimmed (s); };

    if (labelled ("Root:"))
        return "Root: " + pathToken (rest());
    if (labelled ("Input:"))
        return labelledPath ("Input:  ", line);
    if (labelled ("Output:"))
        return labelledPath ("Output: ", line);
    if (labelled ("Sessions:"))
        return "Sessions: " + pathToken (rest());
    if (labelled ("Backups:"))
        return "Backups: " + pathToken (rest());
    if (labelled ("Export:"))
        return "Export: " + pathToken (rest());
    if (isPresenceLabelled (s))
        return labelledPath (startsWith (s, "Guide:") ? "Guide:  " : "Dub:    ", line);

    ClipParts clip;
    if (matchClipDescription (s, true, clip))
        return rewriteClip (*this, clip);
    if (startsWith (s, "Session: "))
        return "Session: " + setToken (trim (s.substr (9)));
    for (auto prefix : messagePrefixes)
        if (startsWith (s, prefix))
            return std::string (prefix) + pathToken (trim (s.substr (prefix.size())));

    ConversionParts conversion;
    if (matchConversion (s, conversion))
    {
        const auto to = pathToken (std::string (conversion.to));
        const auto from = pathToken (std::string (conversion.from));
        return "Converting " + std::string (conversion.role) + " from " + from + " to " + to;
    }
    ImportParts import;
    if (matchImport (s, import))
    {
        auto out = "Imported " + std::string (import.role) + " -> " + pathToken (std::string (import.path));
        if (! import.samples.empty())
            out += " (" + std::string (import.samples) + ")";
        return out;
    }
    ObservedParts observed;
    if (findObservedClip (s, observed))
    {
        // The text around the observed clip may name further paths (a second observed clip, a
        // source): it goes through the free-text rule rather than staying as it is.
        auto out = sanitizeFreeText (std::string (s.substr (0, observed.pathBegin)));
        out += pathToken (std::string (s.substr (observed.pathBegin, observed.pathEnd - observed.pathBegin)));
        return out + sanitizeFreeText (std::string (s.substr (observed.pathEnd)));
    }
    sv indent, indentedPath;
    if (matchIndentedPath (s, indent, indentedPath))
        return std::string (indent) + pathToken (std::string (indentedPath));
    // The rest of a description whose clip name held a line break.
    if (matchClipDescription (s, false, clip))
        return rewriteClip (*this, clip);
    return sanitizeFreeText (line);
}

std::string DiagnosticsSanitizer::sanitizeFreeText (const std::string& line)
{
    // Quoted paths first, left to right.
    std::string quotedDone;
    {
        const sv s = line;
        size_t copied = 0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const char quote = s[i];
            if (quote != '"' && quote != '\'')
                continue;
            const auto prefix = rootedPrefixLength (s, i + 1, true);
            if (prefix == 0)
                continue;
            auto j = i + 1 + prefix;
            while (j < s.size() && s[j] != '"' && s[j] != '\'')
                ++j;
            if (j == i + 1 + prefix || j >= s.size() || s[j] != quote)
                continue;
            quotedDone.append (s.substr (copied, i - copied));
            quotedDone += quote;
            quotedDone += pathToken (std::string (s.substr (i + 1, j - i - 1)));
            quotedDone += quote;
            copied = j + 1;
            i = j;
        }
        quotedDone.append (s.substr (copied));
    }

    // Then bare paths: each runs to the end of the line, less any trailing key=value fields.
    const sv s = quotedDone;
    const auto fieldStarts = trailingFieldStarts (s);
    std::string out;
    size_t from = 0;
    bool matched = false;
    for (auto g = findBarePathStart (s, from); g != npos; g = findBarePathStart (s, from))
    {
        const auto field = std::upper_bound (fieldStarts.begin(), fieldStarts.end(), g);
        auto pathEnd = field == fieldStarts.end() ? s.size() : *field;
        while (pathEnd > g && isSpace (s[pathEnd - 1]))
            --pathEnd;
        out.append (s.substr (from, g - from));
        out += pathToken (std::string (s.substr (g, pathEnd - g)));
        from = pathEnd;
        matched = true;
        if (from >= s.size())
            break;
    }
    if (! matched)
        return quotedDone;
    out.append (s.substr (from));
    return out;
}

bool DiagnosticsSanitizer::sanitizeClipBlock (const std::vector<std::string>& lines, size_t& index, size_t end, std::string& out)
{
    auto hasRole = [] (sv line) { return startsWith (line, "Guide:") || startsWith (line, "Dub:"); };
    const sv first = lines[index];
    // At the top of the text the cap may have cut away the head of a description whose clip name
    // spans lines; the lines left of it up to the position line are one description without a role.
    const bool headless = index == 0 && ! hasRole (first);
    if (! headless && (! hasRole (first) || isPresenceLabelled (first)))
        return false;
    ClipParts clip;
    if (matchClipDescription (first, ! headless, clip))
        return false;
    // A description cannot end before the line that holds its position and length.
    const auto last = std::min (end - 1, index + maxClipBlockLines);
    auto positionLine = index;
    while (positionLine <= last && lines[positionLine].find ("beats long") == std::string::npos)
        ++positionLine;
    if (positionLine > last)
        return false;
    std::string block (first);
    for (auto j = index + 1; j <= last; ++j)
    {
        if (headless && hasRole (lines[j]))
            return false;
        block += '\n';
        block += lines[j];
        if (j >= positionLine && mayEndClipDescription (lines[j]) && matchClipDescription (block, ! headless, clip))
        {
            out = rewriteClip (*this, clip);
            index = j;
            return true;
        }
    }
    return false;
}

std::string DiagnosticsSanitizer::fieldToken (records::ActivityEntry::PartKind kind, const std::string& value)
{
    using Kind = records::ActivityEntry::PartKind;
    switch (kind)
    {
        case Kind::path: return pathToken (value);
        case Kind::setName: return setToken (value);
        case Kind::trackName: return trackToken (value);
        case Kind::clipName: return clipToken (value);
        case Kind::audioFileName: return audioToken (value);
        case Kind::plain:
        case Kind::text: break;
    }
    return value;
}

namespace
{
using PartKind = records::ActivityEntry::PartKind;

bool isField (PartKind kind) { return kind != PartKind::plain && kind != PartKind::text; }

// One line of the marked text: its parts in order. A line break inside a field (a clip name may
// hold one) belongs to the field and does not end the line.
struct MarkedLine
{
    std::vector<DiagnosticsSanitizer::Part> runs;
    bool plain = true;
    std::string text; // the whole line, for the rules that read plain lines
};

std::vector<MarkedLine> splitMarkedLines (const std::vector<DiagnosticsSanitizer::Part>& parts)
{
    std::vector<MarkedLine> lines (1);
    auto add = [&lines] (PartKind kind, std::string text) {
        if (text.empty())
            return;
        auto& line = lines.back();
        line.plain = line.plain && kind == PartKind::plain;
        line.text += text;
        line.runs.push_back ({ kind, std::move (text) });
    };
    for (const auto& part : parts)
    {
        std::string piece;
        for (auto c : part.text)
        {
            if (c == '\r')
                continue;
            if (c == '\n' && ! isField (part.kind))
            {
                add (part.kind, std::move (piece));
                piece.clear();
                lines.emplace_back();
            }
            else
            {
                piece += c;
            }
        }
        add (part.kind, std::move (piece));
    }
    return lines;
}

void noteSetNames (DiagnosticsSanitizer& d, sv text)
{
    if (const auto at = text.find ("Session: "); at != npos)
        if (auto name = trim (text.substr (at + 9)); ! name.empty())
            d.setToken (name);
}
} // namespace

std::string DiagnosticsSanitizer::sanitize (const std::string& text)
{
    return sanitize (std::vector<Part> { { PartKind::plain, text } });
}

std::string DiagnosticsSanitizer::sanitize (const std::vector<Part>& parts)
{
    const auto marked = splitMarkedLines (parts);
    std::vector<std::string> lines;
    lines.reserve (marked.size());
    for (const auto& line : marked)
        lines.push_back (line.text);

    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (! marked[i].plain || ! (startsWith (line, "Root: ") || startsWith (line, "Root:\t")))
            continue;
        auto value = afterFirstColonTrimmed (line);
        while (! value.empty() && (value.back() == '/' || value.back() == '\\'))
            value.pop_back();
        if (! value.empty())
        {
            root = value;
            paths[root] = "[PATH_1]";
            nextPath = 2;
        }
        break;
    }

    for (const auto& line : marked)
    {
        if (line.plain)
            noteSetNames (*this, line.text);
        else
            for (const auto& run : line.runs)
                if (run.kind == PartKind::setName)
                    setToken (run.text);
                else if (! isField (run.kind))
                    noteSetNames (*this, run.text);
    }

    // A clip description may run on over the plain lines that follow, never into a marked one.
    std::vector<size_t> plainEnd (lines.size() + 1, lines.size());
    for (auto i = lines.size(); i-- > 0;)
        plainEnd[i] = marked[i].plain ? plainEnd[i + 1] : i;

    std::string joined;
    joined.reserve (lines.size() * 64);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            joined += '\n';
        if (! marked[i].plain)
        {
            for (const auto& run : marked[i].runs)
                joined += isField (run.kind)           ? fieldToken (run.kind, run.text)
                          : run.kind == PartKind::text ? sanitizeFreeText (run.text)
                                                       : sanitizeLine (run.text);
            continue;
        }
        std::string block;
        if (sanitizeClipBlock (lines, i, plainEnd[i], block))
            joined += block;
        else
            joined += sanitizeLine (lines[i]);
    }
    return replaceSetNames (joined);
}

namespace
{
// Nothing of the input is returned when a step throws, whatever it throws.
template <typename Step>
juce::String guarded (Step&& step)
{
    try
    {
        const auto result = step();
        return juce::String::fromUTF8 (result.data(), static_cast<int> (result.size()));
    }
    catch (...)
    {
        return diagnosticsSanitizerFailureText;
    }
}
} // namespace

juce::String runGuardedExport (const juce::String& text, const std::function<std::string (const std::string&)>& step)
{
    return guarded ([&] { return step (text.toStdString()); });
}

juce::String sanitizeDiagnostics (const juce::String& text)
{
    return runGuardedExport (text, [] (const std::string& utf8) {
        DiagnosticsSanitizer sanitizer;
        return sanitizer.sanitize (utf8);
    });
}

juce::String sanitizeDiagnostics (const records::ActivityEntry& entry)
{
    return guarded ([&] {
        std::vector<DiagnosticsSanitizer::Part> parts;
        parts.reserve (entry.parts().size());
        for (const auto& part : entry.parts())
            parts.push_back ({ part.kind, part.text.toStdString() });
        DiagnosticsSanitizer sanitizer;
        return sanitizer.sanitize (parts);
    });
}
} // namespace vexmora::shell
