#pragma once

#include "discovery/discovery-record.h"
#include "discovery/json-reader.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// discovery-cache.json: what the last complete pass found at every candidate location, with
// the location's metadata, so that an unchanged disk needs no plug-in loaded. The reader
// trusts nothing: any doubt rejects the whole file. Writer and reader share one set of limits,
// so the writer never produces a file that its own reader rejects.
//
// Threads: the entries are plain values and the text functions pure; any thread. saveCache
// and readCache do file work, so they belong off the message thread (the discovery pass runs
// them on the scan thread); one writer per cache file at a time.
namespace vexmora::discovery
{
// What is remembered of a location to recognise it unchanged.
struct FileMetadata
{
    bool exists = false;
    std::int64_t size = 0;           // never negative
    std::int64_t modifiedMillis = 0; // milliseconds since 1970; 0 when unknown or before 1970
    std::int64_t fingerprint = 0;    // fingerprint63 of the location's metadata text

    bool operator== (const FileMetadata& other) const
    {
        return exists == other.exists && size == other.size && modifiedMillis == other.modifiedMillis
               && fingerprint == other.fingerprint;
    }
    bool operator!= (const FileMetadata& other) const { return ! operator== (other); }
};

// Negative sizes, times and fingerprints become 0: the file keeps no negative numbers, and
// whoever reads a location's metadata applies the same rule so that it compares equal.
FileMetadata boundedFileMetadata (FileMetadata metadata);

struct DiscoveryCacheEntry
{
    DiscoveryRecord record;
    FileMetadata metadata;
};

namespace cacheFormat
{
inline constexpr std::int64_t schemaVersion = 5;
inline constexpr std::int64_t catalogVersion = 12;
inline constexpr std::size_t maxEntries = 64;
inline constexpr std::int64_t maxFileBytes = 65536;
inline constexpr std::size_t maxTextBytes = 512;
// The path of a custom location may be as long as a stored custom location.
inline constexpr std::size_t maxPathBytes = 2048;
// The catalog rows this build uses and the qualified architecture, whatever the host system.
inline constexpr std::string_view platform = "windows";
inline constexpr std::string_view architecture = "x86_64";
inline constexpr const char* fileName = "discovery-cache.json";
} // namespace cacheFormat

// The longest prefix of at most maxBytes that does not split a UTF-8 sequence.
std::string truncateUtf8 (std::string_view text, std::size_t maxBytes);

// A JSON string literal as the state files write it: \b \t \n \f \r \" \\ escaped, other
// bytes below 0x20 written as '?', everything else (also multi-byte UTF-8) copied.
std::string jsonQuote (std::string_view text);
std::string jsonQuote (const juce::String& text);
inline std::string jsonQuote (const std::string& text) { return jsonQuote (std::string_view (text)); }
inline std::string jsonQuote (const char* text) { return jsonQuote (std::string_view (text)); }

// The member as text: a string's text or a number's integer text, at most limit bytes of
// well-formed UTF-8 without zero bytes. Nothing when missing, of another kind or too long.
std::optional<juce::String> readBoundedString (const JsonValue& object, std::string_view key, std::size_t limit);

// Maps a bundle location to the module file that its description names.
using CodeFileResolver = std::function<juce::String (const juce::String& location)>;

// The file's one-line text. Texts are cut to the reader's limits at a UTF-8 boundary, bytes
// that are not well-formed UTF-8 are written as '?', and negative numbers of the metadata are
// written as 0.
std::string serializeDiscoveryCache (const std::vector<DiscoveryCacheEntry>& entries,
                                     const juce::String& platform, const juce::String& architecture);

// One entry object against the catalog and the file's platform and architecture. Without a
// resolver the description's file is the location itself. reason (when given) says which
// check failed.
bool readDiscoveryCacheEntry (const JsonValue& entry, const juce::String& filePlatform,
                              const juce::String& fileArchitecture, DiscoveryCacheEntry& out,
                              const CodeFileResolver& resolveCodeFile = {}, juce::String* reason = nullptr);

// Replaces the cache file whole through a temporary file beside it. False, with the old file
// left as it was, for more than 64 entries, a text above the read limit or a failed write.
bool saveCache (const juce::File& cacheFile, const std::vector<DiscoveryCacheEntry>& entries,
                const juce::String& platform, const juce::String& architecture, juce::String* error = nullptr);

// Reads the whole file; false at the first doubt, and then entries are meaningless.
bool readCache (const juce::File& cacheFile, std::vector<DiscoveryCacheEntry>& entries, juce::String& platform,
                juce::String& architecture, const CodeFileResolver& resolveCodeFile = {},
                juce::String* reason = nullptr);
} // namespace vexmora::discovery
