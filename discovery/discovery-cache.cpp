/*
 * Turns the results of a discovery pass into one bounded JSON text and rebuilds them from it,
 * refusing the whole file when one check fails. Saving runs from saveCache through
 * serializeDiscoveryCache to appendEntry, which cuts and repairs each text before quoting it.
 * Reading runs from readCache through the parser to readDiscoveryCacheEntry, which checks the
 * shape of an entry, then its values against the catalog, and then builds the record. Both
 * directions take their limits from cacheFormat, and a key added on one side has to be added on
 * the other. No state is kept between calls.
 */
#include "discovery/discovery-cache.h"

#include "discovery/integration-catalog.h"
#include "core/json-text.h"
#include "platform/bounded-file-read.h"

#include <set>

namespace vexmora::discovery
{
namespace
{
// The view points into the string's own buffer, so text has to outlive it and stay unchanged
// meanwhile.
std::string_view bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::String fromBytes (std::string_view bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

// Length of the well-formed UTF-8 sequence at i, or 0: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8SequenceLength (std::string_view text, std::size_t i)
{
    const auto b0 = (unsigned char) text[i];
    if (b0 < 0x80)
        return 1;

    std::size_t extra = 0;
    // low and high bound the second byte alone, since that is where overlong forms, surrogates and
    // values above U+10FFFF show. ED A0 80 needs a second byte of at most 9F, so it yields 0.
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        extra = 1;
    else if (b0 == 0xE0)
    {
        extra = 2;
        low = 0xA0;
    }
    else if (b0 == 0xED)
    {
        extra = 2;
        high = 0x9F;
    }
    else if (b0 >= 0xE1 && b0 <= 0xEF)
        extra = 2;
    else if (b0 == 0xF0)
    {
        extra = 3;
        low = 0x90;
    }
    else if (b0 >= 0xF1 && b0 <= 0xF3)
        extra = 3;
    else if (b0 == 0xF4)
    {
        extra = 3;
        high = 0x8F;
    }
    else
        return 0;

    // The sequence needs extra + 1 bytes. E2 82 at the end of the text has extra 2 but only 2
    // bytes left, so it yields 0 and nothing past the end is read.
    if (text.size() - i <= extra)
        return 0;
    const auto b1 = (unsigned char) text[i + 1];
    if (b1 < low || b1 > high)
        return 0;
    for (std::size_t k = 2; k <= extra; ++k)
        if (((unsigned char) text[i + k] & 0xC0) != 0x80)
            return 0;
    return extra + 1;
}

bool isWellFormedUtf8 (std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto length = utf8SequenceLength (text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Every byte of an ill-formed sequence becomes '?', so the reader's UTF-8 check passes and
// the length does not grow.
std::string wellFormedUtf8 (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto length = utf8SequenceLength (text, i);
        if (length == 0)
        {
            out.push_back ('?');
            // One byte is skipped, not the length its lead promised, so a good character after a
            // broken lead survives: C3 41 becomes ?A.
            ++i;
            continue;
        }
        out.append (text.substr (i, length));
        i += length;
    }
    return out;
}

// The result is false in every case, so a check can give its reason and leave in one statement.
// reason may be null.
bool fail (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
    return false;
}

// The reader requires each of these, so a name listed here that appendEntry does not write would
// make it refuse all saved entries.
constexpr std::string_view stringKeys[] = { "integrationId", "module", "name", "manufacturer", "format",
                                            "path", "source", "platform", "architecture", "version",
                                            "qualifiedVersion", "identityToken", "state", "compatibility",
                                            "failure" };

// The path gets 2048 bytes, other keys 512. boundedText and the entry reader both ask here, so a
// changed limit reaches both.
std::size_t limitOf (std::string_view key)
{
    return key == "path" ? cacheFormat::maxPathBytes : cacheFormat::maxTextBytes;
}

// The order matters: the cut comes first, the repair keeps the length, and escaping comes last
// because the reader measures decoded text. A name of 512 quotation marks takes 1026 bytes in the
// file and still reads back.
std::string boundedText (const juce::String& text, std::string_view key)
{
    return jsonQuote (wellFormedUtf8 (truncateUtf8 (bytesOf (text), limitOf (key))));
}

// The description's own name, manufacturer and file are not written; the reader fills them from
// the record's name, manufacturer and path.
void appendEntry (std::string& out, const DiscoveryCacheEntry& entry, const juce::String& platform,
                  const juce::String& architecture)
{
    const auto& r = entry.record;
    const auto& d = r.description;
    // Applied here whatever the caller did, because the reader refuses metadata numbers below 0.
    const auto metadata = boundedFileMetadata (entry.metadata);

    // Keys are copied unescaped, so they have to be plain literals. first drops the leading comma
    // and belongs to the opening member alone; number and flag put a comma in front
    // unconditionally.
    const auto text = [&out] (std::string_view key, const juce::String& value, bool first = false) {
        out += first ? "\"" : ",\"";
        out += key;
        out += "\":";
        out += boundedText (value, key);
    };
    const auto number = [&out] (std::string_view key, std::int64_t value) {
        out += ",\"";
        out += key;
        out += "\":";
        out += std::to_string (value);
    };
    const auto flag = [&out] (std::string_view key, bool value) {
        out += ",\"";
        out += key;
        out += value ? "\":true" : "\":false";
    };

    out += "{";
    text ("integrationId", fromBytes (r.integrationId), true);
    text ("module", records::productKindName (r.product));
    text ("name", r.displayName);
    text ("manufacturer", r.manufacturer);
    text ("format", d.pluginFormatName);
    text ("path", r.path);
    text ("source", integrationSourceName (r.source));
    text ("platform", platform);
    text ("architecture", architecture);
    text ("version", d.version);
    number ("deprecatedUid", d.deprecatedUid);
    number ("uniqueId", d.uniqueId);
    text ("qualifiedVersion", r.qualifiedVersion);
    text ("identityToken", r.identityToken);
    text ("state", records::integrationStateName (r.state));
    text ("compatibility", records::compatibilityName (r.compatibility));
    text ("failure", r.failure);
    flag ("araCapable", r.araCapable);
    flag ("launchVisible", r.launchVisible);
    flag ("loadValidationPermitted", r.loadValidationPermitted);
    flag ("exists", metadata.exists);
    number ("size", metadata.size);
    number ("modifiedMillis", metadata.modifiedMillis);
    // The quotes keep a JSON reader that holds numbers as doubles from rounding the value: it can
    // use 63 bits, while doubles are exact only up to 2^53.
    out += ",\"metadataFingerprint\":\"" + std::to_string (metadata.fingerprint) + "\"";
    out += "}";
}

// Both bounds are inclusive. A value that cannot be read as an integer and one out of range look
// the same to the caller.
std::optional<std::int64_t> readInteger (const JsonValue& object, std::string_view key, std::int64_t lowest,
                                         std::int64_t highest)
{
    const auto value = JsonValue::asInt64 (object.member (key));
    if (! value || *value < lowest || *value > highest)
        return std::nullopt;
    return value;
}

std::optional<bool> readBoolean (const JsonValue& object, std::string_view key)
{
    const auto* value = object.member (key);
    if (value == nullptr || value->kind != JsonValue::Kind::boolean)
        return std::nullopt;
    return value->boolean;
}

// The file's text, or why there is none to read.
juce::String readFileBounded (const juce::File& file, std::string& text)
{
    juce::MemoryBlock bytes;
    const auto outcome = platform::readRegularFile (file, (size_t) cacheFormat::maxFileBytes, bytes);
    if (outcome == platform::FileReadOutcome::notRegularFile)
        return "not a regular file";
    if (outcome == platform::FileReadOutcome::failed)
        return "unreadable";
    if (outcome != platform::FileReadOutcome::read || bytes.isEmpty())
        return "no cache file of a readable size";
    text.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // An empty reason means success, so each failure above has to return some text.
    return {};
}
} // namespace

// A size of -1 becomes 0, the lowest number the entry reader accepts. exists is left as it is.
FileMetadata boundedFileMetadata (FileMetadata metadata)
{
    metadata.size = std::max<std::int64_t> (0, metadata.size);
    metadata.modifiedMillis = std::max<std::int64_t> (0, metadata.modifiedMillis);
    metadata.fingerprint = std::max<std::int64_t> (0, metadata.fingerprint);
    return metadata;
}

std::string truncateUtf8 (std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string (text);

    // text[cut] is the first byte left out, and it exists because the text is longer than
    // maxBytes. If it continues a character, the cut moves back to that character's lead: 61 C3 A9
    // with a limit of 2 steps from 2 to 1 and keeps 61.
    auto cut = maxBytes;
    while (cut > 0 && ((unsigned char) text[cut] & 0xC0) == 0x80)
        --cut;
    return std::string (text.substr (0, cut));
}

std::string jsonQuote (std::string_view text)
{
    std::string out;
    out.reserve (text.size() + 2);
    out.push_back ('"');
    for (const char c : text)
    {
        switch (c)
        {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            // The cast matters where char is signed: bytes from 0x80 up would compare below 0x20,
            // and each byte of a multi-byte character would turn into '?'.
            default: out.push_back ((unsigned char) c < 0x20 ? '?' : c); break;
        }
    }
    out.push_back ('"');
    return out;
}

std::string jsonQuote (const juce::String& text)
{
    return jsonQuote (bytesOf (text));
}

std::optional<juce::String> readBoundedString (const JsonValue& object, std::string_view key, std::size_t limit)
{
    const auto text = JsonValue::asString (object.member (key));
    // A zero byte would end the juce::String early, so the text checked and the text kept would
    // differ. The limit itself is allowed: with 512, a text of 512 bytes passes and one of 513
    // does not.
    if (! text || text->size() > limit || text->find ('\0') != std::string::npos || ! isWellFormedUtf8 (*text))
        return std::nullopt;
    return fromBytes (*text);
}

// Each entry repeats the header's platform and architecture, which the reader compares with each
// other. The total size is not limited here; saveCache does that.
std::string serializeDiscoveryCache (const std::vector<DiscoveryCacheEntry>& entries,
                                     const juce::String& platform, const juce::String& architecture)
{
    std::string out = "{\"schemaVersion\":" + std::to_string (cacheFormat::schemaVersion)
                      + ",\"catalogVersion\":" + std::to_string (cacheFormat::catalogVersion)
                      + ",\"platform\":" + boundedText (platform, "platform")
                      + ",\"architecture\":" + boundedText (architecture, "architecture")
                      + ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (i > 0)
            out += ",";
        appendEntry (out, entries[i], platform, architecture);
    }
    out += "]}";
    return out;
}

// The first failed check ends the work. out is assigned after the last one, so a refused entry
// leaves it as it was.
bool readDiscoveryCacheEntry (const JsonValue& entry, const juce::String& filePlatform,
                              const juce::String& fileArchitecture, DiscoveryCacheEntry& out,
                              const CodeFileResolver& resolveCodeFile, juce::String* reason)
{
    // Missing keys pass here and are caught by the reads below. A key added to appendEntry has to
    // be listed too, or the reader refuses what the writer saved.
    if (! entry.hasOnlyKeys ({ "integrationId", "module", "name", "manufacturer", "format", "path", "source",
                               "platform", "architecture", "version", "deprecatedUid", "uniqueId",
                               "qualifiedVersion", "identityToken", "state", "compatibility", "failure",
                               "araCapable", "launchVisible", "loadValidationPermitted", "exists", "size",
                               "modifiedMillis", "metadataFingerprint" }))
        return fail (reason, "entry has an unknown or repeated key");

    std::map<std::string_view, juce::String> text;
    for (const auto key : stringKeys)
    {
        auto value = readBoundedString (entry, key, limitOf (key));
        if (! value)
            return fail (reason, "unreadable " + fromBytes (key));
        // The map's keys are views of the literals in stringKeys, which live as long as the
        // program. Later lookups use operator[], which would quietly give an empty string for a
        // name outside that list.
        text[key] = *value;
    }

    const auto araCapable = readBoolean (entry, "araCapable");
    const auto launchVisible = readBoolean (entry, "launchVisible");
    const auto loadValidationPermitted = readBoolean (entry, "loadValidationPermitted");
    const auto exists = readBoolean (entry, "exists");
    if (! araCapable || ! launchVisible || ! loadValidationPermitted || ! exists)
        return fail (reason, "unreadable flag");

    // Held to the range of a 32-bit int, so the casts to int further down lose nothing.
    const auto deprecatedUid = readInteger (entry, "deprecatedUid", INT32_MIN, INT32_MAX);
    const auto uniqueId = readInteger (entry, "uniqueId", INT32_MIN, INT32_MAX);
    if (! deprecatedUid || ! uniqueId)
        return fail (reason, "unreadable unique id");

    const auto size = readInteger (entry, "size", 0, INT64_MAX);
    const auto modifiedMillis = readInteger (entry, "modifiedMillis", 0, INT64_MAX);
    const auto fingerprint = readInteger (entry, "metadataFingerprint", 0, INT64_MAX);
    if (! size || ! modifiedMillis || ! fingerprint)
        return fail (reason, "unreadable metadata");

    // An empty value is accepted; only a differing one is refused.
    if (text["platform"].isNotEmpty() && text["platform"] != filePlatform)
        return fail (reason, "entry platform differs");
    if (text["architecture"].isNotEmpty() && text["architecture"] != fileArchitecture)
        return fail (reason, "entry architecture differs");

    const auto source = parseIntegrationSource (text["source"]);
    const auto product = parseProductKind (text["module"]);
    if (! source || ! product)
        return fail (reason, "unknown source or module");

    // The parser returns a plain state with no sign of unknown text, so the state's name has to
    // give back the very text that was read.
    const auto state = records::parseIntegrationState (text["state"]);
    if (records::integrationStateName (state) != text["state"])
        return fail (reason, "unknown state");
    const auto [compatibility, compatibilityFound] = records::parseCompatibilityName (text["compatibility"]);
    if (! compatibilityFound)
        return fail (reason, "unknown compatibility");

    // From here the catalog row decides: module, name, manufacturer, format and flags have to
    // agree with it, so an entry saved before its row changed in one of these is refused.
    const auto* row = findWindowsCatalogEntry (text["integrationId"]);
    if (row == nullptr)
        return fail (reason, "integration not in the catalog");
    if (*product != row->product)
        return fail (reason, "module differs from the catalog");
    if (normalizeIdentityToken (text["name"]) != normalizeIdentityToken (row->displayName)
        && ! matchesProductToken (text["name"], *row))
        return fail (reason, "name differs from the catalog");
    if (! matchesVendorToken (text["manufacturer"], *row))
        return fail (reason, "manufacturer differs from the catalog");
    if (normalizeIdentityToken (text["format"]) != normalizeIdentityToken (row->format))
        return fail (reason, "format differs from the catalog");
    if (*launchVisible != row->launchVisible || *loadValidationPermitted != row->loadValidationPermitted)
        return fail (reason, "flags differ from the catalog");

    const bool good = state == records::IntegrationState::supported || state == records::IntegrationState::ready;
    // In the other states qualifiedVersion is kept as read, without a look at the catalog.
    if (good || state == records::IntegrationState::experimental || state == records::IntegrationState::unsupportedVersion)
    {
        const auto& qualified = text["qualifiedVersion"];
        // Accepts the row's whole version list, byte for byte, or one version that the list
        // contains.
        if (bytesOf (qualified) != row->qualifiedVersions
            && ! qualifiedVersionListContains (row->qualifiedVersions, qualified))
            return fail (reason, "qualified version not in the catalog");
    }
    // One id other than 0 is enough: 0 and 77 pass, 0 and 0 do not. araCapable is tested as
    // stored, before the adjustment for unsupported versions below.
    if (good && (row->experimental || ! row->loadValidationPermitted || ! *araCapable || (*deprecatedUid == 0 && *uniqueId == 0)))
        return fail (reason, "qualified entry without validation");
    // The rule runs one way: an experimental row may still hold an entry in another state, such as
    // a failed load.
    if (state == records::IntegrationState::experimental && ! row->experimental)
        return fail (reason, "experimental entry of a production row");

    DiscoveryCacheEntry built;
    auto& r = built.record;
    r.integrationId = text["integrationId"].toStdString();
    r.product = *product;
    r.displayName = text["name"];
    r.manufacturer = text["manufacturer"];
    r.path = text["path"];
    r.source = *source;
    r.description.name = text["name"];
    r.description.manufacturerName = text["manufacturer"];
    r.description.pluginFormatName = text["format"];
    // Calling an empty std::function throws, so it is tested first.
    r.description.fileOrIdentifier = resolveCodeFile ? resolveCodeFile (r.path) : r.path;
    r.description.version = text["version"];
    r.description.deprecatedUid = (int) *deprecatedUid;
    r.description.uniqueId = (int) *uniqueId;
    r.qualifiedVersion = text["qualifiedVersion"];
    r.identityToken = text["identityToken"];
    r.state = state;
    r.compatibility = compatibility;
    r.failure = text["failure"];
    // An unsupported version was still identified as the ARA product on a qualified architecture.
    r.araCapable = *araCapable || (state == records::IntegrationState::unsupportedVersion && isQualifiedArchitecture());
    // Follows the adjusted value, so record and description agree even where the stored flag was
    // false. Saving such an entry again writes true.
    r.description.hasARAExtension = r.araCapable;
    r.launchVisible = *launchVisible;
    r.loadValidationPermitted = *loadValidationPermitted;
    r.fromCache = true;
    // Filled by position: three of the members are 64-bit integers, so reordering them in
    // FileMetadata would swap values without a compile error.
    built.metadata = { *exists, *size, *modifiedMillis, *fingerprint };

    for (const auto* field : { &r.displayName, &r.manufacturer, &r.failure, &r.qualifiedVersion, &r.identityToken,
                               &r.description.version, &r.description.pluginFormatName })
        if (field->getNumBytesAsUTF8() > cacheFormat::maxTextBytes)
            return fail (reason, "text too long");
    if (r.path.getNumBytesAsUTF8() > cacheFormat::maxPathBytes || r.integrationId.size() > cacheFormat::maxTextBytes)
        return fail (reason, "text too long");

    out = std::move (built);
    return true;
}

bool saveCache (const juce::File& cacheFile, const std::vector<DiscoveryCacheEntry>& entries,
                const juce::String& platform, const juce::String& architecture, juce::String* error)
{
    if (entries.size() > cacheFormat::maxEntries)
        return fail (error, "The discovery cache holds at most 64 entries.");

    const auto folder = cacheFile.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return fail (error, "The discovery state folder could not be created.");

    const auto text = serializeDiscoveryCache (entries, platform, architecture);
    // This limit can be met before the one on entries: 64 entries of 1024 bytes each already fill
    // 65536 without the header.
    if ((std::int64_t) text.size() > cacheFormat::maxFileBytes)
        return fail (error, "The discovery cache would exceed 64 KiB.");

    return core::json::replaceFileAtomically (cacheFile, text.data(), text.size(), error);
}

// platform and architecture are assigned once the header is accepted; a failure before that leaves
// the caller's values alone.
bool readCache (const juce::File& cacheFile, std::vector<DiscoveryCacheEntry>& entries, juce::String& platform,
                juce::String& architecture, const CodeFileResolver& resolveCodeFile, juce::String* reason)
{
    // Entries accepted before a later one fails stay in the vector, so the return value decides,
    // not the count.
    entries.clear();

    std::string text;
    if (const auto problem = readFileBounded (cacheFile, text); problem.isNotEmpty())
        return fail (reason, problem);

    const auto parsed = JsonReader::parseDocument (text);
    if (! parsed.ok)
        return fail (reason, "not one JSON document");
    const auto& document = parsed.value;

    if (! document.hasOnlyKeys ({ "schemaVersion", "catalogVersion", "platform", "architecture", "entries" }))
        return fail (reason, "unknown or repeated key");

    // An empty optional differs from any number, so a version that cannot be read is refused like
    // a different one.
    if (JsonValue::asInt64 (document.member ("schemaVersion")) != cacheFormat::schemaVersion
        || JsonValue::asInt64 (document.member ("catalogVersion")) != cacheFormat::catalogVersion)
        return fail (reason, "other schema or catalog version");

    const auto filePlatform = readBoundedString (document, "platform", cacheFormat::maxTextBytes);
    const auto fileArchitecture = readBoundedString (document, "architecture", cacheFormat::maxTextBytes);
    const auto* list = document.member ("entries");
    if (! filePlatform || ! fileArchitecture || list == nullptr || list->kind != JsonValue::Kind::array
        || list->items.size() > cacheFormat::maxEntries)
        return fail (reason, "unreadable header");

    // Compared with the fixed names in cacheFormat, not with the machine's, so a file saved under
    // other names is refused.
    if (bytesOf (*filePlatform) != cacheFormat::platform || bytesOf (*fileArchitecture) != cacheFormat::architecture)
        return fail (reason, "other platform or architecture");

    platform = *filePlatform;
    architecture = *fileArchitecture;

    std::set<juce::String> keys;
    for (const auto& item : list->items)
    {
        DiscoveryCacheEntry entry;
        juce::String entryReason;
        // Each accepted item was pushed, so entries.size() is the index of the current one,
        // counted from 0: a failing third item is reported as entry 2.
        if (! readDiscoveryCacheEntry (item, platform, architecture, entry, resolveCodeFile, &entryReason))
            return fail (reason, "entry " + juce::String ((int) entries.size()) + ": " + entryReason);

        // One path may appear under two integrations or two sources, but the same combination may
        // not repeat. The comparison is case-sensitive, so two spellings of a path count as two.
        const auto key = juce::String (entry.record.integrationId) + "\n" + entry.record.path + "\n"
                         + integrationSourceName (entry.record.source);
        if (! keys.insert (key).second)
            return fail (reason, "two entries for one location");
        entries.push_back (std::move (entry));
    }
    return true;
}
} // namespace vexmora::discovery
