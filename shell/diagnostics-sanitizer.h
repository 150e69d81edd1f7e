#pragma once

#include "records/activity-entry.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora::shell
{
// Returned whole in place of an export that could not be sanitised: nothing of the input leaks.
extern const char* const diagnosticsSanitizerFailureText;

// The state of one export: the storage root, the replaced texts and their numbered placeholders.
// Created for one call and thrown away after it, so numbering starts afresh with every export;
// it shares nothing, so any thread may run an export.
// The text is handled as UTF-8 bytes; every comparison is byte-wise and case-sensitive.
// Lines are matched by hand-written scanners (no std::regex, whose recursion can overflow the
// stack on long lines); each scanner picks the same groups a backtracking engine would.
class DiagnosticsSanitizer
{
public:
    // One part of a marked text (see ActivityEntry), as UTF-8.
    struct Part
    {
        records::ActivityEntry::PartKind kind;
        std::string text;
    };

    // Runs the whole export on one text. May throw (memory); sanitizeDiagnostics catches.
    std::string sanitize (const std::string& text);
    // The same on a marked text: a field becomes its placeholder; the writer's own text is only
    // searched for stray paths; a plain text goes through every line rule. A line made only of
    // plain text is sanitised exactly as the unmarked text is.
    std::string sanitize (const std::vector<Part>& parts);

    // Rewrites one line with the first line rule that applies.
    std::string sanitizeLine (const std::string& line);

    std::string pathToken (const std::string& value);
    std::string setToken (const std::string& name);
    std::string trackToken (const std::string& name);
    std::string clipToken (const std::string& name);
    std::string audioToken (const std::string& name);

    // Every Set name in the text by its placeholder: longest name first, only where the name
    // stands as a whole token, and the folder-safe form of a name where it starts a path part.
    std::string replaceSetNames (std::string_view text);

    std::string root;
    std::map<std::string, std::string> paths, sets, tracks, clips, audioFiles;
    std::uint64_t nextPath = 1, nextSet = 1, nextTrack = 1, nextClip = 1, nextAudio = 1;

private:
    struct SetNeedle
    {
        std::string text, placeholder;
        bool folderForm = false;
    };

    bool sanitizeClipBlock (const std::vector<std::string>& lines, size_t& index, size_t end, std::string& out);
    std::string fieldToken (records::ActivityEntry::PartKind kind, const std::string& value);
    std::string labelledPath (const std::string& label, const std::string& line);
    std::string sanitizeFreeText (const std::string& line);
    void rebuildSetNeedles();

    std::vector<SetNeedle> setNeedles;
    size_t setNeedlesBuiltFor = 0;
};
} // namespace vexmora::shell

// The line patterns, matched by hand without std::regex (whose recursion can overflow the stack on
// long lines). Each one picks the same groups as a backtracking regular-expression engine would.
namespace vexmora::shell::sanitizer_patterns
{
// "Guide: <clip> on "<track>" @ <start> beats, <length> beats long [<file>]"; the numbers may
// carry a sign. Without a role the line is the rest of a description whose clip name held a break.
struct ClipParts
{
    std::string_view role, clip, track, position, audio;
};
bool matchClipDescription (std::string_view line, bool withRole, ClipParts& parts);

// "Converting Guide from <path> to <path>"
struct ConversionParts
{
    std::string_view role, from, to;
};
bool matchConversion (std::string_view line, ConversionParts& parts);

// "Imported Dub -> <path> (<n> samples)"
struct ImportParts
{
    std::string_view role, path, samples;
};
bool matchImport (std::string_view line, ImportParts& parts);

// The first "[observed clip: path=<path> lengthBeats=...]": where its path begins and ends.
struct ObservedParts
{
    size_t pathBegin = 0, pathEnd = 0;
};
bool findObservedClip (std::string_view line, ObservedParts& parts);

// Four or more white-space characters, then a rooted path up to the last non-space character.
bool matchIndentedPath (std::string_view line, std::string_view& indent, std::string_view& path);

// Where the next bare path begins at or after from (which counts as a line start), or npos.
size_t findBarePathStart (std::string_view line, size_t from);

// Where trailing "key=value" fields begin, peeled from the end: ascending starts of the white
// space in front of each field. A bare path starting at g ends at the first of them after g.
std::vector<size_t> trailingFieldStarts (std::string_view text);
} // namespace vexmora::shell::sanitizer_patterns

namespace vexmora::shell
{
// The privacy sanitizer: paths, Set names, clip, track and audio file names become numbered
// placeholders. Never throws; any failure gives diagnosticsSanitizerFailureText.
juce::String sanitizeDiagnostics (const juce::String& text);
juce::String sanitizeDiagnostics (const records::ActivityEntry& entry);

// Runs one sanitising step on the UTF-8 form of the text and returns the failure text when the
// step throws anything. sanitizeDiagnostics is this with DiagnosticsSanitizer::sanitize.
juce::String runGuardedExport (const juce::String& text, const std::function<std::string (const std::string&)>& step);
} // namespace vexmora::shell
