/*
 * Pins down the catalog of known integrations and the rules that look things up in it. The first
 * tests fix the order and content of the table and the shape each row must have; the later ones
 * run the token, identity, version and lookup rules against chosen rows. Rows are named by their
 * position counted from 1, with 0 for "no row", so inserting or moving a row shifts the numbers in
 * the tables of nearly every test here. The rules build on one another: normalised text feeds the
 * token match, and the lookups by name and vendor work with tokens.
 */
#include "discovery/integration-catalog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vexmora::discovery;

namespace
{
// Takes a position from 1 up to the size of the table and doesn't check it; 0 is not a valid
// argument, although rowNumber returns it for "none".
const CatalogEntry& row (int oneBased)
{
    return integrationCatalog()[(size_t) oneBased - 1];
}

// Turns a lookup result back into its position by pointer distance. This works only for a pointer
// into the catalog itself, so the lookups have to return the table's own rows, not copies.
int rowNumber (const CatalogEntry* entry)
{
    if (entry == nullptr)
        return 0;
    return (int) (entry - integrationCatalog().data()) + 1;
}

// The format defaults to VST3 because most rules under test concern names and vendors; pass
// another one to test the format alone.
CandidateIdentity candidate (const char* name, const char* vendor, const char* identity, const char* format = "VST3")
{
    CandidateIdentity c;
    c.name = name;
    c.vendor = vendor;
    c.identity = identity;
    c.format = format;
    return c;
}
} // namespace

// The order is behaviour: candidates, the snapshot and qualification walk it from the top.
TEST (IntegrationCatalog, rowsInTheirOrder)
{
    const std::vector<std::pair<std::string_view, CatalogPlatform>> expected {
        { "integration.synchroarts.vocalign-pro.vst3", CatalogPlatform::macOS },
        { "integration.synchroarts.vocalign-standard.vst3", CatalogPlatform::macOS },
        { "integration.synchroarts.vocalign-pro.vst3", CatalogPlatform::windows },
        { "integration.synchroarts.vocalign-7.vst3", CatalogPlatform::windows },
        { "integration.synchroarts.vocalign-7.vst3", CatalogPlatform::macOS },
        { "integration.celemony.melodyne.vst3", CatalogPlatform::macOS },
        { "integration.celemony.melodyne.vst3", CatalogPlatform::windows },
        { "integration.synchroarts.repitch.vst3", CatalogPlatform::macOS },
        { "integration.steinberg.spectralayers.vst3", CatalogPlatform::macOS },
        { "integration.steinberg.spectralayers.vst3", CatalogPlatform::windows },
        { "integration.vovious.vovious.vst3", CatalogPlatform::macOS },
        { "integration.vovious.vovious.vst3", CatalogPlatform::windows },
        { "integration.noiseworks.voiceassist.vst3", CatalogPlatform::macOS },
        { "integration.noiseworks.voiceassist.vst3", CatalogPlatform::windows },
    };
    // An assertion, not an expectation: the loop below indexes the catalog by the length of the
    // expected list.
    ASSERT_EQ (integrationCatalog().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (integrationCatalog()[i].id, expected[i].first) << "row " << i + 1;
        EXPECT_EQ (integrationCatalog()[i].platform, expected[i].second) << "row " << i + 1;
    }

    // The Windows rows' identities and version lists are what qualification compares with.
    const std::vector<std::tuple<int, vexmora::records::ProductKind, std::string_view, std::string_view, std::string_view>> windows {
        { 3, vexmora::records::ProductKind::align, "Synchro Arts Ltd|VocAlignUltraVst3.vst3", "6.1.29|6.1.32", "VocAlign 6 Pro VSTAra" },
        { 4, vexmora::records::ProductKind::align, "Synchro Arts|VocAlign.vst3", "7.0.4|7.0.11", "VocAlign" },
        { 7, vexmora::records::ProductKind::edit, "Celemony Software GmbH|Melodyne.vst3", "5.4.2.6", "" },
        { 10, vexmora::records::ProductKind::edit, "Steinberg|SpectraLayers", "13.0.20.454", "SpectraLayersARAFactory" },
        { 12, vexmora::records::ProductKind::edit, "Vovious|Vovious.vst3", "1.0.16", "Vovious" },
        { 14, vexmora::records::ProductKind::edit, "NoiseWorks|VoiceAssist.vst3", "1.0.10", "VoiceAssist" },
    };
    // The first value is the row's position. A list such as "7.0.4|7.0.11" is compared as one
    // text, so the order of its versions counts too.
    for (const auto& [number, product, identity, versions, araClass] : windows)
    {
        EXPECT_EQ (row (number).product, product) << number;
        EXPECT_EQ (row (number).identity, identity) << number;
        EXPECT_EQ (row (number).qualifiedVersions, versions) << number;
        EXPECT_EQ (row (number).araFactoryClass, araClass) << number;
    }
}

// Invariants that every row must keep for the rules over it to work.
TEST (IntegrationCatalog, tableShape)
{
    // Remembers the product first seen for an id, so that later rows with the same id can be held
    // to it.
    std::map<std::string_view, vexmora::records::ProductKind> productOfId;
    // One id may have a row for each platform, so only the pair of id and platform has to be
    // unique.
    std::set<std::pair<std::string_view, CatalogPlatform>> idAndPlatform;

    for (const auto& entry : integrationCatalog())
    {
        const std::string id (entry.id);
        SCOPED_TRACE (id);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the id has this prefix.
        EXPECT_EQ (id.rfind ("integration.", 0), 0u);
        EXPECT_EQ (id.substr (id.size() - 5), ".vst3");
        // The lookup by id compares case as well, so an id with a capital letter would be missed
        // by callers that write it in lower case.
        EXPECT_EQ (juce::String (id).toLowerCase().toStdString(), id);

        EXPECT_EQ (entry.format, "VST3");
        EXPECT_FALSE (entry.displayName.empty());
        EXPECT_FALSE (entry.manufacturer.empty());
        EXPECT_TRUE (entry.launchVisible);
        EXPECT_TRUE (entry.loadValidationPermitted);
        EXPECT_FALSE (entry.experimental);

        // A token that is not already in normal form could never match anything.
        EXPECT_FALSE (entry.productTokens[0].empty());
        EXPECT_FALSE (entry.vendorTokens[0].empty());
        // Empty entries in the token list pass as well, since the empty text normalises to itself;
        // the checks above make sure that the first entry isn't one of them.
        for (const auto token : entry.productTokens)
            EXPECT_EQ (normalizeIdentityToken (token), std::string (token));
        for (const auto token : entry.vendorTokens)
            EXPECT_EQ (normalizeIdentityToken (token), std::string (token));

        // The display name and manufacturer pass the cache reader's own tests against the row.
        EXPECT_TRUE (matchesVendorToken (toJuceString (entry.manufacturer), entry));

        // Versions are joined by single bars, as in "6.1.29|6.1.32". A bar at either end or two in
        // a row would put an empty version into the list.
        EXPECT_FALSE (entry.qualifiedVersions.empty());
        EXPECT_EQ (entry.qualifiedVersions.find ("||"), std::string_view::npos);
        EXPECT_NE (entry.qualifiedVersions.front(), '|');
        EXPECT_NE (entry.qualifiedVersions.back(), '|');

        // A Windows row also needs a place to look for its bundle and an identity made of vendor
        // and file name with a bar between them.
        if (entry.platform == CatalogPlatform::windows)
        {
            EXPECT_FALSE (entry.bundlePaths[0].empty());
            EXPECT_NE (entry.identity.find ('|'), std::string_view::npos);
        }

        EXPECT_TRUE (idAndPlatform.insert ({ entry.id, entry.platform }).second) << "two rows of one platform";
        // emplace leaves an existing entry alone, so for the second row of an id the iterator
        // points at the product of the first one, and the two are compared.
        const auto [it, inserted] = productOfId.emplace (entry.id, entry.product);
        EXPECT_EQ (it->second, entry.product) << "one id, two products";
    }
}

TEST (IntegrationCatalog, normalisation)
{
    // ASCII letters are lowered, digits are kept and everything else is dropped byte by byte, so
    // an accented letter vanishes with both of its UTF-8 bytes. The last row holds the neighbours
    // of A to Z and a to z in ASCII, which catches a range that is off by one.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "VocAlign 6 Pro VSTAra", "vocalign6provstara" },
        { "Synchro Arts Ltd|VocAlignUltraVst3.vst3", "synchroartsltdvocalignultravst3vst3" },
        { "Celemony Software GmbH", "celemonysoftwaregmbh" },
        { "", "" },
        { " -_/\\|.", "" },
        { "ABCXYZ abcxyz 0189", "abcxyzabcxyz0189" },
        { "Caf\xc3\xa9 M\xc3\xbcller", "cafmller" },
        { "@[`{", "" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (normalizeIdentityToken (text), expected) << text;

    // The JUCE string overload must give the same result as the one for standard strings.
    EXPECT_EQ (normalizeIdentityToken (juce::String (juce::CharPointer_UTF8 ("Vo\xc3\xa7 Align"))), "voalign");
}

TEST (IntegrationCatalog, tokenMatches)
{
    struct Case
    {
        const char* text;
        int row;
        // Chooses the rule: true tests the text as a product name, false as a vendor.
        bool product;
        bool expected;
    };
    // A text has to equal a whole token once normalised; containing one isn't enough. "VocAlign
    // PRO" becomes "vocalignpro" and matches row 3, while the same name with "Demo" after it
    // doesn't. The empty text matches nothing.
    const std::vector<Case> cases {
        { "VocAlign PRO", 3, true, true },
        { "Vocalign Pro", 3, true, true },
        { "VocAlign Pro Demo", 3, true, false },
        { "VocAlign 6 Pro VST", 3, true, true },
        { "Pro", 3, true, false },
        { "", 3, true, false },
        { "VocAlign", 4, true, true },
        { "VocAlign 7", 4, true, false },
        { "Melodyne VST", 7, true, true },
        { "SpectraLayers 13", 10, true, true },
        { "Celemony", 7, false, true },
        { "Celemony Software GmbH", 7, false, false },
        { "Steinberg Media Technologies", 10, false, true },
        { "Synchro-Arts", 4, false, true },
        { "Synchro Arts Ltd", 4, false, false },
        { "Voice Assist", 14, false, true },
        { "", 14, false, false },
    };
    for (const auto& c : cases)
    {
        const bool matched = c.product ? matchesProductToken (c.text, row (c.row)) : matchesVendorToken (c.text, row (c.row));
        EXPECT_EQ (matched, c.expected) << c.text << " row " << c.row;
    }
}

TEST (IntegrationCatalog, rowMatchAndIdentityTest)
{
    struct Case
    {
        const char* label;
        CandidateIdentity candidate;
        int row;
        bool expected;
    };
    // Name, vendor and format must fit in any case; the identity can only rule a row out. An
    // identity in another spelling is normalised first and still fits. An empty or short one, one
    // without a separator and a plain path don't count against the row, whereas a different vendor
    // and file pair does.
    const std::vector<Case> cases {
        { "exact identity", candidate ("VocAlign", "Synchro Arts", "Synchro Arts|VocAlign.vst3"), 4, true },
        { "identity in other spelling", candidate ("VocAlign", "Synchro Arts", "SYNCHRO ARTS | vocalign.VST3"), 4, true },
        { "other identity", candidate ("VocAlign", "Synchro Arts", "Synchro Arts|Other.vst3"), 4, false },
        { "missing bundle identifier", candidate ("VocAlign", "Synchro Arts", "missing.bundle.identifier"), 4, false },
        { "empty identity", candidate ("VocAlign", "Synchro Arts", ""), 4, true },
        { "short identity", candidate ("VocAlign", "Synchro Arts", "a|b"), 4, true },
        { "no separator", candidate ("VocAlign", "Synchro Arts", "SynchroArtsVocAlign"), 4, true },
        { "Windows path", candidate ("VocAlign", "Synchro Arts", "\\\\server\\VocAlign.vst3"), 4, true },
        { "POSIX path", candidate ("VocAlign", "Synchro Arts", "/usr/lib/vst3/VocAlign.vst3"), 4, true },
        { "wrong vendor", candidate ("VocAlign", "Celemony", ""), 4, false },
        { "wrong name", candidate ("Melodyne", "Synchro Arts", ""), 4, false },
        { "other format", candidate ("VocAlign", "Synchro Arts", "", "AudioUnit"), 4, false },
        { "format spelled otherwise", candidate ("VocAlign", "Synchro Arts", "", "vst-3"), 4, true },
        { "Melodyne identity", candidate ("Melodyne", "Celemony", "Celemony Software GmbH|Melodyne.vst3"), 7, true },
        { "Melodyne with its long vendor", candidate ("Melodyne", "Celemony Software GmbH", ""), 7, false },
        { "Windows identity on the macOS row", candidate ("Melodyne", "Celemony", "Celemony Software GmbH|Melodyne.vst3"), 6, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (row (c.row).matches (c.candidate), c.expected) << c.label;
}

TEST (IntegrationCatalog, lookups)
{
    // Finds an id only if it has a Windows row and is spelled exactly. The next two ids exist for
    // macOS alone and give 0, as do a capital letter and the empty id.
    EXPECT_EQ (rowNumber (findWindowsCatalogEntry ("integration.synchroarts.vocalign-pro.vst3")), 3);
    EXPECT_EQ (rowNumber (findWindowsCatalogEntry ("integration.noiseworks.voiceassist.vst3")), 14);
    EXPECT_EQ (rowNumber (findWindowsCatalogEntry ("integration.synchroarts.vocalign-standard.vst3")), 0);
    EXPECT_EQ (rowNumber (findWindowsCatalogEntry ("integration.synchroarts.repitch.vst3")), 0);
    EXPECT_EQ (rowNumber (findWindowsCatalogEntry ("Integration.celemony.melodyne.vst3")), 0);
    EXPECT_EQ (rowNumber (findWindowsCatalogEntry ("")), 0);

    std::vector<int> windowsCanonical, macCanonical;
    for (size_t i = 0; i < integrationCatalog().size(); ++i)
    {
        if (isCanonicalCatalogRow (integrationCatalog()[i], CatalogPlatform::windows))
            windowsCanonical.push_back ((int) i + 1);
        if (isCanonicalCatalogRow (integrationCatalog()[i], CatalogPlatform::macOS))
            macCanonical.push_back ((int) i + 1);
    }
    // One row stands for each of the eight ids: the platform's own if there is one, otherwise the
    // other platform's. Rows 2 and 8 have no Windows counterpart and so appear in both lists.
    EXPECT_EQ (windowsCanonical, (std::vector<int> { 2, 3, 4, 7, 8, 10, 12, 14 }));
    EXPECT_EQ (macCanonical, (std::vector<int> { 1, 2, 5, 6, 8, 9, 11, 13 }));

    struct Case
    {
        const char* name;
        const char* vendor;
        CatalogPlatform platform;
        // When false, a row of the other platform may answer if the wanted platform has none.
        bool platformRowsOnly;
        int expected;
    };
    // The same name and vendor give row 2 or nothing, depending on that flag. The platform's own
    // row still comes first: the lookup that gives 7 skips row 6, which has the same id and stands
    // earlier in the table.
    const std::vector<Case> cases {
        { "VocAlign Pro", "Synchro Arts", CatalogPlatform::windows, true, 3 },
        { "VocAlign Pro", "Synchro Arts", CatalogPlatform::macOS, true, 1 },
        { "VocAlign Standard", "Synchro Arts", CatalogPlatform::windows, true, 0 },
        { "VocAlign Standard", "Synchro Arts", CatalogPlatform::windows, false, 2 },
        { "RePitch", "Synchro Arts", CatalogPlatform::windows, false, 8 },
        { "RePitch", "Synchro Arts", CatalogPlatform::windows, true, 0 },
        { "Melodyne", "Celemony", CatalogPlatform::windows, false, 7 },
        { "Melodyne", "Celemony Software GmbH", CatalogPlatform::windows, true, 0 },
        { "VoiceAssist ARA", "Voice Assist", CatalogPlatform::windows, true, 14 },
        { "Unknown Editor", "Nobody", CatalogPlatform::windows, false, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rowNumber (findCatalogEntryByTokens (c.name, c.vendor, c.platform, c.platformRowsOnly)), c.expected)
            << c.name << " / " << c.vendor;
}

TEST (IntegrationCatalog, qualifiedVersionLists)
{
    struct Case
    {
        const char* list;
        const char* version;
        bool expected;
    };
    // A version must equal one whole element of the list. 7.0.1 is merely the start of 7.0.11 and
    // is refused, as are a trailing space and the complete list. The empty version is never
    // contained, even where stray bars leave empty elements.
    const std::vector<Case> cases {
        { "6.1.29|6.1.32", "6.1.32", true },
        { "6.1.29|6.1.32", "6.1.29", true },
        { "7.0.4|7.0.11", "7.0.1", false },
        { "7.0.4|7.0.11", "7.0.4 ", false },
        { "7.0.4|7.0.11", "7.0.4|7.0.11", false },
        { "7.0.4|7.0.11", "7.0", false },
        { "5.4.2.6", "5.4.2.6", true },
        { "", "", false },
        { "", "1.0", false },
        { "|1.0||", "", false },
        { "|1.0||", "1.0", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (qualifiedVersionListContains (c.list, c.version), c.expected) << c.list << " / " << c.version;
}

TEST (IntegrationCatalog, thisBuildIsAQualifiedArchitecture)
{
#if defined(__x86_64__) || defined(_M_X64)
    // The name is the one that the cache files and the qualification rules use for this
    // architecture; a build for any other must report itself as not qualified.
    EXPECT_EQ (buildArchitectureName(), "x86_64");
    EXPECT_TRUE (isQualifiedArchitecture());
#else
    EXPECT_FALSE (isQualifiedArchitecture());
#endif
#if defined(__linux__)
    EXPECT_EQ (vst3BundleArchitectureFolder(), "x86_64-linux");
#endif
}
