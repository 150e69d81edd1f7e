/*
 * Tests the file that carries discovery results from one start to the next: its exact layout, the
 * reader's rules and limits, and the promise that whatever the writer saves can be read again. Two
 * sample entries are serialised into one valid text, and many tests change a small piece of it,
 * write the bytes and check whether the reader takes the file and which reason it gives. One bad
 * entry rejects the whole file, never just itself. The reader checks against the integration
 * catalog, so a change to the rows used by the samples shows up here. The last test damages the
 * text at random.
 */
#include "discovery/discovery-cache.h"
#include "discovery/integration-catalog.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <random>

using namespace vexmora::discovery;
using vexmora::test::TempFolder;

namespace
{
// An entry that meets all conditions for the supported state: its id has a Windows row, version
// 7.0.4 is on that row's list, the plug-in is ARA capable and one of its two ids isn't 0. The
// mutation table breaks these conditions one at a time.
DiscoveryCacheEntry supportedVocAlign7()
{
    DiscoveryCacheEntry e;
    auto& r = e.record;
    r.integrationId = "integration.synchroarts.vocalign-7.vst3";
    r.product = vexmora::records::ProductKind::align;
    r.displayName = "VocAlign";
    r.manufacturer = "Synchro Arts";
    r.path = "/vst3/VocAlign.vst3";
    r.source = vexmora::records::IntegrationSource::automatic;
    r.description.pluginFormatName = "VST3";
    r.description.version = "7.0.4";
    r.description.deprecatedUid = 0;
    r.description.uniqueId = 12345;
    r.qualifiedVersion = "7.0.4";
    r.identityToken = "123";
    r.state = vexmora::records::IntegrationState::supported;
    r.compatibility = vexmora::records::IntegrationCompatibility::compatible;
    r.failure = "ok";
    r.araCapable = true;
    r.launchVisible = true;
    r.loadValidationPermitted = true;
    // In order: exists, size, modification time in milliseconds and fingerprint. The time needs
    // more than 32 bits, so a narrowing on the way through the file would show.
    e.metadata = { true, 0, 1700000000000LL, 42 };
    return e;
}

// The second sample has no plug-in behind it and keeps default metadata and ids, which its state
// allows. Its texts hold the characters that are hard to write as JSON: a tab, quotes, a
// backslash, a control byte and a dash outside ASCII.
DiscoveryCacheEntry missingMelodyne()
{
    DiscoveryCacheEntry e;
    auto& r = e.record;
    r.integrationId = "integration.celemony.melodyne.vst3";
    r.product = vexmora::records::ProductKind::edit;
    r.displayName = "Melodyne";
    r.manufacturer = "Celemony";
    // The \t is a tab inside the path, followed by "odyne"; it must survive the file as an escape.
    r.path = "/custom/Mel\todyne \"new\".vst3";
    r.source = vexmora::records::IntegrationSource::custom;
    r.description.pluginFormatName = "VST3";
    r.qualifiedVersion = "5.4.2.6";
    r.state = vexmora::records::IntegrationState::notDetected;
    // The space after \x01 also ends the escape; a "b" in its place would be read as one more hex
    // digit.
    r.failure = juce::String ("No matching plugin\x01 bundle") + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 \\ end"));
    r.launchVisible = true;
    r.loadValidationPermitted = true;
    return e;
}

// The order of the two entries matters: replaceFirst changes the first match, which for the keys
// of an entry lies in the supported one.
std::string validText()
{
    return serializeDiscoveryCache ({ supportedVocAlign7(), missingMelodyne() }, "windows", "x86_64");
}

// Writes the bytes as they are, so that zero bytes and broken UTF-8 reach the reader. A failed
// assertion leaves only this helper, not the calling test.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

struct ReadOutcome
{
    bool ok = false;
    juce::String reason;
    std::vector<DiscoveryCacheEntry> entries;
};

// Reads a file as the tests expect it and, on success, also checks the platform and architecture
// handed back. After a failure the reason tells which rule refused the file.
ReadOutcome readFile (const juce::File& file, const CodeFileResolver& resolver = {})
{
    ReadOutcome outcome;
    juce::String platform, architecture;
    outcome.ok = readCache (file, outcome.entries, platform, architecture, resolver, &outcome.reason);
    if (outcome.ok)
    {
        EXPECT_EQ (platform, "windows");
        EXPECT_EQ (architecture, "x86_64");
    }
    return outcome;
}

// Reports a failure when the text to replace isn't there. Otherwise a change of the layout would
// turn a mutation into an untouched valid file, and rows that expect acceptance would pass without
// testing anything.
std::string replaceFirst (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace (at, from.size(), to);
    return text;
}

// Every field that the file carries, in one comparable text.
std::string describe (const DiscoveryCacheEntry& e)
{
    // A new field of the record has to be added here as well, or the round trip won't notice that
    // it gets lost.
    const auto& r = e.record;
    const auto& d = r.description;
    juce::StringArray parts { juce::String (r.integrationId), vexmora::records::productKindName (r.product), r.displayName, r.manufacturer,
                              d.pluginFormatName, r.path, integrationSourceName (r.source), d.version,
                              juce::String (d.deprecatedUid), juce::String (d.uniqueId), r.qualifiedVersion,
                              r.identityToken, vexmora::records::integrationStateName (r.state), vexmora::records::compatibilityName (r.compatibility),
                              r.failure, r.araCapable ? "ara" : "-", r.launchVisible ? "visible" : "-",
                              r.loadValidationPermitted ? "load" : "-", e.metadata.exists ? "exists" : "-",
                              juce::String (std::to_string (e.metadata.size)),
                              juce::String (std::to_string (e.metadata.modifiedMillis)),
                              juce::String (std::to_string (e.metadata.fingerprint)) };
    return parts.joinIntoString ("|").toStdString();
}
} // namespace

TEST (DiscoveryCache, writesOneLineInTheFixedLayout)
{
    const auto text = validText();
    // Compares the start of the text, up to the opening brace of the second entry. Key order is
    // fixed, platform and architecture stand both at the top and in the entry, and the fingerprint
    // is written as a string while size and time are numbers.
    EXPECT_EQ (text.rfind ("{\"schemaVersion\":5,\"catalogVersion\":12,\"platform\":\"windows\",\"architecture\":\"x86_64\","
                           "\"entries\":[{\"integrationId\":\"integration.synchroarts.vocalign-7.vst3\",\"module\":\"align\","
                           "\"name\":\"VocAlign\",\"manufacturer\":\"Synchro Arts\",\"format\":\"VST3\","
                           "\"path\":\"/vst3/VocAlign.vst3\",\"source\":\"automatic\",\"platform\":\"windows\","
                           "\"architecture\":\"x86_64\",\"version\":\"7.0.4\",\"deprecatedUid\":0,\"uniqueId\":12345,"
                           "\"qualifiedVersion\":\"7.0.4\",\"identityToken\":\"123\",\"state\":\"supported\","
                           "\"compatibility\":\"compatible\",\"failure\":\"ok\",\"araCapable\":true,\"launchVisible\":true,"
                           "\"loadValidationPermitted\":true,\"exists\":true,\"size\":0,\"modifiedMillis\":1700000000000,"
                           "\"metadataFingerprint\":\"42\"},{",
                           0),
               0u);
    // The tab and the quotes come out as escapes, so the path can be read back unchanged.
    EXPECT_NE (text.find ("\"path\":\"/custom/Mel\\todyne \\\"new\\\".vst3\""), std::string::npos);
    // The control byte is lost for good and becomes a question mark; the dash keeps its three
    // bytes and the backslash is doubled.
    EXPECT_NE (text.find ("\"failure\":\"No matching plugin? bundle \xe2\x80\x94 \\\\ end\""), std::string::npos);
    EXPECT_EQ (text.substr (text.size() - 2), "]}");
    EXPECT_EQ (text.find ('\n'), std::string::npos);
}

TEST (DiscoveryCache, jsonQuoteTable)
{
    // Five control characters have short escapes and are kept. Other bytes below 0x20 become "?",
    // one for one, while 0x7f, the slash and bytes outside ASCII pass through, even the invalid
    // 0xff. The length of 4 is given because the text starts with a zero byte, and \? keeps the
    // question marks from forming a trigraph.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "", "\"\"" },
        { "plain", "\"plain\"" },
        { "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"" },
        { "\"\\/", "\"\\\"\\\\/\"" },
        { std::string ("\x00\x01\x1f\x7f", 4), "\"\?\?\?\x7f\"" },
        { "\xe2\x80\x94\xff", "\"\xe2\x80\x94\xff\"" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (jsonQuote (std::string_view (text)), expected);
}

TEST (DiscoveryCache, roundTripThroughTheFile)
{
    TempFolder temp;
    const auto file = (temp / "state").getChildFile (cacheFormat::fileName);
    const std::vector<DiscoveryCacheEntry> entries { supportedVocAlign7(), missingMelodyne() };

    juce::String error;
    ASSERT_TRUE (saveCache (file, entries, "windows", "x86_64", &error)) << error;
    EXPECT_FALSE (file.loadFileAsString().endsWithChar ('\n'));

    const auto outcome = readFile (file);
    ASSERT_TRUE (outcome.ok) << outcome.reason;
    ASSERT_EQ (outcome.entries.size(), 2u);

    // The control byte in the failure text is the one expected difference; all else must come back
    // as it went in.
    auto expectedMelodyne = missingMelodyne();
    expectedMelodyne.record.failure = juce::String ("No matching plugin? bundle") + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 \\ end"));
    EXPECT_EQ (describe (outcome.entries[0]), describe (entries[0]));
    EXPECT_EQ (describe (outcome.entries[1]), describe (expectedMelodyne));

    for (const auto& entry : outcome.entries)
    {
        // These fields aren't stored on their own: the reader fills them from the stored name,
        // manufacturer, path and ARA flag. Without a resolver the identifier is the stored path
        // itself.
        EXPECT_TRUE (entry.record.fromCache);
        EXPECT_EQ (entry.record.description.name, entry.record.displayName);
        EXPECT_EQ (entry.record.description.manufacturerName, entry.record.manufacturer);
        EXPECT_EQ (entry.record.description.fileOrIdentifier, entry.record.path);
        EXPECT_EQ (entry.record.description.hasARAExtension, entry.record.araCapable);
    }

    // The resolver names the module file inside the bundle.
    const auto resolved = readFile (file, [] (const juce::String& location) { return location + "/Contents/module"; });
    ASSERT_TRUE (resolved.ok);
    // With a resolver, the identifier is what it returns for the stored path.
    EXPECT_EQ (resolved.entries[0].record.description.fileOrIdentifier, "/vst3/VocAlign.vst3/Contents/module");
}

// One change of a valid file per rule; each must be rejected for that rule (or accepted).
TEST (DiscoveryCache, mutationTable)
{
    struct Case
    {
        const char* label;
        // Has to occur in the valid text; the first match is replaced. Keys that stand both at the
        // top and in an entry are told apart by their neighbours: platform and architecture
        // followed by "entries" hit the top, while "source" before "platform" hits the entry.
        std::string from;
        std::string to;
        bool ok;
        // A part of the expected reason, empty for changes that are accepted.
        const char* reason;
    };
    // The closing brace is part of the text, so a replacement can add a key at the end of the
    // first entry. The second entry has another fingerprint and isn't matched.
    const std::string e1 = "\"metadataFingerprint\":\"42\"}";
    // Limits come in pairs, the last value that fits and the first that doesn't: 512 and 513 bytes
    // of failure text, 2048 and 2049 of path. Ids take 32 signed bits, so -2147483648 is read and
    // 2147483648 refused. Numbers are lenient, with "12" and 12.5 both read as 12, but flags must
    // be true or false. Names of states are matched with their case, whereas the format is
    // compared in normal form. The length of 15 keeps the zero byte inside its row's text.
    const std::vector<Case> cases {
        { "catalog version 13", "\"catalogVersion\":12", "\"catalogVersion\":13", false, "other schema or catalog version" },
        { "schema version 4", "\"schemaVersion\":5", "\"schemaVersion\":4", false, "other schema or catalog version" },
        { "catalog version as a string", "\"catalogVersion\":12", "\"catalogVersion\":\"12\"", true, "" },
        { "catalog version 12.5", "\"catalogVersion\":12", "\"catalogVersion\":12.5", true, "" },
        { "unknown top key", "{\"schemaVersion\"", "{\"extra\":1,\"schemaVersion\"", false, "unknown or repeated key" },
        { "repeated top key", "\"catalogVersion\":12", "\"catalogVersion\":12,\"catalogVersion\":12", false, "unknown or repeated key" },
        { "file platform macos", "\"platform\":\"windows\",\"architecture\":\"x86_64\",\"entries\"",
          "\"platform\":\"macos\",\"architecture\":\"x86_64\",\"entries\"", false, "other platform or architecture" },
        { "file architecture number", "\"architecture\":\"x86_64\",\"entries\"", "\"architecture\":64,\"entries\"", false,
          "other platform or architecture" },
        { "entries an object", "\"entries\":[", "\"entries\":{\"a\":[", false, "not one JSON document" },
        { "entry key notes", e1, "\"metadataFingerprint\":\"42\",\"notes\":\"x\"}", false, "unknown or repeated key" },
        { "entry key repeated", "\"failure\":\"ok\"", "\"failure\":\"ok\",\"failure\":\"ok\"", false, "unknown or repeated key" },
        { "entry key missing", "\"failure\":\"ok\",", "", false, "unreadable failure" },
        { "state Supported", "\"state\":\"supported\"", "\"state\":\"Supported\"", false, "unknown state" },
        { "state none", "\"state\":\"supported\"", "\"state\":\"none\"", true, "" },
        { "compatibility degraded", "\"compatibility\":\"compatible\"", "\"compatibility\":\"degraded\"", true, "" },
        { "compatibility Degraded", "\"compatibility\":\"compatible\"", "\"compatibility\":\"Degraded\"", false, "unknown compatibility" },
        { "qualified version 7.0.5", "\"qualifiedVersion\":\"7.0.4\"", "\"qualifiedVersion\":\"7.0.5\"", false,
          "qualified version not in the catalog" },
        { "qualified version is the whole list", "\"qualifiedVersion\":\"7.0.4\"", "\"qualifiedVersion\":\"7.0.4|7.0.11\"", true, "" },
        { "qualified version 7.0.11", "\"qualifiedVersion\":\"7.0.4\"", "\"qualifiedVersion\":\"7.0.11\"", true, "" },
        { "unsupported version keeps any version", "\"state\":\"supported\",\"compatibility\":\"compatible\"",
          "\"state\":\"unsupportedVersion\",\"compatibility\":\"rejected\"", true, "" },
        { "both unique ids 0", "\"uniqueId\":12345", "\"uniqueId\":0", false, "qualified entry without validation" },
        { "only the deprecated id", "\"deprecatedUid\":0,\"uniqueId\":12345", "\"deprecatedUid\":7,\"uniqueId\":0", true, "" },
        { "supported without ARA", "\"araCapable\":true", "\"araCapable\":false", false, "qualified entry without validation" },
        { "experimental on a production row", "\"state\":\"supported\"", "\"state\":\"experimental\"", false,
          "experimental entry of a production row" },
        { "entry platform empty", "\"source\":\"automatic\",\"platform\":\"windows\"", "\"source\":\"automatic\",\"platform\":\"\"", true, "" },
        { "entry platform macos", "\"source\":\"automatic\",\"platform\":\"windows\"", "\"source\":\"automatic\",\"platform\":\"macos\"",
          false, "entry platform differs" },
        { "entry architecture arm64", "\"platform\":\"windows\",\"architecture\":\"x86_64\",\"version\"",
          "\"platform\":\"windows\",\"architecture\":\"arm64\",\"version\"", false, "entry architecture differs" },
        { "fingerprint as a number", e1, "\"metadataFingerprint\":123}", true, "" },
        { "fingerprint negative", e1, "\"metadataFingerprint\":\"-5\"}", false, "unreadable metadata" },
        { "fingerprint not digits", e1, "\"metadataFingerprint\":\"12a\"}", false, "unreadable metadata" },
        { "negative size", "\"size\":0", "\"size\":-1", false, "unreadable metadata" },
        { "negative time", "\"modifiedMillis\":1700000000000", "\"modifiedMillis\":-1", false, "unreadable metadata" },
        { "unique id above 32 bits", "\"uniqueId\":12345", "\"uniqueId\":2147483648", false, "unreadable unique id" },
        { "unique id at the lowest", "\"uniqueId\":12345", "\"uniqueId\":-2147483648", true, "" },
        { "flag as a number", "\"araCapable\":true", "\"araCapable\":1", false, "unreadable flag" },
        { "flag as a string", "\"exists\":true", "\"exists\":\"true\"", false, "unreadable flag" },
        { "text as an array", "\"name\":\"VocAlign\"", "\"name\":[\"VocAlign\"]", false, "unreadable name" },
        { "version as a number", "\"version\":\"7.0.4\"", "\"version\":7", true, "" },
        { "module edit", "\"module\":\"align\"", "\"module\":\"edit\"", false, "module differs from the catalog" },
        { "module ALIGN", "\"module\":\"align\"", "\"module\":\"ALIGN\"", false, "unknown source or module" },
        { "source manual", "\"source\":\"automatic\"", "\"source\":\"manual\"", false, "unknown source or module" },
        { "id without a Windows row", "integration.synchroarts.vocalign-7.vst3", "integration.synchroarts.vocalign-standard.vst3",
          false, "integration not in the catalog" },
        { "name as the display name", "\"name\":\"VocAlign\"", "\"name\":\"VocAlign 7\"", true, "" },
        { "name of another product", "\"name\":\"VocAlign\"", "\"name\":\"VocAlign Pro\"", false, "name differs from the catalog" },
        { "manufacturer with Ltd", "\"manufacturer\":\"Synchro Arts\"", "\"manufacturer\":\"Synchro Arts Ltd\"", false,
          "manufacturer differs from the catalog" },
        { "format VST", "\"format\":\"VST3\"", "\"format\":\"VST\"", false, "format differs from the catalog" },
        { "format spelled otherwise", "\"format\":\"VST3\"", "\"format\":\"vst-3\"", true, "" },
        { "launch flag differs", "\"launchVisible\":true", "\"launchVisible\":false", false, "flags differ from the catalog" },
        { "failure of 512 bytes", "\"failure\":\"ok\"", "\"failure\":\"" + std::string (512, 'x') + "\"", true, "" },
        { "failure of 513 bytes", "\"failure\":\"ok\"", "\"failure\":\"" + std::string (513, 'x') + "\"", false, "unreadable failure" },
        { "path of 2048 bytes", "\"path\":\"/vst3/VocAlign.vst3\"", "\"path\":\"" + std::string (2048, 'p') + "\"", true, "" },
        { "path of 2049 bytes", "\"path\":\"/vst3/VocAlign.vst3\"", "\"path\":\"" + std::string (2049, 'p') + "\"", false, "unreadable path" },
        { "name not UTF-8", "\"name\":\"VocAlign\"", "\"name\":\"VocAlign\xff\"", false, "unreadable name" },
        { "failure with a zero byte", "\"failure\":\"ok\"", std::string ("\"failure\":\"o\0k\"", 15), false, "unreadable failure" },
        { "failure with a unicode escape", "\"failure\":\"ok\"", "\"failure\":\"\\u00e9\"", true, "" },
        { "trailing garbage", "]}", "]}x", false, "not one JSON document" },
        { "truncated", "]}", "]", false, "not one JSON document" },
    };

    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;
    // Each row starts again from this text, so changes never add up.
    const auto valid = validText();
    for (const auto& c : cases)
    {
        writeBytes (file, replaceFirst (valid, c.from, c.to));
        const auto outcome = readFile (file);
        EXPECT_EQ (outcome.ok, c.ok) << c.label << ": " << outcome.reason;
        if (! c.ok)
        {
            EXPECT_TRUE (outcome.reason.contains (c.reason)) << c.label << ": " << outcome.reason;
        }
        else if (outcome.ok)
        {
            // An accepted change must not cost an entry.
            EXPECT_EQ (outcome.entries.size(), 2u) << c.label;
        }
    }
}

TEST (DiscoveryCache, readBackDetails)
{
    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;
    const auto valid = validText();

    writeBytes (file, replaceFirst (valid, "\"metadataFingerprint\":\"42\"", "\"metadataFingerprint\":123"));
    auto outcome = readFile (file);
    ASSERT_TRUE (outcome.ok);
    // A fingerprint is written as a string but read from a number too, with the same result.
    EXPECT_EQ (outcome.entries[0].metadata.fingerprint, 123);

    writeBytes (file, replaceFirst (valid, "\"metadataFingerprint\":\"42\"", "\"metadataFingerprint\":\"123\""));
    outcome = readFile (file);
    ASSERT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.entries[0].metadata.fingerprint, 123);

    // An unsupported version was identified as the ARA product on a qualified architecture.
    writeBytes (file, replaceFirst (replaceFirst (valid, "\"state\":\"supported\"", "\"state\":\"unsupportedVersion\""),
                                    "\"araCapable\":true", "\"araCapable\":false"));
    // The state was changed together with the flag, which was set to false; the reader sets it
    // back to true on account of the state. The second entry, which wasn't detected, keeps its
    // false, so the correction doesn't reach other states.
    outcome = readFile (file);
    ASSERT_TRUE (outcome.ok) << outcome.reason;
    EXPECT_TRUE (outcome.entries[0].record.araCapable);
    EXPECT_TRUE (outcome.entries[0].record.description.hasARAExtension);
    EXPECT_FALSE (outcome.entries[1].record.araCapable);
}

TEST (DiscoveryCache, fileLevelRejections)
{
    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;
    auto valid = validText();

    EXPECT_EQ (readFile (file).reason, "no cache file of a readable size"); // missing

    writeBytes (file, "");
    EXPECT_FALSE (readFile (file).ok);

    // White space after the document keeps it valid: the limit alone decides.
    writeBytes (file, valid + std::string (65536 - valid.size(), ' '));
    // 65,536 bytes, exactly 64 KiB, are still read; one byte more is refused before the content
    // matters.
    EXPECT_TRUE (readFile (file).ok);
    writeBytes (file, valid + std::string (65537 - valid.size(), ' '));
    EXPECT_EQ (readFile (file).reason, "no cache file of a readable size");

    // Valid JSON whose root isn't an object is refused by the check of the keys.
    writeBytes (file, "[]");
    EXPECT_EQ (readFile (file).reason, "unknown or repeated key");

    // Headers that parse but lack what the reader needs.
    const std::string head = "{\"schemaVersion\":5,\"catalogVersion\":12,\"platform\":\"windows\",\"architecture\":\"x86_64\"";
    // Each text completes the header, which is left open, in its own way; an empty reason means
    // that the file is accepted. A list without entries is valid. A missing schema version counts
    // as a wrong one, while a missing platform or an entries value that isn't an array makes the
    // header unreadable.
    const std::vector<std::pair<std::string, std::string>> headers {
        { head + ",\"entries\":[]}", "" },
        { head + "}", "unreadable header" },
        { head + ",\"entries\":{}}", "unreadable header" },
        { head + ",\"entries\":null}", "unreadable header" },
        { "{\"catalogVersion\":12,\"platform\":\"windows\",\"architecture\":\"x86_64\",\"entries\":[]}",
          "other schema or catalog version" },
        { "{\"schemaVersion\":5,\"catalogVersion\":12,\"architecture\":\"x86_64\",\"entries\":[]}", "unreadable header" },
    };
    for (const auto& [text, reason] : headers)
    {
        writeBytes (file, text);
        const auto outcome = readFile (file);
        EXPECT_EQ (outcome.ok, reason.empty()) << text;
        EXPECT_EQ (outcome.reason, juce::String (reason)) << text;
    }

    // A folder in the place of the file must be refused like any other unreadable file.
    const auto folder = temp / "folder.json";
    folder.createDirectory();
    EXPECT_FALSE (readFile (folder).ok);

    // 65 entries, although the text would fit.
    std::vector<DiscoveryCacheEntry> many;
    for (int i = 0; i < 65; ++i)
    {
        auto e = supportedVocAlign7();
        // Every entry gets a path of its own, so the count alone can be the reason for the refusal
        // and not a repeated location.
        e.record.path = "/vst3/" + juce::String (i) + "/VocAlign.vst3";
        many.push_back (e);
    }
    writeBytes (file, serializeDiscoveryCache (many, "windows", "x86_64"));
    EXPECT_EQ (readFile (file).reason, "unreadable header");
    // 64 entries are the most that the reader takes.
    many.pop_back();
    writeBytes (file, serializeDiscoveryCache (many, "windows", "x86_64"));
    EXPECT_TRUE (readFile (file).ok);
}

// The same integration at the same path may appear once per source. The path is compared as exact
// text, with its case, even for a Windows cache.
TEST (DiscoveryCache, duplicateLocations)
{
    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;

    auto a = supportedVocAlign7();
    auto b = supportedVocAlign7();
    writeBytes (file, serializeDiscoveryCache ({ a, b }, "windows", "x86_64"));
    EXPECT_EQ (readFile (file).reason, "two entries for one location");

    b.record.source = vexmora::records::IntegrationSource::custom;
    writeBytes (file, serializeDiscoveryCache ({ a, b }, "windows", "x86_64"));
    EXPECT_TRUE (readFile (file).ok);

    b.record.source = vexmora::records::IntegrationSource::automatic;
    b.record.path = "/vst3/VocAlign.VST3"; // another text is another key
    writeBytes (file, serializeDiscoveryCache ({ a, b }, "windows", "x86_64"));
    EXPECT_TRUE (readFile (file).ok);
}

// Whatever the writer is given, its reader accepts the file: texts are cut at a UTF-8
// boundary to the read limits and negative metadata is written as 0.
TEST (DiscoveryCache, writerStaysWithinTheReadersLimits)
{
    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;

    // Three bytes in UTF-8, so that a cut at a fixed byte count can fall inside a character.
    const juce::String euro (juce::CharPointer_UTF8 ("\xe2\x82\xac"));
    auto e = missingMelodyne();
    e.record.path = "/custom/" + juce::String::repeatedString (euro, 1000); // 3008 bytes
    e.record.failure = "x" + juce::String::repeatedString (euro, 400);      // 1201 bytes
    // Plain ASCII, where bytes and characters agree: 600 are cut to exactly 512.
    e.record.identityToken = juce::String::repeatedString ("7", 600);
    // Size, time and fingerprint are all negative, which the reader would refuse if they were
    // written as they are.
    e.metadata = { true, -10, -86400000LL, -3 };

    juce::String error;
    ASSERT_TRUE (saveCache (file, { e }, "windows", "x86_64", &error)) << error;
    const auto outcome = readFile (file);
    ASSERT_TRUE (outcome.ok) << outcome.reason;
    const auto& r = outcome.entries[0].record;

    // 8 + 680 * 3 = 2048, so this text fills its limit to the last byte.
    EXPECT_EQ (r.path.getNumBytesAsUTF8(), 2048u); // "/custom/" and 680 whole characters
    EXPECT_TRUE (e.record.path.startsWith (r.path));
    // 1 + 170 * 3 = 511; one more character would end at 514, past the limit of 512, so a byte
    // stays unused.
    EXPECT_EQ (r.failure.getNumBytesAsUTF8(), 511u); // "x" and 170 whole characters
    EXPECT_TRUE (e.record.failure.startsWith (r.failure));
    EXPECT_EQ (r.identityToken.length(), 512);
    EXPECT_EQ (outcome.entries[0].metadata, (FileMetadata { true, 0, 0, 0 }));
    // Bounding fresh metadata gives the same values as a trip through the file, so a caller can
    // compare the two without seeing a change that isn't there.
    EXPECT_EQ (boundedFileMetadata (e.metadata), outcome.entries[0].metadata);
}

// A plug-in can report texts that are not well-formed UTF-8 (a lone UTF-16 surrogate in its
// name or version becomes the bytes ED A0 80). The reader refuses such bytes, so the writer
// must not store them, or the cache would be rejected at every start.
TEST (DiscoveryCache, writerReplacesBytesThatAreNotWellFormedUtf8)
{
    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;

    // 0xD800 is the first half of a surrogate pair and has no second half here.
    const juce::juce_wchar loneSurrogate[] = { 'a', 0xD800, 'b', 0 };
    const auto broken = juce::String (juce::CharPointer_UTF32 (loneSurrogate));
    // Makes sure that JUCE really passes the half on as three bytes; otherwise the test would
    // prove nothing. The literal is split because the "b" would be read as part of the escape
    // \x80.
    ASSERT_EQ (std::string (broken.toRawUTF8()), "a\xed\xa0\x80"
                                                 "b");

    auto e = supportedVocAlign7();
    e.record.description.version = "7.0.4" + broken;
    e.record.failure = broken + juce::String (juce::CharPointer_UTF8 (" \xe2\x82\xac"));

    juce::String error;
    ASSERT_TRUE (saveCache (file, { e }, "windows", "x86_64", &error)) << error;
    const auto outcome = readFile (file);
    ASSERT_TRUE (outcome.ok) << outcome.reason;
    // Each of the three bytes becomes one question mark, and the well-formed characters around
    // them stay, as the euro sign in the failure text shows.
    EXPECT_EQ (outcome.entries[0].record.description.version, "7.0.4a???b");
    EXPECT_EQ (outcome.entries[0].record.failure, juce::String (juce::CharPointer_UTF8 ("a???b \xe2\x82\xac")));
}

TEST (DiscoveryCache, saveFailuresLeaveTheOldFile)
{
    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;
    juce::String error;
    ASSERT_TRUE (saveCache (file, { supportedVocAlign7() }, "windows", "x86_64", &error)) << error;
    // Every failed save below must leave exactly this content in place.
    const auto before = file.loadFileAsString();

    // One entry more than the reader takes; the writer has to refuse the list instead of cutting
    // it.
    std::vector<DiscoveryCacheEntry> tooMany (65, missingMelodyne());
    EXPECT_FALSE (saveCache (file, tooMany, "windows", "x86_64", &error));
    EXPECT_EQ (file.loadFileAsString(), before);

    // 64 entries with the longest texts exceed the 64 KiB that the reader takes.
    std::vector<DiscoveryCacheEntry> large;
    // Each entry stays within the limits for a single text, with a path of at most 2,042 bytes,
    // and 64 entries are allowed. The sum is what fails: 64 * (2,041 + 512) bytes are already over
    // 163,000, against a limit of 65,536.
    for (int i = 0; i < 64; ++i)
    {
        auto e = missingMelodyne();
        e.record.path = juce::String::repeatedString ("p", 2040) + juce::String (i);
        e.record.failure = juce::String::repeatedString ("f", 512);
        large.push_back (e);
    }
    EXPECT_FALSE (saveCache (file, large, "windows", "x86_64", &error));
    EXPECT_TRUE (error.contains ("64 KiB")) << error;
    EXPECT_EQ (file.loadFileAsString(), before);

    // A file where the state folder should be.
    const auto blocker = temp / "blocker";
    vexmora::test::writeText (blocker, "x");
    // The parent of the target is a plain file, so no file can be created below it.
    EXPECT_FALSE (saveCache (blocker.getChildFile (cacheFormat::fileName), { supportedVocAlign7() }, "windows", "x86_64", &error));

    // No temporary file is left beside the cache.
    EXPECT_EQ (temp.path().findChildFiles (juce::File::findFiles, false).size(), 2);
}

TEST (DiscoveryCache, readBoundedStringTable)
{
    // 0xc3 announces a second byte that 0x28 isn't. The parser lets this through, as the assertion
    // shows, so refusing it is the task of the function under test.
    const auto object = JsonReader::parseDocument (
        "{\"s\":\"abc\",\"n\":42.9,\"neg\":-3,\"b\":true,\"a\":[],\"long\":\"abcdef\",\"bad\":\"\xc3\x28\",\"e\":\"\"}");
    ASSERT_TRUE (object.ok);
    const auto& v = object.value;

    struct Case
    {
        const char* key;
        // Counted in bytes; a text of exactly this length still fits.
        std::size_t limit;
        std::optional<juce::String> expected;
    };
    // A text over the limit gives nothing instead of a shortened one: "abc" passes with 3 and
    // fails with 2. Numbers turn into text without their fraction, 42.9 into "42", while flags,
    // arrays and missing keys give nothing. The empty text is a value and fits a limit of 0.
    const std::vector<Case> cases {
        { "s", 3, juce::String ("abc") },
        { "s", 2, std::nullopt },
        { "n", 10, juce::String ("42") },
        { "neg", 10, juce::String ("-3") },
        { "b", 10, std::nullopt },
        { "a", 10, std::nullopt },
        { "missing", 10, std::nullopt },
        { "long", 6, juce::String ("abcdef") },
        { "bad", 10, std::nullopt },
        { "e", 0, juce::String() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readBoundedString (v, c.key, c.limit), c.expected) << c.key;
}

TEST (DiscoveryCache, truncateUtf8Table)
{
    const std::string euro = "\xe2\x82\xac";
    // The limit counts bytes, and a cut inside a character moves back to its start. "a" and the
    // euro sign take 4 bytes, so a limit of 3 leaves "a"; two euro signs take 6, so 5 leaves one.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases {
        { "abc", 5, "abc" },
        { "abc", 3, "abc" },
        { "abc", 2, "ab" },
        { "a" + euro, 3, "a" },
        { "a" + euro, 4, "a" + euro },
        { euro + euro, 5, euro },
        { euro, 0, "" },
    };
    for (const auto& [text, limit, expected] : cases)
        EXPECT_EQ (truncateUtf8 (text, limit), expected) << text << " " << limit;
}

// Random damage to a valid file: the reader must never crash (the sanitizer build runs this),
// and whatever it accepts must be written back as a file that it accepts again.
TEST (DiscoveryCache, damagedFilesNeverCrashTheReader)
{
    TempFolder temp;
    const auto file = temp / cacheFormat::fileName;
    const auto valid = validText();
    // The seed is fixed and the generator's sequence is set by the standard, so a failing round
    // can be repeated.
    std::mt19937 random (8114);
    // Mainly characters with a meaning in JSON, which change the structure more often than random
    // bytes do, and 0xff, which never occurs in UTF-8.
    const std::string bytes = "{}[]\":,0123456789-. \\tnx\xff";
    int accepted = 0;
    int rejected = 0;

    for (int round = 0; round < 3000; ++round)
    {
        auto text = valid;
        // One to three changes, so that part of the texts stays readable and the second half of
        // the loop gets its share.
        const int changes = 1 + (int) (random() % 3);
        for (int i = 0; i < changes; ++i)
        {
            const auto at = random() % text.size();
            switch (random() % 4)
            {
                case 0: text[at] = bytes[random() % bytes.size()]; break;
                // Removes one to eight bytes; near the end erase stops at the last one.
                case 1: text.erase (at, 1 + random() % 8); break;
                case 2: text.insert (at, 1, bytes[random() % bytes.size()]); break;
                default: text[at] = (char) (random() % 256); break;
            }
            // Keeps the text from running empty, since the next change takes a position modulo its
            // size.
            if (text.empty())
                text = "{";
        }

        writeBytes (file, text);
        // For an accepted text this also checks that platform and architecture are still the
        // expected ones.
        const auto outcome = readFile (file);
        if (! outcome.ok)
        {
            ++rejected;
            continue;
        }
        ++accepted;
        // Raw control bytes read from the file are written as '?', so compare from the
        // rewritten file on: it must read back and rewrite to the very same text.
        const auto again = temp / "again.json";
        const auto rewritten = serializeDiscoveryCache (outcome.entries, "windows", "x86_64");
        writeBytes (again, rewritten);
        const auto reread = readFile (again);
        ASSERT_TRUE (reread.ok) << text << "\n"
                                << reread.reason;
        ASSERT_EQ (reread.entries.size(), outcome.entries.size());
        // After one rewrite the text must be stable: reading and writing it again may change
        // nothing.
        EXPECT_EQ (serializeDiscoveryCache (reread.entries, "windows", "x86_64"), rewritten);
    }

    // Both outcomes must occur often enough. If almost every text were refused, the rewrite above
    // would hardly run, and if few were, the damage would be too mild.
    EXPECT_GT (accepted, 50);
    EXPECT_GT (rejected, 1000);
}
